// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
// The reader and mtools agree on where every sector of a volume lies, or the image is
// refused before anything is written. Each volume of the table is laid out here by the
// arithmetic DOS lays a volume out by, filled and then written through mtools, and checked
// by a reading of its raw sectors that shares no code with the program's reader: no
// byte outside the files meant to change may change.
#include "platform/fat_geometry.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>

#include "platform/image_file_system.h"
#include "tests/support/process.h"
#include "tests/support/temp_image.h"

namespace tidemark {
namespace {

namespace fs = std::filesystem;

std::string Slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void Poke(std::string& bytes, std::uint64_t at, std::uint64_t value, int width) {
  for (int i = 0; i < width; ++i) bytes[at + i] = static_cast<char>(value >> (8 * i));
}
std::uint32_t Peek(const std::string& bytes, std::uint64_t at, int width) {
  std::uint32_t value = 0;
  for (int i = width - 1; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

// One volume of the table.
struct Shape {
  const char* name;
  std::uint32_t clusters;
  bool fat32Fields = false;  // the FAT size at byte 36 and no fixed root directory
  std::uint32_t rootEntries = 512;
  std::uint32_t sectorsPerCluster = 1;
  std::uint32_t reserved = 1;
  std::uint32_t fats = 2;
  std::uint16_t extFlags = 0;
  bool partitioned = false;  // the volume at sector 63 of an MBR disk
  std::uint32_t hidden = 0;  // the boot sector's hidden-sector count
  // Words the refusal must hold; nullptr when the image is written.
  const char* refusal = nullptr;
  std::uint8_t media = 0xF8;     // the boot sector's media byte
  std::uint16_t infoSector = 1;  // FAT32: where byte 48 places the FSInfo sector
};

// The layout as DOS reads it.
struct Layout {
  std::uint64_t offset = 0;  // of the boot sector, in bytes
  int bits = 16;             // by the cluster count
  std::uint32_t fatSectors = 0, rootSectors = 0, activeFat = 0;
  std::uint64_t fatStart = 0, rootStart = 0, dataStart = 0, total = 0;  // sectors from the boot sector
  std::uint32_t sectorsPerCluster = 1, clusters = 0, rootEntries = 0;
  bool fat32Fields = false;

  std::uint64_t Byte(std::uint64_t sector) const { return offset + sector * 512; }
  std::uint64_t ClusterByte(std::uint32_t cluster) const {
    return Byte(dataStart + std::uint64_t{cluster - 2} * sectorsPerCluster);
  }
  std::uint32_t ClusterBytes() const { return sectorsPerCluster * 512; }
};

Layout LayoutOf(const Shape& shape) {
  Layout l;
  l.offset = shape.partitioned ? 63 * 512 : 0;
  l.bits = shape.clusters < 4085 ? 12 : shape.clusters < 65525 ? 16 : 32;
  l.fat32Fields = shape.fat32Fields;
  l.sectorsPerCluster = shape.sectorsPerCluster;
  l.clusters = shape.clusters;
  l.rootEntries = shape.fat32Fields ? 0 : shape.rootEntries;
  l.rootSectors = (l.rootEntries * 32 + 511) / 512;
  l.fatSectors = static_cast<std::uint32_t>(((std::uint64_t{shape.clusters} + 2) * l.bits / 8 + 2 + 511) / 512);
  l.fatStart = shape.reserved;
  l.rootStart = l.fatStart + std::uint64_t{shape.fats} * l.fatSectors;
  l.dataStart = l.rootStart + l.rootSectors;
  l.total = l.dataStart + std::uint64_t{shape.clusters} * shape.sectorsPerCluster;
  l.activeFat = (shape.extFlags & 0x80) ? shape.extFlags & 0x0F : 0;
  return l;
}

// Writes an empty volume of shape at path (a sparse file: only the metadata is written).
void Format(const fs::path& path, const Shape& shape, const Layout& l, std::uint16_t extFlags) {
  std::string boot(512, '\0');
  boot.replace(0, 11, "\xEB\x3C\x90MSWIN4.1");
  Poke(boot, 11, 512, 2);
  Poke(boot, 13, shape.sectorsPerCluster, 1);
  Poke(boot, 14, shape.reserved, 2);
  Poke(boot, 16, shape.fats, 1);
  Poke(boot, 17, l.fat32Fields ? 0 : shape.rootEntries, 2);
  Poke(boot, 19, l.total < 65536 ? l.total : 0, 2);
  Poke(boot, 21, 0xF8, 1);
  Poke(boot, 22, l.fat32Fields ? 0 : l.fatSectors, 2);
  Poke(boot, 24, 63, 2);
  Poke(boot, 26, 16, 2);
  Poke(boot, 28, shape.hidden, 4);
  Poke(boot, 32, l.total < 65536 ? 0 : l.total, 4);
  if (l.fat32Fields) {
    Poke(boot, 36, l.fatSectors, 4);
    Poke(boot, 40, extFlags, 2);
    Poke(boot, 44, 2, 4);  // the root directory's cluster
    Poke(boot, 48, 1, 2);  // FSInfo
    Poke(boot, 50, 6, 2);  // the boot sector's copy
    boot.replace(64, 26, std::string("\x80\0\x29TMRK", 7) + "NO NAME    FAT32   ");
  } else {
    boot.replace(36, 26, std::string("\x80\0\x29TMRK", 7) + "NO NAME    " + (l.bits == 12 ? "FAT12   " : "FAT16   "));
  }
  Poke(boot, 510, 0xAA55, 2);

  { std::ofstream(path, std::ios::binary | std::ios::trunc); }
  fs::resize_file(path, l.Byte(l.total));
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  const auto put = [&](std::uint64_t at, const std::string& bytes) {
    file.seekp(static_cast<std::streamoff>(at));
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  };
  put(l.Byte(0), boot);
  if (l.fat32Fields) {
    std::string info(512, '\0');
    Poke(info, 0, 0x41615252, 4);
    Poke(info, 484, 0x61417272, 4);
    Poke(info, 488, 0xFFFFFFFF, 4);
    Poke(info, 492, 0xFFFFFFFF, 4);
    Poke(info, 508, 0xAA550000, 4);
    put(l.Byte(1), info);
    put(l.Byte(6), boot);
  }
  std::string head(12, '\0');
  if (l.bits == 12) head = "\xF8\xFF\xFF";
  if (l.bits == 16) head = "\xF8\xFF\xFF\xFF";
  if (l.bits == 32) {
    Poke(head, 0, 0x0FFFFFF8, 4);
    Poke(head, 4, 0x0FFFFFFF, 4);
    Poke(head, 8, l.fat32Fields ? 0x0FFFFFFF : 0, 4);  // the root directory's chain
  }
  for (std::uint32_t i = 0; i < shape.fats; ++i) put(l.Byte(l.fatStart + std::uint64_t{i} * l.fatSectors), head);
  if (shape.partitioned) test::WriteMbr(path, {{0x80, 0x06, 63, static_cast<std::uint32_t>(l.total)}});
  if (!file) throw std::runtime_error("cannot format " + path.string());
}

// ---- The independent reading

struct RawFile {
  std::string bytes;
  std::vector<std::uint32_t> clusters;
};
struct RawVolume {
  std::map<std::string, RawFile> files;  // "C:\WINDOWS\WIN.INI"
  std::set<std::uint32_t> used;          // every cluster of every chain, directories' too
  std::string problem;
};

std::uint32_t FatEntry(const std::string& image, const Layout& l, std::uint32_t cluster) {
  const std::uint64_t fat = l.Byte(l.fatStart + std::uint64_t{l.activeFat} * l.fatSectors);
  if (l.bits == 12) {
    const std::uint32_t pair = Peek(image, fat + cluster + cluster / 2, 2);
    return (cluster & 1) ? pair >> 4 : pair & 0xFFF;
  }
  if (l.bits == 16) return Peek(image, fat + 2ull * cluster, 2);
  return Peek(image, fat + 4ull * cluster, 4) & 0x0FFFFFFF;
}

std::vector<std::uint32_t> ChainOf(const std::string& image, const Layout& l, std::uint32_t first,
                                   std::string& problem) {
  const std::uint32_t end = l.bits == 12 ? 0xFF8 : l.bits == 16 ? 0xFFF8 : 0x0FFFFFF8;
  std::vector<std::uint32_t> chain;
  for (std::uint32_t c = first; c >= 2 && c < end; c = FatEntry(image, l, c)) {
    if (c > l.clusters + 1 || chain.size() > l.clusters) {
      problem = "a chain leaves the volume or loops";
      return chain;
    }
    chain.push_back(c);
  }
  return chain;
}

RawVolume ReadRaw(const std::string& image, const Layout& l) {
  RawVolume volume;
  const auto bytesOf = [&](const std::vector<std::uint32_t>& chain) {
    std::string bytes;
    for (const std::uint32_t c : chain) bytes += image.substr(l.ClusterByte(c), l.ClusterBytes());
    return bytes;
  };
  std::vector<std::pair<std::string, std::string>> directories;  // path, entries
  if (l.fat32Fields) {
    const auto root = ChainOf(image, l, 2, volume.problem);
    volume.used.insert(root.begin(), root.end());
    directories.emplace_back("C:", bytesOf(root));
  } else {
    directories.emplace_back("C:", image.substr(l.Byte(l.rootStart), l.rootEntries * 32));
  }
  for (std::size_t d = 0; d < directories.size(); ++d) {
    const std::string entries = directories[d].second;
    const std::string path = directories[d].first;
    for (std::size_t at = 0; at + 32 <= entries.size() && entries[at] != 0; at += 32) {
      const auto attributes = static_cast<unsigned char>(entries[at + 11]);
      if (static_cast<unsigned char>(entries[at]) == 0xE5 || (attributes & 0x08) || entries[at] == '.') continue;
      std::string base = entries.substr(at, 8), extension = entries.substr(at + 8, 3);
      while (!base.empty() && base.back() == ' ') base.pop_back();
      while (!extension.empty() && extension.back() == ' ') extension.pop_back();
      const std::string name = path + "\\" + base + (extension.empty() ? "" : "." + extension);
      std::uint32_t first = Peek(entries, at + 26, 2);
      if (l.fat32Fields) first |= Peek(entries, at + 20, 2) << 16;
      const auto chain = ChainOf(image, l, first, volume.problem);
      for (const std::uint32_t c : chain)
        if (!volume.used.insert(c).second) volume.problem = name + " shares a cluster";
      if (attributes & 0x10) {
        directories.emplace_back(name, bytesOf(chain));
        continue;
      }
      const std::uint32_t size = Peek(entries, at + 28, 4);
      std::string bytes = bytesOf(chain);
      if (bytes.size() < size) volume.problem = name + " ends early";
      bytes.resize(std::min<std::size_t>(bytes.size(), size));
      volume.files[name] = {bytes, chain};
    }
  }
  return volume;
}

// What changed between two images that no write of the files in meant should touch.
std::string ChangedOutside(const std::string& before, const std::string& after, const Layout& l, const RawVolume& now,
                           const std::set<std::string>& meant) {
  std::set<std::uint32_t> allowed;
  for (const auto& [name, file] : now.files)
    if (meant.count(name)) allowed.insert(file.clusters.begin(), file.clusters.end());
  std::set<std::uint32_t> files;
  for (const auto& [name, file] : now.files) files.insert(file.clusters.begin(), file.clusters.end());
  for (std::uint64_t at = 0; at < before.size(); ++at) {
    if (before[at] == after[at]) continue;
    if (at < l.offset) return "the partition table changed at byte " + std::to_string(at);
    const std::uint64_t sector = (at - l.offset) / 512;
    if (sector >= l.fatStart && sector < l.dataStart) continue;  // the FATs and a fixed root
    if (l.fat32Fields && sector == 1) continue;                  // FSInfo's free count
    if (sector < l.fatStart) return "reserved sector " + std::to_string(sector) + " changed";
    const auto cluster = static_cast<std::uint32_t>((sector - l.dataStart) / l.sectorsPerCluster + 2);
    // The files meant, a directory, or a cluster free now (a deleted journal's).
    if (allowed.count(cluster) || !files.count(cluster)) continue;
    for (const auto& [name, file] : now.files)
      if (std::find(file.clusters.begin(), file.clusters.end(), cluster) != file.clusters.end())
        return "byte " + std::to_string(at) + " of " + name + " (cluster " + std::to_string(cluster) + ") changed";
  }
  return "";
}

// ---- Filling through mtools

const std::map<std::string, std::string> kFiles = {
    {"AUTOEXEC.BAT", "@ECHO OFF\r\nPATH C:\\WINDOWS\r\n"},
    {"CONFIG.SYS", std::string(1300, 'c') + "\r\n"},
    {"WINDOWS/WIN.INI", "[windows]\r\n" + std::string(2000, 'w') + "\r\n"},
    {"WINDOWS/SYSTEM.INI", "[boot]\r\n" + std::string(600, 's') + "\r\n"},
    {"WINDOWS/TIDEMARK.INI", "[C:\\WINDOWS\\Win.Ini]\r\nLastName=0\r\n"},
};

void Mtools(const fs::path& image, const Layout& l, const std::string& command, std::vector<std::string> args,
            const std::string& input = "") {
  const fs::path source = image.parent_path() / "in.tmp";
  std::ofstream(source, std::ios::binary | std::ios::trunc) << input;
  for (auto& arg : args)
    if (arg == "-") arg = source.string();
  std::vector<std::string> all{"-i", image.string() + "@@" + std::to_string(l.offset)};
  all.insert(all.end(), args.begin(), args.end());
  const auto result = test::RunProcess("/usr/bin/" + command, all, image.parent_path(), {{"MTOOLS_SKIP_CHECK", "1"}});
  if (result.exitCode != 0) throw std::runtime_error(command + " failed: " + result.err);
}

void Fill(const fs::path& image, const Layout& l) {
  Mtools(image, l, "mmd", {"::/WINDOWS"});
  for (const auto& [name, bytes] : kFiles) Mtools(image, l, "mcopy", {"-", "::/" + name}, bytes);
}

struct ScratchDir {
  ScratchDir() {
    std::string pattern = (fs::temp_directory_path() / "tidemark-geometry-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path = pattern;
  }
  ~ScratchDir() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
  fs::path path;
};

const char kRoot[] = "does not fill its last sector; Tidemark cannot write such an image safely";
const char kMirror[] = "turns FAT mirroring off";
const char kMedia[] = "media byte (byte 21) is 0xEF, which no DOS disk has";

const Shape kShapes[] = {
    {"FAT12, 16 root entries", 1000, false, 16},
    {"FAT12, 63 root entries", 1000, false, 63, 1, 1, 2, 0, false, 0, kRoot},
    {"FAT12, 500 root entries", 1000, false, 500, 1, 1, 2, 0, false, 0, kRoot},
    {"FAT12, 512 root entries", 1000, false, 512},
    {"FAT12, 513 root entries", 1000, false, 513, 1, 1, 2, 0, false, 0, kRoot},
    {"FAT16, 16 root entries", 5000, false, 16},
    {"FAT16, 63 root entries", 5000, false, 63, 1, 1, 2, 0, false, 0, kRoot},
    {"FAT16, 500 root entries", 5000, false, 500, 1, 1, 2, 0, false, 0, kRoot},
    {"FAT16, 512 root entries", 5000, false, 512},
    {"FAT16, 513 root entries", 5000, false, 513, 1, 1, 2, 0, false, 0, kRoot},
    {"FAT32, flags 0x0000", 66000, true, 0, 1, 32},
    {"FAT32, flags 0x0080", 66000, true, 0, 1, 32, 2, 0x0080, false, 0, kMirror},
    {"FAT32, flags 0x0081", 66000, true, 0, 1, 32, 2, 0x0081, false, 0, kMirror},
    // Mirroring on, but bits 0-3 name FAT #1 (or #3, which mtools takes modulo the count):
    // mtools reads that FAT, DOS FAT #0.
    {"FAT32, flags 0x0001", 66000, true, 0, 1, 32, 2, 0x0001, false, 0, "names FAT #1 in its extended flags"},
    {"FAT32, flags 0x0003", 66000, true, 0, 1, 32, 2, 0x0003, false, 0, "where DOS reads FAT #0"},
    // mtools rewrites the FSInfo sector wherever byte 48 places it: here inside the data.
    {"FAT32, FSInfo sector in the data", 66000, true, 0, 1, 32, 2, 0, false, 0,
     "FSInfo sector (byte 48) at sector 2000", 0xF8, 2000},
    {"FAT32, no FSInfo sector", 66000, true, 0, 1, 32, 2, 0, false, 0, nullptr, 0xF8, 0},
    // A media byte below 0xF0 makes mtools ignore the boot sector for a DOS 1 floppy's layout.
    {"FAT12, media byte 0xEF", 1000, false, 512, 1, 1, 2, 0, false, 0, kMedia, 0xEF},
    {"FAT16, media byte 0xF0", 5000, false, 512, 1, 1, 2, 0, false, 0, nullptr, 0xF0},
    {"FAT12, 1 sector per cluster", 300, false, 512, 1},
    {"FAT12, 2 sectors per cluster", 300, false, 512, 2},
    {"FAT12, 4 sectors per cluster", 300, false, 512, 4},
    {"FAT12, 8 sectors per cluster", 300, false, 512, 8},
    {"FAT12, 16 sectors per cluster", 300, false, 512, 16},
    {"FAT12, 32 sectors per cluster", 300, false, 512, 32},
    {"FAT12, 64 sectors per cluster", 300, false, 512, 64},
    {"FAT12, 128 sectors per cluster", 300, false, 512, 128},
    {"FAT16, one FAT", 5000, false, 512, 1, 1, 1},
    {"FAT12, 4084 clusters", 4084},
    {"FAT16, 4085 clusters", 4085},
    {"FAT16, 65524 clusters", 65524},
    {"FAT16 layout, 65525 clusters", 65525, false, 512, 1, 1, 2, 0, false, 0, "which makes it FAT32"},
    {"FAT32 layout, 65524 clusters", 65524, true, 0, 1, 32, 2, 0, false, 0, "which makes it FAT16"},
    {"FAT32, 65525 clusters", 65525, true, 0, 1, 32},
    {"FAT16, 32 reserved sectors", 5000, false, 512, 1, 32},
    {"FAT16, hidden sectors 0 at sector 63", 5000, false, 512, 1, 1, 2, 0, true, 0},
    {"FAT16, hidden sectors 1000 at sector 63", 5000, false, 512, 1, 1, 2, 0, true, 1000},
};

TEST(FatGeometryTest, EveryImageTheReaderAcceptsIsWrittenWhereDosReads) {
  for (const Shape& shape : kShapes) {
    SCOPED_TRACE(shape.name);
    const ScratchDir dir;
    const fs::path image = dir.path / "disk.img";
    const Layout l = LayoutOf(shape);
    // Filled as a volume that both read alike (whole root sectors, mirrored FATs), then
    // given the field under test; a volume at a type boundary is refused unfilled.
    const bool boundary =
        shape.refusal && std::string_view(shape.refusal).find("which makes it") != std::string_view::npos;
    Shape fillable = shape;
    fillable.rootEntries = l.rootSectors * 16;
    Format(image, fillable, l, 0);
    if (!boundary) Fill(image, l);
    {
      std::string bytes = Slurp(image);
      if (l.fat32Fields) {
        Poke(bytes, l.Byte(0) + 40, shape.extFlags, 2);
        Poke(bytes, l.Byte(0) + 48, shape.infoSector, 2);
      } else {
        Poke(bytes, l.Byte(0) + 17, shape.rootEntries, 2);
      }
      Poke(bytes, l.Byte(0) + 21, shape.media, 1);
      std::ofstream(image, std::ios::binary | std::ios::trunc) << bytes;
    }
    const std::string before = Slurp(image);
    const RawVolume was = ReadRaw(before, l);
    ASSERT_TRUE(was.problem.empty()) << was.problem;

    auto opened = ImageFileSystem::Open(image, std::chrono::milliseconds(0));
    if (shape.refusal) {
      EXPECT_FALSE(opened.files);
      EXPECT_NE(opened.error.find(shape.refusal), std::string::npos) << opened.error;
      EXPECT_EQ(Slurp(image), before);
      // Not a refusal for nothing: a file mtools adds lands where DOS reads another.
      if (shape.refusal == kRoot || shape.refusal == kMedia) {
        Mtools(image, l, "mcopy", {"-", "::/NEW.TXT"}, std::string(3000, 'n'));
        std::map<std::string, std::string> expected, found;
        for (const auto& [name, file] : was.files) expected[name] = file.bytes;
        expected["C:\\NEW.TXT"] = std::string(3000, 'n');
        for (const auto& [name, file] : ReadRaw(Slurp(image), l).files) found[name] = file.bytes;
        EXPECT_NE(found, expected);
      }
      continue;
    }
    ASSERT_TRUE(opened.files) << opened.error;
    // A changed start's writes: a new backup, the settings replaced, a new script.
    const std::string backup(2500, 'b'), settings = "[C:\\WINDOWS\\Win.Ini]\r\nLastName=1\r\n" + std::string(900, 'x'),
                                         script = "Copy C:\\WINDOWS\\WIN.001 C:\\WINDOWS\\Win.Ini\r\n";
    {
      ImageFileSystem& files = *opened.files;
      const auto created = files.Create("C:\\WINDOWS\\WIN.001");
      ASSERT_TRUE(created.file);
      ASSERT_TRUE(files.Write(*created.file, backup.data(), backup.size()));
      const Outcome flushed = files.Flush(*created.file);
      ASSERT_TRUE(flushed) << flushed.Reason();
      ASSERT_TRUE(files.Close(*created.file));
      const Replaced settingsReplaced = files.Replace("C:\\WINDOWS\\TIDEMARK.INI", settings);
      ASSERT_EQ(settingsReplaced.result, ReplaceResult::kOk) << settingsReplaced.failure;
      const Replaced scriptReplaced = files.Replace("C:\\WINFIX.BAT", script);
      ASSERT_EQ(scriptReplaced.result, ReplaceResult::kOk) << scriptReplaced.failure;
      opened.files.reset();
    }
    const std::string after = Slurp(image);
    const RawVolume now = ReadRaw(after, l);
    ASSERT_TRUE(now.problem.empty()) << now.problem;
    std::map<std::string, std::string> expected;
    for (const auto& [name, file] : was.files) expected[name] = file.bytes;
    expected["C:\\WINDOWS\\WIN.001"] = backup;
    expected["C:\\WINDOWS\\TIDEMARK.INI"] = settings;
    expected["C:\\WINFIX.BAT"] = script;
    std::map<std::string, std::string> found;
    for (const auto& [name, file] : now.files) found[name] = file.bytes;
    EXPECT_EQ(found, expected);
    EXPECT_EQ(
        ChangedOutside(before, after, l, now, {"C:\\WINDOWS\\WIN.001", "C:\\WINDOWS\\TIDEMARK.INI", "C:\\WINFIX.BAT"}),
        "");
  }
}

// The image fuzzer's corpus inputs for these faults, on which its writes changed a file
// they never named: FAT12 with 63 root entries (C:\WINDOWS\SYSTEM.INI changed), and FAT12
// with 256 root entries and media byte 0xEF, laid out by mtools as a DOS 1 floppy
// (C:\CONFIG.SYS changed). Each is refused, and left as it was.
TEST(FatGeometryTest, TheFuzzersImagesAreRefused) {
  const struct {
    const char* input;
    const char* why;
  } kInputs[] = {
      {"fat12_root63",
       "its root directory of 63 entries does not fill its last sector; Tidemark cannot write such an image safely, as "
       "mtools would place every cluster one sector before DOS does: set the boot sector's root entry count (byte 17) "
       "to 64, which fills the same sectors"},
      {"fat12_media_byte",
       "its boot sector's media byte (byte 21) is 0xEF, which no DOS disk has; Tidemark cannot write such an image "
       "safely, as mtools would ignore the boot sector and lay the volume out as a DOS 1 floppy's: set it to 0xF8, a "
       "hard disk's"},
  };
  for (const auto& input : kInputs) {
    SCOPED_TRACE(input.input);
    const ScratchDir dir;
    const fs::path image = dir.path / "disk.img";
    fs::copy_file(fs::path(TIDEMARK_FIXTURES) / "../../fuzz/corpus/disk_image_fuzz" / input.input, image);
    const std::string before = Slurp(image);
    const auto opened = ImageFileSystem::Open(image, std::chrono::milliseconds(0));
    EXPECT_FALSE(opened.files);
    EXPECT_EQ(opened.error, "Cannot use disk image " + image.string() + ": " + input.why);
    EXPECT_EQ(Slurp(image), before);
  }
}

}  // namespace
}  // namespace tidemark
