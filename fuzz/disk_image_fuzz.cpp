// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
// Finding drive C: in a disk image and reading its FAT file system, on arbitrary bytes.
//
// Input: the image itself (a partition table, a boot sector, FATs and directories); or,
// for volumes far larger than an input may be (FAT16 needs 2 MiB, FAT32 32 MiB), the
// image written sparsely: "TMSPARSE", its size (4 bytes, little-endian, at most 64 MiB),
// then pieces, each its offset (4 bytes), its length (2 bytes) and its bytes; the rest
// of the image is zeros. A piece past the end is cut off there.
// Properties:
//  - LocateFatVolume and every FatReader call end, and never read or crash outside the
//    input; a volume found lies inside the image: its FAT, root and data areas start
//    after its boot sector and end within it;
//  - Check either names a problem or vouches for the volume: then every directory lists,
//    every name is one DOS accepts, and every file reads back with its recorded size;
//  - neither ever crashes;
//  - an image that opens as a drive takes a create, a replace and a delete through the
//    real file services (mtools): afterwards it still checks whole, every file that was
//    there before and was not written holds its bytes, and what was written reads back.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "platform/disk_image.h"
#include "platform/image_file_system.h"

namespace {

using namespace tidemark;

// Every file of the volume by its DOS path, with its bytes; nullopt when one does not read.
std::optional<std::map<std::string, std::string>> Files(FatReader& reader) {
  std::map<std::string, std::string> files;
  std::vector<std::pair<std::optional<DirEntry>, std::string>> directories{{std::nullopt, "C:"}};
  std::string problem;
  for (std::size_t i = 0; i < directories.size(); ++i) {
    const auto entries = reader.List(directories[i].first, problem);
    if (!entries) return std::nullopt;
    for (const auto& entry : *entries) {
      const std::string path = directories[i].second + "\\" + entry.name;
      if (entry.IsDirectory()) {
        directories.emplace_back(entry, path);
        continue;
      }
      auto bytes = reader.ReadFile(entry, problem);
      if (!bytes) return std::nullopt;
      files[path] = std::move(*bytes);
    }
  }
  return files;
}

constexpr std::string_view kSparse = "TMSPARSE";
constexpr std::uint64_t kSparseLimit = 64ull << 20;

std::uint32_t Le(const std::uint8_t* p, int width) {
  std::uint32_t value = 0;
  for (int i = width - 1; i >= 0; --i) value = value << 8 | p[i];
  return value;
}

// The image an input stands for: its size and the pieces that are not zeros, by offset.
// A FAT32 image is never written out whole: it is 32 MiB of mostly zeros.
struct Image {
  std::uint64_t size = 0;
  std::map<std::uint64_t, std::string> pieces;  // none overlaps the next

  explicit Image(const std::uint8_t* data, std::size_t length) {
    const std::string_view input(reinterpret_cast<const char*>(data), length);
    if (!input.starts_with(kSparse) || length < kSparse.size() + 4) {
      size = length;
      pieces[0] = std::string(input);
      return;
    }
    size = std::min<std::uint64_t>(Le(data + kSparse.size(), 4), kSparseLimit);
    std::vector<std::pair<std::uint64_t, std::string_view>> given;
    for (std::size_t at = kSparse.size() + 4; at + 6 <= length;) {
      const std::uint64_t offset = Le(data + at, 4);
      const std::size_t n = std::min<std::size_t>(Le(data + at + 4, 2), length - at - 6);
      if (offset < size) given.emplace_back(offset, input.substr(at + 6, std::min<std::uint64_t>(n, size - offset)));
      at += 6 + n;
    }
    // Later pieces win where they overlap earlier ones, as if written one after another.
    for (const auto& [offset, bytes] : given) {
      if (bytes.empty()) continue;
      const std::uint64_t end = offset + bytes.size();
      std::string merged(bytes);
      std::uint64_t start = offset;
      auto it = pieces.upper_bound(offset);
      if (it != pieces.begin()) --it;
      while (it != pieces.end() && it->first < end) {
        const std::uint64_t itEnd = it->first + it->second.size();
        if (itEnd <= offset) {
          ++it;
          continue;
        }
        if (it->first < start) {
          merged = it->second.substr(0, start - it->first) + merged;
          start = it->first;
        }
        if (itEnd > end) merged += it->second.substr(end - it->first);
        it = pieces.erase(it);
      }
      pieces[start] = std::move(merged);
    }
  }

  ReadAt Reader() const {
    return [this](std::uint64_t offset, char* buffer, std::size_t wanted) -> std::size_t {
      if (offset >= size) return 0;
      const std::size_t n = std::min<std::uint64_t>(wanted, size - offset);
      std::memset(buffer, 0, n);
      auto it = pieces.upper_bound(offset);
      if (it != pieces.begin()) --it;
      for (; it != pieces.end() && it->first < offset + n; ++it) {
        const std::uint64_t from = std::max(offset, it->first),
                            to = std::min(offset + n, it->first + it->second.size());
        if (from < to) std::memcpy(buffer + (from - offset), it->second.data() + (from - it->first), to - from);
      }
      return n;
    };
  }

