// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/scan_run.h"

#include <gtest/gtest.h>

#include "engine/error.h"
#include "engine/first_run.h"
#include "engine/names.h"
#include "engine/settings_check.h"
#include "tests/support/drive_fixture.h"
#include "tests/support/recording_host.h"

namespace tidemark {
namespace {

using test::DriveFixture;
using test::RecordingHost;

// A drive with the four watched files and their numbered backups recorded as current.
struct ScanFixture : DriveFixture {
  explicit ScanFixture(std::string windowsDir = "C:\\WINDOWS") : DriveFixture(std::move(windowsDir)) {
    const std::string dir = this->windowsDir.substr(3);
    temp.Write(dir + "/WIN.INI", "[windows]\r\nload=\r\n");
    temp.Write(dir + "/SYSTEM.INI", "[boot]\r\nshell=progman.exe\r\n");
    temp.Write("AUTOEXEC.BAT", "@ECHO OFF\r\n");
    temp.Write("CONFIG.SYS", "FILES=40\r\n");
  }

  // Records the watched files as unchanged since backups numbered as given.
  void Record(const std::array<int, 4>& numbers) {
    const auto paths = WatchedPaths(windowsDir);
    for (int i = 0; i < 4; ++i) {
      settings.WriteValue(paths[i], "LastName", std::to_string(numbers[i]));
      settings.WriteValue(paths[i], "LastDate", std::to_string(real.Stamp(paths[i])));
    }
  }

  std::string RunForError() {
    ScanRun run(files, profile, settings, windowsDir, host, host);
    try {
      run.Run();
    } catch (const Error& error) {
      return error.what();
    }
    return "";
  }
};

// The profile service with its calls counted.
class CountingProfile final : public Profile {
 public:
  explicit CountingProfile(Profile& real) : real_(real) {}

  std::optional<std::string> ReadString(const std::string& file, const std::string& section,
                                        const std::string& key) override {
    ++calls;
    return real_.ReadString(file, section, key);
  }
  std::vector<std::string> ReadKeys(const std::string& file, const std::string& section) override {
    ++calls;
    return real_.ReadKeys(file, section);
  }
  std::vector<ProfilePair> ReadPairs(const std::string& file, const std::string& section) override {
    ++calls;
    return real_.ReadPairs(file, section);
  }
  std::optional<std::string> ReadText(const std::string& file) override {
    ++calls;
    return real_.ReadText(file);
  }
  Outcome WriteString(const std::string& file, const std::string& section, const std::string& key,
                      const std::string& value) override {
    ++calls;
    return real_.WriteString(file, section, key, value);
  }

  int calls = 0;

