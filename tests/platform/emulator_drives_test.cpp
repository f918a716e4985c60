// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/emulator_drives.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/file_bytes.h"
#include "tests/support/temp_drive.h"

namespace tidemark {
namespace {

namespace fs = std::filesystem;
using test::TempDrive;

// The fixture's text with "@HOME@" standing for home.
std::string Fixture(const std::string& name, const fs::path& home) {
  std::string text = test::ReadBytes(std::string(TIDEMARK_FIXTURES) + "/emulators/" + name);
  for (std::size_t at; (at = text.find("@HOME@")) != std::string::npos;) text.replace(at, 6, home.string());
  return text;
}

EmulatorPlaces PlacesIn(const TempDrive& home) {
  return {home.Root(), home.Host(".config"), home.Host(".local/share")};
}

// Each emulator's own file, where it keeps it, with what the chooser makes of it: the
// first hard disk of each machine, labelled with the emulator and the machine. The
// fixtures also hold what is no C: (CD-ROMs, second disks, a snapshot's disk, a mount
// of /dev/zero), and every disk they name exists, so that only the choice of the first
// one decides.
TEST(ConfiguredDrivesTest, OffersTheFirstHardDiskOfEachEmulatorsMachines) {
  struct Offered {
    const char* drive;  // in the home folder, or absolute
    const char* label;
  };
  struct Case {
    const char* fixture;
    const char* place;  // in the home folder
    std::vector<const char*> disks;
    std::vector<Offered> configured;  // what the configuration names
    std::vector<Offered> offered;     // of those, what the chooser offers
  };
  const Case cases[] = {
      {"dosbox-x.conf",
       ".config/dosbox-x/dosbox-x-2024.10.01.conf",
       {"dos/Win 3.11/hdd.vhd", "dos/cdrom/SETUP.EXE"},
       {{"dos/Win 3.11/hdd.vhd", "DOSBox-X: dosbox-x-2024.10.01"}, {"/dev/zero", "DOSBox-X: dosbox-x-2024.10.01"}},
       {{"dos/Win 3.11/hdd.vhd", "DOSBox-X: dosbox-x-2024.10.01"}}},
      {"86box/86box.cfg",
       ".local/share/86Box/Virtual Machines/Win 3.11/86box.cfg",
       {".local/share/86Box/Virtual Machines/Win 3.11/win311.vhd",
        ".local/share/86Box/Virtual Machines/Win 3.11/data.img"},
       {{".local/share/86Box/Virtual Machines/Win 3.11/win311.vhd", "86Box: Win 3.11"}},
       {{".local/share/86Box/Virtual Machines/Win 3.11/win311.vhd", "86Box: Win 3.11"}}},
      {"pcem.cfg",
       ".pcem/configs/Win 3.11.cfg",
       {".pcem/hdd/win311.img", ".pcem/hdd/data.img"},
       {{".pcem/hdd/win311.img", "PCem: Win 3.11"}},
       {{".pcem/hdd/win311.img", "PCem: Win 3.11"}}},
      {"libvirt-domain.xml",
       ".config/libvirt/qemu/win311.xml",
       {"iso/dos622.iso", ".local/share/libvirt/images/win311.qcow2", ".local/share/libvirt/images/data.img"},
       {{".local/share/libvirt/images/win311.qcow2", "libvirt: Windows 3.11 & DOS"}},
       {{".local/share/libvirt/images/win311.qcow2", "libvirt: Windows 3.11 & DOS"}}},
      {"virtualbox.vbox",
       "VirtualBox VMs/Win 3.11/Win 3.11.vbox",
       {"VirtualBox VMs/Win 3.11/Win 3.11.vdi", "VirtualBox VMs/Win 3.11/old.vdi"},
       {{"VirtualBox VMs/Win 3.11/Win 3.11.vdi", "VirtualBox: Win 3.11"}},
       {{"VirtualBox VMs/Win 3.11/Win 3.11.vdi", "VirtualBox: Win 3.11"}}},
  };
  const auto place = [](const Case& c, const TempDrive& home) {
    home.Write(c.place, Fixture(c.fixture, home.Root()));
    for (const char* disk : c.disks) home.Write(disk, "an image, as far as the chooser can tell");
  };
  const auto in = [](const std::vector<Offered>& list, const TempDrive& home) {
    std::vector<DriveOffer> offers;
    for (const Offered& o : list)
      offers.push_back({fs::path(o.drive).is_absolute() ? fs::path(o.drive) : home.Host(o.drive), o.label});
    return offers;
  };
  TempDrive all(false);
  std::vector<DriveOffer> allOffered;
  for (const Case& c : cases) {
    TempDrive home(false);
    place(c, home);
    EXPECT_EQ(ConfiguredDrives(PlacesIn(home)), in(c.configured, home)) << c.fixture;
    const SearchGuards guards(::geteuid(), home.Root(), {});
    EXPECT_EQ(OfferedDrives({}, ConfiguredDrives(PlacesIn(home)), guards), in(c.offered, home)) << c.fixture;
    place(c, all);
    for (const DriveOffer& offer : in(c.offered, all)) allOffered.push_back(offer);
  }
  // All of them at once: each emulator in its turn.
  EXPECT_EQ(OfferedDrives({}, ConfiguredDrives(PlacesIn(all)), SearchGuards(::geteuid(), all.Root(), {})), allOffered);
}

// What each reader takes from a file of its kind, and what it passes over.
TEST(ConfiguredDrivesTest, EachReaderTakesOnlyTheFirstHardDisk) {
  const fs::path vm = "/vms/m";
  const auto box86 = [&](std::string_view text) { return Box86HardDisk(text, vm); };
  const auto libvirt = [](std::string_view text) -> std::optional<fs::path> {
    const auto disk = LibvirtDisk(text);
    if (disk) return fs::path(disk->name) / disk->disk.relative_path();
    return std::nullopt;
  };
  const auto vbox = [&](std::string_view text) -> std::optional<fs::path> {
    const auto disk = VirtualBoxDisk(text, vm);
    if (disk) return fs::path(disk->name) / disk->disk.relative_path();
    return std::nullopt;
  };
  const std::string vboxHead =
      "<VirtualBox><Machine name='m'><MediaRegistry><HardDisks><HardDisk uuid='{1}' location='c.vdi'>"
      "<HardDisk uuid='{2}' location='/diff.vdi'/></HardDisk></HardDisks></MediaRegistry>";
  struct Case {
    const char* what;
    std::function<std::optional<fs::path>(std::string_view)> read;
    std::string text;
    std::optional<fs::path> disk;  // for libvirt and VirtualBox: the name, then the disk
  };
  const Case cases[] = {
      {"86Box: a relative file is in the machine's folder", box86, "[Hard disks]\nhdd_01_fn = c.vhd\n", "/vms/m/c.vhd"},
      {"86Box: the lowest number that names a file", box86,
       "[Hard disks]\r\nhdd_03_fn = /d/three.img\r\nhdd_01_fn =\r\nhdd_02_fn = /d/two.img\r\n", "/d/two.img"},
      {"86Box: only in [Hard disks]", box86, "[General]\nhdd_01_fn = /d/general.img\n", std::nullopt},
      {"86Box: a path of another system", box86, "[Hard disks]\nhdd_01_fn = E:\\VMs\\c.img\n", std::nullopt},
      {"86Box: no number", box86, "[Hard disks]\nhdd__fn = /d/x.img\nhdd_xx_fn = /d/y.img\n", std::nullopt},
      {"PCem: hdc, not hdd", PcemHardDisk, "hdd_fn = /d/d.img\nhdc_fn = /d/c.img\n", "/d/c.img"},
      {"PCem: an empty or relative hdc", PcemHardDisk, "hdc_fn =\n", std::nullopt},
      {"PCem: a relative hdc", PcemHardDisk, "hdc_fn = c.img\n", std::nullopt},
      {"libvirt: the name when there is no title", libvirt,
       "<domain><name>w&#x33;1</name><devices><disk type=\"file\"><source "
       "file=\"/d/c.qcow2\"/></disk></devices></domain>",
       "w31/d/c.qcow2"},
      {"libvirt: no CD-ROM, floppy or block device; a '>' in a value", libvirt,
       "<domain><name>w</name><devices><disk device='cdrom'><source file='/d/cd.iso'/></disk>"
       "<disk device='floppy'><source file='/d/a.img'/></disk>"
       "<disk type='block' device='disk'><source dev='/dev/sdb'/></disk>"
       "<disk device='disk'><target dev='a>b'/><source file='/d/c&amp;d.img'/></disk></devices></domain>",
       "w/d/c&d.img"},
      {"libvirt: nothing in comments or CDATA", libvirt,
       "<domain><name>w</name><!-- <devices><disk><source file='/d/x'/></disk></devices> -->"
       "<description><![CDATA[<disk><source file='/d/y'/></disk>]]></description></domain>",
       std::nullopt},
      {"libvirt: a relative source", libvirt, "<domain><devices><disk><source file='c.img'/></disk></devices></domain>",
       std::nullopt},
      {"VirtualBox: the first hard disk after a DVD, the uuid in any case", vbox,
       vboxHead + "<StorageControllers><StorageController name='SATA'><AttachedDevice type='DVD'><Image uuid='{9}'/>"
                  "</AttachedDevice><AttachedDevice type='HardDisk'><Image uuid='{1}'/></AttachedDevice>"
                  "</StorageController></StorageControllers></Machine></VirtualBox>",
       "m/vms/m/c.vdi"},
      {"VirtualBox: a snapshot's attachment is not the machine's", vbox,
       vboxHead +
           "<Snapshot name='s'><StorageControllers><StorageController name='IDE'><AttachedDevice type='HardDisk'>"
           "<Image uuid='{2}'/></AttachedDevice></StorageController></StorageControllers></Snapshot>"
           "<Hardware><StorageControllers><StorageController name='IDE'><AttachedDevice type='HardDisk'>"
           "<Image uuid='{1}'/></AttachedDevice></StorageController></StorageControllers></Hardware>",
       "m/vms/m/c.vdi"},
      {"VirtualBox: an attachment the registry does not know", vbox,
       vboxHead + "<StorageControllers><StorageController><AttachedDevice type='HardDisk'><Image uuid='{7}'/>"
                  "</AttachedDevice></StorageController></StorageControllers>",
       std::nullopt},
      {"VirtualBox: no hard disk attached", vbox,
       vboxHead + "<StorageControllers><StorageController><AttachedDevice type='DVD'><Image uuid='{1}'/>"
                  "</AttachedDevice></StorageController></StorageControllers>",
       std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(c.read(c.text), c.disk) << c.what;
}

// A folder the user picks in the chooser that holds a machine stands for its first
// hard disk.
TEST(ConfiguredDrivesTest, APickedMachineFolderGivesItsFirstHardDisk) {
  TempDrive home(false);
  home.Write("86/win311/86box.cfg", Fixture("86box/86box.cfg", home.Root()));
  // A .vbox not named after its folder, behind a FIFO that never gives a byte.
  home.Write("vbox/w/Win.vbox", Fixture("virtualbox.vbox", home.Root()));
  ASSERT_EQ(::mkfifo(home.Host("vbox/w/a.vbox").c_str(), 0600), 0);
  home.Write("plain/AUTOEXEC.BAT", "");
  EXPECT_EQ(MachineFolderDrive(home.Host("86/win311")), home.Host("86/win311/win311.vhd"));
  EXPECT_EQ(MachineFolderDrive(home.Host("vbox/w")), home.Host("vbox/w/Win 3.11.vdi"));
  EXPECT_EQ(MachineFolderDrive(home.Host("plain")), std::nullopt);
  EXPECT_EQ(MachineFolderDrive(home.Host("gone")), std::nullopt);
}

}  // namespace
}  // namespace tidemark
