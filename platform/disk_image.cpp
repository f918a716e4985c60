// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/disk_image.h"

#include "platform/large_block.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>
#include <utility>

namespace tidemark {

namespace {

constexpr std::size_t kSector = 512;  // the unit of MBR partition entries
// A directory may hold at most 65536 entries; a longer chain is damage, not a directory.
constexpr std::uint64_t kMaxDirectoryBytes = 65536ull * 32;

std::uint16_t U16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
// Little-endian, byte by byte, so neither the host's byte order nor alignment matters: 78 56 34 12
// reads as 0x12345678. Each byte is widened before its shift, as a top byte of 0x80 or more would
// otherwise reach the sign bit of an int.
std::uint32_t U32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// Two digits cover a partition type, which is one byte: 14 gives "0x0E". Higher bits of value
// would be dropped.
std::string Hex(unsigned value) {
  static const char kDigits[] = "0123456789ABCDEF";
  return std::string("0x") + kDigits[(value >> 4) & 15] + kDigits[value & 15];
}

// Reads exactly size bytes at offset, or fails.
bool ReadExactly(const ReadAt& read, std::uint64_t offset, void* buffer, std::size_t size) {
  return read(offset, static_cast<char*>(buffer), size) == size;
}

using BootSector = BootSectorKind;

BootSector ParseBoot(const ReadAt& read, std::uint64_t offset, std::uint64_t available, FatVolume& volume,
                     std::string& problem) {
  unsigned char sector[kSector] = {};
  if (available < kSector || !ReadExactly(read, offset, sector, sizeof sector)) {
    problem = "no FAT boot sector (the image ends first)";
    return BootSector::kNotFat;
  }
  FatGeometry g;
  const BootSector kind = ComputeFatGeometry(sector, available, g, problem);
  if (kind != BootSector::kFat) return kind;
  const std::uint64_t bytesPerSector = g.bytesPerSector;
  volume.type = g.type;
  volume.offset = offset;
  volume.bytesPerSector = g.bytesPerSector;
  volume.bytesPerCluster = static_cast<std::uint32_t>(g.BytesPerCluster());
  volume.clusterCount = g.clusterCount;
  volume.fatBytes = std::uint64_t{g.sectorsPerFat} * bytesPerSector;
  const std::uint64_t firstFat = offset + std::uint64_t{g.reservedSectors} * bytesPerSector;
  volume.fatOffset = firstFat + g.activeFat * volume.fatBytes;
  volume.rootOffset = firstFat + std::uint64_t{g.fatCount} * volume.fatBytes;
  volume.rootEntries = g.rootEntries;
  volume.rootCluster = g.rootCluster;
  volume.dataOffset = offset + g.firstDataSector * bytesPerSector;
  volume.endOffset = offset + g.totalSectors * bytesPerSector;
  volume.geometry = std::move(g);
  return BootSector::kFat;
}

bool IsFatPartition(unsigned type) {
  return type == 0x01 || type == 0x04 || type == 0x06 || type == 0x0B || type == 0x0C || type == 0x0E;
}
bool IsExtendedPartition(unsigned type) { return type == 0x05 || type == 0x0F || type == 0x85; }

// Takes an unsigned char so that bytes above 127 compare as large values and pass, instead of
// falling below 0x20 as negative ones. The dot is in the list because IsDosName has already taken
// out the one that separates the extension.
bool IsForbiddenInName(unsigned char c) {
  if (c < 0x20 || (c >= 'a' && c <= 'z')) return true;
  return std::string_view("\"*+,./:;<=>?[\\]|").find(static_cast<char>(c)) != std::string_view::npos;
}

bool IsDosPart(std::string_view part, std::size_t longest) {
  if (part.empty() || part.size() > longest || part.front() == ' ') return false;
  return std::none_of(part.begin(), part.end(),
                      [](char c) { return IsForbiddenInName(static_cast<unsigned char>(c)); });
}

}  // namespace

bool IsDosName(std::string_view name) {
  // The split is at the first dot; a second one stays in the extension and is refused there, so
  // "A.B.C" is no DOS name.
  const auto dot = name.find('.');
  if (dot == std::string_view::npos) return IsDosPart(name, 8);
  return IsDosPart(name.substr(0, dot), 8) && IsDosPart(name.substr(dot + 1), 3);
}

std::optional<FatVolume> ParseBootSector(const ReadAt& read, std::uint64_t offset, std::uint64_t available,
                                         std::string& problem) {
  FatVolume volume;
  if (ParseBoot(read, offset, available, volume, problem) != BootSector::kFat) return std::nullopt;
  return volume;
}

std::optional<FatVolume> LocateFatVolume(const ReadAt& read, std::uint64_t imageSize, std::string& problem) {
  std::array<unsigned char, kSector> mbr{};
  if (imageSize < kSector || !ReadExactly(read, 0, mbr.data(), mbr.size())) {
    problem = "it is shorter than one sector (" + std::to_string(imageSize) + " bytes)";
    return std::nullopt;
  }

  // A file system from byte 0 comes first: its boot sector ends in 55 AA as an MBR does.
  FatVolume volume;
  std::string bootProblem;
  switch (ParseBoot(read, 0, imageSize, volume, bootProblem)) {
    case BootSector::kFat:
      return volume;
    case BootSector::kDamaged:
      problem = bootProblem + " at its start";
      return std::nullopt;
    case BootSector::kNotFat:
      break;
  }

  // The 55 AA signature is not enough, since other boot sectors end in it too. Each entry's first
  // byte must also be 0x00 or 0x80, the only values that the mask with 0x7F turns into 0.
  bool table = mbr[510] == 0x55 && mbr[511] == 0xAA;
  for (int i = 0; i < 4 && table; ++i) table = (mbr[446 + 16 * i] & 0x7F) == 0;
  if (!table) {
    problem = "no partition table and no FAT file system found";
    return std::nullopt;
  }

  int chosen = -1;
  bool chosenActive = false;
  std::vector<unsigned> others;
  bool onlyExtended = true;
  for (int i = 0; i < 4; ++i) {
    const unsigned char* entry = &mbr[446 + 16 * i];
    const unsigned type = entry[4];
    if (type == 0) continue;
    if (!IsFatPartition(type)) {
      others.push_back(type);
      onlyExtended = onlyExtended && IsExtendedPartition(type);
      continue;
    }
    const bool active = entry[0] == 0x80;
    // The first FAT partition is taken provisionally and gives way once, to the first active one.
    // With entry 1 inactive and entries 3 and 4 active, entry 3 is chosen.
    if (chosen < 0 || (active && !chosenActive)) {
      chosen = i;
      chosenActive = active;
    }
  }
  if (chosen < 0) {
    if (others.empty()) {
      problem = "an empty partition table";
    } else if (onlyExtended) {
      problem = "an extended partition only, no primary FAT partition";
    } else {
      problem = "no FAT partition (partition types found:";
      for (const unsigned type : others) problem += " " + Hex(type);
      problem += ")";
    }
    return std::nullopt;
  }

  const unsigned char* entry = &mbr[446 + 16 * chosen];
  const int number = chosen + 1;
  // Partition entries count in 512-byte units even when the file system inside has larger sectors.
  // The product is taken in 64 bits, as a 32-bit count times 512 does not fit in 32.
  const std::uint64_t start = std::uint64_t{U32(&entry[8])} * kSector;
  const std::uint64_t size = std::uint64_t{U32(&entry[12])} * kSector;
  const std::string name = "partition " + std::to_string(number) + " (type " + Hex(entry[4]) + ")";
  if (start == 0 || size == 0) {
    problem = name + " is empty";
    return std::nullopt;
  }
  // With start below imageSize the subtraction cannot wrap, so size is measured against what is
  // really left after start.
  if (start >= imageSize || size > imageSize - start) {
    problem = name + " ends at byte " + std::to_string(start + size) + ", past the end of the image (" +
              std::to_string(imageSize) + " bytes)";
    return std::nullopt;
  }
  const auto parsed = ParseBootSector(read, start, size, bootProblem);
  if (!parsed) {
    problem = name + " holds " + bootProblem;
    return std::nullopt;
  }
  volume = *parsed;
  // ParseBoot knows nothing of partitions and leaves the number at 0, so it is set here, counted
  // from 1.
  volume.partition = number;
  return volume;
}

// ---------------------------------------------------------------------------------------
// FatReader

FatReader::FatReader(ReadAt read, FatVolume volume) : read_(std::move(read)), volume_(volume) {}

void FatReader::FatFree::operator()(char* block) const {
  if (mapped != 0) {
    UnmapLargeBlock(block, mapped);
  } else {
    std::free(block);
  }
}

void FatReader::Reset() {
  // The buffer stays for the next reading; no page of it counts as read.
  fatPages_.clear();
  fatLoaded_ = false;
  fatWhole_ = false;
}

bool FatReader::LoadFat(std::string& problem) {
  if (fatLoaded_) return true;
  const unsigned bits = static_cast<unsigned>(volume_.type);
  const std::uint64_t used = (std::uint64_t{volume_.clusterCount} + 2) * bits / 8 + 2;
  const auto size = static_cast<std::size_t>(std::min(used, volume_.fatBytes));
  // The FAT is read a page at a time as chains need it: after each write of a start only
  // the few pages of the chains looked at again are read, not all of a large volume's.
  // Its last byte is read now, so that an image cut short inside it fails here.
  char last = 0;
  if (size > 0 && !ReadExactly(read_, volume_.fatOffset + size - 1, &last, 1)) {
    problem = "the image ends inside the FAT";
    return false;
  }
  if (!fat_ || fatSize_ != size) {
    // A FAT of a large page or more (FAT32 from a few GB) takes pages of its own, which
    // the kernel gives zero and large: neither filled here nor faulted in 4 KB at a time.
    // A smaller one comes from the heap.
    fat_.reset();
    fatSize_ = 0;
    if (size >= kLargePage) {
      if (const auto [block, length] = MapLargeBlock(size); block != nullptr) {
        fat_ = std::unique_ptr<char[], FatFree>(block, FatFree{length});
      }
    }
    if (!fat_) {
      char* block = static_cast<char*>(std::calloc(std::max<std::size_t>(size, 1), 1));
      if (block == nullptr) throw std::bad_alloc();
      fat_ = std::unique_ptr<char[], FatFree>(block, FatFree{});
    }
    fatSize_ = size;
  }
  fatPages_.assign((size + kFatPage - 1) / kFatPage, false);
  fatLoaded_ = true;
  return true;
}

bool FatReader::FatBytes(std::uint64_t at, std::size_t width) {
  if (at + width > fatSize_) return false;
  if (fatWhole_) return true;
  for (std::uint64_t page = at / kFatPage; page <= (at + width - 1) / kFatPage; ++page) {
    if (fatPages_[page]) continue;
    const std::uint64_t start = page * kFatPage;
    const auto size = static_cast<std::size_t>(std::min<std::uint64_t>(kFatPage, fatSize_ - start));
    if (!ReadExactly(read_, volume_.fatOffset + start, fat_.get() + start, size)) return false;
    fatPages_[page] = true;
  }
  return true;
}

bool FatReader::ReadWholeFat() {
  if (fatWhole_) return true;
  // Runs of pages not read yet, each in one read.
  for (std::size_t page = 0; page < fatPages_.size();) {
    if (fatPages_[page]) {
      ++page;
      continue;
    }
    std::size_t end = page;
    while (end < fatPages_.size() && !fatPages_[end]) ++end;
    const std::uint64_t start = std::uint64_t{page} * kFatPage;
    const auto size =
        static_cast<std::size_t>(std::min<std::uint64_t>(std::uint64_t{end - page} * kFatPage, fatSize_ - start));
    if (!ReadExactly(read_, volume_.fatOffset + start, fat_.get() + start, size)) return false;
    std::fill(fatPages_.begin() + static_cast<std::ptrdiff_t>(page),
              fatPages_.begin() + static_cast<std::ptrdiff_t>(end), true);
    page = end;
  }
  fatWhole_ = true;
  return true;
}

std::uint64_t FatReader::EntryOffset(std::uint32_t cluster) const {
  switch (volume_.type) {
    case FatType::kFat12:
      return cluster + cluster / 2;
    case FatType::kFat16:
      return std::uint64_t{cluster} * 2;
    case FatType::kFat32:
      return std::uint64_t{cluster} * 4;
  }
  return 0;
}

std::uint32_t FatReader::Entry(std::uint32_t cluster) const {
  const auto* at = reinterpret_cast<const unsigned char*>(fat_.get()) + EntryOffset(cluster);
  switch (volume_.type) {
    case FatType::kFat12: {
      const std::uint16_t pair = U16(at);
      return (cluster & 1) ? pair >> 4 : pair & 0x0FFF;
    }
    case FatType::kFat16:
      return U16(at);
    case FatType::kFat32:
      return U32(at) & 0x0FFFFFFF;
  }
  return 0;
}

std::optional<std::uint32_t> FatReader::Next(std::uint32_t cluster) {
  if (!FatBytes(EntryOffset(cluster), volume_.type == FatType::kFat32 ? 4 : 2)) return std::nullopt;
  return Entry(cluster);
}

std::optional<std::vector<std::uint32_t>> FatReader::Chain(std::uint32_t first, std::string& problem,
                                                           std::optional<std::uint32_t> limit) {
  if (!LoadFat(problem)) return std::nullopt;
  const std::uint32_t last = volume_.clusterCount + 1;
  const std::uint32_t bad = volume_.type == FatType::kFat12   ? 0xFF7
                            : volume_.type == FatType::kFat16 ? 0xFFF7
                                                              : 0x0FFFFFF7;
  std::vector<std::uint32_t> clusters;
  std::uint32_t cluster = first;
  for (;;) {
    if (cluster < 2 || cluster > last) {
      problem = "its cluster chain leaves the file system (cluster " + std::to_string(cluster) + ")";
      return std::nullopt;
    }
    clusters.push_back(cluster);
    if (limit && clusters.size() >= *limit) break;
    // A chain longer than the volume has clusters must come round to itself.
    if (clusters.size() > volume_.clusterCount) {
      problem = "its cluster chain loops";
      return std::nullopt;
    }
    const auto next = Next(cluster);
    if (!next) {
      problem = "its cluster chain leaves the FAT";
      return std::nullopt;
    }
    if (*next > bad) break;  // end of chain
    if (*next == bad) {
      problem = "its cluster chain runs into a bad cluster";
      return std::nullopt;
    }
    if (*next == 0) {
      problem = "its cluster chain runs into a free cluster";
      return std::nullopt;
    }
    cluster = *next;
  }
  // A chain cut short by its limit, or one shorter than the volume, may still come round;
  // one of a single cluster ended at once.
  if (clusters.size() == 1) return clusters;
  std::vector<std::uint32_t> sorted = clusters;
  std::sort(sorted.begin(), sorted.end());
  if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end()) {
    problem = "its cluster chain loops";
    return std::nullopt;
  }
  return clusters;
}

