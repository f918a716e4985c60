// Finding drive C: in a disk image and reading its FAT file system, on arbitrary bytes.
//
// Input: the image itself (a partition table, a boot sector, FATs and directories).
// Properties:
//  - LocateFatVolume and every FatReader call end, and never read or crash outside the
//    input; a volume found lies inside the image: its FAT, root and data areas start
//    after its boot sector and end within it;
//  - Check either names a problem or vouches for the volume: then every directory lists,
//    every name is one DOS accepts, and every file reads back with its recorded size;
//  - neither ever crashes.

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "platform/disk_image.h"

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
  return 0;
}
