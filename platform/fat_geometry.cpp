// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/fat_geometry.h"

#include <cstring>

namespace tidemark {

namespace {

// More FAT than any disk an emulator uses; a boot sector asking for more is damaged.
constexpr std::uint64_t kMaxFatBytes = 256ull << 20;
// The cluster counts from which a volume is FAT16, and FAT32.
constexpr std::uint64_t kFat16Clusters = 4085, kFat32Clusters = 65525;

std::uint16_t U16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
std::uint32_t U32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

const std::string kUnsafe = "; Tidemark cannot write such an image safely";

bool IsPowerOfTwo(std::uint32_t n) { return n != 0 && (n & (n - 1)) == 0; }

// value in hexadecimal with digits digits: Hex(0x81, 4) is "0x0081".
std::string Hex(unsigned value, int digits) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string text = "0x";
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) text += kDigits[(value >> shift) & 15];
  return text;
}

}  // namespace

BootSectorKind ComputeFatGeometry(const unsigned char (&b)[512], std::uint64_t availableBytes, FatGeometry& geometry,
                                  std::string& problem) {
  const std::uint32_t bytesPerSector = U16(&b[11]);
  const std::uint32_t sectorsPerCluster = b[13];
  const std::uint32_t reserved = U16(&b[14]);
  const std::uint32_t fats = b[16];
  const bool jump = b[0] == 0xEB || b[0] == 0xE9;
  const bool sectorSize =
      bytesPerSector == 512 || bytesPerSector == 1024 || bytesPerSector == 2048 || bytesPerSector == 4096;
  const auto damaged = [&](const std::string& what) {
    problem = "a damaged FAT boot sector (" + what + ")";
    return BootSectorKind::kDamaged;
  };
  if (!jump || !sectorSize || !IsPowerOfTwo(sectorsPerCluster) || reserved == 0 || fats == 0) {
    // A sector that names its FAT type is a boot sector with bad fields, not an MBR.
    const bool namesFat = jump && (std::memcmp(&b[54], "FAT", 3) == 0 || std::memcmp(&b[82], "FAT32", 5) == 0);
    if (namesFat) {
      if (!sectorSize) return damaged(std::to_string(bytesPerSector) + " bytes per sector");
      if (!IsPowerOfTwo(sectorsPerCluster)) return damaged(std::to_string(sectorsPerCluster) + " sectors per cluster");
      if (reserved == 0) return damaged("no reserved sectors");
      return damaged("no FAT");
    }
    problem = "no FAT boot sector";
    return BootSectorKind::kNotFat;
  }

  const std::uint32_t rootEntries = U16(&b[17]);
  const std::uint32_t total = U16(&b[19]) != 0 ? U16(&b[19]) : U32(&b[32]);
  // mtools takes a volume for FAT32 exactly when the 16-bit FAT size is 0; DOS by its
  // cluster count. Both are compared below.
  const bool fat32Fields = U16(&b[22]) == 0;
  const std::uint32_t fatSectors = fat32Fields ? U32(&b[36]) : U16(&b[22]);
  if (total == 0) return damaged("no sector count");
  if (fatSectors == 0) return damaged("no FAT size");
  const std::uint64_t bytesPerCluster = std::uint64_t{bytesPerSector} * sectorsPerCluster;
  if (bytesPerCluster > 65536) return damaged("clusters larger than 64 KiB");

  // DOS rounds the root directory up to whole sectors; mtools rounds it down, and would
  // place every cluster one sector early.
  const std::uint64_t rootBytes = std::uint64_t{rootEntries} * 32;
  const std::uint64_t rootSectors = (rootBytes + bytesPerSector - 1) / bytesPerSector;
  const std::uint64_t metaSectors = reserved + std::uint64_t{fats} * fatSectors + rootSectors;
  if (metaSectors >= total) return damaged("no room for data");
  const std::uint64_t clusters = (total - metaSectors) / sectorsPerCluster;
  if (clusters == 0) return damaged("no data cluster");
  const FatType type = clusters < kFat16Clusters   ? FatType::kFat12
                       : clusters < kFat32Clusters ? FatType::kFat16
                                                   : FatType::kFat32;
  // A volume at the FAT16/FAT32 boundary that the two would read as different types.
  const std::string clustersText = std::to_string(clusters) + " clusters";
  if (type == FatType::kFat32) {
    if (clusters > 0x0FFFFFF5) return damaged("too many clusters");
    if (!fat32Fields || rootEntries != 0)
      return damaged("a FAT12/16 layout with " + clustersText + ", which makes it FAT32");
  } else if (fat32Fields && rootEntries == 0) {
    return damaged("a FAT32 layout with only " + clustersText + ", which makes it FAT" +
                   std::to_string(static_cast<int>(type)));
  } else if (rootEntries == 0) {
    return damaged("no root directory");
  }
  const unsigned bits = static_cast<unsigned>(type);
  const std::uint64_t fatBytes = std::uint64_t{fatSectors} * bytesPerSector;
  if (fatBytes * 8 / bits < clusters + 2) return damaged("a FAT too small for its clusters");
  if (fatBytes > kMaxFatBytes) return damaged("a FAT larger than 256 MiB");
  const std::uint64_t needed = std::uint64_t{total} * bytesPerSector;
  if (needed > availableBytes)
    return damaged("the file system needs " + std::to_string(needed) + " bytes, only " +
                   std::to_string(availableBytes) + " are there: the image is truncated");

  FatGeometry g;
  g.bytesPerSector = bytesPerSector;
  g.sectorsPerCluster = sectorsPerCluster;
  g.reservedSectors = reserved;
  g.fatCount = fats;
  g.sectorsPerFat = fatSectors;
  g.rootEntries = rootEntries;
  g.rootSectors = static_cast<std::uint32_t>(rootSectors);
  g.totalSectors = total;
  g.firstDataSector = metaSectors;
  g.clusterCount = static_cast<std::uint32_t>(clusters);
  g.hiddenSectors = U32(&b[28]);
  g.type = type;
  // The first of the ways mtools would read or write this volume elsewhere than DOS does.
  const auto hazard = [&](const std::string& why, const std::string& repair) {
    if (g.writeHazard.empty()) g.writeHazard = why + kUnsafe + ", as mtools would " + repair;
  };
  // A media byte below 0xF0 is none DOS knows. mtools then takes the disk for a DOS 1
  // floppy without a parameter block: it lays the volume out from the FAT's first byte
  // alone, ignoring the boot sector, or refuses it.
  if (b[21] < 0xF0)
    hazard("its boot sector's media byte (byte 21) is " + Hex(b[21], 2) + ", which no DOS disk has",
           "ignore the boot sector and lay the volume out as a DOS 1 floppy's: set it to 0xF8, a hard disk's");
  if (type == FatType::kFat32) {
    g.rootCluster = U32(&b[44]);
    if (g.rootCluster < 2 || g.rootCluster > clusters + 1) return damaged("no root directory cluster");
    // Bit 7 of the extended flags turns mirroring off: then only the FAT that bits 0-3
    // name is used, by DOS and mtools alike, and the others go stale. With mirroring on,
    // DOS reads FAT #0 whatever bits 0-3 say, but mtools still reads the FAT they name.
    const std::uint16_t flags = U16(&b[40]);
    g.mirrored = (flags & 0x80) == 0;
    g.activeFat = g.mirrored ? 0 : flags & 0x0F;
    if (g.activeFat >= fats)
      return damaged("active FAT #" + std::to_string(g.activeFat) + " of " + std::to_string(fats));
    if (!g.mirrored)
      hazard("its FAT32 boot sector turns FAT mirroring off (extended flags " + Hex(flags, 4) +
                 ", byte 40) with FAT #" + std::to_string(g.activeFat) + " active",
             "update that FAT alone: copy it over the other FATs and set the flags to 0");
    else if ((flags & 0x0F) != 0)
      hazard("its FAT32 boot sector names FAT #" + std::to_string(flags & 0x0F) + " in its extended flags (" +
                 Hex(flags, 4) + ", byte 40) while mirroring is on",
             "read FAT #" + std::to_string((flags & 0x0F) % fats) + " where DOS reads FAT #0: set the flags to 0");
    // mtools rewrites the FSInfo sector's free-cluster count after every change, wherever
    // byte 48 places it (0 alone means none), even over a file's data.
    const std::uint32_t info = U16(&b[48]);
    if (info != 0 && info >= reserved)
      hazard("its FAT32 boot sector places the FSInfo sector (byte 48) at sector " + std::to_string(info) +
                 ", outside its " + std::to_string(reserved) + " reserved sectors",
             "write the free-cluster count over whatever lies there: set it to 1, as mkfs.fat does, where the volume "
             "reserves that sector, else to 0");
  } else if (fat32Fields) {
    hazard("its boot sector gives the FAT size in the FAT32 field (byte 36) while its " + clustersText +
               " make it FAT" + std::to_string(static_cast<int>(type)),
           "read it as FAT32: make the file system again with mkfs.fat");
  } else if (rootBytes % bytesPerSector != 0) {
    const std::uint64_t whole = rootSectors * bytesPerSector / 32;
    hazard("its root directory of " + std::to_string(rootEntries) + " entries does not fill its last sector",
           "place every cluster one sector before DOS does: set the boot sector's root entry count (byte 17) to " +
               std::to_string(whole) + ", which fills the same sectors");
  }
  geometry = std::move(g);
  return BootSectorKind::kFat;
}

}  // namespace tidemark
