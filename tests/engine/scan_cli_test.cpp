// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
// tidemark-scan as a user runs it: a real process in a drive directory.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <iterator>
#include <map>
#include <string>

#include "engine/settings_check.h"
#include "tests/support/file_bytes.h"
#include "tests/support/process.h"
#include "tests/support/report_lines.h"
#include "tests/support/temp_drive.h"

namespace tidemark {
namespace {

using test::RunProcess;
using test::TempDrive;

// Every file below root with its bytes.
std::map<std::string, std::string> Snapshot(const std::filesystem::path& root) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    files[entry.path().lexically_relative(root).string()] = test::ReadBytes(entry.path());
  }
  return files;
}

void WriteDemoDrive(const TempDrive& drive) {
  drive.Write("WINDOWS/WIN.INI", "[windows]\r\nload=\r\n");
  drive.Write("WINDOWS/SYSTEM.INI", "[boot]\r\nshell=progman.exe\r\n");
  drive.Write("AUTOEXEC.BAT", "@ECHO OFF\r\n");
  drive.Write("CONFIG.SYS", "FILES=40\r\n");
}

TEST(ScanCliTest, FirstRunThenUnchangedThenEdited) {
  TempDrive drive;
  WriteDemoDrive(drive);

  auto first = RunProcess(TIDEMARK_SCAN_EXE, {}, drive.Root());
  ASSERT_EQ(first.exitCode, 0) << first.err;
  // The record says which drive it is about, as the user knows it.
  EXPECT_TRUE(first.out.starts_with("Tidemark: " + drive.Root().string() + "\n")) << first.out;
  EXPECT_EQ(test::AfterDriveLine(first.out),
            "Enter WINFIX.BAT from DOS command prompt to restore Windows setup files.\n"
            "\n"
            "C:\\WINDOWS\\Win.Ini: backed up to C:\\WINDOWS\\WIN.001\n"
            "C:\\WINDOWS\\System.Ini: backed up to C:\\WINDOWS\\SYSTEM.001\n"
            "C:\\Autoexec.Bat: backed up to C:\\AUTOEXEC.001\n"
            "C:\\Config.Sys: backed up to C:\\CONFIG.001\n"
            "Restore script written: C:\\Winfix.Bat\n");
  EXPECT_TRUE(drive.Exists("Winfix.Bat"));
  const std::string script = drive.Read("Winfix.Bat");

  // From a subdirectory of the drive, nothing changed: the script is left as it is.
  std::filesystem::create_directory(drive.Host("UTIL"));
  const auto scriptVersion = std::filesystem::last_write_time(drive.Host("Winfix.Bat"));
  auto second = RunProcess(TIDEMARK_SCAN_EXE, {}, drive.Host("UTIL"));
  ASSERT_EQ(second.exitCode, 0) << second.err;
  EXPECT_EQ(test::AfterDriveLine(second.out),
            "C:\\WINDOWS\\Win.Ini: unchanged\n"
            "C:\\WINDOWS\\System.Ini: unchanged\n"
            "C:\\Autoexec.Bat: unchanged\n"
            "C:\\Config.Sys: unchanged\n"
            "Restore script unchanged: C:\\Winfix.Bat\n");
  EXPECT_EQ(drive.Read("Winfix.Bat"), script);
  EXPECT_EQ(std::filesystem::last_write_time(drive.Host("Winfix.Bat")), scriptVersion);

  drive.Write("WINDOWS/WIN.INI", "[windows]\r\nload=edited.exe\r\n");
  drive.SetTime("WINDOWS/WIN.INI", 2021, 6, 1, 12, 0, 0);
  auto third = RunProcess(TIDEMARK_SCAN_EXE, {}, drive.Root());
  ASSERT_EQ(third.exitCode, 0) << third.err;
  EXPECT_NE(third.out.find("C:\\WINDOWS\\Win.Ini: backed up to C:\\WINDOWS\\WIN.002\n"), std::string::npos);
  EXPECT_NE(drive.Read("Winfix.Bat").find("Copy C:\\WINDOWS\\WIN.002 C:\\WINDOWS\\Win.Ini\r\n"), std::string::npos);
  EXPECT_TRUE(third.out.ends_with("Restore script written: C:\\Winfix.Bat\n")) << third.out;
}

TEST(ScanCliTest, ErrorIsReportedOnStandardErrorWithNonZeroStatus) {
  TempDrive drive;
  WriteDemoDrive(drive);
  std::filesystem::create_directory(drive.Host("WINDOWS/tidemark.ini"));  // cannot be written
  auto result = RunProcess(TIDEMARK_SCAN_EXE, {}, drive.Root());
  EXPECT_NE(result.exitCode, 0);
  EXPECT_EQ(result.err, "Tidemark: Unable to write to tidemark.ini: it is a directory.\n");
  EXPECT_FALSE(drive.Exists("Winfix.Bat"));
}