  // Writes the image to path as a sparse file: the zeros between pieces cost nothing.
  void WriteTo(const std::filesystem::path& path) const {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    bool done = fd >= 0 && ::ftruncate(fd, static_cast<off_t>(size)) == 0;
    for (const auto& [offset, bytes] : pieces)
      done = done &&
             ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset)) == static_cast<ssize_t>(bytes.size());
    if (fd >= 0) ::close(fd);
    if (!done) fuzz::Fail("cannot write the temporary image");
  }
};

// Reads the file at fd, as it is at each read.
ReadAt FileReader(int fd) {
  return [fd](std::uint64_t offset, char* buffer, std::size_t wanted) -> std::size_t {
    const ssize_t n = ::pread(fd, buffer, wanted, static_cast<off_t>(offset));
    return n > 0 ? static_cast<std::size_t>(n) : 0;
  };
}

// The write path on an image the reader vouched for.
void WriteThrough(const Image& image, const FatVolume& volume, const std::map<std::string, std::string>& before) {
  using namespace tidemark::fuzz;
  const std::filesystem::path path = ProcessDrive::Root() / "disk.img";
  image.WriteTo(path);
  {
    auto opened = ImageFileSystem::Open(path, std::chrono::milliseconds(0));
    if (!opened.files) return;  // no DOS drive in it, or a journal it refused
    ImageFileSystem& files = *opened.files;
    if (const auto created = files.Create("C:\\FUZZ.001"); created.file) {
      files.Write(*created.file, "backup\r\n", 8);
      files.Close(*created.file);
    }
    files.Replace("C:\\FUZZ.BAT", "Copy A B\r\n");
    files.Delete("C:\\FUZZ.001");
  }
  const int after = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  FUZZ_CHECK(after >= 0, "the image cannot be read back");
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{after};
  FatReader reader(FileReader(after), volume);
  const std::string damage = reader.Check();
  FUZZ_CHECK(damage.empty(), "the writes left a damaged volume: " + damage);
  const auto now = Files(reader);
  FUZZ_CHECK(now, "the writes left a file that does not read");
  for (const auto& [name, bytes] : before) {
    if (name == "C:\\FUZZ.001" || name == "C:\\FUZZ.BAT" || name == "C:\\TIDEMARK.JNL" ||
        name.ends_with("TIDEMARK.$$$"))
      continue;
    const auto found = now->find(name);
    FUZZ_CHECK(found != now->end() && found->second == bytes, "the writes changed " + Shown(name));
  }
  const auto script = now->find("C:\\FUZZ.BAT");
  FUZZ_CHECK(script == now->end() || script->second == "Copy A B\r\n", "the replaced file reads back otherwise");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tidemark;
  using namespace tidemark::fuzz;
  const Image image(data, size);
  const ReadAt read = image.Reader();

  std::string problem;
  const auto volume = LocateFatVolume(read, image.size, problem);
  if (!volume) {
    FUZZ_CHECK(!problem.empty(), "no volume and no problem named");
    return 0;
  }
  FUZZ_CHECK(volume->offset < volume->fatOffset && volume->fatOffset <= volume->rootOffset &&
                 volume->rootOffset <= volume->dataOffset && volume->dataOffset <= volume->endOffset &&
                 volume->endOffset <= image.size,
             "the volume does not lie inside the image");
  FUZZ_CHECK(volume->dataOffset + std::uint64_t{volume->clusterCount} * volume->bytesPerCluster <= volume->endOffset,
             "the data clusters run past the volume");

  FatReader reader(read, *volume);
  const std::string damage = reader.Check();
  // Whatever the damage, listing and reading end without a crash.
  std::vector<std::optional<DirEntry>> directories{std::nullopt};
  for (std::size_t i = 0; i < directories.size() && i < 64; ++i) {
    const auto entries = reader.List(directories[i], problem);
    FUZZ_CHECK(entries || !damage.empty(), "a checked volume has a directory that does not list: " + problem);
    if (!entries) continue;
    for (const auto& entry : *entries) {
      FUZZ_CHECK(IsDosName(entry.name), "a listed name DOS forbids: " + Shown(entry.name));
      if (entry.IsDirectory()) {
        directories.push_back(entry);
        continue;
      }
      const auto bytes = reader.ReadFile(entry, problem);
      FUZZ_CHECK(bytes || !damage.empty(), "a checked volume has a file that does not read: " + problem);
      FUZZ_CHECK(!bytes || bytes->size() == entry.size, "a file read back at another size than its entry's");
    }
  }
  if (damage.empty()) {
    FatReader again(read, *volume);
    if (const auto before = Files(again)) WriteThrough(image, *volume, *before);
  }
  return 0;
}
