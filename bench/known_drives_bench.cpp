// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
// What the drive chooser costs a start before it shows, whatever the user's lists hold:
// the remembered drives and the DOSBox configurations read, and each drive offered
// checked once. "plain" is a list of 20 drives and one configuration; "hostile" has a
// sparse 3 GB list, a 300 MB line in a configuration and a FIFO beside them. The goal:
// a few milliseconds both ways, and no more memory than the limits read.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/emulator_drives.h"
#include "platform/known_drives.h"
#include "tests/support/temp_drive.h"

namespace tidemark {
namespace {

namespace fs = std::filesystem;

void Sparse(const fs::path& file, const std::string& head, off_t size) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) return;
  if (::write(fd, head.data(), head.size()) == static_cast<ssize_t>(head.size())) ::ftruncate(fd, size);
  ::close(fd);
}

void BM_OfferedDrives(benchmark::State& state, bool hostile) {
  test::TempDrive home(false);
  std::string list;
  for (int i = 0; i < 20; ++i) {
    const std::string drive = "dos/" + std::to_string(i);
    home.Write(drive + "/WINDOWS/WIN.INI", "[windows]\r\n");
    home.Write(drive + "/AUTOEXEC.BAT", "");
    list += home.Host(drive).string() + "\n";
  }
  home.Write(".config/tidemark/drives", list);
  home.Write(".dosbox/dosbox-0.74.conf", "[autoexec]\r\nmount c ~/dos/0\r\nmount c ~/dos/1\r\n");
  // One machine of each other emulator, its disk a regular file.
  const std::string disk = home.Host("vm/c.img").string();
  home.Write("vm/c.img", "");
  home.Write(".config/dosbox-x/dosbox-x.conf", "[autoexec]\nimgmount c " + disk + "\n");
  home.Write(".local/share/86Box/Virtual Machines/w/86box.cfg", "[Hard disks]\nhdd_01_fn = " + disk + "\n");
  home.Write(".pcem/configs/w.cfg", "hdc_fn = " + disk + "\n");
  home.Write(".config/libvirt/qemu/w.xml", "<domain><name>w</name><devices><disk device='disk'><source file='" + disk +
                                               "'/></disk></devices></domain>\n");
  home.Write("VirtualBox VMs/w/w.vbox",
             "<VirtualBox><Machine name='w'><MediaRegistry><HardDisks><HardDisk uuid='{1}' location='" + disk +
                 "'/></HardDisks></MediaRegistry><StorageControllers><StorageController><AttachedDevice "
                 "type='HardDisk'><Image uuid='{1}'/></AttachedDevice></StorageController></StorageControllers>"
                 "</Machine></VirtualBox>\n");
  if (hostile) {
    Sparse(home.Host(".config/tidemark/drives"), list, off_t{3} << 30);
    Sparse(home.Host(".dosbox/long.conf"), "[autoexec]\nmount c /", off_t{300} << 20);
    ::mkfifo(home.Host(".dosbox/pipe.conf").c_str(), 0600);
    fs::create_directories(home.Host(".local/share/86Box/Virtual Machines/sparse"));
    Sparse(home.Host(".local/share/86Box/Virtual Machines/sparse/86box.cfg"), "[Hard disks]\n", off_t{3} << 30);
    Sparse(home.Host(".config/libvirt/qemu/long.xml"), "<domain><devices><disk><source file='/", off_t{300} << 20);
    ::mkfifo(home.Host("VirtualBox VMs/w/pipe.vbox").c_str(), 0600);
    // A folder of many machines, each looked into.
    for (int i = 0; i < 200; ++i) fs::create_directories(home.Host("VirtualBox VMs/many" + std::to_string(i)));
  }
  const SearchGuards guards(::geteuid(), home.Root(), {});
  std::size_t offered = 0;
  for (auto _ : state) {
    const XdgKnownDrives known(home.Host(".config"));
    offered = OfferedDrives(known.Remembered(),
                            ConfiguredDrives({home.Root(), home.Host(".config"), home.Host(".local/share")}), guards)
                  .size();
  }
  state.counters["offered"] = static_cast<double>(offered);
}

BENCHMARK_CAPTURE(BM_OfferedDrives, plain, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_OfferedDrives, hostile, true)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tidemark
