// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
// Listing the history as the History window and "--list" do, on a drive in a folder
// with 1, 100 or 998 backups of every watched file: each of the 999 names of each file
// is looked for, so the drive keeps its listings meanwhile ("kept"); "fresh" looks at the
// drive afresh for every name, to show what keeping them saves. And one restore.

#include <benchmark/benchmark.h>

#include <string>

#include "engine/history.h"
#include "engine/names.h"
#include "engine/settings_store.h"
#include "platform/host_file_system.h"
#include "platform/ini_profile.h"
#include "tests/support/temp_drive.h"

namespace tidemark {
namespace {

constexpr const char* kBases[kWatchedFileCount] = {"WINDOWS/WIN", "WINDOWS/SYSTEM", "AUTOEXEC", "CONFIG"};
constexpr const char* kFiles[kWatchedFileCount] = {"WINDOWS/WIN.INI", "WINDOWS/SYSTEM.INI", "AUTOEXEC.BAT",
                                                   "CONFIG.SYS"};

void Fill(const test::TempDrive& drive, int backups) {
  const std::string text = "[windows]\r\nload=\r\nrun=\r\n";
  for (int i = 0; i < kWatchedFileCount; ++i) {
    drive.Write(kFiles[i], text);
    for (int number = 1; number <= backups; ++number) {
      const std::string name = NumberedBackupName(kBases[i], number);
      drive.Write(name, text + std::to_string(number) + "\r\n");
    }
  }
}

void BM_ListHistory(benchmark::State& state, bool keep) {
  test::TempDrive temp;
  Fill(temp, static_cast<int>(state.range(0)));
  Drive drive(temp.Root(), "C:\\");
  HostFileSystem files(drive);
  IniProfile profile(files, "C:\\WINDOWS");
  SettingsStore settings(profile);
  std::size_t versions = 0;
  for (auto _ : state) {
    if (keep) drive.KeepListings();
    const auto history = ListHistory(files, settings, "C:\\WINDOWS");
    if (keep) drive.ForgetListings();
    versions = 0;
    for (const auto& file : history) versions += file.versions.size();
    benchmark::DoNotOptimize(versions);
  }
  state.counters["versions"] = static_cast<double>(versions);
}

void BM_RestoreVersion(benchmark::State& state) {
  test::TempDrive temp;
  Fill(temp, 2);
  Drive drive(temp.Root(), "C:\\");
  HostFileSystem files(drive);
  IniProfile profile(files, "C:\\WINDOWS");
  SettingsStore settings(profile);
  int number = 1;
  for (auto _ : state) {
    benchmark::DoNotOptimize(RestoreVersion(files, settings, "C:\\WINDOWS", 0, number));
    number = 3 - number;
  }
}

BENCHMARK_CAPTURE(BM_ListHistory, kept, true)->Arg(1)->Arg(100)->Arg(998)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ListHistory, fresh, false)->Arg(1)->Arg(100)->Arg(998)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RestoreVersion)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tidemark
