// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
// Finding drive C: in a disk image and reading its FAT file system, on arbitrary bytes.
//
// Input: the image itself (a partition table, a boot sector, FATs and directories).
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

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <string_view>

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

ReadAt ReaderOf(const std::string& bytes) {
  return [&bytes](std::uint64_t offset, char* buffer, std::size_t wanted) -> std::size_t {
    if (offset >= bytes.size()) return 0;
    const std::size_t n = std::min<std::uint64_t>(wanted, bytes.size() - offset);
    std::memcpy(buffer, bytes.data() + offset, n);
    return n;
  };
}

// The write path on an image the reader vouched for.
void WriteThrough(std::string_view image, const FatVolume& volume, const std::map<std::string, std::string>& before) {
  using namespace tidemark::fuzz;
  const std::filesystem::path path = ProcessDrive::Root() / "disk.img";
  ProcessDrive::Write("disk.img", image);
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
  const std::string after = ProcessDrive::Read("disk.img");
  FatReader reader(ReaderOf(after), volume);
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
  const std::string_view image(reinterpret_cast<const char*>(data), size);
  const ReadAt read = [image](std::uint64_t offset, char* buffer, std::size_t wanted) -> std::size_t {
    if (offset >= image.size()) return 0;
    const std::size_t n = std::min<std::uint64_t>(wanted, image.size() - offset);
    std::memcpy(buffer, image.data() + offset, n);
    return n;
  };

  std::string problem;
  const auto volume = LocateFatVolume(read, image.size(), problem);
  if (!volume) {
    FUZZ_CHECK(!problem.empty(), "no volume and no problem named");
    return 0;
  }
  FUZZ_CHECK(volume->offset < volume->fatOffset && volume->fatOffset <= volume->rootOffset &&
                 volume->rootOffset <= volume->dataOffset && volume->dataOffset <= volume->endOffset &&
                 volume->endOffset <= image.size(),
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
    const std::string copy(image);
    FatReader again(ReaderOf(copy), *volume);
    if (const auto before = Files(again)) WriteThrough(image, *volume, *before);
  }
  return 0;
}
