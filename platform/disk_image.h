// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/fat_geometry.h"

namespace tidemark {

// Reading a raw hard-disk image: where drive C: lies in it (MBR partition table or a
// FAT file system from the first byte), and the FAT file system itself. Pure: every
// byte comes through a ReadAt, so the same code runs on a file or on a fuzzer's input.
// Nothing here ever writes.

// Reads up to size bytes at offset into buffer; returns the number read (fewer at the
// end of the image, 0 past it or on a failure).
using ReadAt = std::function<std::size_t(std::uint64_t offset, char* buffer, std::size_t size)>;

// A ReadAt over an open file: pread until the bytes are read or the file ends.
ReadAt ReaderOf(int fd);

// A FAT file system's layout, all offsets in bytes from the start of the image.
struct FatVolume {
  FatType type = FatType::kFat16;
  std::uint64_t offset = 0;  // of the boot sector
  int partition = 0;         // 1 to 4 for an MBR entry, 0 for a file system from byte 0
  std::uint32_t bytesPerSector = 512;
  std::uint32_t bytesPerCluster = 512;
  std::uint32_t clusterCount = 0;  // data clusters, numbered 2 to clusterCount + 1
  std::uint64_t fatOffset = 0;     // of the FAT that is read: the active one
  std::uint64_t fatBytes = 0;      // of one FAT
  std::uint64_t rootOffset = 0;    // FAT12/16: the fixed root directory
  std::uint32_t rootEntries = 0;   // FAT12/16: its number of entries
  std::uint32_t rootCluster = 0;   // FAT32: the root directory's first cluster
  std::uint64_t dataOffset = 0;    // of cluster 2
  std::uint64_t endOffset = 0;     // one past the file system's last byte
  FatGeometry geometry;            // what all of these come from
};

// The FAT file system that is drive C: in an image of imageSize bytes: the first primary
// partition of a FAT type (0x01, 0x04, 0x06, 0x0B, 0x0C, 0x0E), the first active one
// when any is active; or, with no partition table, a FAT file system at byte 0. On
// failure sets problem to what was found ("no partition table and no FAT file system",
// "only an extended partition", ...) and returns nullopt.
std::optional<FatVolume> LocateFatVolume(const ReadAt& read, std::uint64_t imageSize, std::string& problem);

// The layout of the FAT file system whose boot sector is at offset, which may use at
// most available bytes; nullopt with problem set when the boot sector is no FAT one or
// the file system does not fit.
std::optional<FatVolume> ParseBootSector(const ReadAt& read, std::uint64_t offset, std::uint64_t available,
                                         std::string& problem);

// One entry of a directory: a file or a subdirectory (volume labels, long-name parts,
// deleted entries and "." and ".." are never listed).
struct DirEntry {
  std::string name;  // as DOS shows it: "WIN.INI", "WINDOWS", bytes above 127 kept
  // The long (VFAT) name stored before the entry, "" when none: DOS never sees it, but
  // mtools finds the entry by it as well. Characters beyond ASCII read as 0x7F.
  std::string longName;
  std::uint8_t attributes = 0;
  std::uint16_t date = 0, time = 0;  // the entry's own last-write date and time
  std::uint32_t firstCluster = 0;
  std::uint32_t size = 0;
  std::uint64_t offset = 0;  // of its 32 bytes in the image

  static constexpr std::uint8_t kReadOnly = 0x01, kHidden = 0x02, kSystem = 0x04, kVolume = 0x08, kDirectory = 0x10;
  bool IsDirectory() const { return (attributes & kDirectory) != 0; }
};

// True iff DOS accepts name as an 8.3 file name: 1 to 8 characters, optionally a dot and 1
// to 3 more, none of them a control character, a lower-case letter or one of
// " * + , . / : ; < = > ? [ \ ] | (the dot apart), no leading blank.
bool IsDosName(std::string_view name);

// The directories and files of one FAT file system, read through a ReadAt. Every chain
// of clusters is checked as it is followed: one that loops, leaves the data area or ends
// before its file does is a problem, never a hang. Keeps the FAT in memory until Reset.
class FatReader {
 public:
  FatReader(ReadAt read, FatVolume volume);

