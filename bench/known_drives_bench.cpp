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
  if (hostile) {
    Sparse(home.Host(".config/tidemark/drives"), list, off_t{3} << 30);
    Sparse(home.Host(".dosbox/long.conf"), "[autoexec]\nmount c /", off_t{300} << 20);
    ::mkfifo(home.Host(".dosbox/pipe.conf").c_str(), 0600);
  }
  const SearchGuards guards(::geteuid(), home.Root(), {});
  std::size_t offered = 0;
  for (auto _ : state) {
    const XdgKnownDrives known(home.Host(".config"));
    offered = OfferedDrives(known.Remembered(), DosboxConfiguredDrives(home.Root(), home.Host(".config")), guards).size();
  }
  state.counters["offered"] = static_cast<double>(offered);
}

BENCHMARK_CAPTURE(BM_OfferedDrives, plain, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_OfferedDrives, hostile, true)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tidemark
