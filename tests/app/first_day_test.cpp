// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
// A user's first day with the window program, through real processes: the record a
// start leaves on standard output, and the login entry of a drive that has moved, run
// by a real autostart runner.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/drive.h"
#include "platform/known_drives.h"
#include "platform/xdg_autostart.h"
#include "tests/support/drive_fixture.h"
#include "tests/support/file_bytes.h"
#include "tests/support/process.h"
#include "tests/support/report_lines.h"
#include "tests/support/temp_drive.h"

namespace tidemark {
namespace {

namespace fs = std::filesystem;
using test::RunProcess;
using test::TempDrive;

// A drive whose first run is done, without CONFIG.SYS.
void WriteDrive(const TempDrive& drive) {
  test::WriteDriveAfterFirstRun(drive);
  fs::remove(drive.Host("CONFIG.SYS"));
}

#ifdef TIDEMARK_EXE

// Every start of the window program leaves the record tidemark-scan prints, so that a
// login start with the status display off still says what was backed up; and the drive
// is remembered for the chooser of a later menu start.
TEST(FirstDayTest, TheWindowProgramPrintsTheReportLinesOfTheScan) {
  TempDrive scanned(false);
  TempDrive windowed(false);
  TempDrive config(false);
  WriteDrive(scanned);
  WriteDrive(windowed);
  const auto run = [&](const std::string& program, const TempDrive& drive) {
    return RunProcess(program, {drive.Root().string()}, config.Root(),
                      {{"QT_QPA_PLATFORM", "offscreen"},
                       {"DISPLAY", ""},
                       {"WAYLAND_DISPLAY", ""},
                       {"XDG_CONFIG_HOME", config.Root().string()}},
                      30);
  };
  for (const char* start : {"first backups", "unchanged"}) {
    SCOPED_TRACE(start);
    const auto scan = run(TIDEMARK_SCAN_EXE, scanned);
    const auto window = run(TIDEMARK_EXE, windowed);
    EXPECT_EQ(scan.exitCode, 0) << scan.err;
    EXPECT_EQ(window.exitCode, 0) << window.err;
    EXPECT_EQ(window.err.find("Tidemark:"), std::string::npos) << window.err;
    EXPECT_EQ(test::AfterDriveLine(window.out), test::AfterDriveLine(scan.out));
  }
  const auto last = run(TIDEMARK_EXE, windowed);
  // Which drive the record is about comes first: several drives start at a login.
  EXPECT_EQ(last.out, "Tidemark: " + windowed.Root().string() +
                          "\n"
                          "C:\\WINDOWS\\Win.Ini: unchanged\n"
                          "C:\\WINDOWS\\System.Ini: unchanged\n"
                          "C:\\Autoexec.Bat: unchanged\n"
                          "C:\\Config.Sys: missing, unchanged\n"
                          "Restore script unchanged: C:\\Winfix.Bat\n");
  EXPECT_EQ(XdgKnownDrives(config.Root()).Remembered(), std::vector<fs::path>{fs::canonical(windowed.Root())});
}

// A name from outside (a DRIVE typed, a directory on the drive) holding control
// characters reaches standard error, and so the session journal, with each one escaped:
// it neither breaks the line nor rewrites the terminal.
TEST(FirstDayTest, ControlCharactersInNamesAreShownEscaped) {
  TempDrive drive(false);
  TempDrive config(false);
  const auto run = [&](const std::string& program, const std::string& start) {
    return RunProcess(program, {start}, config.Root(),
                      {{"QT_QPA_PLATFORM", "offscreen"},
                       {"DISPLAY", ""},
                       {"WAYLAND_DISPLAY", ""},
                       {"XDG_CONFIG_HOME", config.Root().string()}},
                      30);
  };
  const std::string gone = (config.Root() / "gone\r\n\x1b[2J").string();
  const std::string shown = (config.Root() / "gone\\r\\n\\x1b[2J").string();
  for (const char* program : {TIDEMARK_SCAN_EXE, TIDEMARK_EXE}) {
    const auto result = run(program, gone);
    EXPECT_EQ(result.exitCode, 1) << program;
    EXPECT_EQ(result.err, "Tidemark: " + shown + ": no such directory.\n") << program;
  }
  drive.Write("W\r\nDEL X/WIN.INI", "[windows]\r\n");
  drive.Write("W\r\nDEL X/SYSTEM.INI", "[boot]\r\n");
  const auto result = run(TIDEMARK_SCAN_EXE, drive.Root().string());
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.err,
            "Tidemark: C:\\W\\r\\nDEL~1: DOS cannot use this directory name in the restore script; rename the "
            "directory.\n");
}

// The entry of a drive that was moved away: the login's autostart runner starts the
// program all the same (no Path to change to first), and the program says so on
// standard error, naming the entry to change or remove.
TEST(FirstDayTest, ALoginEntryWhoseDriveMovedStartsTidemarkWhichSaysSo) {
  if (std::system("command -v dex >/dev/null 2>&1") != 0) GTEST_SKIP() << "no dex installed";
  TempDrive drive(false);
  TempDrive session(false);
  WriteDrive(drive);
  fs::create_directories(drive.Host("UTIL"));
  const fs::path config = session.Host("config");
  const fs::path root = fs::canonical(drive.Root());
  {
    const Drive found(root, "C:\\UTIL");
    XdgAutostart(found, root / "UTIL", TIDEMARK_EXE, config)
        .Execute("Progman", "", "[ShowGroup(StartUp,1)][AddItem(C:\\UTIL\\tidemark.exe,Tidemark)]");
  }
  const fs::path entry = config / "autostart" / XdgAutostart::EntryFile("Tidemark", root);
  ASSERT_TRUE(fs::exists(entry));
  const fs::path moved = root.string() + ".moved";
  fs::rename(root, moved);

  // Only the private autostart folder: no entry of this machine's runs.
  fs::create_directories(session.Host("no-system-entries"));
  const fs::path errors = session.Host("program.err");
  const auto dex = RunProcess("/bin/sh", {"-c", "exec dex -a -e OPENBOX 2>'" + errors.string() + "'"}, session.Root(),
                              {{"XDG_CONFIG_HOME", config.string()},
                               {"XDG_CONFIG_DIRS", session.Host("no-system-entries").string()},
                               {"HOME", session.Root().string()},
                               {"QT_QPA_PLATFORM", "offscreen"},
                               {"DISPLAY", ""},
                               {"WAYLAND_DISPLAY", ""}},
                              30);
  // The runner does not wait for what it starts.
  const std::string expected = "Tidemark: " + (root / "UTIL").string() +
                               ": no such directory.  Change or remove the login entry " + entry.string() + ".\n";
  for (int i = 0; i < 400 && test::ReadBytes(errors).find(expected) == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_NE(test::ReadBytes(errors).find(expected), std::string::npos) << test::ReadBytes(errors) << dex.out << dex.err;
  fs::rename(moved, root);
}

// Started where no window can be shown (a text console, a remote shell without a
// display): said on standard error and exit status 1, as any start that failed, not an
// abort, and the drive is left as it was.
TEST(FirstDayTest, WithoutADisplayTheWindowProgramSaysSoAndEndsWithStatusOne) {
  for (const char* platform : {"", "no-such-platform"}) {
    SCOPED_TRACE(platform);
    TempDrive drive(false);
    TempDrive config(false);
    WriteDrive(drive);
    const auto result = RunProcess(TIDEMARK_EXE, {drive.Root().string()}, config.Root(),
                                   {{"QT_QPA_PLATFORM", platform},
                                    {"DISPLAY", ""},
                                    {"WAYLAND_DISPLAY", ""},
                                    {"XDG_CONFIG_HOME", config.Root().string()}},
                                   30);
    EXPECT_EQ(result.exitCode, 1) << result.err;
    EXPECT_NE(result.err.find("Tidemark: "), std::string::npos) << result.err;
    EXPECT_FALSE(drive.Exists("WINDOWS/WIN.001"));
    EXPECT_FALSE(drive.Exists("Winfix.Bat"));
  }
}

#endif

}  // namespace
}  // namespace tidemark
