// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
// --list and --restore of both programs, as a script or a user without a display types
// them: real processes on a real temporary drive.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/drive_fixture.h"
#include "tests/support/process.h"
#include "tests/support/programs_under_test.h"
#include "tests/support/temp_drive.h"
#include "tests/support/tree_snapshot.h"

namespace tidemark {
namespace {

namespace fs = std::filesystem;
using test::RunProcess;
using test::TempDrive;

using test::Programs;
using test::ProgramUnderTest;

// Two starts: WIN.001 the first WIN.INI, WIN.002 the one now.
void WriteTwoStarts(const TempDrive& drive) {
  test::WriteDriveAfterFirstRun(drive);
  for (const char* file : {"WINDOWS/WIN.INI", "WINDOWS/SYSTEM.INI", "AUTOEXEC.BAT", "CONFIG.SYS"})
    drive.SetTime(file, 2026, 12, 22, 9, 0, 0);
  ASSERT_EQ(RunProcess(TIDEMARK_SCAN_EXE, {}, drive.Root()).exitCode, 0);
  drive.Write("WINDOWS/WIN.INI", "[windows]\r\nload=broken.exe\r\n");
  drive.SetTime("WINDOWS/WIN.INI", 2026, 12, 23, 10, 14, 6);
  ASSERT_EQ(RunProcess(TIDEMARK_SCAN_EXE, {}, drive.Root()).exitCode, 0);
}

class HistoryCommandTest : public ::testing::TestWithParam<ProgramUnderTest> {
 protected:
  // Starts the program under test in the drive's root, so a command that names no DRIVE works on
  // this drive.
  test::ProcessResult Run(const TempDrive& drive, const std::vector<std::string>& args) {
    // No display: the window program must not need one for these.
    return RunProcess(GetParam().executable, args, drive.Root(),
                      {{"QT_QPA_PLATFORM", "no-such-platform"}, {"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}}, 30);
  }
};

TEST_P(HistoryCommandTest, UsageMistakesEndWithStatusTwoAndChangeNothing) {
  const std::string tryHelp = ". Try '" + GetParam().name + " --help'.\n";
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"--restore", "WIN.BAK", "1"},
       "Tidemark: unknown FILE WIN.BAK (WIN.INI, SYSTEM.INI, AUTOEXEC.BAT or CONFIG.SYS)" + tryHelp},
      {{"--restore", "WIN.INI", "0"}, "Tidemark: NUMBER must be 1 to 999, not 0" + tryHelp},
      {{"--restore", "WIN.INI", "1000"}, "Tidemark: NUMBER must be 1 to 999, not 1000" + tryHelp},
      {{"--restore", "WIN.INI", "0001000"}, "Tidemark: NUMBER must be 1 to 999, not 0001000" + tryHelp},
      {{"--restore", "WIN.INI", "two"}, "Tidemark: NUMBER must be 1 to 999, not two" + tryHelp},
      {{"--restore", "WIN.INI", "-1"}, "Tidemark: NUMBER must be 1 to 999, not -1" + tryHelp},
      // Control characters never reach the terminal as they are.
      {{"--restore", "WIN.INI", "2\n"}, "Tidemark: NUMBER must be 1 to 999, not '2\\n'" + tryHelp},
      {{"--restore", "WIN\x1b[2J", "1"},
       "Tidemark: unknown FILE 'WIN\\x1b[2J' (WIN.INI, SYSTEM.INI, AUTOEXEC.BAT or CONFIG.SYS)" + tryHelp},
      {{"--restore", "WIN.INI"}, "Tidemark: --restore needs FILE and NUMBER" + tryHelp},
      {{"--restore"}, "Tidemark: --restore needs FILE and NUMBER" + tryHelp},
      {{"--list", "--restore", "WIN.INI", "1"}, "Tidemark: --list and --restore cannot be combined" + tryHelp},
      {{"--restore", "WIN.INI", "1", "--list"}, "Tidemark: --restore and --list cannot be combined" + tryHelp},
      {{"--list", "--list"}, "Tidemark: --list and --list cannot be combined" + tryHelp},
      {{"--list", ".", "."}, "Tidemark: more than one DRIVE given" + tryHelp},
  };
  TempDrive drive;
  WriteTwoStarts(drive);
  const auto before = test::Snapshot(drive.Root());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back());
    const auto result = Run(drive, c.args);
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.out, "");
  }
  EXPECT_EQ(test::Snapshot(drive.Root()), before);
  // --history is the window program's alone.
  const auto history = Run(drive, {"--history", "--list"});
  if (GetParam().name == "tidemark-scan") {
    EXPECT_EQ(history.exitCode, 2);
    EXPECT_EQ(history.err, "Tidemark: unknown option --history" + tryHelp);
  } else {
    EXPECT_EQ(history.err, "Tidemark: --history and --list cannot be combined" + tryHelp);
  }
}