TEST(ScanCliTest, AllFourScriptNamesTakenLeavesTheFirstRunDue) {
  TempDrive drive;
  WriteDemoDrive(drive);
  for (const char* name : {"WINFIX.BAT", "FIXWIN.BAT", "WINBACK.BAT", "BACKWIN.BAT"}) drive.Write(name, "mine\r\n");
  auto result = RunProcess(TIDEMARK_SCAN_EXE, {}, drive.Root());
  EXPECT_NE(result.exitCode, 0);
  EXPECT_NE(result.err.find("choose a restore script name in the window program"), std::string::npos);
  EXPECT_EQ(drive.Read("WINFIX.BAT"), "mine\r\n");
  EXPECT_FALSE(drive.Exists("WINDOWS/WIN.001"));       // no scan
  EXPECT_FALSE(drive.Exists("WINDOWS/tidemark.ini"));  // and no settings either
  auto again = RunProcess(TIDEMARK_SCAN_EXE, {}, drive.Root());
  EXPECT_NE(again.exitCode, 0);  // still due, and still nothing overwritten
  EXPECT_EQ(drive.Read("WINFIX.BAT"), "mine\r\n");
}

TEST(ScanCliTest, OutsideAnyDriveNothingIsWritten) {
  TempDrive home(false);
  std::filesystem::create_directories(home.Host("Documents"));
  if (!RunProcess(TIDEMARK_SCAN_EXE, {}, home.Root().parent_path()).err.starts_with("Tidemark: No DOS drive"))
    GTEST_SKIP() << "a directory above the temporary folder looks like a drive root";
  const auto result = RunProcess(TIDEMARK_SCAN_EXE, {}, home.Host("Documents"));
  EXPECT_NE(result.exitCode, 0);
  EXPECT_EQ(result.err, "Tidemark: No DOS drive found in " + home.Host("Documents").string() +
                            " or any folder above it (no AUTOEXEC.BAT, CONFIG.SYS, or folder holding WIN.INI or "
                            "SYSTEM.INI).  Start Tidemark in the folder your emulator mounts as C:.\n");
  EXPECT_EQ(result.out, "");
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(home.Root()))
    left.push_back(entry.path().lexically_relative(home.Root()).string());
  EXPECT_EQ(left, std::vector<std::string>{"Documents"});
}

// Settings saved by an editor with a byte-order mark are the same settings: no second
// first run, no new script name.
TEST(ScanCliTest, ASettingsFileWithAByteOrderMarkIsReadAsIs) {
  TempDrive drive;
  WriteDemoDrive(drive);
  ASSERT_EQ(RunProcess(TIDEMARK_SCAN_EXE, {}, drive.Root()).exitCode, 0);
  drive.Write("WINDOWS/tidemark.ini", "\xEF\xBB\xBF" + drive.Read("WINDOWS/tidemark.ini"));
  const auto again = RunProcess(TIDEMARK_SCAN_EXE, {}, drive.Root());
  ASSERT_EQ(again.exitCode, 0) << again.err;
  EXPECT_TRUE(test::AfterDriveLine(again.out).starts_with("C:\\WINDOWS\\Win.Ini: unchanged\n")) << again.out;
  EXPECT_TRUE(again.out.ends_with("Restore script unchanged: C:\\Winfix.Bat\n")) << again.out;
  EXPECT_TRUE(drive.Read("WINDOWS/tidemark.ini").starts_with("\xEF\xBB\xBF[Global]\r\n"));
}

