// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tidemark::test {

// A raw hard-disk image in a temporary directory, made with mkfs.fat, filled and read
// back with mtools, and removed at the end of the test. A partitioned image has the
// geometry DOSBox's imgmount takes (16 heads, 63 sectors, the partition from sector 63)
// and an MBR that this helper writes itself.
class TempImage {
 public:
  enum class Layout { kPartitioned, kWhole };

  // fatBits 12, 16 or 32; cylinders of 16 x 63 sectors (about 0.5 MB each).
  TempImage(int fatBits, Layout layout, int cylinders = 0);
  ~TempImage();
  TempImage(const TempImage&) = delete;
  TempImage& operator=(const TempImage&) = delete;

  const std::filesystem::path& Path() const { return image_; }
  // A scratch folder beside the image, removed with it.
  const std::filesystem::path& Scratch() const { return dir_; }
  std::uint64_t Offset() const { return offset_; }
  int Cylinders() const { return cylinders_; }

  // Writes bytes to the DOS path ("WINDOWS/WIN.INI"), making its directories; with a
  // time, the entry gets that local time.
  void Put(std::string_view path, std::string_view bytes) const;
  void Put(std::string_view path, std::string_view bytes, int year, int month, int day, int hour, int minute,
           int second) const;
  void MakeDirectory(std::string_view path) const;
  // The bytes of a DOS path; nullopt when mtools finds no such file.
  std::optional<std::string> Get(std::string_view path) const;
  // The full names ("WINDOWS/WIN.INI") of the files and directories in a directory ("" for the root).
  std::vector<std::string> List(std::string_view directory = "") const;
  // Sets the raw date and time fields of the one directory entry named name83 (11 bytes
  // as stored: "WIN     INI"), as an emulator that writes them itself may leave them.
  void SetEntryDateTime(std::string_view name83, std::uint16_t date, std::uint16_t time) const;
  // Turns the directory entry named placeholder83 (11 bytes as stored, a zero-size file
  // that comes just before owner83 in its directory) into a long-name slot that gives
  // owner83 the long name longName (at most 13 ASCII characters), as a VFAT writer
  // would store it: the same image, with one entry fewer and one long name more.
  void GiveLongName(std::string_view placeholder83, std::string_view owner83, std::string_view longName) const;
  // Runs an mtools command on the image ("mattrib", {"+r", "::/X"}); returns its exit code.
  int Mtools(const std::string& command, const std::vector<std::string>& args) const;

 private:
  std::string Target() const;

  std::filesystem::path dir_;
  std::filesystem::path image_;
  std::uint64_t offset_ = 0;
  int cylinders_ = 0;
};

// Writes the 512-byte MBR with the given partition entries (status, type, first LBA,
// sector count) into the image file at path.
struct PartitionEntry {
  std::uint8_t status = 0;
  std::uint8_t type = 0;
  std::uint32_t start = 0;
  std::uint32_t sectors = 0;
};
void WriteMbr(const std::filesystem::path& path, const std::vector<PartitionEntry>& entries);

}  // namespace tidemark::test