TEST_P(HistoryCommandTest, ListsWritesNothingAndRestoresOneFile) {
  TempDrive drive;
  WriteTwoStarts(drive);
  const auto before = test::Snapshot(drive.Root());
  const auto listed = Run(drive, {"--list"});
  EXPECT_EQ(listed.exitCode, 0) << listed.err;
  const std::string win = "C:\\WINDOWS\\Win.Ini ";
  EXPECT_TRUE(listed.out.starts_with(win + "C:\\WINDOWS\\WIN.002 ")) << listed.out;
  EXPECT_NE(listed.out.find(" 28 same as now\n" + win + "C:\\WINDOWS\\WIN.001 "), std::string::npos) << listed.out;
  EXPECT_NE(listed.out.find("C:\\Config.Sys C:\\CONFIG.001 "), std::string::npos) << listed.out;
  EXPECT_EQ(listed.err, "");
  EXPECT_EQ(test::Snapshot(drive.Root()), before);

  const auto missing = Run(drive, {"--restore", "win.ini", "7"});
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_EQ(missing.err, "Tidemark: C:\\WINDOWS\\WIN.007 does not exist.\n");
  EXPECT_EQ(test::Snapshot(drive.Root()), before);

  const auto restored = Run(drive, {"--restore", "Win.Ini", "001", drive.Root().string()});
  EXPECT_EQ(restored.exitCode, 0) << restored.err;
  EXPECT_EQ(restored.out,
            "C:\\WINDOWS\\Win.Ini: restored from C:\\WINDOWS\\WIN.001; the file as it was is kept as "
            "C:\\WINDOWS\\Win.tmk\n");
  EXPECT_EQ(drive.Read("WINDOWS/WIN.INI"), "[windows]\r\nload=\r\n");
  EXPECT_EQ(drive.Read("WINDOWS/Win.tmk"), "[windows]\r\nload=broken.exe\r\n");

  // The next start reports it as after the restore script.
  const auto next = RunProcess(TIDEMARK_SCAN_EXE, {}, drive.Root());
  EXPECT_NE(next.out.find("C:\\WINDOWS\\Win.Ini: backed up to C:\\WINDOWS\\WIN.003\n  pre-restore copy "
                          "C:\\WINDOWS\\Win.Tmk differs"),
            std::string::npos)
      << next.out;
}

// Read as missing, such settings would hide a hand-set BackupName: the restore would keep
// the file as it is now elsewhere than the user asked, and say it did well.
TEST_P(HistoryCommandTest, SettingsTheStartRefusesStopListAndRestoreToo) {
  TempDrive drive;
  WriteTwoStarts(drive);
  std::string wide = "\xff\xfe";
  for (const char c : drive.Read("WINDOWS/tidemark.ini") + "[C:\\WINDOWS\\Win.Ini]\r\nBackupName=C:\\MINE.SAV\r\n")
    wide += std::string{c, '\0'};
  drive.Write("WINDOWS/tidemark.ini", wide);
  const auto before = test::Snapshot(drive.Root());
  for (const std::vector<std::string>& args : {std::vector<std::string>{"--list"}, {"--restore", "WIN.INI", "1"}}) {
    SCOPED_TRACE(args.front());
    const auto result = Run(drive, args);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.err,
              "Tidemark: C:\\WINDOWS\\tidemark.ini is not a settings file Tidemark can read (UTF-16?); fix or remove "
              "it.\n");
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(test::Snapshot(drive.Root()), before);
  }
}

INSTANTIATE_TEST_SUITE_P(BothPrograms, HistoryCommandTest, ::testing::ValuesIn(Programs()),
                         [](const auto& info) { return info.param.name == "tidemark" ? "Window" : "Scan"; });

}  // namespace
}  // namespace tidemark
