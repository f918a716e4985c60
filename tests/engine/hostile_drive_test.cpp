// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
// A drive nobody vetted, as an archive from the net unpacks it: links that lead off the
// drive and script names set at the files Tidemark guards. Nothing outside the drive is
// read or written, nothing from outside comes in, and no guarded file is overwritten.
// And two starts on one drive at once: one waits for the other, and nothing is lost.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/error.h"
#include "engine/first_run.h"
#include "engine/names.h"
#include "engine/scan_run.h"
#include "platform/drive_lock.h"
#include "tests/support/drive_fixture.h"
#include "tests/support/process.h"
#include "tests/support/report_lines.h"
#include "tests/support/temp_drive.h"
#include "tests/support/tree_snapshot.h"

namespace tidemark {
namespace {

namespace fs = std::filesystem;
using test::TempDrive;
using Services = test::DriveServices;

const std::string kWindowsDir = "C:\\WINDOWS";
const std::string kSecret = "-----BEGIN PRIVATE KEY-----\nnot for any backup\n";

// tidemark-scan's start; returns the error's message, "" when it ran to its end.
std::string StartUp(Services& s) {
  try {
    if (s.settings.ReadValue("Global", "Intro", "").empty() &&
        !PrepareFirstRun(s.settings, s.files, kWindowsDir, s.host))
      return "shut down";
    ScanRun(s.files, s.profile, s.settings, kWindowsDir, s.host, s.host).Run();
  } catch (const Error& error) {
    return error.what();
  }
  return "";
}

using test::Snapshot;
using test::Tree;

// Moves from to to and leaves a link to it at from.
void MoveAndLink(const fs::path& from, const fs::path& to) {
  fs::create_directories(to.parent_path());
  fs::rename(from, to);
  fs::create_symlink(to, from);
}

// The file at index was reported with text, once, and the script names nothing of it;
// the other three files keep their lines.
void ExpectLeftOut(const TempDrive& drive, Services& s, int index, const std::string& text) {
  const std::string report = "FileError " + std::to_string(index) + " " + text;
  EXPECT_EQ(std::count(s.host.calls.begin(), s.host.calls.end(), report), 1) << report;
  const std::string script = drive.Read("Winfix.Bat");
  const auto paths = WatchedPaths(kWindowsDir);
  for (int i = 0; i < kWatchedFileCount; ++i) {
    EXPECT_EQ(script.find(paths[i] + "\r\n") == std::string::npos, i == index) << paths[i] << "\n" << script;
  }
}

TEST(HostileDriveTest, LinksNeverLeadOutsideTheDrive) {
  const struct {
    const char* name;
    // Places a link on the drive, with the place outside that it leads to.
    std::function<void(const TempDrive& drive, const TempDrive& outside)> place;
    const char* error;
    std::function<void(const TempDrive& drive, Services& s)> check;
  } cases[] = {
      {"next backup name, leading nowhere yet",
       [](const TempDrive& d, const TempDrive& o) {
         fs::create_symlink(o.Host("autostart/evil.desktop"), d.Host("WINDOWS/WIN.001"));
       },
       "",
       [](const TempDrive& d, Services& s) {
         EXPECT_EQ(s.settings.ReadValue("C:\\WINDOWS\\Win.Ini", "LastName", ""), "2");
         EXPECT_EQ(d.Read("WINDOWS/WIN.002"), d.Read("WINDOWS/WIN.INI"));
       }},
      {"next backup name, leading to a file",
       [](const TempDrive& d, const TempDrive& o) { fs::create_symlink(o.Host("victim.txt"), d.Host("CONFIG.001")); },
       "", [](const TempDrive& d, Services&) { EXPECT_EQ(d.Read("CONFIG.002"), d.Read("CONFIG.SYS")); }},
      {"the script, leading to a file",
       [](const TempDrive& d, const TempDrive& o) { fs::create_symlink(o.Host("victim.txt"), d.Host("Winfix.Bat")); },
       "Cannot create file C:\\Winfix.Bat", nullptr},
      {"the script, leading nowhere",
       [](const TempDrive& d, const TempDrive& o) { fs::create_symlink(o.Host("new.bat"), d.Host("Winfix.Bat")); }, "",
       [](const TempDrive& d, Services&) {
         EXPECT_FALSE(fs::is_symlink(d.Host("Winfix.Bat")));
         EXPECT_TRUE(d.Read("Winfix.Bat").starts_with("Copy C:\\WINDOWS\\Win.Ini "));
       }},
      {"the settings file",
       [](const TempDrive& d, const TempDrive& o) {
         MoveAndLink(d.Host("WINDOWS/tidemark.ini"), o.Host("tidemark.ini"));
       },
       "Unable to write to tidemark.ini", nullptr},
      // The restore script is run by an emulator, which follows links: a file it would
      // read or write through one that leads off the drive is left out of it.
      {"a watched file",
       [](const TempDrive& d, const TempDrive& o) {
         fs::remove(d.Host("WINDOWS/WIN.INI"));
         fs::create_symlink(o.Host("secret"), d.Host("WINDOWS/WIN.INI"));
       },
       "",
       [](const TempDrive& d, Services& s) {
         EXPECT_FALSE(d.Exists("WINDOWS/WIN.001"));
         EXPECT_EQ(s.settings.ReadValue("C:\\WINDOWS\\Win.Ini", "LastName", ""), "");
         ExpectLeftOut(d, s, 0, "C:\\WINDOWS\\Win.Ini leads off the drive; the restore script leaves this file out");
       }},
      {"a watched file, leading nowhere",
       [](const TempDrive& d, const TempDrive& o) {
         fs::remove(d.Host("CONFIG.SYS"));
         fs::create_symlink(o.Host("autostart/evil.desktop"), d.Host("CONFIG.SYS"));
       },
       "",
       [](const TempDrive& d, Services& s) {
         ExpectLeftOut(d, s, 3, "C:\\Config.Sys leads off the drive; the restore script leaves this file out");
       }},
      {"a pre-restore copy name, leading nowhere",
       [](const TempDrive& d, const TempDrive& o) {
         fs::create_symlink(o.Host("autostart/evil.desktop"), d.Host("WINDOWS/WIN.TMK"));
       },
       "",
       [](const TempDrive& d, Services& s) {
         EXPECT_EQ(d.Read("WINDOWS/WIN.001"), d.Read("WINDOWS/WIN.INI"));  // backed up all the same
         ExpectLeftOut(d, s, 0,
                       "C:\\WINDOWS\\Win.Ini: C:\\WINDOWS\\Win.tmk leads off the drive; the restore script leaves this "
                       "file out");
       }},
      {"a copy name set by hand, leading nowhere",
       [](const TempDrive& d, const TempDrive& o) {
         Services s(d.Root());
         s.settings.WriteValue("C:\\Autoexec.Bat", "BackupName", "C:\\SAVE.DAT");
         fs::create_symlink(o.Host("autostart/evil2.desktop"), d.Host("SAVE.DAT"));
       },
       "",
       [](const TempDrive& d, Services& s) {
         ExpectLeftOut(d, s, 2,
                       "C:\\Autoexec.Bat: C:\\SAVE.DAT leads off the drive; the restore script leaves this file out");
       }},
      {"a copy name set by hand, in a directory that leads off the drive",
       [](const TempDrive& d, const TempDrive& o) {
         Services s(d.Root());
         s.settings.WriteValue("C:\\Config.Sys", "BackupName", "C:\\OUT\\CONFIG.OLD");
         fs::create_directory_symlink(o.Host("autostart"), d.Host("OUT"));
       },
       "",
       [](const TempDrive& d, Services& s) {
         ExpectLeftOut(d, s, 3,
                       "C:\\Config.Sys: C:\\OUT\\CONFIG.OLD leads off the drive; the restore script leaves this file "
                       "out");
       }},
      {"the newest backup, swapped for a link after it was made",
       [](const TempDrive& d, const TempDrive& o) {
         Services first(d.Root());
         ASSERT_EQ(StartUp(first), "");
         fs::remove(d.Host("WINDOWS/SYSTEM.001"));
         fs::create_symlink(o.Host("secret"), d.Host("WINDOWS/SYSTEM.001"));
       },
       "",
       [](const TempDrive& d, Services& s) {
         ExpectLeftOut(
             d, s, 1,
             "C:\\WINDOWS\\System.Ini: C:\\WINDOWS\\SYSTEM.001 leads off the drive; the restore script leaves "
             "this file out");
       }},
      {"the Windows directory",
       [](const TempDrive& d, const TempDrive& o) { MoveAndLink(d.Host("WINDOWS"), o.Host("windows")); },
       "Unable to write to tidemark.ini", nullptr},
      {"a pre-restore copy",
       [](const TempDrive& d, const TempDrive& o) { fs::create_symlink(o.Host("secret"), d.Host("WINDOWS/WIN.TMK")); },
       "",
       [](const TempDrive& d, Services& s) {
         EXPECT_TRUE(fs::is_symlink(d.Host("WINDOWS/WIN.TMK")));
         for (const auto& call : s.host.calls) EXPECT_FALSE(call.starts_with("Compare")) << call;
         ExpectLeftOut(d, s, 0,
                       "C:\\WINDOWS\\Win.Ini: C:\\WINDOWS\\Win.tmk leads off the drive; the restore script leaves this "
                       "file out");
       }},
      // Links that stay on the drive are the owner's arrangement and keep working.
      {"a watched file, leading to a file of the drive",
       [](const TempDrive& d, const TempDrive&) { MoveAndLink(d.Host("WINDOWS/WIN.INI"), d.Host("SAVED/WIN.INI")); },
       "", [](const TempDrive& d, Services&) { EXPECT_EQ(d.Read("WINDOWS/WIN.001"), d.Read("SAVED/WIN.INI")); }},
      {"the settings file, leading to a file of the drive",
       [](const TempDrive& d, const TempDrive&) {
         MoveAndLink(d.Host("WINDOWS/tidemark.ini"), d.Host("SAVED/tidemark.ini"));
       },
       "",
       [](const TempDrive& d, Services& s) {
         EXPECT_TRUE(fs::is_symlink(d.Host("WINDOWS/tidemark.ini")));
         EXPECT_EQ(s.settings.ReadValue("C:\\Config.Sys", "LastName", ""), "1");
         EXPECT_NE(d.Read("SAVED/tidemark.ini").find("LastName=1"), std::string::npos);
       }},
  };
  for (const auto& c : cases) {
    TempDrive drive;
    TempDrive outside(false);
    outside.Write("secret", kSecret);
    outside.Write("victim.txt", "the user's own file\n");
    fs::create_directory(outside.Host("autostart"));
    test::WriteDriveAfterFirstRun(drive);
    c.place(drive, outside);
    const Tree outsideBefore = Snapshot(outside.Root());

    Services s(drive.Root());
    EXPECT_EQ(StartUp(s), c.error) << c.name;
    EXPECT_EQ(Snapshot(outside.Root()), outsideBefore) << c.name;
    for (const auto& [path, bytes] : Snapshot(drive.Root()))
      EXPECT_EQ(bytes.find("not for any backup"), std::string::npos) << c.name << ": " << path;
    if (c.check) c.check(drive, s);
  }
}

// A RestoreBatName set by hand (or by an archive) at a file Tidemark guards or keeps,
// under any name DOS or the host gives it: the script is not written, nothing changes.
TEST(HostileDriveTest, RestoreScriptNeverTakesTheNameOfAGuardedFile) {
  const std::vector<std::string> guarded = {
      "C:\\WINDOWS\\WIN.INI",
      "c:\\windows\\win.ini",
      "C:\\WINDOWS\\System.Ini",
      "C:\\Autoexec.Bat",
      "C:\\CONFIG.SYS",
      "C:\\WINDOWS\\tidemark.ini",
      "C:\\WINDOWS\\TIDEMARK.INI",
      "C:\\WINDOWS\\WIN.001",  // the newest backup
      "C:\\WINDOWS\\WIN.999",  // a backup not made yet
      "C:\\WINDOWS\\WIN.000",  // where the first start keeps a leftover copy
      "C:\\CONFIG.001",
      "C:\\WINDOWS\\Win.tmk",
      "C:\\AUTOEXEC.TMK",
      "WINDOWS\\WIN.INI",                      // relative to C:\ .
      "C:\\WINDOWS\\.\\..\\WINDOWS\\WIN.INI",  //
      "C:\\WINDOWS\\WIN.INIX",                 // DOS cuts it to WIN.INI
      // Two names, one host file.
      "C:\\LINK.BAT",       // a link to WIN.INI
      "C:\\OLD.BAT",        // a link to WIN.001
      "C:\\W\\SYSTEM.INI",  // W: a link to the Windows directory
      "C:\\W\\system.001",
  };
  TempDrive drive;
  test::WriteDriveAfterFirstRun(drive);
  {
    Services s(drive.Root());
    ASSERT_EQ(StartUp(s), "");
  }
  fs::create_symlink("WINDOWS/WIN.INI", drive.Host("LINK.BAT"));
  fs::create_symlink("WINDOWS/WIN.001", drive.Host("OLD.BAT"));
  fs::create_symlink("WINDOWS", drive.Host("W"));

  for (const auto& name : guarded) {
    Services s(drive.Root());
    s.settings.WriteValue("Global", "RestoreBatName", name);
    const Tree before = Snapshot(drive.Root());
    EXPECT_EQ(StartUp(s), "Cannot create file " + name + ": it is one of the files Tidemark keeps");
    EXPECT_EQ(Snapshot(drive.Root()), before) << name;
  }
  // What is no regular file stays as it is, and the message says why.
  fs::create_directory(drive.Host("FIXDIR.BAT"));
  ASSERT_EQ(::mkfifo(drive.Host("FIXFIFO.BAT").c_str(), 0600), 0);
  for (const auto& [name, cause] :
       {std::pair{"C:\\FIXFIFO.BAT", "it is not a regular file"}, std::pair{"C:\\FIXDIR.BAT", "it is a directory"}}) {
    Services s(drive.Root());
    s.settings.WriteValue("Global", "RestoreBatName", name);
    EXPECT_EQ(StartUp(s), std::string("Cannot create file ") + name + ": " + cause);
  }
  // Names beside them are still fine.
  for (const std::string name : {"C:\\WINDOWS\\WIN.BAT", "C:\\WIN.001", "C:\\WINDOWS\\WIN.0X1", "C:\\W\\FIX.BAT"}) {
    Services s(drive.Root());
    s.settings.WriteValue("Global", "RestoreBatName", name);
    EXPECT_EQ(StartUp(s), "") << name;
  }
}

// ---------------------------------------------------------------------------------------
// A drive the start cannot see whole, or whose Windows directory DOS cannot name, as an
// archive unpacked by its user may leave it (a directory of mode 0311: no listing, so a
// file is found only by the spelling Tidemark uses, and "WIN.INI" is no "Win.Ini").
// tidemark-scan, run as that user, says what is wrong and writes nothing: no file is
// recorded as missing and given an empty backup that the restore script would copy back.

TEST(HostileDriveTest, ADriveTheStartCannotUseEndsItBeforeAnythingIsWritten) {
  const struct {
    const char* name;
    std::function<void(const TempDrive& drive)> arrange;  // on a drive whose first run is done
    const char* unlistable;                               // below the root ("" for the root itself), or nullptr
    const char* error;
  } cases[] = {
      {"a root that cannot be listed, at the first start",
       [](const TempDrive& d) { fs::remove(d.Host("WINDOWS/tidemark.ini")); }, "",
       "Cannot read directory C:\\: Permission denied"},
      {"a Windows directory that cannot be listed", nullptr, "WINDOWS",
       "Cannot read directory C:\\WINDOWS: Permission denied"},
      {"a Windows directory that cannot be listed, at the first start",
       [](const TempDrive& d) { fs::remove(d.Host("WINDOWS/tidemark.ini")); }, "WINDOWS",
       "Cannot read directory C:\\WINDOWS: Permission denied"},
      {"no Windows directory", [](const TempDrive& d) { fs::remove_all(d.Host("WINDOWS")); }, nullptr,
       "No Windows directory on drive C: (no C:\\WINDOWS, and no folder holding both WIN.INI and SYSTEM.INI)"},
      {"a Windows directory DOS cannot name",
       [](const TempDrive& d) { fs::rename(d.Host("WINDOWS"), d.Host("WIN+311")); }, nullptr,
       "C:\\WIN+311: DOS cannot use this directory name in the restore script; rename the directory"},
  };
  const test::ReachableCopy scanExe(TIDEMARK_SCAN_EXE);
  for (const auto& c : cases) {
    TempDrive drive;
    test::WriteDriveAfterFirstRun(drive);
    if (c.arrange) c.arrange(drive);
    test::GiveToUnprivileged(drive.Root());
    // Taken while every folder can be listed: the tests need not run as root.
    const Tree before = Snapshot(drive.Root());
    const fs::path unlistable = c.unlistable != nullptr ? drive.Host(c.unlistable) : fs::path();
    const fs::perms mode = unlistable.empty() ? fs::perms::none : fs::status(unlistable).permissions();
    if (!unlistable.empty()) fs::permissions(unlistable, fs::perms(0311));
    const auto result = test::RunUnprivileged([&drive, &scanExe]() -> std::string {
      if (!scanExe.Runnable()) return "";
      const test::ProcessResult scan = test::RunProcess(scanExe.Path(), {}, drive.Root());
      return "status " + std::to_string(scan.exitCode) + "\n" + scan.out + scan.err;
    });
    if (!result) GTEST_SKIP() << "cannot run as an unprivileged user here, so permissions would not bind";
    if (result->empty()) GTEST_SKIP() << "the unprivileged user cannot reach the temporary directory";
    EXPECT_EQ(*result, "status 1\nTidemark: " + std::string(c.error) + ".\n") << c.name;
    if (!unlistable.empty()) fs::permissions(unlistable, mode);
    EXPECT_EQ(Snapshot(drive.Root()), before) << c.name;
  }
}

// ---------------------------------------------------------------------------------------
// Two starts at once: the desktop's autostart entry and a manual start, or two sessions.

using test::ProcessResult;
using test::RunProcess;

ProcessResult Scan(const fs::path& cwd) { return RunProcess(TIDEMARK_SCAN_EXE, {}, cwd); }

// Both started together, again and again, each time after WIN.INI changed: the newest
// recorded backup always holds the file as it is, and no start fails.
TEST(HostileDriveTest, TwoStartsTogetherLoseNothing) {
  TempDrive drive;
  test::WriteDriveAfterFirstRun(drive);
  for (int round = 0; round < 20; ++round) {
    drive.Write("WINDOWS/WIN.INI", "[windows]\r\nround=" + std::to_string(round) + "\r\n");
    drive.SetTime("WINDOWS/WIN.INI", 2020, 1, 1, 10, round, 0);
    ProcessResult one, two;
    std::thread first([&] { one = Scan(drive.Root()); });
    std::thread second([&] { two = Scan(drive.Host("WINDOWS")); });
    first.join();
    second.join();
    for (const auto* result : {&one, &two}) {
      EXPECT_EQ(result->exitCode, 0) << "round " << round << ": " << result->err;
      EXPECT_EQ(result->err, "") << "round " << round;
    }
    Services s(drive.Root());
    const std::string path = "C:\\WINDOWS\\Win.Ini";
    const int number = ParseIntOrZero(s.settings.ReadValue(path, "LastName", ""));
    EXPECT_EQ(s.real.ReadAll(NumberedBackupName("C:\\WINDOWS\\WIN", number)), drive.Read("WINDOWS/WIN.INI"))
        << "round " << round;
    EXPECT_EQ(s.settings.ReadValue(path, "LastDate", ""), std::to_string(s.real.Stamp(path))) << "round " << round;
    EXPECT_NE(drive.Read("Winfix.Bat").find("Copy " + NumberedBackupName("C:\\WINDOWS\\WIN", number) + " "),
              std::string::npos)
        << "round " << round;
    if (testing::Test::HasFailure()) return;
  }
}

// A start that finds the drive locked waits, and then reads the state the first start
// left, not the one it found when it began.
TEST(HostileDriveTest, ASecondStartWaitsAndRunsOnTheStateTheFirstLeft) {
  TempDrive drive;
  test::WriteDriveAfterFirstRun(drive);
  std::optional<DriveLock> lock = DriveLock::Acquire(drive.Root());
  ASSERT_TRUE(lock && lock->Held());
  ProcessResult waiting;
  std::thread second([&] { waiting = Scan(drive.Root()); });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  Services first(drive.Root());
  const std::string error = StartUp(first);
  lock.reset();
  second.join();
  ASSERT_EQ(error, "");
  EXPECT_EQ(waiting.exitCode, 0) << waiting.err;
  EXPECT_EQ(test::AfterDriveLine(waiting.out),
            "C:\\WINDOWS\\Win.Ini: unchanged\n"
            "C:\\WINDOWS\\System.Ini: unchanged\n"
            "C:\\Autoexec.Bat: unchanged\n"
            "C:\\Config.Sys: unchanged\n"
            "Restore script unchanged: C:\\Winfix.Bat\n");
}

// Temporaries that killed starts left are gone after the next start, even one that has
// no settings to write.
TEST(HostileDriveTest, TheNextStartRemovesTemporariesThatDeadStartsLeft) {
  TempDrive drive;
  test::WriteDriveAfterFirstRun(drive);
  ASSERT_EQ(Scan(drive.Root()).exitCode, 0);
  drive.Write("WINDOWS/.tidemark.ini.4000001.tidemark-tmp", "half written");
  drive.Write(".Winfix.Bat.4000002.tidemark-tmp", "half written");
  const Tree settled = Snapshot(drive.Root());
  const ProcessResult result = Scan(drive.Root());
  ASSERT_EQ(result.exitCode, 0) << result.err;
  Tree expected = settled;
  expected.erase("WINDOWS/.tidemark.ini.4000001.tidemark-tmp");
  expected.erase(".Winfix.Bat.4000002.tidemark-tmp");
  EXPECT_EQ(Snapshot(drive.Root()), expected);
}

}  // namespace
}  // namespace tidemark
