// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
// Finding drive C: in a disk image and refusing images that are not whole: real images
// made with mkfs.fat, MBRs written here, damage done to the bytes by hand.
#include "platform/disk_image.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "platform/image_file_system.h"
#include "tests/support/file_bytes.h"
#include "tests/support/temp_image.h"

namespace tidemark {
namespace {

namespace fs = std::filesystem;
using test::PartitionEntry;
using test::TempImage;

// Reads like a file: short at the end and 0 bytes past it. With 1000 bytes held, asking for 512 at
// offset 900 gives 100. The reader keeps a reference, so the string must outlive it.
ReadAt ReaderOver(const std::string& bytes) {
  return [&bytes](std::uint64_t offset, char* buffer, std::size_t size) -> std::size_t {
    // Has to come before the subtraction below, which is unsigned and would wrap to a huge count
    // for an offset past the end.
    if (offset >= bytes.size()) return 0;
    const std::size_t n = std::min<std::uint64_t>(size, bytes.size() - offset);
    std::copy_n(bytes.data() + offset, n, buffer);
    return n;
  };
}

std::optional<FatVolume> Locate(const fs::path& path, std::string& problem) {
  const std::string bytes = test::ReadBytes(path);
  return LocateFatVolume(ReaderOver(bytes), bytes.size(), problem);
}

TEST(DiskImageTest, FindsTheFileSystemOfEveryFatTypeWithAndWithoutPartitionTable) {
  for (const int bits : {12, 16, 32}) {
    for (const auto layout : {TempImage::Layout::kPartitioned, TempImage::Layout::kWhole}) {
      const TempImage image(bits, layout);
      const std::string label =
          "FAT" + std::to_string(bits) + (layout == TempImage::Layout::kWhole ? " whole" : " partitioned");
      std::string problem;
      const auto volume = Locate(image.Path(), problem);
      ASSERT_TRUE(volume) << label << ": " << problem;
      EXPECT_EQ(static_cast<int>(volume->type), bits) << label;
      EXPECT_EQ(volume->offset, image.Offset()) << label;
      EXPECT_EQ(volume->partition, layout == TempImage::Layout::kWhole ? 0 : 1) << label;
    }
  }
}

// Two FAT partitions in a table: the first one unless another is active.
TEST(DiskImageTest, ChoosesTheActiveFatPartitionElseTheFirst) {
  const TempImage image(16, TempImage::Layout::kPartitioned);
  // The partition starts at sector 63 and fills the rest: 20643840 bytes are 40320 sectors, which
  // leaves 40257.
  const std::uint32_t sectors = static_cast<std::uint32_t>(fs::file_size(image.Path()) / 512) - 63;
  struct Case {
    std::vector<PartitionEntry> table;
    int expected;
  } cases[] = {
      // A Linux partition first, then the FAT one: C: is the first FAT partition.
      {{{0x80, 0x83, 1, 62}, {0x00, 0x06, 63, sectors}}, 2},
      // Both FAT, the second active.
      {{{0x00, 0x06, 63, sectors}, {0x80, 0x0E, 63, sectors}}, 2},
      // Both FAT, none active.
      {{{0x00, 0x06, 63, sectors}, {0x00, 0x0E, 63, sectors}}, 1},
  };
  for (const auto& c : cases) {
    test::WriteMbr(image.Path(), c.table);
    std::string problem;
    const auto volume = Locate(image.Path(), problem);
    ASSERT_TRUE(volume) << problem;
    // The FAT entries all start at sector 63, so the offset is the same whichever is taken; the
    // partition number is what shows the choice.
    EXPECT_EQ(volume->partition, c.expected);
    EXPECT_EQ(volume->offset, 63u * 512);
  }
}

// Overwrites bytes of the file at offset.
void Poke(const fs::path& path, std::uint64_t offset, const std::vector<unsigned char>& bytes) {
  // Opening for both reading and writing keeps the content; for writing alone it would empty the
  // file.
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  file.seekp(static_cast<std::streamoff>(offset));
  file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// What a start says about an image that holds no usable drive C:, through the real
// open: the message names the image and what was found, and the image is not touched.
TEST(DiskImageTest, ImagesWithoutADriveAreRefusedByName) {
  struct Case {
    const char* label;
    std::function<void(const TempImage&)> spoil;
    std::string expected;  // after "Cannot use disk image PATH: "
  } cases[] = {
      {"empty file", [](const TempImage& i) { test::WriteBytes(i.Path(), ""); },
       "it is shorter than one sector (0 bytes)"},
      {"zeros", [](const TempImage& i) { test::WriteBytes(i.Path(), std::string(1 << 20, '\0')); },
       "no partition table and no FAT file system found"},
      {"Linux partition only",
       [](const TempImage& i) {
         test::WriteMbr(i.Path(), {{0x80, 0x83, 63, 1000}});
       },
       "no FAT partition (partition types found: 0x83)"},
      {"extended partition only",
       [](const TempImage& i) {
         test::WriteMbr(i.Path(), {{0x00, 0x05, 63, 1000}});
       },
       "an extended partition only, no primary FAT partition"},
      {"empty table", [](const TempImage& i) { test::WriteMbr(i.Path(), {}); }, "an empty partition table"},
      {"entry past the end",
       [](const TempImage& i) {
         test::WriteMbr(i.Path(), {{0x80, 0x06, 63, 0x00FFFFFF}});
       },
       "partition 1 (type 0x06) ends at byte 8589966336, past the end of the image (20643840 bytes)"},
      {"entry on no file system",
       [](const TempImage& i) {
         test::WriteMbr(i.Path(), {{0x80, 0x06, 1, 62}});
       },
       "partition 1 (type 0x06) holds no FAT boot sector"},
      // A boot sector with bad fields is told as one, not as a partition table.
      {"no sectors per cluster", [](const TempImage& i) { Poke(i.Path(), 63 * 512 + 13, {0}); },
       "partition 1 (type 0x06) holds a damaged FAT boot sector (0 sectors per cluster)"},
      {"no bytes per sector",
       [](const TempImage& i) {
         Poke(i.Path(), 63 * 512 + 11, {0, 0});
       },
       "partition 1 (type 0x06) holds a damaged FAT boot sector (0 bytes per sector)"},
      {"no FATs", [](const TempImage& i) { Poke(i.Path(), 63 * 512 + 16, {0}); },
       "partition 1 (type 0x06) holds a damaged FAT boot sector (no FAT)"},
      {"a boot sector from byte 0 with no sectors per cluster",
       [](const TempImage& i) {
         const std::string bytes = test::ReadBytes(i.Path());
         test::WriteBytes(i.Path(), bytes.substr(63 * 512));
         Poke(i.Path(), 13, {0});
       },
       "a damaged FAT boot sector (0 sectors per cluster) at its start"},
      {"truncated", [](const TempImage& i) { fs::resize_file(i.Path(), 8 << 20); },
       "partition 1 (type 0x06) ends at byte 20643840, past the end of the image (8388608 bytes)"},
  };
  for (const auto& c : cases) {
    const TempImage image(16, TempImage::Layout::kPartitioned);
    c.spoil(image);
    const std::string before = test::ReadBytes(image.Path());
    const auto opened = ImageFileSystem::Open(image.Path());
    EXPECT_FALSE(opened.files) << c.label;
    EXPECT_EQ(opened.error, "Cannot use disk image " + image.Path().string() + ": " + c.expected) << c.label;
    EXPECT_EQ(test::ReadBytes(image.Path()), before) << c.label << ": the image changed";
  }
}

// Without a table there is no partition end to compare with the image, so the size the boot sector
// claims is checked against the 4194304 bytes left.
TEST(DiskImageTest, TruncatedFileSystemWithoutTableIsRefused) {
  const TempImage image(16, TempImage::Layout::kWhole);
  fs::resize_file(image.Path(), 4 << 20);
  const auto opened = ImageFileSystem::Open(image.Path());
  EXPECT_EQ(opened.error, "Cannot use disk image " + image.Path().string() +
                              ": a damaged FAT boot sector (the file system needs 20643840 bytes, only 4194304 are "
                              "there: the image is truncated) at its start");
}

// Damage inside the file system: every problem found before anything is written.
TEST(DiskImageTest, DamagedFileSystemsAreRefusedWithWhatAndWhere) {
  // The FAT entry of a cluster, in place, for each FAT type.
  const auto setFatEntry = [](std::string& bytes, const FatVolume& v, std::uint32_t cluster, std::uint32_t value) {
    const std::uint64_t at = v.fatOffset;
    switch (v.type) {
      case FatType::kFat12: {
        const std::uint64_t i = at + cluster + cluster / 2;
        std::uint16_t pair = static_cast<unsigned char>(bytes[i]) | static_cast<unsigned char>(bytes[i + 1]) << 8;
        pair = (cluster & 1) ? static_cast<std::uint16_t>((pair & 0x000F) | value << 4)
                             : static_cast<std::uint16_t>((pair & 0xF000) | (value & 0x0FFF));
        bytes[i] = static_cast<char>(pair);
        bytes[i + 1] = static_cast<char>(pair >> 8);
        break;
      }
      case FatType::kFat16:
        bytes[at + 2 * cluster] = static_cast<char>(value);
        bytes[at + 2 * cluster + 1] = static_cast<char>(value >> 8);
        break;
      case FatType::kFat32:
        for (int b = 0; b < 4; ++b) bytes[at + 4 * cluster + b] = static_cast<char>(value >> (8 * b));
        break;
    }
  };
  const auto firstCluster = [](const std::string& bytes, const std::string& name83) {
    const auto at = bytes.find(name83);
    return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 26]) |
                                      static_cast<unsigned char>(bytes[at + 27]) << 8);
  };
  struct Case {
    const char* label;
    std::function<void(std::string&, const FatVolume&)> spoil;
    std::string expected;
  } cases[] = {
      {"a chain that loops",
       [&](std::string& b, const FatVolume& v) {
         const auto first = firstCluster(b, "BIG     DAT");
         setFatEntry(b, v, first + 1, first);
       },
       "C:\\WINDOWS\\BIG.DAT: its cluster chain loops"},
      {"a chain that leaves the file system",
       [&](std::string& b, const FatVolume& v) {
         setFatEntry(b, v, firstCluster(b, "BIG     DAT"), v.clusterCount + 5);
       },
       "C:\\WINDOWS\\BIG.DAT: its cluster chain leaves the file system"},
      {"a chain that runs into a free cluster",
       [&](std::string& b, const FatVolume& v) { setFatEntry(b, v, firstCluster(b, "BIG     DAT") + 1, 0); },
       "C:\\WINDOWS\\BIG.DAT: its cluster chain runs into a free cluster"},
      {"a directory whose chain loops",
       [&](std::string& b, const FatVolume& v) {
         const auto first = firstCluster(b, "WINDOWS    ");
         setFatEntry(b, v, first, first);
       },
       "C:\\WINDOWS: its cluster chain loops"},
      {"two files sharing clusters",
       [&](std::string& b, const FatVolume&) {
         const auto at = b.find("AUTOEXECBAT");
         const auto big = b.find("BIG     DAT");
         b[at + 26] = b[big + 26];
         b[at + 27] = b[big + 27];
       },
       "shares clusters with another file or directory"},
      {"a name DOS forbids",
       [&](std::string& b, const FatVolume&) { b.replace(b.find("AUTOEXECBAT"), 11, "AUTO*XECBAT"); },
       "C:\\: it holds an entry whose name DOS forbids (\"AUTO*XECBAT\")"},
      {"a lower-case name",
       [&](std::string& b, const FatVolume&) { b.replace(b.find("WIN     INI"), 11, "win     ini"); },
       "C:\\WINDOWS: it holds an entry whose name DOS forbids (\"win     ini\")"},
  };
  for (const int bits : {12, 16, 32}) {
    for (const auto& c : cases) {
      const std::string label = std::string(c.label) + ", FAT" + std::to_string(bits);
      const TempImage image(bits, TempImage::Layout::kPartitioned);
      image.Put("AUTOEXEC.BAT", "@ECHO OFF\r\n");
      image.Put("WINDOWS/WIN.INI", "[windows]\r\n");
      std::string big;
      while (big.size() < 20000) big += "0123456789abcdef";
      image.Put("WINDOWS/BIG.DAT", big);
      std::string bytes = test::ReadBytes(image.Path());
      std::string problem;
      const auto volume = LocateFatVolume(ReaderOver(bytes), bytes.size(), problem);
      ASSERT_TRUE(volume) << label << problem;
      c.spoil(bytes, *volume);
      test::WriteBytes(image.Path(), bytes);

      const auto opened = ImageFileSystem::Open(image.Path());
      EXPECT_FALSE(opened.files) << label;
      EXPECT_TRUE(opened.error.starts_with("Cannot use disk image " + image.Path().string() + ": ")) << opened.error;
      EXPECT_NE(opened.error.find(c.expected), std::string::npos) << label << ": " << opened.error;
      EXPECT_EQ(test::ReadBytes(image.Path()), bytes) << label << ": the image changed";
    }
  }
}

TEST(DiskImageTest, DosNames) {
  struct Case {
    const char* name;
    bool valid;
  } cases[] = {
      {"WIN.INI", true},
      {"AUTOEXEC.BAT", true},
      {"WINDOWS", true},
      {"A", true},
      {"TIDEMARK.$$$", true},
      {"NAME~1.TXT", true},
      {"\xE5XY.DAT", true},
      {"A B.TXT", true},
      {"", false},
      {".INI", false},
      {"NAME.", false},
      {"LONGNAME1.TXT", false},
      {"NAME.TEXT", false},
      {"win.ini", false},
      {"A*B", false},
      {"A?B", false},
      {"A+B", false},
      {"A,B", false},
      {"A;B", false},
      {"A=B", false},
      {"A[B]", false},
      {"A|B", false},
      {"A\"B", false},
      {" AB", false},
      {"A.B.C", false},
      {"A\x01"
       "B",
       false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsDosName(c.name), c.valid) << c.name;
}

}  // namespace
}  // namespace tidemark
