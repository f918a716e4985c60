// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
// The start-up scan and the settings reads, in-process, on drives of the shapes that
// scan_vs_floor.sh compares: a drive after its first run ("fresh"), one with 998 backups
// of every file ("crowded"), one where WIN.002 to WIN.998 exist with LastName 1
// ("search"), one with a 100 MB WIN.INI ("big"), and a 48 MB settings file with 200 keys
// in its last section. Set TIDEMARK_SCAN_DRIVES_DIR to a directory to have the drives
// written there and kept (DIR/fresh, ... and DIR/fresh-changed.ini, the settings file
// that makes WIN.INI count as changed), so that tidemark-scan, the floor program, cp and
// sync can be timed on the very same drives.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/headless_host.h"
#include "engine/names.h"
#include "engine/scan_run.h"
#include "engine/settings_store.h"
#include "engine/watched_file.h"
#include "platform/host_file_system.h"
#include "platform/drive_lock.h"
#include "platform/ini_profile.h"
#include "tests/support/faulty_file_system.h"
#include "tests/support/temp_drive.h"

namespace tidemark {
namespace {

namespace fs = std::filesystem;

struct SetUpFile {
  const char* host;     // below the drive root, spelt as DOS spells it
  const char* watched;  // the watched path
  const char* base;     // the numbered backups' base, below the root
};

constexpr SetUpFile kSetUpFiles[kWatchedFileCount] = {
    {"WINDOWS/WIN.INI", "C:\\WINDOWS\\Win.Ini", "WINDOWS/WIN"},
    {"WINDOWS/SYSTEM.INI", "C:\\WINDOWS\\System.Ini", "WINDOWS/SYSTEM"},
    {"AUTOEXEC.BAT", "C:\\Autoexec.Bat", "AUTOEXEC"},
    {"CONFIG.SYS", "C:\\Config.Sys", "CONFIG"},
};

struct Shape {
  const char* name;
  int backups;              // of SYSTEM.INI, AUTOEXEC.BAT and CONFIG.SYS: 001 on, logged, LastName
  int winIniRecorded;       // WIN.INI's LastName and logged backups
  int winIniFiles;          // WIN.001 up to this number exist
  std::size_t winIniBytes;  // 0: a small WIN.INI
};

constexpr Shape kFresh{"fresh", 1, 1, 1, 0};
constexpr Shape kCrowded{"crowded", 998, 998, 998, 0};
constexpr Shape kSearch{"search", 1, 1, 998, 0};
constexpr Shape kBig{"big", 1, 1, 1, 100u << 20};

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void WriteFile(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string SetUpText(int index, std::size_t bytes) {
  static const char* const kSmall[kWatchedFileCount] = {
      "[windows]\r\nload=\r\nrun=\r\n[Desktop]\r\nWallpaper=(None)\r\n",
      "[boot]\r\nshell=progman.exe\r\n[386Enh]\r\n32BitDiskAccess=off\r\n",
      "@ECHO OFF\r\nPROMPT $p$g\r\nPATH C:\\WINDOWS;C:\\DOS\r\n",
      "FILES=30\r\nBUFFERS=20\r\nDEVICE=C:\\DOS\\HIMEM.SYS\r\n",
  };
  std::string text = kSmall[index];
  for (int line = 0; text.size() < bytes; ++line) text += "Key" + std::to_string(line) + "=some value\r\n";
  return text;
}

// The drive of a shape: set-up files, numbered backups, and the settings file as the
// program writes it after that many runs, every file unchanged since its last backup.
// Returns the settings file that makes WIN.INI count as changed.
std::string MakeDrive(const fs::path& root, const Shape& shape) {
  fs::remove_all(root);
  fs::create_directories(root / "WINDOWS");
  for (int i = 0; i < kWatchedFileCount; ++i)
    WriteFile(root / kSetUpFiles[i].host, SetUpText(i, i == 0 ? shape.winIniBytes : 0));

  const Drive drive(root, "C:\\");
  HostFileSystem files(drive);
  // Both files alike but for WIN.INI's recorded stamp in the changed one.
  std::string ini = "[Global]\r\nIntro=Yes\r\nRestoreBatName=C:\\Winfix.Bat\r\n";
  std::string changedIni;
  for (int i = 0; i < kWatchedFileCount; ++i) {
    const SetUpFile& file = kSetUpFiles[i];
    const int recorded = i == 0 ? shape.winIniRecorded : shape.backups;
    const int present = i == 0 ? shape.winIniFiles : shape.backups;
    std::string dosBase = "C:\\" + std::string(file.base);
    for (char& c : dosBase) c = c == '/' ? '\\' : c;
    for (int n = 1; n <= present; ++n) WriteFile(root / NumberedBackupName(file.base, n), SetUpText(i, 0));
    ini += "\r\n[SavedFiles" + std::string(file.watched) + "]\r\n";
    for (int n = 1; n <= recorded; ++n)
      ini += "File" + std::to_string(n - 1) + "=" + NumberedBackupName(dosBase, n) + "\r\n";
    ini += "\r\n[" + std::string(file.watched) + "]\r\nLastName=" + std::to_string(recorded) + "\r\nLastDate=";
    const DosStamp stamp = files.Stamp(file.watched);
    if (i == 0) changedIni = ini + std::to_string(stamp - 1) + "\r\n";
    ini += std::to_string(stamp) + "\r\n";
    if (i > 0) changedIni += ini.substr(ini.rfind("\r\n[SavedFiles"));
  }
  WriteFile(root / "WINDOWS/tidemark.ini", ini);
  return changedIni;
}

// The counts of one start through the counting file services.
struct StartCounts {
  int settingsReads = 0;
  int stamps = 0;
  int calls = 0;
};

// One start as tidemark-scan makes it on a drive whose first run is done: the drive
// found from its root and locked, leftovers swept, its Windows directory, the Intro
// check, the scan run.
StartCounts RunStart(const fs::path& root, bool count) {
  const auto found = Drive::Discover(root);
  if (!found) throw std::runtime_error("no drive at " + root.string());
  const Drive& drive = *found;
  const auto lock = DriveLock::Acquire(drive.Root());
  if (!lock) throw std::runtime_error("the drive is locked");
  if (lock->Held()) drive.KeepListings();
  HostFileSystem host(drive);
  test::FaultyFileSystem counting(host);
  FileSystem& files = count ? static_cast<FileSystem&>(counting) : host;
  host.RemoveLeftoverTemporaries();
  const std::string windowsDir = drive.WindowsDirectory();
  IniProfile profile(files, windowsDir);
  if (lock->Held()) profile.KeepReadings();
  SettingsStore settings(profile);
  std::ostringstream report;
  HeadlessHost hostOperations(files, report, report);
  if (settings.ReadValue("Global", "Intro", "").empty()) throw std::runtime_error("the first run is due");
  ScanRun run(files, profile, settings, windowsDir, hostOperations, hostOperations);
  run.Run();
  return {counting.Calls("ReadAll"), counting.Calls("Stamp") + counting.Calls("Exists"), counting.TotalCalls()};
}

// The drives, made once per process: below TIDEMARK_SCAN_DRIVES_DIR and kept, or in a
// temporary directory removed at exit.
class Drives {
 public:
  static Drives& Get() {
    static Drives drives;
    return drives;
  }

  // The root of the drive of shape, made on first use; the unchanged state.
  const fs::path& Root(const Shape& shape) {
    auto [it, added] = roots_.try_emplace(shape.name);
    if (added) {
      it->second = dir_ / shape.name;
      changed_[shape.name] = MakeDrive(it->second, shape);
      unchanged_[shape.name] = ReadFile(it->second / "WINDOWS/tidemark.ini");
      WriteFile(dir_ / (std::string(shape.name) + "-changed.ini"), changed_[shape.name]);
      // The first start writes the restore script; the drive is then as every later
      // unchanged start leaves it.
      RunStart(it->second, false);
    }
    return it->second;
  }

  // Makes WIN.INI count as changed again (its recorded stamp off by one), or unchanged,
  // and removes the backup that the last start made.
  void Reset(const Shape& shape, const std::string& madeBackup, bool changed = true) {
    const fs::path& root = Root(shape);
    std::error_code ignored;
    fs::remove(root / madeBackup, ignored);
    WriteFile(root / "WINDOWS/tidemark.ini", (changed ? changed_ : unchanged_)[shape.name]);
  }

 private:
  Drives() {
    if (const char* dir = std::getenv("TIDEMARK_SCAN_DRIVES_DIR"); dir != nullptr && *dir != '\0') {
      dir_ = dir;
      fs::create_directories(dir_);
    } else {
      temp_.emplace(false);
      dir_ = temp_->Root();
    }
  }

  std::optional<test::TempDrive> temp_;
  fs::path dir_;
  std::map<std::string, fs::path> roots_;
  std::map<std::string, std::string> changed_;
  std::map<std::string, std::string> unchanged_;
};

void ReportCounts(benchmark::State& state, const StartCounts& counts) {
  state.counters["settings_reads"] = counts.settingsReads;
  state.counters["stamps"] = counts.stamps;
  state.counters["file_calls"] = counts.calls;
}

// An unchanged start: four stamps, the settings reads, the restore script.
void BM_UnchangedStart(benchmark::State& state) {
  const fs::path& root = Drives::Get().Root(kFresh);
  for (auto _ : state) RunStart(root, false);
  ReportCounts(state, RunStart(root, true));
}

// A start in which WIN.INI changed: one backup made after the recorded number.
void RunChangedStart(benchmark::State& state, const Shape& shape, const std::string& madeBackup) {
  Drives& drives = Drives::Get();
  const fs::path& root = drives.Root(shape);
  for (auto _ : state) {
    state.PauseTiming();
    drives.Reset(shape, madeBackup);
    state.ResumeTiming();
    RunStart(root, false);
  }
  drives.Reset(shape, madeBackup);
  ReportCounts(state, RunStart(root, true));
  drives.Reset(shape, madeBackup, false);
}

void BM_ChangedStartFresh(benchmark::State& state) { RunChangedStart(state, kFresh, "WINDOWS/WIN.002"); }
void BM_ChangedStartCrowded(benchmark::State& state) { RunChangedStart(state, kCrowded, "WINDOWS/WIN.999"); }

// CheckForChange of WIN.INI alone, with services made afresh as a start makes them,
// the drive locked.
void RunCheck(benchmark::State& state, const Shape& shape, const std::string& madeBackup) {
  Drives& drives = Drives::Get();
  const fs::path& root = drives.Root(shape);
  int created = 0;
  std::size_t listings = 0;
  for (auto _ : state) {
    state.PauseTiming();
    drives.Reset(shape, madeBackup);
    state.ResumeTiming();
    const Drive drive(root, "C:\\");
    const auto lock = DriveLock::Acquire(root);
    if (lock && lock->Held()) drive.KeepListings();
    HostFileSystem files(drive);
    IniProfile profile(files, "C:\\WINDOWS");
    WatchedFile record(files, profile, kSetUpFiles[0].watched);
    record.CheckForChange();
  }
  {
    drives.Reset(shape, madeBackup);
    const Drive drive(root, "C:\\");
    const auto lock = DriveLock::Acquire(root);
    if (lock && lock->Held()) drive.KeepListings();
    HostFileSystem host(drive);
    test::FaultyFileSystem files(host);
    IniProfile profile(files, "C:\\WINDOWS");
    WatchedFile record(files, profile, kSetUpFiles[0].watched);
    record.CheckForChange();
    created = files.Calls("Create");
    listings = drive.ListingsMade();
  }
  drives.Reset(shape, madeBackup, false);
  state.counters["names_tried"] = created;
  state.counters["listings"] = static_cast<double>(listings);
}

void BM_NameSearchFresh(benchmark::State& state) { RunCheck(state, kFresh, "WINDOWS/WIN.002"); }
void BM_NameSearchCrowded(benchmark::State& state) { RunCheck(state, kSearch, "WINDOWS/WIN.999"); }
void BM_BackupCopy100MB(benchmark::State& state) { RunCheck(state, kBig, "WINDOWS/WIN.002"); }

// ListPairs of a 200-key section behind 48 MB of backup log.
void BM_ListPairs48MB(benchmark::State& state) {
  static test::TempDrive temp;
  static const std::string section = "C:\\WINDOWS\\Win.Ini";
  static const bool written = [] {
    std::string text = "[Global]\r\nIntro=Yes\r\n\r\n[SavedFiles" + section + "]\r\n";
    for (int n = 0; text.size() < (48u << 20); ++n) text += "File" + std::to_string(n) + "=C:\\WINDOWS\\WIN.001\r\n";
    text += "\r\n[" + section + "]\r\n";
    for (int n = 0; n < 200; ++n) text += "Key" + std::to_string(n) + "=value " + std::to_string(n) + "\r\n";
    WriteFile(temp.Host("WINDOWS/tidemark.ini"), text);
    return true;
  }();
  (void)written;
  const Drive drive(temp.Root(), "C:\\");
  HostFileSystem host(drive);
  test::FaultyFileSystem files(host);
  IniProfile profile(files, "C:\\WINDOWS");
  SettingsStore settings(profile);
  std::vector<std::string> pairs;
  for (auto _ : state) {
    settings.ListPairs(section, pairs);
    benchmark::DoNotOptimize(pairs.data());
  }
  if (pairs.size() != 200) state.SkipWithError("the listing lost pairs");
  state.counters["reads_per_listing"] =
      static_cast<double>(files.Calls("ReadAll")) / static_cast<double>(state.iterations());
}

BENCHMARK(BM_UnchangedStart)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChangedStartFresh)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChangedStartCrowded)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NameSearchFresh)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NameSearchCrowded)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BackupCopy100MB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListPairs48MB)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tidemark
