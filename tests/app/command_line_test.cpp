// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
// The command line of both programs, as a user types it: real processes on a real
// temporary drive, started from inside or outside it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/drive_fixture.h"
#include "tests/support/process.h"
#include "tests/support/programs_under_test.h"
#include "tests/support/temp_drive.h"

namespace tidemark {
namespace {

namespace fs = std::filesystem;
using test::RunProcess;
using test::TempDrive;

using test::Programs;
using test::ProgramUnderTest;

class CommandLineTest : public ::testing::TestWithParam<ProgramUnderTest> {};

TEST_P(CommandLineTest, ArgumentsAsTheFieldExpectsThem) {
  const auto& program = GetParam();
  const std::string tryHelp = ". Try '" + program.name + " --help'.\n";
  const std::string usage =
      "Usage: " + program.name + (program.name == "tidemark" ? " [--history] [DRIVE]\n" : " [DRIVE]\n");
  struct Case {
    const char* what;
    std::vector<std::string> args;  // "DRIVE", "SUB", "NOIMAGE" and "MISSING" stand for host paths
    bool inDrive;                   // started in the drive root, else in an unrelated directory
    int exitCode;
    std::string out;  // what standard output starts with ("" for anything)
    std::string err;  // all of standard error (checked where the run ends before any work)
    bool scanned;     // the drive's files were backed up
  };
  const Case cases[] = {
      {"no argument", {}, true, 0, "", "", true},
      {"a drive directory", {"DRIVE"}, false, 0, "", "", true},
      {"a subdirectory of a drive", {"SUB"}, false, 0, "", "", true},
      {"a file that is no disk image",
       {"NOIMAGE"},
       false,
       1,
       "",
       "Tidemark: Cannot use disk image NOIMAGE: it is shorter than one sector (11 bytes).\n",
       false},
      {"a missing path", {"MISSING"}, false, 1, "", "Tidemark: MISSING: no such directory.\n", false},
      {"two arguments", {"DRIVE", "SUB"}, false, 2, "", "Tidemark: more than one DRIVE given" + tryHelp, false},
      {"--help", {"--help"}, true, 0, usage, "", false},
      {"--help after a drive", {"DRIVE", "--help"}, true, 0, usage, "", false},
      {"--version", {"--version"}, true, 0, program.name + " (Tidemark) " + TIDEMARK_VERSION + "\n", "", false},
      {"an unknown option", {"--frobnicate"}, true, 2, "", "Tidemark: unknown option --frobnicate" + tryHelp, false},
      {"a short option", {"-x", "DRIVE"}, true, 2, "", "Tidemark: unknown option -x" + tryHelp, false},
      {"-h", {"-h"}, true, 0, usage, "", false},
      {"an abbreviation", {"--hel"}, true, 0, usage, "", false},
      {"an abbreviated --version",
       {"--vers"},
       true,
       0,
       program.name + " (Tidemark) " + TIDEMARK_VERSION + "\n",
       "",
       false},
      {"a drive after --", {"--", "DRIVE"}, false, 0, "", "", true},
      {"an option after the drive", {"DRIVE", "--list"}, false, 0, "", "", false},
      {"an option, --, and the drive", {"--list", "--", "DRIVE"}, false, 0, "", "", false},
      {"--restore after the drive",
       {"DRIVE", "--restore", "WIN.INI", "1"},
       false,
       1,
       "",
       "Tidemark: C:\\WINDOWS\\WIN.001 does not exist.\n",
       false},
      {"an option after --", {"--", "--help"}, false, 1, "", "Tidemark: --help: no such directory.\n", false},
      {"--restore without NUMBER",
       {"--restore", "WIN.INI"},
       true,
       2,
       "",
       "Tidemark: --restore needs FILE and NUMBER" + tryHelp,
       false},
      {"--restore without FILE",
       {"--restore"},
       true,
       2,
       "",
       "Tidemark: --restore needs FILE and NUMBER" + tryHelp,
       false},
  };
  for (const auto& c : cases) {
    TempDrive drive(false);
    TempDrive elsewhere(false);
    TempDrive config(false);  // the window program remembers its drives there
    test::WriteDriveAfterFirstRun(drive);
    fs::create_directory(drive.Host("UTIL"));
    const auto hostPath = [&](const std::string& arg) -> std::string {
      if (arg == "DRIVE") return drive.Root().string();
      if (arg == "SUB") return drive.Host("UTIL").string();
      if (arg == "NOIMAGE") return drive.Host("AUTOEXEC.BAT").string();
      if (arg == "MISSING") return drive.Host("NOWHERE").string();
      return arg;
    };
    std::vector<std::string> args;
    for (const auto& arg : c.args) args.push_back(hostPath(arg));
    std::string expectedErr = c.err;
    for (const char* placeholder : {"NOIMAGE", "MISSING"}) {
      const auto at = expectedErr.find(placeholder);
      if (at != std::string::npos) expectedErr.replace(at, std::string(placeholder).size(), hostPath(placeholder));
    }

    // Where the run ends before any work, a window program that looked for a display
    // would fail on this platform that does not exist. No display is named, so a
    // mistake is said on standard error alone.
    const char* platform = c.scanned ? "offscreen" : "no-such-platform";
    const auto result = RunProcess(program.executable, args, c.inDrive ? drive.Root() : elsewhere.Root(),
                                   {{"QT_QPA_PLATFORM", platform},
                                    {"DISPLAY", ""},
                                    {"WAYLAND_DISPLAY", ""},
                                    {"XDG_CONFIG_HOME", config.Root().string()}},
                                   30);

    SCOPED_TRACE(program.name + ", " + c.what);
    EXPECT_EQ(result.exitCode, c.exitCode) << result.err;
    EXPECT_TRUE(result.out.starts_with(c.out)) << result.out;
    if (!c.scanned) {
      EXPECT_EQ(result.err, expectedErr);
    }
    EXPECT_EQ(drive.Exists("WINDOWS/WIN.001"), c.scanned);
    EXPECT_EQ(drive.Exists("Winfix.Bat"), c.scanned);
    EXPECT_TRUE(fs::is_empty(drive.Host("UTIL")));
    EXPECT_TRUE(fs::is_empty(elsewhere.Root()));
  }
}

// Whatever an option prints, a write that fails (a full disk) is said and ends with
// status 1, as GNU tools do, never 0 with the output lost.
TEST_P(CommandLineTest, AFailedWriteToStandardOutputIsAnError) {
  const auto& program = GetParam();
  TempDrive drive(false);
  TempDrive config(false);
  test::WriteDriveAfterFirstRun(drive);
  std::vector<std::vector<std::string>> rows = {{"--help"},
                                                {"--version"},
                                                {"--list", drive.Root().string()},
                                                {"--restore", "WIN.INI", "1", drive.Root().string()},
                                                {drive.Root().string()}};
  if (program.name == "tidemark") rows.push_back({"--login-entry", drive.Root().string()});
  // --list and --restore need backups to show and to put back.
  ASSERT_EQ(RunProcess(TIDEMARK_SCAN_EXE, {drive.Root().string()}, drive.Root()).exitCode, 0);
  for (const auto& row : rows) {
    std::vector<std::string> args = {"-c", "exec \"$0\" \"$@\" >/dev/full", program.executable};
    args.insert(args.end(), row.begin(), row.end());
    const auto result = RunProcess("/bin/sh", args, drive.Root(),
                                   {{"QT_QPA_PLATFORM", "offscreen"},
                                    {"DISPLAY", ""},
                                    {"WAYLAND_DISPLAY", ""},
                                    {"XDG_CONFIG_HOME", config.Root().string()}},
                                   30);
    SCOPED_TRACE(program.name + " " + row.front());
    EXPECT_EQ(result.exitCode, 1);
    // The reason where the failed write is the last one (the window program's Qt may
    // say its own lines before).
    const std::string said = result.err.substr(result.err.rfind('\n', result.err.size() - 2) + 1);
    EXPECT_TRUE(said == "Tidemark: write error: No space left on device.\n" || said == "Tidemark: write error.\n")
        << result.err;
    if (row.front().starts_with("--")) {
      EXPECT_EQ(said, "Tidemark: write error: No space left on device.\n");
    }
  }
}

// An abbreviation that fits more than one option is refused and names them.
TEST(CommandLineWindowTest, AnAmbiguousAbbreviationIsRefused) {
#ifdef TIDEMARK_EXE
  TempDrive elsewhere(false);
  const auto result = RunProcess(TIDEMARK_EXE, {"--l"}, elsewhere.Root(), {{"QT_QPA_PLATFORM", "no-such-platform"}});
  EXPECT_EQ(result.exitCode, 2);
  EXPECT_EQ(result.err, "Tidemark: option --l is ambiguous (--list, --login-entry). Try 'tidemark --help'.\n");
#else
  GTEST_SKIP() << "the window program is not built";
#endif
}

INSTANTIATE_TEST_SUITE_P(BothPrograms, CommandLineTest, ::testing::ValuesIn(Programs()),
                         [](const auto& info) { return info.param.name == "tidemark" ? "Window" : "Scan"; });

}  // namespace
}  // namespace tidemark
