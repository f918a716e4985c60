// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/temp_image.h"

#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

#include "tests/support/process.h"

namespace tidemark::test {

namespace fs = std::filesystem;

namespace {

// Builds FAT disk images with mkfs.fat and fills and reads them with mtools, each run as a
// separate process on an image in a temporary folder. The image is sized in cylinders of 16 * 63 =
// 1008 sectors and holds either a bare volume or one partition behind an MBR. The volume's byte
// offset, set while the image is made, is shared by the mtools calls and by the two methods that
// patch directory entries directly in the image's bytes.
constexpr std::uint32_t kHeads = 16, kSectorsPerTrack = 63;

// For steps that must succeed: a failure throws with the program's own error text.
// TempImage::Mtools returns the exit code instead.
void Run(const std::string& program, const std::vector<std::string>& args, const fs::path& cwd) {
  const auto result = RunProcess(program, args, cwd, {{"MTOOLS_SKIP_CHECK", "1"}, {"MTOOLS_NO_VFAT", "1"}});
  if (result.exitCode != 0)
    throw std::runtime_error(program + " failed (" + std::to_string(result.exitCode) + "): " + result.err);
}

// "::" is the drive that mtools' -i option binds to the image.
std::string MtoolsPath(std::string_view path) { return "::/" + std::string(path); }

}  // namespace

// Replaces the whole first sector of a file that must exist already, as this open mode creates
// none. Entries after the fourth are ignored.
void WriteMbr(const fs::path& path, const std::vector<PartitionEntry>& entries) {
  std::string mbr(512, '\0');
  for (std::size_t i = 0; i < entries.size() && i < 4; ++i) {
    // The table starts at byte 446 with 16 bytes per entry, so entry 1 lies at 462. The
    // cylinder-head-sector fields stay zero; only the linear start and length are filled in.
    char* e = mbr.data() + 446 + 16 * i;
    e[0] = static_cast<char>(entries[i].status);
    e[4] = static_cast<char>(entries[i].type);
    for (int b = 0; b < 4; ++b) {
      // Lowest byte first: a start of 63 becomes 3F 00 00 00.
      e[8 + b] = static_cast<char>(entries[i].start >> (8 * b));
      e[12 + b] = static_cast<char>(entries[i].sectors >> (8 * b));
    }
  }
  mbr[510] = static_cast<char>(0x55);
  mbr[511] = static_cast<char>(0xAA);
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  file.write(mbr.data(), static_cast<std::streamsize>(mbr.size()));
  if (!file) throw std::runtime_error("cannot write the MBR of " + path.string());
}

TempImage::TempImage(int fatBits, Layout layout, int cylinders) {
  std::string pattern = (fs::temp_directory_path() / "tidemark-image-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  dir_ = pattern;
  image_ = dir_ / "disk.img";
  // Small sizes that make each FAT type: FAT16 wants 4085 clusters at least and FAT32
  // 65525, so one sector per cluster for both.
  if (cylinders == 0) cylinders = fatBits == 12 ? 8 : fatBits == 16 ? 40 : 80;
  cylinders_ = cylinders;
  const std::uint32_t total = static_cast<std::uint32_t>(cylinders) * kHeads * kSectorsPerTrack;
  { std::ofstream create(image_, std::ios::binary); }
  fs::resize_file(image_, std::uint64_t{total} * 512);

  std::vector<std::string> args{"-F", std::to_string(fatBits)};
  if (fatBits != 12) args.insert(args.end(), {"-s", "1"});
  std::uint32_t sectors = total;
  if (layout == Layout::kPartitioned) {
    sectors = total - kSectorsPerTrack;
    offset_ = std::uint64_t{kSectorsPerTrack} * 512;
    const std::uint8_t type = fatBits == 12 ? 0x01 : fatBits == 16 ? 0x06 : 0x0C;
    WriteMbr(image_, {{0x80, type, kSectorsPerTrack, sectors}});
    args.insert(args.end(),
                {"--offset", std::to_string(kSectorsPerTrack), "-h", std::to_string(kSectorsPerTrack), "-S", "512"});
  }
  args.push_back(image_.string());
  args.push_back(std::to_string(sectors / 2));
  Run("/usr/sbin/mkfs.fat", args, dir_);
}

TempImage::~TempImage() {
  std::error_code ignored;
  fs::remove_all(dir_, ignored);
}

// mtools reads the number after @@ as the volume's byte offset in the image, as in
// disk.img@@32256.
std::string TempImage::Target() const { return image_.string() + "@@" + std::to_string(offset_); }

int TempImage::Mtools(const std::string& command, const std::vector<std::string>& args) const {
  std::vector<std::string> all{"-i", Target()};
  all.insert(all.end(), args.begin(), args.end());
  return RunProcess("/usr/bin/" + command, all, dir_, {{"MTOOLS_SKIP_CHECK", "1"}, {"MTOOLS_NO_VFAT", "1"}}).exitCode;
}

void TempImage::MakeDirectory(std::string_view path) const {
  std::string sofar;
  // Goes through the path prefix by prefix: "A/B" handles "A", then "A/B", and stops when at
  // reaches 4, past the length of 3.
  for (std::size_t at = 0; at <= path.size();) {
    const auto end = std::min(path.find('/', at), path.size());
    sofar += (sofar.empty() ? "" : "/") + std::string(path.substr(at, end - at));
    // Only a prefix that mdir cannot list is created, so several files can be put into one
    // directory.
    if (Mtools("mdir", {"-b", MtoolsPath(sofar)}) != 0) Run("/usr/bin/mmd", {"-i", Target(), MtoolsPath(sofar)}, dir_);
    at = end + 1;
  }
}

void TempImage::Put(std::string_view path, std::string_view bytes) const {
  if (const auto slash = path.rfind('/'); slash != std::string_view::npos) MakeDirectory(path.substr(0, slash));
  const fs::path source = dir_ / "put.tmp";
  std::ofstream(source, std::ios::binary | std::ios::trunc)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  Run("/usr/bin/mcopy", {"-o", "-i", Target(), source.string(), MtoolsPath(path)}, dir_);
  fs::remove(source);
}

void TempImage::Put(std::string_view path, std::string_view bytes, int year, int month, int day, int hour, int minute,
                    int second) const {
  if (const auto slash = path.rfind('/'); slash != std::string_view::npos) MakeDirectory(path.substr(0, slash));
  const fs::path source = dir_ / "put.tmp";
  std::ofstream(source, std::ios::binary | std::ios::trunc)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d", year, month, day, hour, minute, second);
  Run("/usr/bin/touch", {"-d", stamp, source.string()}, dir_);
  Run("/usr/bin/mcopy", {"-o", "-m", "-i", Target(), source.string(), MtoolsPath(path)}, dir_);
  fs::remove(source);
}

std::optional<std::string> TempImage::Get(std::string_view path) const {
  const auto result =
      RunProcess("/usr/bin/mtype", {"-i", Target(), MtoolsPath(path)}, dir_, {{"MTOOLS_SKIP_CHECK", "1"}});
  if (result.exitCode != 0) return std::nullopt;
  return result.out;
}

std::vector<std::string> TempImage::List(std::string_view directory) const {
  const auto result =
      RunProcess("/usr/bin/mdir", {"-b", "-i", Target(), MtoolsPath(directory)}, dir_, {{"MTOOLS_SKIP_CHECK", "1"}});
  std::vector<std::string> names;
  std::istringstream lines(result.out);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("::/")) line = line.substr(3);
    if (line.ends_with("/")) line.pop_back();
    if (!line.empty()) names.push_back(line);
  }
  return names;
}

