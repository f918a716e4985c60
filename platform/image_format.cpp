// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/image_format.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string_view>

namespace tidemark {

namespace {

std::uint32_t Big32(const unsigned char* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}
std::uint32_t Little32(const unsigned char* p) {
  return std::uint32_t{p[3]} << 24 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[1]} << 8 | p[0];
}

bool Starts(const unsigned char* bytes, std::size_t have, std::string_view magic) {
  return have >= magic.size() && std::string_view(reinterpret_cast<const char*>(bytes), magic.size()) == magic;
}

constexpr std::string_view kVhdCookie = "conectix";
constexpr std::uint32_t kVhdFixed = 2, kVhdDynamic = 3, kVhdDifferencing = 4;

ImageKind Refused(ImageFormat format, std::string why) { return ImageKind{format, 0, std::move(why)}; }

// What the disk type in a VHD footer makes of the image.
ImageKind FromVhdFooter(const unsigned char* footer, std::uint64_t size) {
  const std::uint32_t type = Big32(footer + 60);
  if (type == kVhdFixed) return ImageKind{ImageFormat::kFixedVhd, size - 512, ""};
  if (type == kVhdDynamic) return ImageKind{ImageFormat::kDynamicVhd, 0, ""};
  if (type == kVhdDifferencing)
    return Refused(ImageFormat::kDynamicVhd,
                   "is a differencing VHD; Tidemark can guard its parent, or a copy made with qemu-img convert");
  return Refused(ImageFormat::kDynamicVhd, "is a VHD whose footer names no disk type Tidemark knows (" +
                                               std::to_string(type) + "): a damaged header");
}

}  // namespace

ImageKind DetectImageFormat(const ReadAt& read, std::uint64_t size) {
  unsigned char head[512] = {};
  const std::size_t have = read(0, reinterpret_cast<char*>(head), sizeof head);
  unsigned char tail[512] = {};
  const bool hasTail = size >= 1024 && read(size - 512, reinterpret_cast<char*>(tail), sizeof tail) == sizeof tail;

  if (Starts(head, have, "QFI\xfb")) {
    if (have < 72) return Refused(ImageFormat::kQcow2, "is a qcow2 image whose header is cut short");
    const std::uint32_t version = Big32(head + 4);
    if (version != 2 && version != 3)
      return Refused(ImageFormat::kQcow2, "is a qcow image of version " + std::to_string(version) +
                                              ", which Tidemark does not read; convert it with qemu-img convert");
    if (Big32(head + 32) != 0)
      return Refused(ImageFormat::kQcow2,
                     "is an encrypted qcow2 image; Tidemark can guard a decrypted copy made with qemu-img convert");
    return ImageKind{ImageFormat::kQcow2, 0, ""};
  }
  if (Starts(head, have, "vhdxfile")) return ImageKind{ImageFormat::kVhdx, 0, ""};
  if (Starts(head, have, "KDMV")) return ImageKind{ImageFormat::kVmdk, 0, ""};
  if (Starts(head, have, "# Disk DescriptorFile")) return ImageKind{ImageFormat::kVmdk, 0, ""};
  if (have >= 0x50 && Little32(head + 0x40) == 0xbeda107f) {
    const std::uint32_t type = Little32(head + 0x4c);
    if (type == 4)
      return Refused(ImageFormat::kVdi,
                     "is a differencing VDI; Tidemark can guard its parent, or a copy made with qemu-img convert");
    return ImageKind{ImageFormat::kVdi, 0, ""};
  }
  if (hasTail && Starts(tail, sizeof tail, kVhdCookie)) return FromVhdFooter(tail, size);
  // A dynamic VHD keeps a copy of its footer at the start; the footer itself at the end.
  if (Starts(head, have, kVhdCookie))
    return Refused(ImageFormat::kDynamicVhd, "is a VHD cut short: its footer is missing");
  return ImageKind{ImageFormat::kRaw, size, ""};
}

std::optional<ImageKind> DetectImageFormat(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat info {};
  std::optional<ImageKind> kind;
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
    kind = DetectImageFormat(ReaderOf(fd), static_cast<std::uint64_t>(info.st_size));
  }
  ::close(fd);
  return kind;
}

const char* QemuDriver(ImageFormat format) {
  switch (format) {
    case ImageFormat::kQcow2:
      return "qcow2";
    case ImageFormat::kDynamicVhd:
      return "vpc";
    case ImageFormat::kVhdx:
      return "vhdx";
    case ImageFormat::kVdi:
      return "vdi";
    case ImageFormat::kVmdk:
      return "vmdk";
    case ImageFormat::kRaw:
    case ImageFormat::kFixedVhd:
      break;
  }
  return "raw";
}

const char* FormatName(ImageFormat format) {
  switch (format) {
    case ImageFormat::kQcow2:
      return "qcow2";
    case ImageFormat::kDynamicVhd:
      return "dynamic VHD";
    case ImageFormat::kFixedVhd:
      return "fixed VHD";
    case ImageFormat::kVhdx:
      return "VHDX";
    case ImageFormat::kVdi:
      return "VDI";
    case ImageFormat::kVmdk:
      return "VMDK";
    case ImageFormat::kRaw:
      break;
  }
  return "raw";
}

}  // namespace tidemark
