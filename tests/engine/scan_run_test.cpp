#include "engine/scan_run.h"

#include <gtest/gtest.h>

#include "engine/error.h"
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
    ScanRun run(files, profile, settings, windowsDir, host);
    try {
      run.Run();
    } catch (const Error& error) {
      return error.what();
    }
    return "";
  }
};

TEST(ScanRunTest, RestoreScriptOfUnchangedFilesByteForByte) {
  ScanFixture f;
  f.settings.WriteValue("Global", "RestoreBatName", "C:\\Winfix.Bat");
  f.Record({3, 1, 12, 2});
  ScanRun run(f.files, f.profile, f.settings, f.windowsDir, f.host);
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
  ScanRun run(f.files, f.profile, f.settings, f.windowsDir, f.host);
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
    ScanRun(f.files, f.profile, f.settings, f.windowsDir, f.host).Run();
    const std::string script = f.temp.Read(c.scriptHostPath);
    EXPECT_EQ(script.substr(0, script.find("\r\n")), c.firstLine) << c.scriptHostPath;
  }
}

TEST(ScanRunTest, DottedWindowsDirectoryGivesEachFileItsOwnCopy) {
  ScanFixture f("C:\\WIN.311");
  ScanRun(f.files, f.profile, f.settings, f.windowsDir, f.host).Run();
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
  ScanRun run(f.files, f.profile, f.settings, f.windowsDir, f.host);
  run.Run();

  EXPECT_TRUE(run.RestoreDetected());
  EXPECT_TRUE(f.temp.Exists("WINDOWS/WIN.TMK"));
  EXPECT_FALSE(f.temp.Exists("WINDOWS/system.tmk"));
  EXPECT_EQ(f.host.questions,
            std::vector<std::string>{
                "Tidemark Restore Detected: A restore has been detected.  Would you like to view changes?"});
  EXPECT_EQ(f.host.calls.back(), "ShowChanges");
  const auto compare = std::find(f.host.calls.begin(), f.host.calls.end(),
                                 "Compare 0 C:\\WINDOWS\\Win.Ini C:\\WINDOWS\\Win.Tmk");
  ASSERT_NE(compare, f.host.calls.end());
  EXPECT_EQ(*(compare + 1), "Light 0 green");  // nothing processes events in between

  // Answered No: the close timer is armed instead. The kept copy is found again.
  RecordingHost no(f.files);
  ScanRun again(f.files, f.profile, f.settings, f.windowsDir, no);
  again.Run();
  EXPECT_TRUE(again.RestoreDetected());
  EXPECT_EQ(no.calls.back(), "ArmCloseTimer");
}

TEST(ScanRunTest, UnreadableCopyEndsTheRunAndStays) {
  ScanFixture f;
  f.temp.Write("WINDOWS/WIN.TMK", "copy");
  f.files.Fail("OpenRead", "WIN.TMK");
  EXPECT_EQ(f.RunForError(), "Cannot open file C:\\WINDOWS\\Win.Tmk");
  EXPECT_TRUE(f.temp.Exists("WINDOWS/WIN.TMK"));
  EXPECT_FALSE(f.temp.Exists("Winfix.Bat"));
}

}  // namespace
}  // namespace tidemark

namespace tidemark {
namespace {

// With no name stored, the script goes to C:\Winfix.Bat, but only over a restore script
// of ours: a batch file of the user's that happens to have that name is never replaced.
TEST(ScanRunTest, DefaultScriptNeverReplacesAForeignBatchFile) {
  ScanFixture ours;
  ScanRun(ours.files, ours.profile, ours.settings, ours.windowsDir, ours.host).Run();
  const std::string script = ours.temp.Read("Winfix.Bat");
  ours.temp.Write("WINDOWS/WIN.INI", "[windows]\r\nload=edited\r\n");
  ours.temp.SetTime("WINDOWS/WIN.INI", 2022, 2, 2, 2, 2, 2);
  RecordingHost again(ours.files);
  ScanRun(ours.files, ours.profile, ours.settings, ours.windowsDir, again).Run();
  EXPECT_NE(ours.temp.Read("Winfix.Bat"), script);  // our own previous script is rewritten

  ScanFixture foreign;
  foreign.temp.Write("WINFIX.BAT", "@ECHO OFF\r\nCOPY A: C:\r\n");
  EXPECT_EQ(foreign.RunForError(), "Cannot create file C:\\Winfix.Bat");
  EXPECT_EQ(foreign.temp.Read("WINFIX.BAT"), "@ECHO OFF\r\nCOPY A: C:\r\n");
  EXPECT_TRUE(foreign.temp.Exists("WINDOWS/WIN.001"));  // the backups are made all the same
}

}  // namespace
}  // namespace tidemark
