// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The drives C: that the user's emulators name: DOSBox's and DOSBox-X's configurations,
// 86Box's and PCem's machines, libvirt's session domains (virt-manager, GNOME Boxes) and
// VirtualBox's machines. Every file is read as ReadBounded reads it; what they name is
// only offered, never trusted: OfferedDrives checks each.

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/known_drives.h"

namespace tidemark {

// At most this many entries of each folder that holds machines or configurations are
// looked at: a folder of a million files costs a chooser no more than these.
inline constexpr std::size_t kMostFolderEntries = 256;

// The first hard disk of an 86Box machine: the "hdd_NN_fn" of its "[Hard disks]"
// section with the lowest NN that names a file, a relative path taken from the
// machine's folder. nullopt when there is none (or it is a path of another system,
// "E:\...").
std::optional<std::filesystem::path> Box86HardDisk(std::string_view configuration,
                                                   const std::filesystem::path& machineFolder);

// The first hard disk of a PCem machine configuration: its "hdc_fn" (the primary
// master, which the guest sees as C:), when it is an absolute path.
std::optional<std::filesystem::path> PcemHardDisk(std::string_view configuration);

// A machine's name and its first hard disk.
struct MachineDisk {
  std::string name;
  std::filesystem::path disk;
  friend bool operator==(const MachineDisk&, const MachineDisk&) = default;
};

// The first <disk device="disk"> of a libvirt domain's XML with a <source file="...">
// (an absolute path), and the domain's <title>, or its <name> when it has none.
std::optional<MachineDisk> LibvirtDisk(std::string_view domain);

// The first hard disk attached to a VirtualBox machine (its .vbox XML), the storage
// controllers taken in order, resolved through <MediaRegistry>'s <HardDisk uuid
// location> (a relative location is taken from the machine's folder), and the
// <Machine name>. Snapshots' own attachments are not the machine's current state and
// are passed over.
std::optional<MachineDisk> VirtualBoxDisk(std::string_view machine, const std::filesystem::path& machineFolder);

// Where the emulators keep their files.
struct EmulatorPlaces {
  std::filesystem::path home;        // $HOME
  std::filesystem::path configHome;  // $XDG_CONFIG_HOME, or home/.config
  std::filesystem::path dataHome;    // $XDG_DATA_HOME, or home/.local/share
  static EmulatorPlaces FromEnvironment();
};

// Every drive the user's emulators name as C:, each once, in this order, each labelled
// with its emulator and machine ("86Box: win311"):
//   DOSBox      home/.dosbox/*.conf, configHome/dosbox/*.conf  (label: the file's name)
//   DOSBox-X    configHome/dosbox-x/*.conf
//   86Box       dataHome/86Box/Virtual Machines/*/86box.cfg    (label: the folder's name)
//   PCem        home/.pcem/configs/*.cfg                       (label: the file's name)
//   libvirt     configHome/libvirt/qemu/*.xml, and GNOME Boxes' own under
//               home/.var/app/org.gnome.Boxes/config/libvirt/qemu
//   VirtualBox  home/VirtualBox VMs/*/*.vbox
// notices, when given, is told of a file cut short.
std::vector<DriveOffer> ConfiguredDrives(const EmulatorPlaces& places, std::ostream* notices = nullptr);

// The drive of the machine kept in folder, a folder the user picked: the first hard
// disk its 86box.cfg or .vbox file names; nullopt when it holds no machine.
std::optional<std::filesystem::path> MachineFolderDrive(const std::filesystem::path& folder,
                                                        std::ostream* notices = nullptr);

}  // namespace tidemark
