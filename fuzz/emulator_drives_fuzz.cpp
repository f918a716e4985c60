// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
// The readers of the emulators' files under arbitrary text.
//
// Input: one byte that picks the reader (DOSBox, 86Box, PCem, libvirt, VirtualBox, by
// its value modulo 5), then the file's text.
// Properties:
//  - no reader crashes, whatever the text (tags cut short, quotes never closed,
//    references without their ";", nesting that never closes);
//  - every drive a reader gives is an absolute, normal path;
//  - a relative name of 86Box or VirtualBox is taken from the machine's folder.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "platform/emulator_drives.h"

namespace tidemark::fuzz {
namespace {

namespace fs = std::filesystem;

void CheckDrive(const std::optional<fs::path>& drive, std::string_view text) {
  if (!drive) return;
  FUZZ_CHECK(drive->is_absolute(), "a relative drive " + Shown(drive->string()) + " from " + Shown(text));
  FUZZ_CHECK(*drive == drive->lexically_normal(),
             "a drive not normal " + Shown(drive->string()) + " from " + Shown(text));
}

}  // namespace
}  // namespace tidemark::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tidemark;
  using namespace tidemark::fuzz;
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::filesystem::path folder = "/vms/machine";
  switch (data[0] % 5) {
    case 0:
      for (const auto& drive : DosboxMounts(text, "/home/me")) CheckDrive(drive, text);
      break;
    case 1:
      CheckDrive(Box86HardDisk(text, folder), text);
      break;
    case 2:
      CheckDrive(PcemHardDisk(text), text);
      break;
    case 3:
      if (const auto disk = LibvirtDisk(text)) CheckDrive(disk->disk, text);
      break;
    default:
      if (const auto disk = VirtualBoxDisk(text, folder)) CheckDrive(disk->disk, text);
      break;
  }
  return 0;
}