std::optional<std::string> FatReader::ReadClusters(const std::vector<std::uint32_t>& clusters, std::string& problem) {
  std::string bytes(clusters.size() * volume_.bytesPerCluster, '\0');
  // Runs of consecutive clusters are read at once: files are mostly unfragmented.
  for (std::size_t i = 0; i < clusters.size();) {
    // Clusters 7, 8, 9, 20 take two reads, one of three clusters and one of a single cluster.
    std::size_t run = 1;
    while (i + run < clusters.size() && clusters[i + run] == clusters[i] + run) ++run;
    // Data clusters are numbered from 2, so cluster 2 lies at dataOffset itself. Chain's lower
    // bound keeps the subtraction from wrapping.
    const std::uint64_t at = volume_.dataOffset + std::uint64_t{clusters[i] - 2} * volume_.bytesPerCluster;
    if (!ReadExactly(read_, at, bytes.data() + i * volume_.bytesPerCluster, run * volume_.bytesPerCluster)) {
      problem = "the image ends inside cluster " + std::to_string(clusters[i]);
      return std::nullopt;
    }
    i += run;
  }
  return bytes;
}

std::optional<std::vector<std::uint32_t>> FatReader::DirectoryChain(std::uint32_t first, std::string& problem) {
  // The limit is one cluster more than the largest directory fills, so reaching it proves the
  // directory too long. With 2048-byte clusters 2 MiB is 1024 clusters and the limit 1025.
  const auto limit = static_cast<std::uint32_t>(kMaxDirectoryBytes / volume_.bytesPerCluster + 1);
  auto clusters = Chain(first, problem, limit);
  if (clusters && clusters->size() >= limit) {
    problem = "the directory is longer than a directory can be";
    return std::nullopt;
  }
  return clusters;
}

