// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
// The process is killed at every step of a start, one step per try, and the drive is
// checked after each kill and again after the next normal start: nothing recorded may
// point at a backup that is not whole, no file may be half written, no copy lost.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/error.h"
#include "engine/first_run.h"
#include "engine/history.h"
#include "engine/names.h"
#include "engine/scan_run.h"
#include "engine/settings_store.h"
#include "platform/drive.h"
#include "platform/ini_profile.h"
#include "tests/support/drive_fixture.h"
#include "tests/support/faulty_file_system.h"
#include "tests/support/recording_host.h"
#include "tests/support/step_shards.h"
#include "tests/support/temp_drive.h"

namespace tidemark {
namespace {

namespace fs = std::filesystem;
using test::FaultyFileSystem;
using test::RecordingHost;
using test::TempDrive;

const std::string kWindowsDir = "C:\\WINDOWS";
const std::string kScript = "C:\\Winfix.Bat";
constexpr std::string_view kTemporarySuffix = ".tidemark-tmp";

using Services = test::DriveServices;

// tidemark-scan's start: the first run when it is due, then the scan run.
void StartUp(Services& s) {
  if (s.settings.ReadValue("Global", "Intro", "").empty() && !PrepareFirstRun(s.settings, s.files, kWindowsDir, s.host))
    return;
  ScanRun(s.files, s.profile, s.settings, kWindowsDir, s.host, s.host).Run();
}

bool IsTemporary(const fs::path& path) { return path.filename().string().ends_with(kTemporarySuffix); }

// Every regular file below root by its host path relative to root, temporaries apart.
using Files = std::map<std::string, std::string>;
Files AllFiles(const TempDrive& drive, std::vector<std::string>* temporaries = nullptr) {
  Files files;
  for (const auto& entry : fs::recursive_directory_iterator(drive.Root())) {
    if (!entry.is_regular_file()) continue;
    const std::string relative = entry.path().lexically_relative(drive.Root()).string();
    if (IsTemporary(entry.path())) {
      if (temporaries) temporaries->push_back(relative);
      continue;
    }
    files[relative] = drive.Read(relative);
  }
  return files;
}

// A numbered name: a backup or a moved leftover copy (".000" to ".999").
bool IsNumbered(const std::string& hostPath) {
  const auto dot = hostPath.rfind('.');
  if (dot == std::string::npos || hostPath.size() - dot != 4) return false;
  for (std::size_t i = dot + 1; i < hostPath.size(); ++i)
    if (hostPath[i] < '0' || hostPath[i] > '9') return false;
  return true;
}

// The keys a start writes: a crash may leave any of them old or new, nothing else.
std::vector<std::pair<std::string, std::string>> KnownKeys() {
  std::vector<std::pair<std::string, std::string>> keys{{"Global", "Intro"}, {"Global", "RestoreBatName"}};
  for (const auto& path : WatchedPaths(kWindowsDir)) {
    keys.emplace_back(path, "LastName");
    keys.emplace_back(path, "LastDate");
    for (int n = 0; n < 4; ++n) keys.emplace_back("SavedFiles" + path, "File" + std::to_string(n));
  }
  return keys;
}

// One start to be cut short, from the state its set-up writes.
struct Scenario {
  std::function<void(const TempDrive&)> setUp;
  // Each watched file's contents by the stamp it had then: a recorded LastDate must
  // be one of these, and its LastName must name a backup holding that content.
  std::array<std::map<DosStamp, std::string>, kWatchedFileCount> versions;
  // Files of the set-up that the start may replace or delete.
  std::set<std::string> mayChange;
  // Leftover copies of the set-up that the start moves to a numbered name.
  std::vector<std::string> leftovers;
};

const std::array<std::string, kWatchedFileCount> kWatchedHostPaths = {"WINDOWS/WIN.INI", "WINDOWS/SYSTEM.INI",
                                                                      "AUTOEXEC.BAT", "CONFIG.SYS"};

struct Time {
  int year, month, day, hour, minute, second;
  DosStamp Stamp() const { return PackDosStamp(year, month, day, hour, minute, second); }
};

void WriteAt(const TempDrive& drive, const std::string& hostPath, const std::string& bytes, const Time& t) {
  drive.Write(hostPath, bytes);
  drive.SetTime(hostPath, t.year, t.month, t.day, t.hour, t.minute, t.second);
}

std::string ScriptFor(const std::array<int, kWatchedFileCount>& numbers) {
  const auto paths = WatchedPaths(kWindowsDir);
  const std::array<std::string, kWatchedFileCount> bases = {"C:\\WINDOWS\\WIN", "C:\\WINDOWS\\SYSTEM", "C:\\AUTOEXEC",
                                                            "C:\\CONFIG"};
  std::string script;
  for (int i = 0; i < kWatchedFileCount; ++i) {
    script += "Copy " + paths[i] + " " + PreRestoreCopyPath(paths[i], "tmk") + "\r\n";
    script += "Copy " + NumberedBackupName(bases[i], numbers[i]) + " " + paths[i] + "\r\n";
  }
  return script;
}

// A later start: WIN.INI and CONFIG.SYS (two copy blocks long) changed since their
// backups, CONFIG.002 is someone else's file, SYSTEM.INI has a pre-restore copy equal
// to it and AUTOEXEC.BAT one that differs, and the script of the last start is there.
Scenario ScanScenario() {
  const Time winOld{2023, 4, 1, 9, 0, 0}, winNew{2023, 5, 1, 10, 0, 0};
  const Time system{2023, 3, 1, 8, 0, 0}, autoexec{2023, 3, 2, 8, 0, 0};
  const Time configOld{2023, 4, 2, 9, 0, 0}, configNew{2023, 5, 2, 11, 30, 0};
  const std::string winOldBytes = "[windows]\r\nload=\r\n";
  const std::string winNewBytes = "[windows]\r\nload=clock.exe\r\nrun=\r\n";
  const std::string systemBytes = "[boot]\r\nshell=progman.exe\r\n";
  const std::string autoexecBytes = "@ECHO OFF\r\nPATH C:\\DOS\r\n";
  const std::string configOldBytes = "FILES=40\r\n";
  std::string configNewBytes;
  for (int i = 0; configNewBytes.size() < WatchedFile::kCopyBlock + 1000; ++i)
    configNewBytes += "DEVICE=C:\\DRV\\D" + std::to_string(i) + ".SYS\r\n";

  Scenario scenario;
  scenario.versions = {{{{winOld.Stamp(), winOldBytes}, {winNew.Stamp(), winNewBytes}},
                        {{system.Stamp(), systemBytes}},
                        {{autoexec.Stamp(), autoexecBytes}},
                        {{configOld.Stamp(), configOldBytes}, {configNew.Stamp(), configNewBytes}}}};
  scenario.mayChange = {"WINDOWS/tidemark.ini", "Winfix.Bat", "WINDOWS/SYSTEM.TMK"};
  scenario.setUp = [=](const TempDrive& drive) {
    WriteAt(drive, "WINDOWS/WIN.INI", winNewBytes, winNew);
    WriteAt(drive, "WINDOWS/SYSTEM.INI", systemBytes, system);
    WriteAt(drive, "AUTOEXEC.BAT", autoexecBytes, autoexec);
    WriteAt(drive, "CONFIG.SYS", configNewBytes, configNew);
    drive.Write("WINDOWS/WIN.001", winOldBytes);
    drive.Write("WINDOWS/SYSTEM.001", systemBytes);
    drive.Write("AUTOEXEC.003", autoexecBytes);
    drive.Write("CONFIG.001", configOldBytes);
    drive.Write("CONFIG.002", "not a backup\r\n");
    drive.Write("WINDOWS/SYSTEM.TMK", systemBytes);
    drive.Write("AUTOEXEC.TMK", "@ECHO OFF\r\nPATH C:\\OLD\r\n");
    drive.Write("Winfix.Bat", ScriptFor({1, 1, 3, 1}));

    Services s(drive.Root());
    s.settings.WriteValue("Global", "Intro", "Yes");
    s.settings.WriteValue("Global", "RestoreBatName", kScript);
    const auto paths = WatchedPaths(kWindowsDir);
    const std::array<std::pair<int, DosStamp>, kWatchedFileCount> recorded = {
        {{1, winOld.Stamp()}, {1, system.Stamp()}, {3, autoexec.Stamp()}, {1, configOld.Stamp()}}};
    for (int i = 0; i < kWatchedFileCount; ++i) {
      s.settings.WriteValue("SavedFiles" + paths[i], "File0", "C:\\BACKUP" + std::to_string(i));
      s.settings.WriteValue(paths[i], "LastName", std::to_string(recorded[i].first));
      s.settings.WriteValue(paths[i], "LastDate", std::to_string(recorded[i].second));
    }
  };
  return scenario;
}

// The very first start: no settings yet, leftover pre-restore copies of an earlier
// installation (WIN.000 taken already), then the first scan run.
Scenario FirstRunScenario() {
  const std::array<Time, kWatchedFileCount> times = {
      {{2023, 1, 1, 8, 0, 0}, {2023, 1, 2, 8, 0, 0}, {2023, 1, 3, 8, 0, 0}, {2023, 1, 4, 8, 0, 0}}};
  const std::array<std::string, kWatchedFileCount> bytes = {"[windows]\r\nload=\r\n", "[boot]\r\nshell=progman.exe\r\n",
                                                            "@ECHO OFF\r\n", "FILES=40\r\n"};
  Scenario scenario;
  for (int i = 0; i < kWatchedFileCount; ++i) scenario.versions[i] = {{times[i].Stamp(), bytes[i]}};
  scenario.leftovers = {"WINDOWS/WIN.TMK", "WINDOWS/SYSTEM.TMK", "CONFIG.TMK"};
  scenario.setUp = [=](const TempDrive& drive) {
    for (int i = 0; i < kWatchedFileCount; ++i) WriteAt(drive, kWatchedHostPaths[i], bytes[i], times[i]);
    drive.Write("WINDOWS/WIN.TMK", "[windows]\r\nload=old.exe\r\n");
    drive.Write("WINDOWS/WIN.000", "[windows]\r\nload=older.exe\r\n");
    drive.Write("WINDOWS/SYSTEM.TMK", "[boot]\r\nshell=old.exe\r\n");
    drive.Write("CONFIG.TMK", "FILES=10\r\n");
  };
  return scenario;
}

// A start after the restore script was run: WIN.INI was changed to something bad, the
// script kept that as Win.Tmk and copied the newest backup back (a new stamp, the backed
// up bytes); the other three files are as their newest backups hold them.
Scenario RestoreDetectedScenario() {
  const Time backedUp{2023, 6, 1, 9, 0, 0}, restored{2023, 6, 3, 18, 0, 0};
  const std::array<std::string, kWatchedFileCount> bytes = {"[windows]\r\nload=\r\n", "[boot]\r\nshell=progman.exe\r\n",
                                                            "@ECHO OFF\r\n", "FILES=40\r\n"};
  const std::array<Time, kWatchedFileCount> times = {restored, Time{2023, 1, 2, 8, 0, 0}, Time{2023, 1, 3, 8, 0, 0},
                                                     Time{2023, 1, 4, 8, 0, 0}};
  const std::array<std::string, kWatchedFileCount> backups = {"WINDOWS/WIN.002", "WINDOWS/SYSTEM.001", "AUTOEXEC.001",
                                                              "CONFIG.001"};
  Scenario scenario;
  for (int i = 0; i < kWatchedFileCount; ++i) scenario.versions[i] = {{times[i].Stamp(), bytes[i]}};
  scenario.versions[0][backedUp.Stamp()] = bytes[0];
  scenario.mayChange = {"WINDOWS/tidemark.ini", "Winfix.Bat", "WINDOWS/WIN.TMK"};
  scenario.setUp = [=](const TempDrive& drive) {
    for (int i = 0; i < kWatchedFileCount; ++i) {
      WriteAt(drive, kWatchedHostPaths[i], bytes[i], times[i]);
      drive.Write(backups[i], bytes[i]);
    }
    drive.Write("WINDOWS/WIN.001", "[windows]\r\nload=older.exe\r\n");
    drive.Write("WINDOWS/WIN.TMK", "[windows]\r\nload=bad.exe\r\n");
    drive.Write("Winfix.Bat", ScriptFor({2, 1, 1, 1}));
    Services s(drive.Root());
    s.settings.WriteValue("Global", "Intro", "Yes");
    s.settings.WriteValue("Global", "RestoreBatName", kScript);
    const auto paths = WatchedPaths(kWindowsDir);
    for (int i = 0; i < kWatchedFileCount; ++i) {
      s.settings.WriteValue(paths[i], "LastName", i == 0 ? "2" : "1");
      s.settings.WriteValue(paths[i], "LastDate", std::to_string((i == 0 ? backedUp : times[i]).Stamp()));
    }
  };
  return scenario;
}

// What a start that was never cut short ends with.
struct Reference {
  int steps = 0;
  std::vector<std::string> stepLog;
  Files files;
  std::map<std::pair<std::string, std::string>, std::optional<std::string>> settings;
};

std::map<std::pair<std::string, std::string>, std::optional<std::string>> ReadKnownKeys(Services& s) {
  std::map<std::pair<std::string, std::string>, std::optional<std::string>> values;
  for (const auto& key : KnownKeys()) values[key] = s.profile.ReadString(kSettingsFileName, key.first, key.second);
  return values;
}

Reference RunUncut(const Scenario& scenario) {
  TempDrive drive;
  scenario.setUp(drive);
  Reference reference;
  Services s(drive.Root());
  StartUp(s);
  reference.steps = s.files.Steps();
  reference.stepLog = s.files.StepLog();
  reference.files = AllFiles(drive);
  reference.settings = ReadKnownKeys(s);
  return reference;
}

enum class ChildEnd { kKilled, kFinished, kFailed };

// How the start is cut short: the process killed (what the system calls did stays), or
// the power cut (only what was flushed stays).
enum class Cut { kKill, kPowerLoss };

// Runs work (by default, a start) in a child that is cut short just before the step
// that crashAt picks.
ChildEnd RunAndKill(const fs::path& root, const FaultyFileSystem::CrashWhenRule& crashAt, Cut cut = Cut::kKill,
                    const std::function<void(Services&)>& work = StartUp) {
  const pid_t pid = fork();
  if (pid < 0) return ChildEnd::kFailed;
  if (pid == 0) {
    try {
      Services s(root);
      if (cut == Cut::kPowerLoss) s.files.DropUnflushedOnCrash(root);
      s.files.CrashWhen(crashAt);
      work(s);
    } catch (...) {
      _exit(2);
    }
    _exit(0);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return ChildEnd::kFailed;
  if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) return ChildEnd::kKilled;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? ChildEnd::kFinished : ChildEnd::kFailed;
}

// Nothing that was on the drive is lost: kept as it was, replaced by the start, or for
// a leftover copy moved to a numbered name.
void CheckNothingLost(const Scenario& scenario, const Files& before, const Files& now, const std::string& label) {
  for (const auto& [path, bytes] : before) {
    if (scenario.mayChange.count(path)) continue;
    if (std::find(scenario.leftovers.begin(), scenario.leftovers.end(), path) != scenario.leftovers.end()) {
      // A moved copy is at its old name or at a numbered one of its own stem, once.
      const std::string stem = path.substr(0, path.rfind('.') + 1);
      int places = 0;
      for (const auto& [other, otherBytes] : now)
        if ((other == path || (other.starts_with(stem) && IsNumbered(other))) && otherBytes == bytes) ++places;
      EXPECT_EQ(places, 1) << label << ": leftover " << path;
      continue;
    }
    const auto found = now.find(path);
    ASSERT_NE(found, now.end()) << label << ": " << path << " is gone";
    EXPECT_EQ(found->second, bytes) << label << ": " << path << " changed";
  }
}

// What must hold on the drive right after a kill, whatever step it hit. Returns the
// number of LastName and LastDate pairs the kill left torn.
int CheckAfterKill(const Scenario& scenario, const TempDrive& drive, const Files& before, const Reference& reference,
                   const std::string& label) {
  Services s(drive.Root());
  const auto paths = WatchedPaths(kWindowsDir);
  int torn = 0;

  // A recorded number names a whole backup of the file as it was at the recorded stamp.
  for (int i = 0; i < kWatchedFileCount; ++i) {
    const std::string name = s.settings.ReadValue(paths[i], "LastName", "");
    const std::string date = s.settings.ReadValue(paths[i], "LastDate", "");
    if (name.empty() && date.empty()) continue;  // nothing recorded yet
    const DosStamp stamp = ParseIntOrZero(date);
    const std::string backup = NumberedBackupName(BackupBase(s.files.ExpandPath(paths[i])), ParseIntOrZero(name));
    const auto bytes = s.real.ReadAll(backup);
    EXPECT_TRUE(bytes) << label << ": " << paths[i] << " names " << backup << ", which is not there";
    if (!bytes) continue;
    const bool olderStamp = date.empty() || scenario.versions[i].count(stamp);
    if (olderStamp && s.real.Stamp(paths[i]) != stamp && *bytes == s.real.ReadAll(paths[i])) {
      // Killed between the LastName and the LastDate write: a whole backup of the file as
      // it is now, under an older stamp (or none). The next start sees the stamp changed
      // and backs up again, so nothing is lost; WatchedFilePairTornByAKill pins it down.
      ++torn;
      continue;
    }
    const auto version = scenario.versions[i].find(stamp);
    EXPECT_NE(version, scenario.versions[i].end()) << label << ": " << paths[i] << " LastDate " << date;
    if (version == scenario.versions[i].end()) continue;
    EXPECT_EQ(*bytes, version->second) << label << ": " << backup << " is not " << paths[i] << " at LastDate " << date;
  }

  std::vector<std::string> temporaries;
  const Files now = AllFiles(drive, &temporaries);
  // Only the replace in progress can have left a temporary.
  EXPECT_LE(temporaries.size(), 1u) << label;
  for (const auto& temporary : temporaries) {
    // Not even its 8.3 form, the name a DOS program would see, leads to it.
    const auto dosName = s.files.ExpandPath("C:\\" + temporary);
    const auto resolved = s.drive.Resolve(dosName);
    EXPECT_TRUE(!resolved || !IsTemporary(*resolved)) << label << ": " << dosName << " resolves to " << temporary;
  }

  // The script is the last start's or this one's, whole.
  const auto script = now.find("Winfix.Bat");
  const auto oldScript = before.find("Winfix.Bat");
  if (script != now.end()) {
    const bool old = oldScript != before.end() && script->second == oldScript->second;
    EXPECT_TRUE(old || script->second == reference.files.at("Winfix.Bat")) << label << ": script\n" << script->second;
  } else {
    EXPECT_EQ(oldScript, before.end()) << label << ": the old script is gone";
  }

  CheckNothingLost(scenario, before, now, label);
  return torn;
}

// The next normal start after a kill: it must read no temporary and lose nothing, and
// when endsUncut, end as a start that was never cut short, apart from the backup numbers
// the cut start used up.
void CheckNextStart(const Scenario& scenario, const TempDrive& drive, const Files& before, const Reference& reference,
                    bool endsUncut, const std::string& label) {
  Services s(drive.Root());
  std::vector<std::string> touched;
  s.files.SetRule([&](const std::string&, const std::string& path) {
    touched.push_back(path);
    return false;
  });
  StartUp(s);
  for (const auto& path : touched) {
    const auto resolved = s.drive.Resolve(path);
    EXPECT_TRUE(!resolved || !IsTemporary(*resolved)) << label << ": the start used " << path;
  }

  std::vector<std::string> temporaries;
  const Files now = AllFiles(drive, &temporaries);
  EXPECT_TRUE(temporaries.empty()) << label << ": " << temporaries.front();
  CheckNothingLost(scenario, before, now, label);
  if (!endsUncut) return;

  // Every file but the numbered ones, the settings and the script is as in the uncut start.
  const auto plain = [](const Files& files) {
    Files result;
    for (const auto& [path, bytes] : files)
      if (!IsNumbered(path) && path != "WINDOWS/tidemark.ini" && path != "Winfix.Bat") result[path] = bytes;
    return result;
  };
  EXPECT_EQ(plain(now), plain(reference.files)) << label;
  // Every numbered file of the uncut start holds what it holds here under some number.
  std::multiset<std::string> numbered;
  for (const auto& [path, bytes] : now)
    if (IsNumbered(path)) numbered.insert(path.substr(0, path.rfind('.')) + "|" + bytes);
  for (const auto& [path, bytes] : reference.files) {
    if (!IsNumbered(path)) continue;
    EXPECT_TRUE(numbered.count(path.substr(0, path.rfind('.')) + "|" + bytes)) << label << ": " << path;
  }

  // The settings agree but for the numbers, and each number names the file as it is.
  auto settings = ReadKnownKeys(s);
  auto expected = reference.settings;
  const auto paths = WatchedPaths(kWindowsDir);
  for (int i = 0; i < kWatchedFileCount; ++i) {
    const std::string backup = NumberedBackupName(BackupBase(s.files.ExpandPath(paths[i])),
                                                  ParseIntOrZero(settings[{paths[i], "LastName"}].value_or("")));
    EXPECT_EQ(s.real.ReadAll(backup), s.real.ReadAll(paths[i])) << label << ": " << backup;
    for (auto* values : {&settings, &expected}) {
      values->erase({paths[i], "LastName"});
      for (int n = 0; n < 4; ++n) values->erase({"SavedFiles" + paths[i], "File" + std::to_string(n)});
    }
  }
  EXPECT_EQ(settings, expected) << label;

  // The script's first lines are the uncut start's; each second line copies back a
  // backup that equals the file it copies it to.
  const std::string script = now.count("Winfix.Bat") ? now.at("Winfix.Bat") : "";
  const std::string& expectedScript = reference.files.at("Winfix.Bat");
  std::vector<std::string> lines, expectedLines;
  for (auto [text, into] : {std::pair{&script, &lines}, std::pair{&expectedScript, &expectedLines}})
    for (std::size_t at = 0, end; (end = text->find("\r\n", at)) != std::string::npos; at = end + 2)
      into->push_back(text->substr(at, end - at));
  ASSERT_EQ(lines.size(), expectedLines.size()) << label << "\n" << script;
  for (std::size_t i = 0; i < lines.size(); i += 2) {
    EXPECT_EQ(lines[i], expectedLines[i]) << label;
    const auto& path = paths[i / 2];
    ASSERT_TRUE(lines[i + 1].starts_with("Copy ") && lines[i + 1].ends_with(" " + path)) << label << lines[i + 1];
    const std::string backup = lines[i + 1].substr(5, lines[i + 1].size() - 6 - path.size());
    EXPECT_EQ(s.real.ReadAll(backup), s.real.ReadAll(path)) << label << ": " << lines[i + 1];
  }
}

// Between two kills the settings file changed by exactly one whole write: one key, or
// the LastName and LastDate of one file together, which are written as one.
void CheckSettingsHistory(const std::vector<std::optional<std::string>>& states) {
  std::vector<std::optional<std::string>> distinct;
  for (const auto& state : states)
    if (distinct.empty() || distinct.back() != state) distinct.push_back(state);
  for (std::size_t i = 1; i < distinct.size(); ++i) {
    const std::string before = distinct[i - 1].value_or("");
    ASSERT_TRUE(distinct[i].has_value()) << "the settings file went away";
    const std::string& after = *distinct[i];
    std::vector<std::pair<std::string, std::string>> changed;
    for (const auto& key : KnownKeys())
      if (ini::Find(before, key.first, key.second) != ini::Find(after, key.first, key.second)) changed.push_back(key);
    const bool record = changed.size() == 2 && changed[0].first == changed[1].first &&
                        changed[0].second == "LastName" && changed[1].second == "LastDate";
    ASSERT_TRUE(changed.size() == 1 || record) << "between\n" << before << "\nand\n" << after;
    std::string expected = before;
    for (const auto& [section, key] : changed)
      expected = ini::Set(expected, section, key, *ini::Find(after, section, key));
    EXPECT_EQ(after, expected) << changed.front().first << " " << changed.front().second;
  }
}

// The steps k, from 1, for which a kill before step k leaves the first run marked done
// (Intro written) but unfinished (not every leftover moved): the next start does not
// finish it. FirstRunCutShortAfterIntroIsNeverFinished pins this down.
std::pair<int, int> UnfinishedFirstRun(const std::vector<std::string>& stepLog) {
  int introWritten = 0, lastMove = 0;
  for (int i = 1; i <= static_cast<int>(stepLog.size()); ++i) {
    if (!introWritten && stepLog[i - 1] == "Replace " + kWindowsDir + "\\tidemark.ini: rename") introWritten = i;
    if (stepLog[i - 1].starts_with("Rename ")) lastMove = i;
  }
  return {introWritten + 1, lastMove};
}

// A kill loses nothing the system calls did, but a power cut loses what was not flushed.
// So the order: a replace flushes its temporary before the rename, and a backup is
// flushed before the settings record it (only its log entry may come first).
void CheckFlushOrder(const std::vector<std::string>& stepLog) {
  const std::string settingsWrite = "Replace " + kWindowsDir + "\\tidemark.ini";
  for (std::size_t i = 0; i < stepLog.size(); ++i) {
    if (stepLog[i].ends_with(": rename")) {
      EXPECT_TRUE(i >= 2 && stepLog[i - 2].ends_with(": fsync")) << "no fsync before " << stepLog[i];
    }
    if (!stepLog[i].starts_with("Create ")) continue;
    // A taken name is followed by the search's next name.
    if (i + 1 < stepLog.size() && stepLog[i + 1].starts_with("Create ")) continue;
    const std::string backup = stepLog[i].substr(7);
    int settingsWrites = 0;
    std::size_t j = i + 1;
    for (; j < stepLog.size() && stepLog[j] != "Flush " + backup; ++j) settingsWrites += stepLog[j] == settingsWrite;
    EXPECT_LT(j, stepLog.size()) << backup << " is never flushed";
    EXPECT_EQ(settingsWrites, 1) << "settings written before " << backup << " was flushed";
  }
}

struct Coverage {
  int steps = 0;               // the start's steps
  test::StepRange range;       // those this shard cut before, one per try
  int replaceSteps = 0;        // of them, between the system calls of a replace
  int tornPairs = 0;           // cuts that left a LastName and LastDate pair torn
  int unfinishedFirstRun = 0;  // cuts after which the next start skips the first run
};

// Whether a first run was left marked done but with a leftover copy not moved: the next
// start does not finish it.
bool FirstRunLeftUnfinished(const Scenario& scenario, const TempDrive& drive, const Files& before) {
  Services s(drive.Root());
  if (s.settings.ReadValue("Global", "Intro", "").empty()) return false;
  for (const auto& leftover : scenario.leftovers)
    if (drive.Exists(leftover) && drive.Read(leftover) == before.at(leftover)) return true;
  return false;
}

// The settings file as a cut before step k leaves it; nullopt when there is none.
std::optional<std::string> SettingsCutBefore(const Scenario& scenario, int k, Cut cut) {
  TempDrive drive;
  scenario.setUp(drive);
  EXPECT_EQ(RunAndKill(
                drive.Root(), [k](int step, const std::string&) { return step == k; }, cut),
            ChildEnd::kKilled)
      << "cut before step " << k;
  return drive.Exists("WINDOWS/tidemark.ini") ? std::optional(drive.Read("WINDOWS/tidemark.ini")) : std::nullopt;
}

// Cuts the start short at each of its steps in turn: those of one shard of shards.
Coverage KillAtEveryStep(const Scenario& scenario, Cut cut, int shard, int shards) {
  const Reference reference = RunUncut(scenario);
  if (shard == 0) CheckFlushOrder(reference.stepLog);
  const auto [unfinishedFrom, unfinishedTo] =
      scenario.leftovers.empty() ? std::pair{0, -1} : UnfinishedFirstRun(reference.stepLog);
  Coverage coverage;
  coverage.steps = reference.steps;
  coverage.range = test::ShardSteps(reference.steps, shard, shards);
  const bool lastShard = coverage.range.last == reference.steps;
  std::vector<std::optional<std::string>> settingsStates;
  for (int k = coverage.range.first; k <= coverage.range.last; ++k) {
    coverage.replaceSteps += reference.stepLog[k - 1].find(": ") != std::string::npos;
    const std::string label = std::string(cut == Cut::kKill ? "killed" : "power cut") + " before step " +
                              std::to_string(k) + " (" + reference.stepLog[k - 1] + ")";
    TempDrive drive;
    scenario.setUp(drive);
    const Files before = AllFiles(drive);
    EXPECT_EQ(RunAndKill(
                  drive.Root(), [k](int step, const std::string&) { return step == k; }, cut),
              ChildEnd::kKilled)
        << label;
    // A power cut may undo more of a first run than a kill: moves not yet synced.
    const bool unfinished =
        cut == Cut::kKill ? k >= unfinishedFrom && k <= unfinishedTo : FirstRunLeftUnfinished(scenario, drive, before);
    coverage.unfinishedFirstRun += unfinished;
    // What a first run moved is on the disk before the start goes on: a power cut leaves it
    // unfinished no more often than a kill.
    EXPECT_TRUE(!unfinished || (k >= unfinishedFrom && k <= unfinishedTo)) << label << ": first run unfinished";
    coverage.tornPairs += CheckAfterKill(scenario, drive, before, reference, label) > 0;
    settingsStates.push_back(drive.Exists("WINDOWS/tidemark.ini") ? std::optional(drive.Read("WINDOWS/tidemark.ini"))
                                                                  : std::nullopt);
    CheckNextStart(scenario, drive, before, reference, !unfinished, label);
    if (testing::Test::HasFailure()) {
      ADD_FAILURE() << "stopped at the first failing step: " << label;
      return coverage;
    }
  }
  // The settings' way from this shard's last cut to the next one: the next shard's first,
  // or the end of the uncut start.
  if (coverage.range.Count() > 0)
    settingsStates.push_back(lastShard ? reference.files.at("WINDOWS/tidemark.ini")
                                       : SettingsCutBefore(scenario, coverage.range.last + 1, cut));
  CheckSettingsHistory(settingsStates);

  // The count was right: one step more and the start runs to its end.
  if (lastShard) {
    TempDrive drive;
    scenario.setUp(drive);
    const int beyond = reference.steps + 1;
    EXPECT_EQ(RunAndKill(drive.Root(), [beyond](int step, const std::string&) { return step == beyond; }),
              ChildEnd::kFinished);
  }
  return coverage;
}

void Print(const char* what, const Coverage& c) {
  std::printf(
      "[ %s: killed before each of steps %d to %d (%d) of %d, %d of them inside a replace; %d left a pair torn, "
      "%d the first run unfinished ]\n",
      what, c.range.first, c.range.last, c.range.Count(), c.steps, c.replaceSteps, c.tornPairs, c.unfinishedFirstRun);
}

// Each of these starts is cut short before every one of its few hundred steps; the steps
// are dealt out to shards that CTest runs side by side.
constexpr int kShards = 10;

class CrashShard : public testing::TestWithParam<int> {
 protected:
  void CutAtEveryStep(const char* what, const Scenario& scenario, Cut cut) {
    Print(what, KillAtEveryStep(scenario, cut, GetParam(), kShards));
  }
};

TEST_P(CrashShard, ScanRunKilledAtAnyStepLosesNothing) { CutAtEveryStep("scan run", ScanScenario(), Cut::kKill); }

TEST_P(CrashShard, FirstRunKilledAtAnyStepLosesNothing) {
  CutAtEveryStep("first run and scan run", FirstRunScenario(), Cut::kKill);
}

TEST_P(CrashShard, ScanRunCutByPowerLossAtAnyStepLosesNothing) {
  CutAtEveryStep("power cut, scan run", ScanScenario(), Cut::kPowerLoss);
}

TEST_P(CrashShard, FirstRunCutByPowerLossAtAnyStepLosesNothing) {
  CutAtEveryStep("power cut, first run and scan run", FirstRunScenario(), Cut::kPowerLoss);
}

TEST_P(CrashShard, RestoreDetectedCutByPowerLossAtAnyStepLosesNothing) {
  CutAtEveryStep("power cut, restore detected", RestoreDetectedScenario(), Cut::kPowerLoss);
}

INSTANTIATE_TEST_SUITE_P(CrashTest, CrashShard, testing::Range(0, kShards), test::ShardName<kShards>);

// The shards together take every step once, however many steps a start has, and none
// is left without steps while there are enough.
TEST(CrashTest, ShardsTakeEveryStepOnce) {
  for (const int shards : {1, 2, 4, kShards}) {
    for (const int steps : {0, 1, 3, 9, 10, 11, 250, 292, 355}) {
      int next = 1;
      for (int shard = 0; shard < shards; ++shard) {
        const test::StepRange range = test::ShardSteps(steps, shard, shards);
        EXPECT_EQ(range.first, next) << steps << " steps, shard " << shard << " of " << shards;
        EXPECT_GE(range.Count(), steps / shards) << steps << " steps, shard " << shard << " of " << shards;
        next = range.last + 1;
      }
      EXPECT_EQ(next, steps + 1) << steps << " steps, " << shards << " shards";
    }
  }
}

// A History restore of WIN.INI from WIN.001, cut by a power loss before each of its
// steps: WIN.INI holds its old bytes or the version's, the copy target nothing or the
// old bytes, every backup and the settings are as they were.
TEST(CrashTest, HistoryRestoreCutByPowerLossAtAnyStepLosesNothing) {
  const std::string now = "[windows]\r\nload=bad.exe\r\n", version = "[windows]\r\nload=\r\n";
  const auto setUp = [&](const TempDrive& drive) {
    drive.Write("WINDOWS/WIN.INI", now);
    drive.Write("WINDOWS/WIN.001", version);
    drive.Write("WINDOWS/WIN.002", now);
    Services s(drive.Root());
    s.settings.WriteValue("Global", "Intro", "Yes");
    s.settings.WriteValue("Global", "RestoreBatName", kScript);
    s.settings.WriteValue(WatchedPaths(kWindowsDir)[0], "LastName", "2");
  };
  const auto restore = [](Services& s) { RestoreVersion(s.files, s.settings, kWindowsDir, 0, 1); };
  int steps = 0;
  {
    TempDrive drive;
    setUp(drive);
    Services s(drive.Root());
    restore(s);
    steps = s.files.Steps();
    ASSERT_EQ(drive.Read("WINDOWS/WIN.INI"), version);
    ASSERT_EQ(drive.Read("WINDOWS/Win.tmk"), now);
  }
  int restoredBy = 0;
  for (int k = 1; k <= steps; ++k) {
    TempDrive drive;
    setUp(drive);
    const Files before = AllFiles(drive);
    ASSERT_EQ(RunAndKill(
                  drive.Root(), [k](int step, const std::string&) { return step == k; }, Cut::kPowerLoss, restore),
              ChildEnd::kKilled)
        << k;
    std::vector<std::string> temporaries;
    Files after = AllFiles(drive, &temporaries);
    const std::string label = "power cut before step " + std::to_string(k);
    EXPECT_LE(temporaries.size(), 1u) << label;
    const std::string file = after["WINDOWS/WIN.INI"];
    EXPECT_TRUE(file == now || file == version) << label << ": " << file;
    restoredBy += file == version;
    // The file as it was is kept before it is overwritten.
    if (file == version || after.count("WINDOWS/Win.tmk")) {
      EXPECT_EQ(after["WINDOWS/Win.tmk"], now) << label;
    }
    after.erase("WINDOWS/WIN.INI");
    after.erase("WINDOWS/Win.tmk");
    Files expected = before;
    expected.erase("WINDOWS/WIN.INI");
    EXPECT_EQ(after, expected) << label;
    Services s(drive.Root());
    EXPECT_EQ(s.settings.ReadValue(WatchedPaths(kWindowsDir)[0], "LastName", ""), "2") << label;
  }
  // Only the last step, the sync of the directory, stands between the restore and the disk.
  EXPECT_EQ(restoredBy, 0);

  // The copy renamed into place but its directory not synced: a kill leaves it, a power
  // cut does not.
  for (const Cut cut : {Cut::kKill, Cut::kPowerLoss}) {
    TempDrive drive;
    setUp(drive);
    ASSERT_EQ(RunAndKill(
                  drive.Root(),
                  [](int, const std::string& label) { return label == "Replace C:\\WINDOWS\\Win.tmk: sync directory"; },
                  cut, restore),
              ChildEnd::kKilled);
    EXPECT_EQ(drive.Exists("WINDOWS/Win.tmk"), cut == Cut::kKill);
  }
}

// A kill that lands on the same step start after start leaves one temporary per file
// being replaced, never a pile of them, and a normal start clears them away.
TEST(CrashTest, TemporariesDoNotPileUp) {
  const Scenario scenario = ScanScenario();
  TempDrive drive;
  scenario.setUp(drive);
  for (const std::string target : {"tidemark.ini", "Winfix.Bat"}) {
    for (int start = 0; start < 3; ++start) {
      // The first time a replace of target has its temporary written and not yet renamed.
      ASSERT_EQ(
          RunAndKill(drive.Root(), [&](int, const std::string& label) { return label.ends_with(target + ": rename"); }),
          ChildEnd::kKilled)
          << target;
      std::vector<std::string> temporaries;
      AllFiles(drive, &temporaries);
      EXPECT_EQ(temporaries.size(), 1u) << target << " start " << start;
    }
  }
  Services s(drive.Root());
  StartUp(s);
  std::vector<std::string> temporaries;
  AllFiles(drive, &temporaries);
  EXPECT_TRUE(temporaries.empty()) << temporaries.front();
}

// Faults that killing starts has found. Each test states the sound behaviour, and fails
// until the fault is mended.

// Intro is marked done before the script name is chosen, so a first run killed in
// between is not repeated and no name is stored. The next start chooses one by the first
// run's rule: C:\Winfix.Bat is the user's own batch file, which must survive, so the
// script goes to C:\Fixwin.Bat; the backups are made.
TEST(CrashTest, FirstRunCutShortAfterIntroNeverOverwritesTheUsersBatchFile) {
  const Scenario scenario = FirstRunScenario();
  TempDrive drive;
  scenario.setUp(drive);
  drive.Write("WINFIX.BAT", "@ECHO the user's own\r\n");
  const std::string introOnDisk = "Replace " + kWindowsDir + "\\tidemark.ini: sync directory";
  ASSERT_EQ(RunAndKill(drive.Root(), [&](int, const std::string& label) { return label == introOnDisk; }),
            ChildEnd::kKilled);

  Services next(drive.Root());
  ASSERT_EQ(next.settings.ReadValue("Global", "Intro", ""), "Yes");
  StartUp(next);
  EXPECT_EQ(drive.Read("WINFIX.BAT"), "@ECHO the user's own\r\n");
  EXPECT_EQ(next.settings.ReadValue("Global", "RestoreBatName", "<unset>"), "C:\\Fixwin.Bat");
  EXPECT_TRUE(drive.Read("Fixwin.Bat").starts_with("Copy " + kWindowsDir + "\\Win.Ini ")) << drive.Read("Fixwin.Bat");
  EXPECT_EQ(drive.Read("WINDOWS/WIN.001"), scenario.versions[0].begin()->second);
}

// LastName and LastDate are two writes. Killed between them, the settings name the new
// backup under the old stamp; the backup itself is whole, and the next start sees the
// stamp changed and backs up again, so the script ends up naming a backup of the file
// as it is.
TEST(CrashTest, KillBetweenLastNameAndLastDateIsMendedByTheNextStart) {
  const Scenario scenario = ScanScenario();
  TempDrive drive;
  scenario.setUp(drive);
  // WIN.INI's third settings write, after its log entry and LastName, is LastDate.
  int settingsWrites = 0;
  const std::string write = "Replace " + kWindowsDir + "\\tidemark.ini";
  ASSERT_EQ(
      RunAndKill(drive.Root(), [&](int, const std::string& label) { return label == write && ++settingsWrites == 3; }),
      ChildEnd::kKilled);

  const std::string path = WatchedPaths(kWindowsDir)[0];
  const std::string current = drive.Read(kWatchedHostPaths[0]);
  {
    Services s(drive.Root());
    const int number = ParseIntOrZero(s.settings.ReadValue(path, "LastName", ""));
    EXPECT_EQ(s.real.ReadAll(NumberedBackupName("C:\\WINDOWS\\WIN", number)), current);
  }

  Services next(drive.Root());
  StartUp(next);
  const int number = ParseIntOrZero(next.settings.ReadValue(path, "LastName", ""));
  EXPECT_EQ(next.settings.ReadValue(path, "LastDate", ""), std::to_string(next.real.Stamp(path)));
  EXPECT_EQ(next.real.ReadAll(NumberedBackupName("C:\\WINDOWS\\WIN", number)), current);
  EXPECT_NE(drive.Read("Winfix.Bat").find("Copy " + NumberedBackupName("C:\\WINDOWS\\WIN", number) + " " + path),
            std::string::npos);
}

}  // namespace
}  // namespace tidemark