// name83 is the name as stored on disk, 11 bytes padded with blanks and without a dot, such as
// "README  TXT".
void TempImage::SetEntryDateTime(std::string_view name83, std::uint16_t date, std::uint16_t time) const {
  std::fstream file(image_, std::ios::in | std::ios::out | std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::size_t found = std::string::npos;
  // Looks at every 32-byte slot of the volume, file contents included, not just at directories. A
  // second match throws, since nothing tells which one is meant.
  for (std::size_t at = offset_; at + 32 <= bytes.size(); at += 32) {
    if (bytes.compare(at, 11, name83) != 0) continue;
    if (found != std::string::npos) throw std::runtime_error("two entries named " + std::string(name83));
    found = at;
  }
  if (found == std::string::npos) throw std::runtime_error("no entry named " + std::string(name83));
  // The entry holds the time at byte 22 and the date at 24, both lowest byte first, so one write
  // of four bytes covers them.
  const char fields[4] = {static_cast<char>(time), static_cast<char>(time >> 8), static_cast<char>(date),
                          static_cast<char>(date >> 8)};
  file.clear();
  file.seekp(static_cast<std::streamoff>(found + 22));
  file.write(fields, 4);
  if (!file) throw std::runtime_error("cannot patch the entry " + std::string(name83));
}

// Turns the placeholder's entry into a long-name part for the entry right after it, the place
// where FAT expects one. The caller must have made the two files so that their entries are
// neighbours. One part holds 13 characters, hence the limit.
void TempImage::GiveLongName(std::string_view placeholder83, std::string_view owner83,
                             std::string_view longName) const {
  std::fstream file(image_, std::ios::in | std::ios::out | std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::size_t slot = std::string::npos;
  for (std::size_t at = offset_; at + 64 <= bytes.size(); at += 32)
    if (bytes.compare(at, 11, placeholder83) == 0 && bytes.compare(at + 32, 11, owner83) == 0) slot = at;
  if (slot == std::string::npos || longName.size() > 13)
    throw std::runtime_error("no entry " + std::string(placeholder83) + " before " + std::string(owner83));
  // The checksum ties the part to its short name: rotate right by one bit, then add the next byte.
  // A sum of 0x01 turns into 0x80, and adding 'A' (0x41) gives 0xC1. owner83 must be all 11 stored
  // bytes.
  unsigned char sum = 0;
  for (const char c : owner83)
    sum = static_cast<unsigned char>(((sum & 1) << 7) + (sum >> 1) + static_cast<unsigned char>(c));
  std::string entry(32, '\0');
  entry[0] = 0x41;  // the first part, and the last
  entry[11] = 0x0F;
  entry[13] = static_cast<char>(sum);
  // Where the 13 two-byte characters go; the gaps step over the attribute, the checksum and the
  // cluster field.
  const int offsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
  for (std::size_t i = 0; i < 13; ++i) {
    // A name shorter than 13 is closed by one zero and padded with 0xFFFF: "Long" fills 0 to 3,
    // the zero is at 4 and the padding runs from 5 to 12.
    const std::uint16_t c = i < longName.size()    ? static_cast<unsigned char>(longName[i])
                            : i == longName.size() ? 0
                                                   : 0xFFFF;
    entry[offsets[i]] = static_cast<char>(c & 0xFF);
    entry[offsets[i] + 1] = static_cast<char>(c >> 8);
  }
  file.clear();
  // Reading the image left the file position at its end.
  file.seekp(static_cast<std::streamoff>(slot));
  file.write(entry.data(), 32);
  if (!file) throw std::runtime_error("cannot write the long name");
}

}  // namespace tidemark::test
