// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
// A whole start on a drive that did not change, side by side: the drive kept as a host
// directory, and the very same drive kept in a FAT16 disk image (opening it included:
// the lock, the look for other programs holding it, the check of every chain and name).
// The image's start should take at most ten times the folder's. The "commands" counter
// is the number of mtools commands per start; "changed" starts back up one file.

#include <benchmark/benchmark.h>

#include <sstream>
#include <string>

#include "engine/first_run.h"
#include "engine/headless_host.h"
#include "engine/scan_run.h"
#include "engine/settings_store.h"
#include "platform/host_file_system.h"
#include "platform/image_file_system.h"
#include "platform/ini_profile.h"
#include "tests/support/temp_drive.h"
#include "tests/support/temp_image.h"

namespace tidemark {
namespace {

using test::TempDrive;
using test::TempImage;

struct DriveFile {
  const char* path;
  std::string bytes;
};

// A set-up of the usual size: WIN.INI of some hundred lines, the others short.
std::vector<DriveFile> Files() {
  std::string win = "[windows]\r\nload=\r\nrun=\r\n";
  for (int i = 0; i < 300; ++i) win += "Key" + std::to_string(i) + "=value " + std::to_string(i * 7) + "\r\n";
  return {{"WINDOWS/WIN.INI", win},
          {"WINDOWS/SYSTEM.INI", "[boot]\r\nshell=progman.exe\r\n[386Enh]\r\n"},
          {"AUTOEXEC.BAT", "@ECHO OFF\r\nPATH C:\\DOS;C:\\WINDOWS\r\n"},
          {"CONFIG.SYS", "FILES=40\r\nBUFFERS=20\r\n"}};
}

// tidemark-scan's start over the given services.
void Start(FileSystem& files, const std::string& windowsDir) {
  IniProfile profile(files, windowsDir);
  SettingsStore settings(profile);
  std::ostringstream report;
  HeadlessHost host(files, report, report);
  if (settings.ReadValue("Global", "Intro", "").empty()) PrepareFirstRun(settings, files, windowsDir, host);
  ScanRun(files, profile, settings, windowsDir, host, host).Run();
}

void FolderStart(benchmark::State& state) {
  const TempDrive drive;
  for (const auto& file : Files()) drive.Write(file.path, file.bytes);
  const auto startOnce = [&] {
    const Drive here(drive.Root(), "C:\\");
    HostFileSystem files(here);
    Start(files, here.WindowsDirectory());
  };
  startOnce();  // the first start, so that the timed ones find nothing changed
  for (auto _ : state) startOnce();
}
BENCHMARK(FolderStart)->Unit(benchmark::kMillisecond);

void ImageStart(benchmark::State& state, bool changed) {
  const TempImage image(16, TempImage::Layout::kPartitioned);
  for (const auto& file : Files()) image.Put(file.path, file.bytes);
  int commands = 0;
  const auto startOnce = [&] {
    auto opened = ImageFileSystem::Open(image.Path());
    if (!opened.files) {
      state.SkipWithError(opened.error.c_str());
      return;
    }
    Start(*opened.files, opened.files->WindowsDirectory());
    commands = opened.files->CommandCount();
  };
  startOnce();
  int version = 0;
  for (auto _ : state) {
    if (changed) {
      state.PauseTiming();
      ++version;
      image.Put("AUTOEXEC.BAT", "@ECHO OFF\r\nREM " + std::to_string(version) + "\r\n", 2023, 1, 1, 8, 0,
                2 * (version % 30));
      state.ResumeTiming();
    }
    startOnce();
  }
  state.counters["commands"] = commands;
}
BENCHMARK_CAPTURE(ImageStart, unchanged, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ImageStart, changed, true)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tidemark