// A settings file that exists but cannot be read, or is plainly no profile text, is no
// first run: read as missing, it would rename leftover copies, take new script names and
// pile up empty backups. The start ends before it writes anything and says why.
TEST(ScanCliTest, UnreadableSettingsEndTheStartBeforeAnyWrite) {
  const auto utf16 = [](const std::string& text) {
    std::string wide = "\xff\xfe";
    for (const char c : text) wide += std::string{c, '\0'};
    return wide;
  };
  struct Case {
    const char* label;
    std::function<std::string(const std::string&)> spoil;
    std::string expected;
  } cases[] = {
      {"saved as UTF-16", utf16,
       "Tidemark: C:\\WINDOWS\\tidemark.ini is not a settings file Tidemark can read (UTF-16?); fix or remove it.\n"},
      {"holding NUL bytes", [](const std::string& text) { return text + std::string(3, '\0'); },
       "Tidemark: C:\\WINDOWS\\tidemark.ini is not a settings file Tidemark can read (it holds NUL bytes); fix or "
       "remove it.\n"},
      // Read whole, a huge one would cost its size twice over in memory before any check.
      {"larger than any settings file",
       [](const std::string& text) { return text + std::string(kLargestSettingsSize + 1 - text.size(), ' '); },
       "Tidemark: C:\\WINDOWS\\tidemark.ini is not a settings file Tidemark can read (more than 64 MiB); fix or "
       "remove it.\n"},
  };
  for (const auto& c : cases) {
    TempDrive drive;
    WriteDemoDrive(drive);
    ASSERT_EQ(RunProcess(TIDEMARK_SCAN_EXE, {}, drive.Root()).exitCode, 0);
    drive.Write("WINDOWS/tidemark.ini", c.spoil(drive.Read("WINDOWS/tidemark.ini")));
    drive.Write("WINDOWS/WIN.INI", "[windows]\r\nchanged=1\r\n");
    drive.Write("WINDOWS/Win.tmk", "a leftover copy\r\n");
    const auto before = Snapshot(drive.Root());
    const auto again = RunProcess(TIDEMARK_SCAN_EXE, {}, drive.Root());
    EXPECT_EQ(again.exitCode, 1) << c.label;
    EXPECT_EQ(again.err, c.expected) << c.label;
    EXPECT_EQ(test::AfterDriveLine(again.out), "") << c.label;
    EXPECT_EQ(Snapshot(drive.Root()), before) << c.label << ": the drive changed";
  }

  // No permission to read it: only binds for a user that is not root.
  TempDrive drive;
  WriteDemoDrive(drive);
  ASSERT_EQ(RunProcess(TIDEMARK_SCAN_EXE, {}, drive.Root()).exitCode, 0);
  test::GiveToUnprivileged(drive.Root());
  std::filesystem::permissions(drive.Root() / "WINDOWS/tidemark.ini", std::filesystem::perms::none);
  // The build tree may be closed to that user: it runs a copy it can reach.
  const test::ReachableCopy scanExe(TIDEMARK_SCAN_EXE);
  const auto said = test::RunUnprivileged([&]() -> std::string {
    if (!scanExe.Runnable()) return "unrunnable";
    return RunProcess(scanExe.Path(), {}, drive.Root()).err;
  });
  if (!said) GTEST_SKIP() << "cannot run as another user here";
  if (*said == "unrunnable") GTEST_SKIP() << "the temporary directory is closed to the other user";
  EXPECT_EQ(*said, "Tidemark: C:\\WINDOWS\\tidemark.ini cannot be read: Permission denied.\n");
  EXPECT_FALSE(drive.Exists("WINDOWS/WIN.002"));
}

// A pre-restore copy that cannot be compared no longer keeps the other files from being
// guarded: it is named in the error, kept, and the run goes on.
TEST(ScanCliTest, AFilesErrorIsReportedAndTheOthersAreStillBackedUp) {
  TempDrive drive;
  WriteDemoDrive(drive);
  ASSERT_EQ(RunProcess(TIDEMARK_SCAN_EXE, {}, drive.Root()).exitCode, 0);
  const std::string copy = std::string(5000, 'x') + "\r\n";
  drive.Write("WINDOWS/Win.tmk", copy);
  drive.Write("CONFIG.SYS", "FILES=60\r\n");
  drive.SetTime("CONFIG.SYS", 2022, 7, 1, 9, 0, 0);

  for (int start = 0; start < 2; ++start) {
    const auto result = RunProcess(TIDEMARK_SCAN_EXE, {}, drive.Root());
    EXPECT_NE(result.exitCode, 0);
    EXPECT_EQ(result.err, "Tidemark: C:\\WINDOWS\\Win.Tmk: Line too long.\n");
    EXPECT_NE(result.out.find("C:\\WINDOWS\\Win.Ini: unchanged\n"
                              "  pre-restore copy C:\\WINDOWS\\Win.Tmk could not be compared; copy kept\n"),
              std::string::npos)
        << result.out;
    EXPECT_NE(
        result.out.find(start == 0 ? "C:\\Config.Sys: backed up to C:\\CONFIG.002\n" : "C:\\Config.Sys: unchanged\n"),
        std::string::npos)
        << result.out;
    EXPECT_TRUE(result.out.ends_with(start == 0 ? "Restore script written: C:\\Winfix.Bat\n"
                                                : "Restore script unchanged: C:\\Winfix.Bat\n"))
        << result.out;
    EXPECT_EQ(drive.Read("WINDOWS/Win.tmk"), copy);
    EXPECT_NE(drive.Read("Winfix.Bat").find("Copy C:\\CONFIG.002 C:\\Config.Sys\r\n"), std::string::npos);
  }
}

// A restore script name that went missing (here: a first run broken off after Intro)
// is chosen again by the first run's rule, passing over the user's own WINFIX.BAT.
TEST(ScanCliTest, AMissingScriptNameIsChosenAgain) {
  TempDrive drive;
  WriteDemoDrive(drive);
  drive.Write("WINDOWS/tidemark.ini", "[Global]\r\nIntro=Yes\r\n");
  drive.Write("WINFIX.BAT", "@ECHO mine\r\n");
  const auto result = RunProcess(TIDEMARK_SCAN_EXE, {}, drive.Root());
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_TRUE(result.out.ends_with("Restore script written: C:\\Fixwin.Bat\n")) << result.out;
  EXPECT_EQ(drive.Read("WINFIX.BAT"), "@ECHO mine\r\n");
  EXPECT_NE(drive.Read("WINDOWS/tidemark.ini").find("RestoreBatName=C:\\Fixwin.Bat\r\n"), std::string::npos);
}

}  // namespace
}  // namespace tidemark