std::optional<std::string> FatReader::DirectoryBytes(const std::optional<DirEntry>& directory, std::string& problem,
                                                     std::vector<std::uint32_t>* where) {
  if (!directory && volume_.type != FatType::kFat32) {
    std::string bytes(std::size_t{volume_.rootEntries} * 32, '\0');
    if (!ReadExactly(read_, volume_.rootOffset, bytes.data(), bytes.size())) {
      problem = "the image ends inside the root directory";
      return std::nullopt;
    }
    return bytes;
  }
  const auto clusters = DirectoryChain(directory ? directory->firstCluster : volume_.rootCluster, problem);
  if (!clusters) return std::nullopt;
  if (where) *where = *clusters;
  return ReadClusters(*clusters, problem);
}

std::optional<std::vector<DirEntry>> FatReader::List(const std::optional<DirEntry>& directory, std::string& problem) {
  std::vector<std::uint32_t> clusters;
  const auto bytes = DirectoryBytes(directory, problem, &clusters);
  if (!bytes) return std::nullopt;
  const auto offsetOf = [&](std::size_t at) {
    if (clusters.empty()) return volume_.rootOffset + at;
    return volume_.dataOffset + std::uint64_t{clusters[at / volume_.bytesPerCluster] - 2} * volume_.bytesPerCluster +
           at % volume_.bytesPerCluster;
  };
  std::vector<DirEntry> entries;
  // The long-name slots seen since the last short entry. They come last part first, and
  // their checksum is not trusted: whatever mtools might match counts as the entry's.
  std::string longName;
  for (std::size_t at = 0; at + 32 <= bytes->size(); at += 32) {
    const auto* e = reinterpret_cast<const unsigned char*>(bytes->data() + at);
    if (e[0] == 0x00) break;
    const std::uint8_t attributes = e[11];
    if (e[0] != 0xE5 && (attributes & 0x3F) == 0x0F) {
      std::string part;
      for (const int offset : {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30}) {
        const std::uint16_t c = U16(e + offset);
        if (c == 0x0000 || c == 0xFFFF) break;
        part += c < 0x80 ? static_cast<char>(c) : '\x7F';
      }
      longName = part + longName;
      continue;
    }
    const std::string ownLongName = std::exchange(longName, std::string());
    if (e[0] == 0xE5 || (attributes & DirEntry::kVolume)) continue;
    std::string base(reinterpret_cast<const char*>(e), 8), extension(reinterpret_cast<const char*>(e + 8), 3);
    if (base == ".       " || base == "..      ") continue;
    if (static_cast<unsigned char>(base[0]) == 0x05) base[0] = static_cast<char>(0xE5);  // a name starting with E5
    while (!base.empty() && base.back() == ' ') base.pop_back();
    while (!extension.empty() && extension.back() == ' ') extension.pop_back();
    DirEntry entry;
    entry.name = extension.empty() ? base : base + "." + extension;
    entry.longName = ownLongName;
    if (!IsDosName(entry.name)) {
      std::string shown;
      for (const char c : std::string(reinterpret_cast<const char*>(e), 11))
        shown += static_cast<unsigned char>(c) < 0x20 ? '?' : c;
      problem = "it holds an entry whose name DOS forbids (\"" + shown + "\")";
      return std::nullopt;
    }
    entry.attributes = attributes;
    entry.time = U16(e + 22);
    entry.date = U16(e + 24);
    entry.firstCluster = U16(e + 26);
    if (volume_.type == FatType::kFat32) entry.firstCluster |= std::uint32_t{U16(e + 20)} << 16;
    entry.size = entry.IsDirectory() ? 0 : U32(e + 28);
    entry.offset = offsetOf(at);
    entries.push_back(std::move(entry));
  }
  return entries;
}

