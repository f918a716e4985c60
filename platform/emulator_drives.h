// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The C: drives that other emulators' machine files name, for the drive chooser: each
// file read as the known-drive lists are (regular files only, without blocking, at most
// kMostConfigurationBytes, lines longer than kMostLineBytes skipped).

#include <filesystem>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace tidemark {

struct EmulatorDrive {
  std::string emulator;  // "86Box"
  std::string machine;   // "Win 3.11"
  std::filesystem::path drive;
  // "86Box: Win 3.11", as the chooser shows it beside the drive.
  std::string Label() const { return emulator + ": " + machine; }
};

// The first hard disk of an 86Box machine (86box.cfg, section [Hard disks], hdd_01_fn);
// a relative name is the machine folder's.
std::optional<std::filesystem::path> Box86HardDisk(std::string_view configuration,
                                                   const std::filesystem::path& machineFolder);

// The first hard disk (C:) of a PCem machine configuration (hdc_fn).
std::optional<std::filesystem::path> PcemHardDisk(std::string_view configuration);

// The name and first disk (device='disk', a file) of a libvirt domain's XML.
std::optional<EmulatorDrive> LibvirtDisk(std::string_view domain);

// The machine name and the hard disk attached first to the first storage controller of
// a VirtualBox .vbox file; a relative location is the file's folder's.
std::optional<EmulatorDrive> VirtualBoxDisk(std::string_view vbox, const std::filesystem::path& folder);

// Every such drive of the user's: DOSBox-X's configurations (configHome/dosbox-x/*.conf,
// its [autoexec] mounts of C:), 86Box machines (dataHome/86Box/Virtual Machines/*/86box.cfg
// and home/86box/*/86box.cfg), PCem's (home/.pcem/configs/*.cfg), libvirt session domains
// (configHome/libvirt/qemu/*.xml) and VirtualBox machines (home/VirtualBox VMs/*/*.vbox);
// files in name order, each drive once.
std::vector<EmulatorDrive> EmulatorConfiguredDrives(const std::filesystem::path& home,
                                                    const std::filesystem::path& configHome,
                                                    const std::filesystem::path& dataHome,
                                                    std::ostream* notices = nullptr);

// $XDG_DATA_HOME when it is set to an absolute path, else home/.local/share.
std::filesystem::path DefaultDataHome(const std::filesystem::path& home);

}  // namespace tidemark
