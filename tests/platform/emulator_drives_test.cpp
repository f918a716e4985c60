// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
// The C: drives other emulators' machine files name: one real-shaped file of each
// emulator, put where the emulator keeps it in a home folder made for the test.
#include "platform/emulator_drives.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>

#include "platform/known_drives.h"
#include "tests/support/temp_drive.h"

namespace tidemark {
namespace {

namespace fs = std::filesystem;
using test::TempDrive;

// A fixture with "@HOME@" standing for home.
std::string Fixture(const std::string& name, const fs::path& home) {
  std::ifstream in(fs::path(TIDEMARK_FIXTURES) / "emulators" / name, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (std::size_t at; (at = text.find("@HOME@")) != std::string::npos;) text.replace(at, 6, home.string());
  return text;
}

TEST(EmulatorDrivesTest, FindsTheFirstHardDiskOfEachEmulatorsMachines) {
  const TempDrive home;
  const fs::path root = home.Root();
  home.Write(".config/dosbox-x/win311.conf", Fixture("dosbox-x-win311.conf", root));
  home.Write(".local/share/86Box/Virtual Machines/Win 3.11/86box.cfg", Fixture("86box.cfg", root));
  home.Write(".pcem/configs/Win311.cfg", Fixture("pcem-win311.cfg", root));
  home.Write(".config/libvirt/qemu/win311.xml", Fixture("libvirt-win311.xml", root));
  home.Write("VirtualBox VMs/Win 3.11/Win 3.11.vbox", Fixture("win311.vbox", root));
  // The same disk named twice is offered once.
  home.Write("86box/again/86box.cfg", "[Hard disks]\nhdd_01_fn = " + (root / "dosbox-x/win311.vhd").string() + "\n");

  const auto drives = EmulatorConfiguredDrives(root, root / ".config", root / ".local/share");
  std::vector<std::string> shown;
  for (const auto& drive : drives) shown.push_back(drive.Label() + " — " + drive.drive.string());
  EXPECT_EQ(shown, (std::vector<std::string>{
                       "DOSBox-X: win311 — " + (root / "dosbox-x/win311.vhd").string(),
                       "86Box: Win 3.11 — " + (root / ".local/share/86Box/Virtual Machines/Win 3.11/win311.vhd").string(),
                       "PCem: Win311 — " + (root / "pcem/win311.img").string(),
                       "libvirt: win311 — " + (root / ".local/share/libvirt/images/win311.qcow2").string(),
                       "VirtualBox: Win 3.11 — " + (root / "VirtualBox VMs/Win 3.11/Win 3.11.vdi").string(),
                   }));
}

TEST(EmulatorDrivesTest, NamesNothingWhereTheFileNamesNoHardDisk) {
  const struct {
    std::string what;
    std::optional<fs::path> found;
  } cases[] = {
      {"86Box without hard disks", Box86HardDisk("[Machine]\nmachine = ibmpc\n[Floppy drives]\nfdd_01_fn = a.img\n", "/vm")},
      {"86Box's key in another section", Box86HardDisk("[Other]\nhdd_01_fn = c.vhd\n", "/vm")},
      {"86Box's second disk only", Box86HardDisk("[Hard disks]\nhdd_02_fn = d.vhd\n", "/vm")},
      {"86Box line too long", Box86HardDisk("[Hard disks]\nhdd_01_fn = /" + std::string(kMostLineBytes, 'x') + "\n", "/vm")},
      {"PCem empty", PcemHardDisk("hdc_fn =\nhdd_fn = /d.img\n")},
      {"PCem relative", PcemHardDisk("hdc_fn = c.img\n")},
  };
  for (const auto& c : cases) EXPECT_FALSE(c.found) << c.what << ": " << c.found->string();
  EXPECT_EQ(Box86HardDisk("[hard disks]\r\nhdd_01_fn = C.vhd\r\n", "/vm"), fs::path("/vm/C.vhd"));

  // A domain whose disks are no files, or a CD-ROM only; a VirtualBox machine with only
  // a DVD attached.
  EXPECT_FALSE(LibvirtDisk("<domain><name>x</name><devices><disk type='block' device='disk'>"
                           "<source dev='/dev/sdb'/></disk><disk type='file' device='cdrom'>"
                           "<source file='/x.iso'/></disk></devices></domain>"));
  EXPECT_FALSE(VirtualBoxDisk("<VirtualBox><Machine name='m'><StorageControllers><StorageController name='IDE'>"
                              "<AttachedDevice type='DVD' port='1' device='0'/></StorageController>"
                              "</StorageControllers></Machine></VirtualBox>",
                              "/vm"));
  // Escapes in attributes are read.
  const auto escaped = LibvirtDisk("<domain><name>a&amp;b</name><devices><disk type=\"file\">"
                                   "<source file=\"/d/a&amp;b.qcow2\"/></disk></devices></domain>");
  ASSERT_TRUE(escaped);
  EXPECT_EQ(escaped->machine, "a&b");
  EXPECT_EQ(escaped->drive, fs::path("/d/a&b.qcow2"));
}

TEST(EmulatorDrivesTest, ReadsEachFileBoundedAndOnlyRegularFiles) {
  const TempDrive home;
  const fs::path root = home.Root();
  // A FIFO where a machine file should be is never waited on; an oversized one is read
  // up to the limit, and said so.
  fs::create_directories(root / "86box/fifo");
  ASSERT_EQ(::mkfifo((root / "86box/fifo/86box.cfg").c_str(), 0600), 0);
  std::string big = "[Hard disks]\n";
  while (big.size() <= kMostConfigurationBytes) big += "; padding padding padding padding padding padding\n";
  home.Write("86box/big/86box.cfg", big + "hdd_01_fn = /late.vhd\n");
  home.Write("86box/small/86box.cfg", "[Hard disks]\nhdd_01_fn = /early.vhd\n");
  std::ostringstream notices;
  const auto drives = EmulatorConfiguredDrives(root, root / ".config", root / ".local/share", &notices);
  ASSERT_EQ(drives.size(), 1u);
  EXPECT_EQ(drives[0].drive, fs::path("/early.vhd"));
  EXPECT_NE(notices.str().find("86box.cfg"), std::string::npos) << notices.str();
}

}  // namespace
}  // namespace tidemark