 private:
  Profile& real_;
};

// A start on a drive full of backups, its listings kept as a start that holds the
// drive's lock keeps them: each directory is listed once, the name search past WIN.002
// to WIN.998 finds WIN.999 in the listing, and each profile call reads the settings once.
TEST(ScanRunTest, AStartListsEachDirectoryOnceAndReadsTheSettingsOncePerProfileCall) {
  ScanFixture f;
  f.settings.WriteValue("Global", "RestoreBatName", "C:\\Winfix.Bat");
  f.Record({1, 1, 1, 1});
  f.settings.WriteValue("C:\\WINDOWS\\Win.Ini", "LastDate", "0");
  for (int n = 2; n <= 998; ++n) f.temp.Write(NumberedBackupName("WINDOWS/WIN", n), "taken");
  f.drive.KeepListings();
  const std::size_t listings = f.drive.ListingsMade();
  const int reads = f.files.Calls("ReadAll");

  CountingProfile profile(f.profile);
  SettingsStore settings(profile);
  ScanRun run(f.files, profile, settings, f.windowsDir, f.host, f.host);
  run.Run();
  EXPECT_EQ(run.Records()[0]->LastNumber(), 999);
  EXPECT_EQ(f.temp.Read("WINDOWS/WIN.999"), "[windows]\r\nload=\r\n");
  EXPECT_EQ(f.drive.ListingsMade() - listings, 2u);  // the root and C:\WINDOWS
  EXPECT_EQ(f.files.Calls("ReadAll") - reads, profile.calls);
}

// A start that keeps its readings, as every start does: one reading of the settings
// for the whole start, its check of the file's bytes included, and one more for each
// write, every write seen by the reads after it (WIN.INI's new backup reaches the
// script), and the next start leaves that script as it is.
TEST(ScanRunTest, AStartKeepingItsReadingsReadsTheSettingsOnceAndAfreshForEachWrite) {
  ScanFixture f;
  f.settings.WriteValue("Global", "RestoreBatName", "C:\\Winfix.Bat");
  f.Record({1, 1, 1, 1});
  f.settings.WriteValue("C:\\WINDOWS\\Win.Ini", "LastDate", "0");
  f.profile.KeepReadings();
  int reads = f.files.Calls("ReadAll");
  // The check of the settings file's bytes before the run is that one reading.
  EXPECT_EQ(SettingsFileProblem(f.files, f.profile, f.settings, f.windowsDir), std::nullopt);
  ScanRun changed(f.files, f.profile, f.settings, f.windowsDir, f.host, f.host);
  changed.Run();
  EXPECT_EQ(f.files.Calls("ReadAll") - reads, 1 + 2);  // the log entry; LastName and LastDate in one
  EXPECT_NE(f.temp.Read("Winfix.Bat").find("Copy C:\\WINDOWS\\WIN.002 C:\\WINDOWS\\Win.Ini\r\n"), std::string::npos);
  EXPECT_FALSE(changed.ScriptUnchanged());

  reads = f.files.Calls("ReadAll");
  const std::string script = f.temp.Read("Winfix.Bat");
  ScanRun unchanged(f.files, f.profile, f.settings, f.windowsDir, f.host, f.host);
  unchanged.Run();
  EXPECT_EQ(f.files.Calls("ReadAll") - reads, 0);  // still the kept reading of the last write
  EXPECT_TRUE(unchanged.ScriptUnchanged());
  EXPECT_EQ(unchanged.ScriptPath(), "C:\\Winfix.Bat");
  EXPECT_EQ(f.temp.Read("Winfix.Bat"), script);
}

TEST(ScanRunTest, RestoreScriptOfUnchangedFilesByteForByte) {
  ScanFixture f;
  f.settings.WriteValue("Global", "RestoreBatName", "C:\\Winfix.Bat");
  f.Record({3, 1, 12, 2});
  ScanRun run(f.files, f.profile, f.settings, f.windowsDir, f.host, f.host);
  run.Run();

  EXPECT_EQ(f.temp.Read("Winfix.Bat"),
            "Copy C:\\WINDOWS\\Win.Ini C:\\WINDOWS\\Win.tmk\r\n"
            "Copy C:\\WINDOWS\\WIN.003 C:\\WINDOWS\\Win.Ini\r\n"
            "Copy C:\\WINDOWS\\System.Ini C:\\WINDOWS\\System.tmk\r\n"
            "Copy C:\\WINDOWS\\SYSTEM.001 C:\\WINDOWS\\System.Ini\r\n"
            "Copy C:\\Autoexec.Bat C:\\Autoexec.tmk\r\n"
            "Copy C:\\AUTOEXEC.012 C:\\Autoexec.Bat\r\n"
            "Copy C:\\Config.Sys C:\\Config.tmk\r\n"
            "Copy C:\\CONFIG.002 C:\\Config.Sys\r\n");
  EXPECT_EQ(run.ScriptPath(), "C:\\Winfix.Bat");
  for (const auto& record : run.Records()) EXPECT_FALSE(record->Changed()) << record->Path();
  EXPECT_FALSE(f.temp.Exists("WINDOWS/WIN.004"));
}

TEST(ScanRunTest, HostSeesEveryPointInOrder) {
  ScanFixture f;
  f.settings.WriteValue("Global", "RestoreBatName", "C:\\MYFIX.BAT");
  ScanRun run(f.files, f.profile, f.settings, f.windowsDir, f.host, f.host);
  run.Run();

  std::vector<std::string> expected{"BusyOn", "OpenStatusDialog", "Label Myfix.Bat"};
  const auto paths = WatchedPaths(f.windowsDir);
  for (int i = 0; i < 4; ++i) {
    const std::string n = std::to_string(i);
    for (const auto& call : {"OpenFile " + n + " " + paths[i], "Light " + n + " yellow", std::string("Events"),
                             "SetUp " + n, "Light " + n + " green", std::string("Events"), "CloseFile " + n})
      expected.push_back(call);
  }
  for (const auto* call : {"ArrangeIcons", "Light 4 yellow", "Light 4 green", "BusyOff", "ArmCloseTimer"})
    expected.push_back(call);
  EXPECT_EQ(f.host.calls, expected);
  EXPECT_TRUE(f.temp.Exists("MYFIX.BAT"));
  for (const auto& record : run.Records()) EXPECT_EQ(record->LastNumber(), 1) << record->Path();
}

TEST(ScanRunTest, ScriptTargetAndPath) {
  const struct {
    const char* restoreBatName;  // nullptr: key missing
    const char* backupName;      // nullptr: key missing
    const char* scriptHostPath;
    const char* firstLine;
  } cases[] = {
      {nullptr, nullptr, "Winfix.Bat", "Copy C:\\WINDOWS\\Win.Ini C:\\WINDOWS\\Win.tmk"},
      {"", nullptr, "Winfix.Bat", "Copy C:\\WINDOWS\\Win.Ini C:\\WINDOWS\\Win.tmk"},
      {"C:\\MYFIX.BAT", "D:\\SAVE\\WIN.OLD", "MYFIX.BAT", "Copy C:\\WINDOWS\\Win.Ini D:\\SAVE\\WIN.OLD"},
      // An empty BackupName leaves the line without a target.
      {"C:\\MYFIX.BAT", "", "MYFIX.BAT", "Copy C:\\WINDOWS\\Win.Ini "},
  };
  for (const auto& c : cases) {
    ScanFixture f;
    if (c.restoreBatName) f.settings.WriteValue("Global", "RestoreBatName", c.restoreBatName);
    if (c.backupName) f.settings.WriteValue("C:\\WINDOWS\\Win.Ini", "BackupName", c.backupName);
    ScanRun(f.files, f.profile, f.settings, f.windowsDir, f.host, f.host).Run();
    const std::string script = f.temp.Read(c.scriptHostPath);
    EXPECT_EQ(script.substr(0, script.find("\r\n")), c.firstLine) << c.scriptHostPath;
  }
}

TEST(ScanRunTest, DottedWindowsDirectoryGivesEachFileItsOwnCopy) {
  ScanFixture f("C:\\WIN.311");
  ScanRun(f.files, f.profile, f.settings, f.windowsDir, f.host, f.host).Run();
  const std::string script = f.temp.Read("Winfix.Bat");
  EXPECT_NE(script.find("Copy C:\\WIN.311\\Win.Ini C:\\WIN.311\\Win.tmk\r\n"), std::string::npos);
  EXPECT_NE(script.find("Copy C:\\WIN.311\\System.Ini C:\\WIN.311\\System.tmk\r\n"), std::string::npos);
  EXPECT_NE(script.find("Copy C:\\WIN.001 C:\\WIN.311\\Win.Ini\r\n"), std::string::npos);
  EXPECT_NE(script.find("Copy C:\\WIN.002 C:\\WIN.311\\System.Ini\r\n"), std::string::npos);
}

TEST(ScanRunTest, ScriptWriteFailuresKeepThePreviousScript) {
  const struct {
    ReplaceResult failure;
    const char* message;
  } cases[] = {
      {ReplaceResult::kCannotCreate, "Cannot create file C:\\MYFIX.BAT"},
      {ReplaceResult::kWriteFailed, "Stream write error"},
  };
  for (const auto& c : cases) {
    ScanFixture f;
    f.settings.WriteValue("Global", "RestoreBatName", "C:\\MYFIX.BAT");
    f.temp.Write("MYFIX.BAT", "previous script\r\n");
    f.files.Fail("Replace", "MYFIX.BAT");
    f.files.replaceFailure = c.failure;
    EXPECT_EQ(f.RunForError(), c.message);
    EXPECT_EQ(f.temp.Read("MYFIX.BAT"), "previous script\r\n") << c.message;
    EXPECT_EQ(f.host.calls.back(), "Light 4 yellow") << c.message;  // stays yellow; no prompt, no timer
  }
}

TEST(ScanRunTest, SettingsWriteFailureEndsTheRunAndKeepsTheOldScript) {
  ScanFixture f;
  f.settings.WriteValue("Global", "RestoreBatName", "C:\\Winfix.Bat");
  f.Record({1, 1, 1, 1});
  f.temp.Write("CONFIG.SYS", "FILES=50\r\n");
  f.temp.SetTime("CONFIG.SYS", 2020, 1, 2, 3, 4, 6);
  f.temp.Write("Winfix.Bat", "old\r\n");
  f.files.Fail("Replace", "TIDEMARK.INI");
  EXPECT_EQ(f.RunForError(), "Unable to write to tidemark.ini");
  EXPECT_EQ(f.temp.Read("Winfix.Bat"), "old\r\n");
  EXPECT_EQ(f.host.calls.back(), "SetUp 3");  // no light green, no script, no timer
}

TEST(ScanRunTest, RestoreDetection) {
  ScanFixture f;
  f.Record({1, 1, 1, 1});
  // WIN.INI's copy differs, SYSTEM.INI's equals its file, the others have none.
  f.temp.Write("WINDOWS/WIN.TMK", "[windows]\r\nload=bad.exe\r\n");
  f.temp.Write("WINDOWS/system.tmk", "[boot]\r\nshell=progman.exe\r\n");
  f.host.answerYes = true;
  ScanRun run(f.files, f.profile, f.settings, f.windowsDir, f.host, f.host);
  run.Run();

  EXPECT_TRUE(run.RestoreDetected());
  EXPECT_TRUE(f.temp.Exists("WINDOWS/WIN.TMK"));
  EXPECT_FALSE(f.temp.Exists("WINDOWS/system.tmk"));
  EXPECT_EQ(f.host.questions,
            std::vector<std::string>{
                "Tidemark Restore Detected: A restore has been detected.  Would you like to view changes?"});
  EXPECT_EQ(f.host.calls.back(), "ShowChanges");
  const auto compare =
      std::find(f.host.calls.begin(), f.host.calls.end(), "Compare 0 C:\\WINDOWS\\Win.Ini C:\\WINDOWS\\Win.Tmk");
  ASSERT_NE(compare, f.host.calls.end());
  EXPECT_EQ(*(compare + 1), "Light 0 green");  // nothing processes events in between

  // Answered No: the close timer is armed instead. The kept copy is found again.
  RecordingHost no(f.files);
  ScanRun again(f.files, f.profile, f.settings, f.windowsDir, no, no);
  again.Run();
  EXPECT_TRUE(again.RestoreDetected());
  EXPECT_EQ(no.calls.back(), "ArmCloseTimer");
}

// An error in one file's part of the run is that file's alone: it is reported, its copy
// stays, and the other files are backed up and named in a script that is written all the
// same; then the run ends as after an error, without prompt or close timer.
TEST(ScanRunTest, AFilesFailureLeavesTheOthersGuarded) {
  const std::string longLine = std::string(4096, 'x') + "\r\n";
  const struct {
    const char* name;
    const char* copyHostPath;  // a pre-restore copy to write, or nullptr
    std::string copyText;
    const char* failOp;  // injected, or nullptr
    const char* failPath;
    const char* report;
    int failedIndex;
    const char* scriptLine;  // that file's second script line
  } cases[] = {
      {"copy with a line too long", "WINDOWS/Win.tmk", longLine, nullptr, nullptr,
       "FileError 0 C:\\WINDOWS\\Win.Tmk: Line too long", 0, "Copy C:\\WINDOWS\\WIN.001 C:\\WINDOWS\\Win.Ini"},
      {"copy that cannot be read", "WINDOWS/Win.tmk", "[windows]\r\n", "OpenRead", "WIN.TMK",
       "FileError 0 Cannot open file C:\\WINDOWS\\Win.Tmk", 0, "Copy C:\\WINDOWS\\WIN.001 C:\\WINDOWS\\Win.Ini"},
      {"backup cut short", nullptr, "", "Write", "SYSTEM.002",
       "FileError 1 C:\\WINDOWS\\System.Ini: Cannot write file C:\\WINDOWS\\SYSTEM.002", 1,
       "Copy C:\\WINDOWS\\SYSTEM.001 C:\\WINDOWS\\System.Ini"},
  };
  for (const auto& c : cases) {
    ScanFixture f;
    f.settings.WriteValue("Global", "RestoreBatName", "C:\\Winfix.Bat");
    f.Record({1, 1, 1, 1});
    // SYSTEM.INI and CONFIG.SYS changed since: both are due for a backup.
    for (const char* changed : {"WINDOWS/SYSTEM.INI", "CONFIG.SYS"}) {
      f.temp.Write(changed, "changed\r\n");
      f.temp.SetTime(changed, 2023, 4, 5, 6, 7, 8);
    }
    if (c.copyHostPath) f.temp.Write(c.copyHostPath, c.copyText);
    f.temp.Write("AUTOEXEC.TMK", "@ECHO OFF\r\n");  // the restore of a later file is still seen
    if (c.failOp) f.files.Fail(c.failOp, c.failPath);
    ScanRun run(f.files, f.profile, f.settings, f.windowsDir, f.host, f.host);

    EXPECT_EQ(run.Run(), ScanOutcome::kFileErrors) << c.name;
    EXPECT_EQ(std::count(f.host.calls.begin(), f.host.calls.end(), c.report), 1) << c.name;
    const auto light = "Light " + std::to_string(c.failedIndex);
    EXPECT_EQ(std::count(f.host.calls.begin(), f.host.calls.end(), light + " green"), 0) << c.name;
    EXPECT_EQ(std::count(f.host.calls.begin(), f.host.calls.end(), "Light 4 green"), 1) << c.name;
    EXPECT_EQ(f.host.calls.back(), "BusyOff") << c.name;  // no prompt, no close timer
    if (c.copyHostPath) {
      EXPECT_EQ(f.temp.Read(c.copyHostPath), c.copyText) << c.name;
    }
    EXPECT_FALSE(f.temp.Exists("AUTOEXEC.TMK")) << c.name;
    EXPECT_EQ(f.temp.Read("CONFIG.002"), "changed\r\n") << c.name;

    const std::string script = f.temp.Read("Winfix.Bat");
    EXPECT_NE(script.find(std::string(c.scriptLine) + "\r\n"), std::string::npos) << c.name << "\n" << script;
    EXPECT_NE(script.find("Copy C:\\CONFIG.002 C:\\Config.Sys\r\n"), std::string::npos) << c.name;
    EXPECT_TRUE(IsRestoreScript(script)) << c.name;
  }
}

// A file whose first backup failed has no good backup to name: the script leaves it
// out rather than name number 0, the leftover copy that the first run kept.
TEST(ScanRunTest, AFileWithoutAGoodBackupGetsNoRestoreLines) {
  ScanFixture f;
  f.settings.WriteValue("Global", "RestoreBatName", "C:\\Winfix.Bat");
  f.Record({1, 0, 1, 1});
  f.temp.Write("WINDOWS/SYSTEM.INI", "changed\r\n");
  f.temp.SetTime("WINDOWS/SYSTEM.INI", 2023, 4, 5, 6, 7, 8);
  f.temp.Write("WINDOWS/SYSTEM.000", "[boot]\r\nshell=leftover-from-long-ago.exe\r\n");
  f.files.Fail("Write", "SYSTEM.001");
  ScanRun run(f.files, f.profile, f.settings, f.windowsDir, f.host, f.host);

  EXPECT_EQ(run.Run(), ScanOutcome::kFileErrors);
  const std::string script = f.temp.Read("Winfix.Bat");
  EXPECT_EQ(script,
            "Copy C:\\WINDOWS\\Win.Ini C:\\WINDOWS\\Win.tmk\r\nCopy C:\\WINDOWS\\WIN.001 C:\\WINDOWS\\Win.Ini\r\n"
            "Copy C:\\Autoexec.Bat C:\\Autoexec.tmk\r\nCopy C:\\AUTOEXEC.001 C:\\Autoexec.Bat\r\n"
            "Copy C:\\Config.Sys C:\\Config.tmk\r\nCopy C:\\CONFIG.001 C:\\Config.Sys\r\n");
}

// With no name stored (a first run broken off after Intro, a shutdown in the name
// dialog, a hand edit), the run chooses one by the first run's rule before it shows
// anything, stores it, and the label names the script it writes. A batch file of the
// user's is never overwritten.
TEST(ScanRunTest, AMissingScriptNameIsChosenAndStored) {
  const std::string ours =
      "Copy C:\\WINDOWS\\Win.Ini C:\\WINDOWS\\Win.tmk\r\nCopy C:\\WINDOWS\\WIN.001 C:\\WINDOWS\\Win.Ini\r\n"
      "Copy a b\r\nCopy a b\r\nCopy a b\r\nCopy a b\r\nCopy a b\r\nCopy a b\r\n";
  const std::string foreign = "@ECHO OFF\r\nCOPY A:\\*.* C:\\\r\n";
  const struct {
    const char* stored;                                        // RestoreBatName before the run; nullptr: no key
    std::vector<std::pair<const char*, std::string>> present;  // host files
    std::optional<std::string> entered;                        // the name dialog's answer, when asked
    const char* chosen;
    const char* scriptHostPath;
    bool asked;
  } cases[] = {
      {nullptr, {}, std::nullopt, "C:\\Winfix.Bat", "Winfix.Bat", false},
      {"", {{"WINFIX.BAT", ours}}, std::nullopt, "C:\\Winfix.Bat", "WINFIX.BAT", false},
      {nullptr, {{"winfix.bat", foreign}}, std::nullopt, "C:\\Fixwin.Bat", "Fixwin.Bat", false},
      {"",
       {{"WINFIX.BAT", foreign}, {"FIXWIN.BAT", ""}, {"WINBACK.BAT", ours}},
       std::nullopt,
       "C:\\Winback.Bat",
       "WINBACK.BAT",
       false},
      {nullptr,
       {{"WINFIX.BAT", foreign}, {"FIXWIN.BAT", foreign}, {"WINBACK.BAT", foreign}, {"BACKWIN.BAT", foreign}},
       "MYFIX",
       "C:\\MYFIX.BAT",
       "MYFIX.BAT",
       true},
  };
  for (const auto& c : cases) {
    ScanFixture f;
    if (c.stored) f.settings.WriteValue("Global", "RestoreBatName", c.stored);
    for (const auto& [name, text] : c.present) f.temp.Write(name, text);
    f.host.scriptName = c.entered;
    ScanRun run(f.files, f.profile, f.settings, f.windowsDir, f.host, f.host);

    EXPECT_EQ(run.Run(), ScanOutcome::kDone) << c.chosen;
    EXPECT_EQ(f.settings.ReadValue("Global", "RestoreBatName", ""), c.chosen);
    EXPECT_EQ(run.ScriptPath(), c.chosen);
    EXPECT_TRUE(IsRestoreScript(f.temp.Read(c.scriptHostPath))) << c.chosen;
    for (const auto& [name, text] : c.present) {
      if (text != ours) {
        EXPECT_EQ(f.temp.Read(name), text) << c.chosen << ": " << name;
      }
    }
    const std::vector<std::string> start(f.host.calls.begin(), f.host.calls.begin() + (c.asked ? 4 : 3));
    std::vector<std::string> expected{"BusyOn", "OpenStatusDialog", "Label " + ScriptLabel(c.chosen)};
    if (c.asked) expected.insert(expected.begin(), "AskName");
    EXPECT_EQ(start, expected) << c.chosen;
  }
}

// Shutdown chosen in the name dialog: nothing is done, and the name stays unset so the
// next start asks again.
TEST(ScanRunTest, ShutdownInsteadOfANameDoesNothing) {
  ScanFixture f;
  for (const char* name : {"WINFIX.BAT", "FIXWIN.BAT", "WINBACK.BAT", "BACKWIN.BAT"}) f.temp.Write(name, "mine\r\n");
  f.host.scriptName = std::nullopt;
  ScanRun run(f.files, f.profile, f.settings, f.windowsDir, f.host, f.host);
  EXPECT_EQ(run.Run(), ScanOutcome::kNoScriptName);
  EXPECT_EQ(f.host.calls, std::vector<std::string>{"AskName"});
  EXPECT_EQ(f.settings.ReadValue("Global", "RestoreBatName", "<unset>"), "<unset>");
  EXPECT_FALSE(f.temp.Exists("WINDOWS/WIN.001"));
  EXPECT_EQ(f.temp.Read("WINFIX.BAT"), "mine\r\n");
}

}  // namespace
}  // namespace tidemark
