// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/disk_image.h"

namespace tidemark {

// What kind of disk image a file is, told by its own bytes, never by its name.
enum class ImageFormat {
  kRaw,         // anything without one of the headers below: read as a raw image
  kFixedVhd,    // a raw image with a VHD footer in its last 512 bytes, read as raw
  kQcow2,       // QEMU's own format, with or without a backing file
  kDynamicVhd,  // a VHD that grows as it is written
  kVhdx,
  kVdi,
  kVmdk,  // monolithic sparse (KDMV) or a descriptor naming its extents
};

struct ImageKind {
  ImageFormat format = ImageFormat::kRaw;
  // The bytes of the image that hold the drive when it is read as raw: all of a raw
  // image, all but the footer of a fixed VHD; 0 for the other formats.
  std::uint64_t rawBytes = 0;
  // Why the image cannot be guarded, in words ("is a differencing VHD; ..."), "" when it
  // can be; said after the image's name.
  std::string refusal;

  // Read through QEMU's block layer rather than straight from the file.
  bool NeedsExport() const { return format != ImageFormat::kRaw && format != ImageFormat::kFixedVhd; }
};

// The kind of the image of size bytes that read gives. Pure; reads at most a few
// kilobytes, from the start and the end.
ImageKind DetectImageFormat(const ReadAt& read, std::uint64_t size);

// The kind of the regular file at path; nullopt when it cannot be opened or is no
// regular file (the image services say why).
std::optional<ImageKind> DetectImageFormat(const std::filesystem::path& path);

// QEMU's driver name for the format ("qcow2", "vpc", "vhdx", "vdi", "vmdk", "raw").
const char* QemuDriver(ImageFormat format);

// How a user names the format ("qcow2", "dynamic VHD", ...).
const char* FormatName(ImageFormat format);

}  // namespace tidemark