std::optional<std::string> FatReader::ReadFile(const DirEntry& file, std::string& problem) {
  if (file.size == 0) return std::string();
  const std::uint32_t needed =
      static_cast<std::uint32_t>((std::uint64_t{file.size} + volume_.bytesPerCluster - 1) / volume_.bytesPerCluster);
  auto clusters = Chain(file.firstCluster, problem, needed);
  if (!clusters) return std::nullopt;
  if (clusters->size() < needed) {
    problem = "its cluster chain ends before the file does";
    return std::nullopt;
  }
  auto bytes = ReadClusters(*clusters, problem);
  if (bytes) bytes->resize(file.size);
  return bytes;
}

std::string FatReader::Check(const std::function<bool(const std::string& path)>& halfWritten,
                             std::vector<HalfWritten>* found) {
  // Damage a write would spread; a disk checker mends it without losing the files.
  static const std::string kRepair = "; fsck.fat -a on the host (or CHKDSK /F in DOS) can repair it";
  std::string problem;
  if (!LoadFat(problem)) return problem;
  // Every chain and every cluster is looked at: the whole FAT, read at once.
  if (!ReadWholeFat()) return "the image ends inside the FAT";
  lost_.clear();
  std::vector<bool> used(std::size_t{volume_.clusterCount} + 2, false);
  // Marks a chain's clusters; a cluster already marked belongs to two chains.
  const auto claim = [&](const std::vector<std::uint32_t>& clusters) {
    for (const std::uint32_t cluster : clusters) {
      if (used[cluster]) return false;
      used[cluster] = true;
    }
    return true;
  };

  struct Pending {
    std::optional<DirEntry> directory;
    std::string path;  // "C:" for the root, so that children read "C:\NAME"
  };
  std::vector<Pending> pending{{std::nullopt, "C:"}};
  std::string overlong;
  if (volume_.type == FatType::kFat32) {
    const auto root = DirectoryChain(volume_.rootCluster, problem);
    if (!root) return "C:\\: " + problem;
    claim(*root);
  }
  while (!pending.empty()) {
    const Pending here = std::move(pending.back());
    pending.pop_back();
    const std::string shown = here.directory ? here.path : "C:\\";
    const auto entries = List(here.directory, problem);
    if (!entries) return shown + ": " + problem;
    for (const auto& entry : *entries) {
      const std::string path = here.path + "\\" + entry.name;
      if (entry.IsDirectory()) {
        const auto clusters = DirectoryChain(entry.firstCluster, problem);
        if (!clusters) return path + ": " + problem;
        if (!claim(*clusters)) return path + ": it shares clusters with another file or directory" + kRepair;
        pending.push_back({entry, path});
        continue;
      }
      // A zero-size file has no chain; one that has is walked all the same: a write that
      // frees it would free whatever it runs into.
      if (entry.size == 0 && entry.firstCluster == 0) continue;
      const std::uint32_t needed = static_cast<std::uint32_t>(
          (std::uint64_t{entry.size} + volume_.bytesPerCluster - 1) / volume_.bytesPerCluster);
      const auto clusters = Chain(entry.firstCluster, problem);
      if (!clusters && found && halfWritten && Next(entry.firstCluster) == 0u && halfWritten(path)) {
        found->push_back({path, entry});
        continue;
      }
      if (!clusters) return path + ": " + problem + (problem.find("free cluster") != std::string::npos ? kRepair : "");
      if (clusters->size() < needed) return path + ": its cluster chain ends before the file does";
      if (!claim(*clusters)) return path + ": it shares clusters with another file or directory" + kRepair;
      // Told once the walk is done: a chain that runs into another file's is told as shared.
      if (clusters->size() > needed && overlong.empty())
        overlong = path + ": its cluster chain is longer than the file" + kRepair;
    }
  }
  // Clusters the FAT gives out that no chain holds: a writer stopped between writing a
  // directory and the FAT, or an emulator's copy that leaked them.
  const std::uint32_t bad = volume_.type == FatType::kFat12   ? 0xFF7
                            : volume_.type == FatType::kFat16 ? 0xFFF7
                                                              : 0x0FFFFFF7;
  // The whole FAT is read, and covers every cluster's entry. Most of a large volume is
  // free: eight bytes of free entries at a time are passed over, and only an entry given
  // out is looked at.
  const auto* fat = reinterpret_cast<const unsigned char*>(fat_.get());
  const std::uint32_t width = volume_.type == FatType::kFat32 ? 4 : volume_.type == FatType::kFat16 ? 2 : 0;
  const std::uint32_t perWord = width == 0 ? 0 : 8 / width;
  const std::uint32_t last = volume_.clusterCount + 1;
  const auto freeWord = [&](std::uint32_t cluster) {  // perWord entries from cluster, all free
    std::uint64_t entries = 0;
    std::memcpy(&entries, fat + std::uint64_t{cluster} * width, sizeof entries);
    return entries == 0;
  };
  for (std::uint32_t cluster = 2; cluster <= last;) {
    // perWord is 2 or 4: a word starts at a cluster its multiple.
    if (perWord != 0 && (cluster & (perWord - 1)) == 0) {
      const std::uint32_t from = cluster;
      while (cluster <= last && last - cluster >= perWord - 1 && freeWord(cluster)) cluster += perWord;
      if (cluster != from) continue;
    }
    if (!used[cluster]) {
      const std::uint32_t next = Entry(cluster);
      if (next != 0 && next != bad) lost_.push_back(cluster);
    }
    ++cluster;
  }
  return overlong;
}

ReadAt ReaderOf(int fd) {
  return [fd](std::uint64_t offset, char* buffer, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
      const ssize_t n = ::pread(fd, buffer + done, size - done, static_cast<off_t>(offset + done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    return done;
  };
}

}  // namespace tidemark
