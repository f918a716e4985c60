// tidemark-scan as a user runs it: a real process in a drive directory.
#include <gtest/gtest.h>

#include "tests/support/process.h"
#include "tests/support/temp_drive.h"

namespace tidemark {
namespace {

using test::RunProcess;
using test::TempDrive;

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
  EXPECT_EQ(first.out,
            "Enter WINFIX.BAT from DOS command prompt to restore Windows setup files.\n"
            "\n"
            "C:\\WINDOWS\\Win.Ini: backed up to C:\\WINDOWS\\WIN.001\n"
            "C:\\WINDOWS\\System.Ini: backed up to C:\\WINDOWS\\SYSTEM.001\n"
            "C:\\Autoexec.Bat: backed up to C:\\AUTOEXEC.001\n"
            "C:\\Config.Sys: backed up to C:\\CONFIG.001\n"
            "Restore script written: C:\\Winfix.Bat\n");
  EXPECT_TRUE(drive.Exists("Winfix.Bat"));
  const std::string script = drive.Read("Winfix.Bat");

  // From a subdirectory of the drive, nothing changed: only the script is rewritten.
  std::filesystem::create_directory(drive.Host("UTIL"));
  auto second = RunProcess(TIDEMARK_SCAN_EXE, {}, drive.Host("UTIL"));
  ASSERT_EQ(second.exitCode, 0) << second.err;
  EXPECT_EQ(second.out,
            "C:\\WINDOWS\\Win.Ini: unchanged\n"
            "C:\\WINDOWS\\System.Ini: unchanged\n"
            "C:\\Autoexec.Bat: unchanged\n"
            "C:\\Config.Sys: unchanged\n"
            "Restore script written: C:\\Winfix.Bat\n");
  EXPECT_EQ(drive.Read("Winfix.Bat"), script);

  drive.Write("WINDOWS/WIN.INI", "[windows]\r\nload=edited.exe\r\n");
  drive.SetTime("WINDOWS/WIN.INI", 2021, 6, 1, 12, 0, 0);
  auto third = RunProcess(TIDEMARK_SCAN_EXE, {}, drive.Root());
  ASSERT_EQ(third.exitCode, 0) << third.err;
  EXPECT_NE(third.out.find("C:\\WINDOWS\\Win.Ini: backed up to C:\\WINDOWS\\WIN.002\n"), std::string::npos);
  EXPECT_NE(drive.Read("Winfix.Bat").find("Copy C:\\WINDOWS\\WIN.002 C:\\WINDOWS\\Win.Ini\r\n"), std::string::npos);
}

TEST(ScanCliTest, ErrorIsReportedOnStandardErrorWithNonZeroStatus) {
  TempDrive drive;
  WriteDemoDrive(drive);
  std::filesystem::create_directory(drive.Host("WINDOWS/tidemark.ini"));  // cannot be written
  auto result = RunProcess(TIDEMARK_SCAN_EXE, {}, drive.Root());
  EXPECT_NE(result.exitCode, 0);
  EXPECT_EQ(result.err, "Tidemark: Unable to write to tidemark.ini.\n");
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
  EXPECT_FALSE(drive.Exists("WINDOWS/WIN.001"));  // no scan
  auto again = RunProcess(TIDEMARK_SCAN_EXE, {}, drive.Root());
  EXPECT_NE(again.exitCode, 0);  // still due, and still nothing overwritten
  EXPECT_EQ(drive.Read("WINFIX.BAT"), "mine\r\n");
}

}  // namespace
}  // namespace tidemark
