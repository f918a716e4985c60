// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <string>

namespace tidemark {

// The one computation of a FAT file system's layout from its boot sector, shared by the
// reader (FatReader) and the check made before any write through mtools, so that the
// two can never place a cluster differently. It follows the rules DOS lays a volume out by
// (FAT type by cluster count, root directory rounded up to whole sectors); where mtools
// would lay the same boot sector out otherwise, the difference is named in writeHazard.

enum class FatType { kFat12 = 12, kFat16 = 16, kFat32 = 32 };

// The layout, in sectors counted from the boot sector.
struct FatGeometry {
  std::uint32_t bytesPerSector = 512;
  std::uint32_t sectorsPerCluster = 1;
  std::uint32_t reservedSectors = 1;
  std::uint32_t fatCount = 2;
  std::uint32_t sectorsPerFat = 0;
  // The FAT that is read: 0, unless FAT32 mirroring is off and another one is active.
  std::uint32_t activeFat = 0;
  bool mirrored = true;           // a write goes to every FAT
  std::uint32_t rootEntries = 0;  // FAT12/16: entries of the fixed root directory
  std::uint32_t rootSectors = 0;  // FAT12/16: its sectors, the last one partly used or not
  std::uint32_t rootCluster = 0;  // FAT32: the root directory's first cluster
  std::uint64_t totalSectors = 0;
  std::uint64_t firstDataSector = 0;  // of cluster 2
  std::uint32_t clusterCount = 0;     // data clusters, numbered 2 to clusterCount + 1
  std::uint32_t hiddenSectors = 0;    // as recorded; neither DOS's reading nor mtools's uses it
  FatType type = FatType::kFat16;
  // Why mtools would read or write this volume elsewhere than DOS does ("its root
  // directory of 63 entries does not fill its last sector ..."), with the repair; "" when
  // the two agree on every sector.
  std::string writeHazard;

  std::uint64_t BytesPerCluster() const { return std::uint64_t{bytesPerSector} * sectorsPerCluster; }
};

// What a boot sector turned out to be.
enum class BootSectorKind {
  kFat,      // a FAT boot sector whose layout fits: geometry is set
  kNotFat,   // no FAT boot sector at all (an MBR, say)
  kDamaged,  // a FAT boot sector with fields no volume can have: problem says which
};

// Computes the geometry of the FAT boot sector in sector (its first 512 bytes), for a
// volume that may use at most availableBytes. Sets problem unless it returns kFat.
BootSectorKind ComputeFatGeometry(const unsigned char (&sector)[512], std::uint64_t availableBytes,
                                  FatGeometry& geometry, std::string& problem);

}  // namespace tidemark
