// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/first_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "engine/error.h"
#include "engine/names.h"
#include "engine/scan_run.h"
#include "tests/support/drive_fixture.h"
#include "tests/support/recording_host.h"

namespace tidemark {
namespace {

using test::DriveFixture;
using test::RecordingHost;
using Lines = std::vector<std::string>;

// The whole first line of the report when C:\Winfix.Bat is chosen. The report shows the file name
// in capitals and without its path, while the settings keep the stored spelling.
constexpr const char* kEnterWinfix = "Enter WINFIX.BAT from DOS command prompt to restore Windows setup files.";

// The name the settings hold for RestoreBatName, or "<unset>" when the key is missing.
std::string StoredScript(DriveFixture& f) { return f.settings.ReadValue("Global", "RestoreBatName", "<unset>"); }

TEST(FirstRunTest, ScriptNameIsTheFirstFreeCandidateAndLaterOnesAreNotLookedAt) {
  const struct {
    std::vector<const char*> present;  // host names, in varied case
    const char* stored;
    Lines looked;  // the candidates tested, in order
  } cases[] = {
      {{}, "C:\\Winfix.Bat", {"c:\\winfix.bat"}},
      {{"WINFIX.BAT"}, "C:\\Fixwin.Bat", {"c:\\winfix.bat", "c:\\fixwin.bat"}},
      {{"winfix.bat", "FixWin.Bat"}, "C:\\Winback.Bat", {"c:\\winfix.bat", "c:\\fixwin.bat", "c:\\winback.bat"}},
      {{"WINFIX.BAT", "FIXWIN.BAT", "WINBACK.BAT"},
       "C:\\Backwin.Bat",
       {"c:\\winfix.bat", "c:\\fixwin.bat", "c:\\winback.bat", "c:\\backwin.bat"}},
      // A gap: fixwin is free, so winback and backwin are never looked at.
      {{"WINFIX.BAT", "WINBACK.BAT", "BACKWIN.BAT"}, "C:\\Fixwin.Bat", {"c:\\winfix.bat", "c:\\fixwin.bat"}},
  };
  for (const auto& c : cases) {
    DriveFixture f;
    // The files get names in several spellings, because a candidate counts as taken whatever the
    // case of the name on the drive.
    for (const char* name : c.present) f.temp.Write(name, "@ECHO OFF\r\n");
    Lines looked;
    // The rule works as a probe: it returns false for each call, so nothing fails. Keeping just
    // the .BAT names stops an Exists call on some other file, such as a leftover copy, from
    // upsetting the expected list. The candidates arrive in lower case, hence UpperAscii before
    // the comparison.
    f.files.SetRule([&looked](const std::string& op, const std::string& path) {
      if (op == "Exists" && UpperAscii(path).ends_with(".BAT")) looked.push_back(path);
      return false;
    });
    RecordingHost host(f.files);
    const auto lines = PrepareFirstRun(f.settings, f.files, f.windowsDir, host);

    ASSERT_TRUE(lines) << c.stored;
    EXPECT_EQ(StoredScript(f), c.stored);
    EXPECT_EQ(looked, c.looked) << c.stored;
    // The expected line is derived from the stored name: C:\Fixwin.Bat gives FIXWIN.BAT.
    EXPECT_EQ((*lines)[0], "Enter " + UpperAscii(FileNamePart(c.stored)) +
                               " from DOS command prompt to restore Windows setup files.");
    EXPECT_EQ(std::count(host.calls.begin(), host.calls.end(), "AskName"), 0) << c.stored;
  }
}

// A first run that happens again (its settings lost or unreadable) finds its own restore
// script under the name it gave, and keeps that name rather than telling a new one.
TEST(FirstRunTest, ARepeatedFirstRunKeepsTheNameItGave) {
  DriveFixture f;
  f.temp.Write("WINDOWS/WIN.INI", "[windows]\r\n");
  RecordingHost host(f.files);
  ASSERT_TRUE(PrepareFirstRun(f.settings, f.files, f.windowsDir, host));
  ScanRun(f.files, f.profile, f.settings, f.windowsDir, host, host).Run();
  ASSERT_TRUE(f.temp.Exists("Winfix.Bat"));

  f.temp.Write(f.IniHostPath(), "");
  const auto lines = PrepareFirstRun(f.settings, f.files, f.windowsDir, host);
  ASSERT_TRUE(lines);
  EXPECT_EQ(StoredScript(f), "C:\\Winfix.Bat");
  EXPECT_EQ((*lines)[0], kEnterWinfix);
}

TEST(FirstRunTest, AllFourCandidatesTakenAsksForTheName) {
  DriveFixture f;
  // Empty files are enough, since a candidate is taken by being there and not by what it holds.
  for (const char* name : {"WINFIX.BAT", "FIXWIN.BAT", "WINBACK.BAT", "BACKWIN.BAT"}) f.temp.Write(name, "");
  RecordingHost host(f.files);
  host.scriptName = "MYFIX";
  const auto lines = PrepareFirstRun(f.settings, f.files, f.windowsDir, host);

  ASSERT_TRUE(lines);
  // The answer was a bare MYFIX: the root directory and the .BAT extension are added before the
  // name is stored.
  EXPECT_EQ(StoredScript(f), "C:\\MYFIX.BAT");
  EXPECT_EQ(*lines, (Lines{"Enter MYFIX.BAT from DOS command prompt to restore Windows setup files.", ""}));
  // The name is settled before the StartUp group question is put.
  EXPECT_EQ(host.calls, (Lines{"ShowIntro", "AskName", "Ask Tidemark"}));
}

TEST(FirstRunTest, ReportListsMovedCopiesInOrderAfterTheTwoFixedLines) {
  DriveFixture f;
  f.temp.Write("autoexec.tmk", "a");
  f.temp.Write("CONFIG.TMK", "c");
  f.temp.Write("WINDOWS/System.tmk", "s");
  f.temp.Write("WINDOWS/Win.tmk", "w");
  RecordingHost host(f.files);
  const auto lines = PrepareFirstRun(f.settings, f.files, f.windowsDir, host);

  ASSERT_TRUE(lines);
  EXPECT_EQ(*lines,
            (Lines{kEnterWinfix, "", "C:\\WINDOWS\\WIN.TMK renamed to: C:\\WINDOWS\\WIN.000",
                   "C:\\WINDOWS\\SYSTEM.TMK renamed to: C:\\WINDOWS\\SYSTEM.000",
                   "C:\\CONFIG.TMK renamed to: C:\\CONFIG.000", "C:\\AUTOEXEC.TMK renamed to: C:\\AUTOEXEC.000"}));
  EXPECT_EQ(f.temp.Read("WINDOWS/WIN.000"), "w");
  EXPECT_EQ(f.temp.Read("WINDOWS/SYSTEM.000"), "s");
  EXPECT_EQ(f.temp.Read("CONFIG.000"), "c");
  EXPECT_EQ(f.temp.Read("AUTOEXEC.000"), "a");
  EXPECT_FALSE(f.temp.Exists("WINDOWS/Win.tmk"));
  EXPECT_EQ(f.settings.ReadValue("Global", "Intro", ""), "Yes");
  EXPECT_EQ(host.questions, (Lines{"Tidemark: Add to StartUp group?"}));
}

TEST(FirstRunTest, NoLeftoversGiveOnlyTheTwoFixedLines) {
  DriveFixture f;
  RecordingHost host(f.files);
  const auto lines = PrepareFirstRun(f.settings, f.files, f.windowsDir, host);
  ASSERT_TRUE(lines);
  EXPECT_EQ(*lines, (Lines{kEnterWinfix, ""}));
  EXPECT_EQ(f.files.Calls("Rename"), 0);
}

TEST(FirstRunTest, StartUpCommandJoinsTheCurrentDirectoryAsDosDoes) {
  const struct {
    const char* currentDir;
    const char* command;
  } cases[] = {
      // The root already ends in its backslash; a second one would name no DOS path.
      {"C:\\", "[ShowGroup(StartUp,1)][AddItem(C:\\tidemark.exe,Tidemark)]"},
      {"C:\\UTIL", "[ShowGroup(StartUp,1)][AddItem(C:\\UTIL\\tidemark.exe,Tidemark)]"},
  };
  for (const auto& c : cases) {
    DriveFixture f("C:\\WINDOWS", c.currentDir);
    // Only UTIL holds the program. The root case expects its command all the same, so the command
    // is built from the current directory without the program having to be there.
    f.temp.Write("UTIL/TIDEMARK.EXE", "");
    RecordingHost host(f.files);
    host.answerYes = true;
    ASSERT_TRUE(PrepareFirstRun(f.settings, f.files, f.windowsDir, host));
    EXPECT_EQ(host.calls, (Lines{"ShowIntro", "Ask Tidemark", std::string("Progman Progman||") + c.command}));
    EXPECT_EQ(f.files.Calls("CurrentDirectory"), 1) << c.currentDir;
  }
}

TEST(FirstRunTest, AnsweringNoSendsNothing) {
  DriveFixture f;
  RecordingHost host(f.files);
  host.answerYes = false;
  ASSERT_TRUE(PrepareFirstRun(f.settings, f.files, f.windowsDir, host));
  EXPECT_EQ(host.calls, (Lines{"ShowIntro", "Ask Tidemark"}));
  // The current directory is needed only for the command, so a no means it is not even asked for.
  EXPECT_EQ(f.files.Calls("CurrentDirectory"), 0);
}

TEST(FirstRunTest, ShutdownStopsAtOnceWithTheScriptNameUnsetAndNothingMoved) {
  DriveFixture f;
  for (const char* name : {"WINFIX.BAT", "FIXWIN.BAT", "WINBACK.BAT", "BACKWIN.BAT"}) f.temp.Write(name, "");
  f.temp.Write("WINDOWS/Win.tmk", "w");
  RecordingHost host(f.files);
  // With a yes ready, a run that went on past the name question would also show up as a Progman
  // call.
  host.answerYes = true;
  // An empty optional stands for a shutdown while the name is being asked for, which is different
  // from a name typed in.
  host.scriptName = std::nullopt;

  EXPECT_FALSE(PrepareFirstRun(f.settings, f.files, f.windowsDir, host));
  EXPECT_EQ(host.calls, (Lines{"ShowIntro", "AskName"}));
  EXPECT_EQ(StoredScript(f), "<unset>");
  // Intro is written before the name is asked for, so it stays set although the preparation
  // stopped.
  EXPECT_EQ(f.settings.ReadValue("Global", "Intro", ""), "Yes");
  EXPECT_EQ(f.temp.Read("WINDOWS/Win.tmk"), "w");
  EXPECT_EQ(f.files.Calls("Rename"), 0);
}

TEST(FirstRunTest, FailedSettingsWriteEndsThePreparationThere) {
  const struct {
    int failingWrite;  // 1: Intro, 2: RestoreBatName
    Lines calls;
  } cases[] = {
      {1, {}},
      {2, {"ShowIntro"}},
  };
  for (const auto& c : cases) {
    DriveFixture f;
    f.temp.Write("WINDOWS/Win.tmk", "w");
    int writes = 0;
    f.files.SetRule(
        [&](const std::string& op, const std::string&) { return op == "Replace" && ++writes == c.failingWrite; });
    RecordingHost host(f.files);
    host.answerYes = true;

    std::string message;
    try {
      PrepareFirstRun(f.settings, f.files, f.windowsDir, host);
    } catch (const Error& error) {
      message = error.what();
    }
    EXPECT_EQ(message, "Unable to write to tidemark.ini") << c.failingWrite;
    EXPECT_EQ(host.calls, c.calls) << c.failingWrite;
    EXPECT_EQ(StoredScript(f), "<unset>");
    EXPECT_TRUE(f.temp.Exists("WINDOWS/Win.tmk")) << c.failingWrite;
  }
}

TEST(FirstRunTest, LeftoverTakesTheFirstFreeNumber) {
  const struct {
    int taken;  // WIN.000 up to this number (exclusive) already exist
    Lines lines;
  } cases[] = {
      {0, {"C:\\WINDOWS\\WIN.TMK renamed to: C:\\WINDOWS\\WIN.000"}},
      {5, {"C:\\WINDOWS\\WIN.TMK renamed to: C:\\WINDOWS\\WIN.005"}},
      {1000, {}},
  };
  for (const auto& c : cases) {
    DriveFixture f;
    f.temp.Write("WINDOWS/Win.tmk", "copy");
    for (int number = 0; number < c.taken; ++number) {
      char name[32];
      // The padding to three digits matters: 5 must become WIN.005 to match the names the search
      // tries.
      std::snprintf(name, sizeof name, "WINDOWS/WIN.%03d", number);
      f.temp.Write(name, "backup");
    }
    Lines lines;
    // Called directly, without settings or a host; it adds its line to the list it is given.
    RenameOldCopy(f.files, "C:\\WINDOWS\\Win.tmk", lines);

    EXPECT_EQ(lines, c.lines) << c.taken;
    EXPECT_EQ(f.temp.Exists("WINDOWS/Win.tmk"), c.taken == 1000) << c.taken;
    if (c.taken > 0) {
      EXPECT_EQ(f.temp.Read("WINDOWS/WIN.000"), "backup") << c.taken;
    }
    // With no free number, the rename is not even tried.
    EXPECT_EQ(f.files.Calls("Rename"), c.taken == 1000 ? 0 : 1) << c.taken;
  }
}

TEST(FirstRunTest, FailedRenameLeavesTheCopyUnreportedAndTheNextOneIsStillMoved) {
  DriveFixture f;
  f.temp.Write("WINDOWS/Win.tmk", "w");
  f.temp.Write("WINDOWS/System.tmk", "s");
  // Only the rename of WIN.TMK fails. SYSTEM.TMK comes after it in the order, so its line shows
  // that the failure did not end the loop.
  f.files.Fail("Rename", "WIN.TMK");
  RecordingHost host(f.files);
  const auto lines = PrepareFirstRun(f.settings, f.files, f.windowsDir, host);

  ASSERT_TRUE(lines);
  EXPECT_EQ(*lines, (Lines{kEnterWinfix, "", "C:\\WINDOWS\\SYSTEM.TMK renamed to: C:\\WINDOWS\\SYSTEM.000"}));
  EXPECT_EQ(f.temp.Read("WINDOWS/Win.tmk"), "w");
  EXPECT_FALSE(f.temp.Exists("WINDOWS/WIN.000"));
}

TEST(FirstRunTest, WindowsDirectoryWithADotKeepsLeftoversInsideIt) {
  DriveFixture f("C:\\WIN.311");
  f.temp.Write("WIN.311/Win.tmk", "w");
  f.temp.Write("WIN.311/System.tmk", "s");
  RecordingHost host(f.files);
  const auto lines = PrepareFirstRun(f.settings, f.files, f.windowsDir, host);

  ASSERT_TRUE(lines);
  EXPECT_EQ(*lines, (Lines{kEnterWinfix, "", "C:\\WIN.311\\WIN.TMK renamed to: C:\\WIN.311\\WIN.000",
                           "C:\\WIN.311\\SYSTEM.TMK renamed to: C:\\WIN.311\\SYSTEM.000"}));
  EXPECT_EQ(f.temp.Read("WIN.311/WIN.000"), "w");
  EXPECT_EQ(f.temp.Read("WIN.311/SYSTEM.000"), "s");
  EXPECT_FALSE(f.temp.Exists("WIN.000"));
}

}  // namespace
}  // namespace tidemark