  const FatVolume& Volume() const { return volume_; }

  // The entries of the root directory (directory nullopt) or of the subdirectory entry.
  // nullopt with problem set when it cannot be read whole or holds a name DOS forbids.
  std::optional<std::vector<DirEntry>> List(const std::optional<DirEntry>& directory, std::string& problem);

  // The bytes of a file entry; nullopt with problem set when its chain is broken.
  std::optional<std::string> ReadFile(const DirEntry& file, std::string& problem);

  // Walks every directory and file of the volume: each name is one DOS accepts, each
  // chain is whole and walked to its end (a zero-size file's too), no longer than its
  // file needs, and no cluster belongs to two chains. Returns "" when all is well, else
  // what is wrong and where ("C:\GAMES\X.EXE: its cluster chain loops").
  //
  // A file whose entry was written but none of whose clusters were (its very first
  // cluster is free: a writer stopped between the directory and the FAT) is not a problem
  // when halfWritten(path) says it may be one; it is added to found instead.
  struct HalfWritten {
    std::string path;  // "C:\WINDOWS\WIN.002"
    DirEntry entry;
  };
  std::string Check(const std::function<bool(const std::string& path)>& halfWritten = {},
                    std::vector<HalfWritten>* found = nullptr);

  // After a Check that found nothing wrong: the clusters the FAT gives out that belong to
  // no file or directory ("lost clusters"), in order.
  const std::vector<std::uint32_t>& LostClusters() const { return lost_; }

  // Forgets the FAT and directories read so far: the image was written.
  void Reset();

 private:
  std::optional<std::uint32_t> Next(std::uint32_t cluster);
  // Where cluster's entry lies in the FAT, and the entry itself once its bytes are read.
  std::uint64_t EntryOffset(std::uint32_t cluster) const;
  std::uint32_t Entry(std::uint32_t cluster) const;
  // The clusters of a chain; at most limit of them when limit is given.
  std::optional<std::vector<std::uint32_t>> Chain(std::uint32_t first, std::string& problem,
                                                  std::optional<std::uint32_t> limit = std::nullopt);
  std::optional<std::vector<std::uint32_t>> DirectoryChain(std::uint32_t first, std::string& problem);
  std::optional<std::string> ReadClusters(const std::vector<std::uint32_t>& clusters, std::string& problem);
  // The directory's bytes and, in clusters, where they lie (none for a fixed root).
  std::optional<std::string> DirectoryBytes(const std::optional<DirEntry>& directory, std::string& problem,
                                            std::vector<std::uint32_t>* clusters = nullptr);
  bool LoadFat(std::string& problem);
  // Makes the FAT's bytes [at, at + width) present, reading the pages they lie in.
  bool FatBytes(std::uint64_t at, std::size_t width);
  // Reads every page of the FAT not read yet.
  bool ReadWholeFat();

  static constexpr std::size_t kFatPage = 64 * 1024;

  ReadAt read_;
  FatVolume volume_;
  // Gives back the FAT's block: pages of their own (MapLargeBlock) when mapped is not 0,
  // else the heap's.
  struct FatFree {
    FatFree() : mapped(0) {}
    explicit FatFree(std::size_t length) : mapped(length) {}
    std::size_t mapped;
    void operator()(char* block) const;
  };
  // The FAT, where fatPages_ says it was read: fatSize_ bytes, and the large FAT32 ones in
  // large pages, which come zero from the kernel, so that the block is neither zero-filled
  // nor faulted in 4 KB at a time.
  std::unique_ptr<char[], FatFree> fat_;
  std::size_t fatSize_ = 0;
  std::vector<bool> fatPages_;  // which kFatPage pieces of fat_ were read
  bool fatLoaded_ = false;
  bool fatWhole_ = false;  // every page of fat_ was read
  std::vector<std::uint32_t> lost_;
};

}  // namespace tidemark
