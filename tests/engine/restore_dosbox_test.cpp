// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
// The whole restore path with a real DOS command interpreter: tidemark-scan writes the
// restore script, DOSBox runs it, and the next scan detects the restore. And the names
// DOS shows for long host names, as DOSBox forms them.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <set>

#include "platform/drive.h"
#include "tests/support/dosbox.h"
#include "tests/support/file_bytes.h"
#include "tests/support/process.h"
#include "tests/support/temp_drive.h"

namespace tidemark {
namespace {

namespace fs = std::filesystem;
using test::RunProcess;
using test::TempDrive;

// Runs a batch file in DOSBox with the drive mounted as C: and returns what it printed:
// C:\WINFIX.BAT, or the given batch text as Y:\RUN.BAT. The batch and its output stay
// in a second mounted folder, so they never land on the drive.
std::string RunInDosBox(const TempDrive& drive, const std::string& batch = "") {
  const std::string mount = "mount c \"" + drive.Root().string() + "\"";
  if (batch.empty()) return test::RunInDosBox(mount, {"command /c C:\\WINFIX.BAT"});
  return test::RunInDosBox(mount, {"command /c Y:\\RUN.BAT"}, {{"RUN.BAT", batch}});
}

int Count(const std::string& text, const std::string& part) {
  int n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// The Windows directory by its host name; a long one is named by its alias in the
// script, beside a second long name with the same first six letters.
class RestoreDosBoxTest : public testing::TestWithParam<const char*> {};

// The host path of the backup that a scan reported for the watched file path.
fs::path BackupOf(const TempDrive& drive, const std::string& report, const std::string& path) {
  const std::string before = path + ": backed up to ";
  const auto at = report.find(before);
  EXPECT_NE(at, std::string::npos) << report;
  if (at == std::string::npos) return {};
  const auto start = at + before.size();
  return Drive(drive.Root(), "C:\\").Resolve(report.substr(start, report.find('\n', start) - start)).value_or("");
}

TEST_P(RestoreDosBoxTest, ScriptRunInDosIsDetectedAtTheNextStart) {
  ASSERT_TRUE(std::filesystem::exists("/usr/bin/dosbox")) << "dosbox is installed by scripts/install-deps.sh";
  TempDrive drive(false);
  const std::string windows = GetParam();
  fs::create_directories(drive.Host("Windows Apps"));
  drive.Write(windows + "/WIN.INI", "[windows]\r\nload=\r\n");
  drive.Write(windows + "/SYSTEM.INI", "[boot]\r\nshell=progman.exe\r\n");
  drive.Write("AUTOEXEC.BAT", "@ECHO OFF\r\n");
  drive.Write("CONFIG.SYS", "FILES=40\r\n");
  const std::string dos = Drive(drive.Root(), "C:\\").WindowsDirectory();
  ASSERT_EQ(dos.find(' '), std::string::npos) << dos;
  ASSERT_EQ(RunProcess(TIDEMARK_SCAN_EXE, {}, drive.Root()).exitCode, 0);

  drive.Write(windows + "/WIN.INI", "[windows]\r\nload=\r\nrun=app.exe\r\n");
  drive.SetTime(windows + "/WIN.INI", 2020, 5, 1, 10, 0, 0);
  drive.Write(windows + "/SYSTEM.INI", "[boot]\r\nshell=progman.exe\r\n[386Enh]\r\n");
  drive.SetTime(windows + "/SYSTEM.INI", 2020, 5, 1, 10, 0, 0);
  const auto second = RunProcess(TIDEMARK_SCAN_EXE, {}, drive.Root());
  ASSERT_EQ(second.exitCode, 0) << second.err;
  const fs::path winBackup = BackupOf(drive, second.out, dos + "\\Win.Ini");
  const fs::path systemBackup = BackupOf(drive, second.out, dos + "\\System.Ini");
  ASSERT_EQ(test::ReadBytes(winBackup), "[windows]\r\nload=\r\nrun=app.exe\r\n");

  // An installation breaks WIN.INI; the user runs the restore script.
  drive.Write(windows + "/WIN.INI", "[windows]\r\nload=virus.exe\r\nrun=app.exe\r\n");
  const std::string output = RunInDosBox(drive);
  EXPECT_EQ(Count(output, "1 File(s) copied."), 8) << output;

  EXPECT_EQ(drive.Read(windows + "/WIN.INI"), test::ReadBytes(winBackup));
  EXPECT_EQ(drive.Read(windows + "/SYSTEM.INI"), test::ReadBytes(systemBackup));
  EXPECT_EQ(drive.Read("AUTOEXEC.BAT"), drive.Read("AUTOEXEC.001"));
  EXPECT_EQ(drive.Read("CONFIG.SYS"), drive.Read("CONFIG.001"));
  EXPECT_EQ(drive.Read(windows + "/WIN.TMK"), "[windows]\r\nload=virus.exe\r\nrun=app.exe\r\n");

  const auto third = RunProcess(TIDEMARK_SCAN_EXE, {}, drive.Root());
  ASSERT_EQ(third.exitCode, 0) << third.err;
  EXPECT_NE(third.out.find("  pre-restore copy " + dos +
                           "\\Win.Tmk differs: 1 line(s) only in the restored file, 1 only in the copy; copy kept\n"),
            std::string::npos)
      << third.out;
  EXPECT_NE(third.out.find("  pre-restore copy " + dos + "\\System.Tmk equals the restored file; copy deleted\n"),
            std::string::npos)
      << third.out;
  EXPECT_EQ(Count(third.out, "equals the restored file; copy deleted"), 3) << third.out;
  EXPECT_TRUE(third.out.ends_with("A restore has been detected.\n")) << third.out;
  EXPECT_TRUE(drive.Exists(windows + "/WIN.TMK"));
  for (const std::string& copy : {windows + "/SYSTEM.TMK", std::string("AUTOEXEC.TMK"), std::string("CONFIG.TMK")})
    EXPECT_FALSE(drive.Exists(copy)) << copy;
}

// WIN%A%: DOS would expand %A% in the script, were it not written %%A%%.
constexpr const char* kCaseNames[] = {"Short", "LongWithBlankAndDot", "Long", "Percent"};
INSTANTIATE_TEST_SUITE_P(WindowsDirectory, RestoreDosBoxTest,
                         testing::Values("WINDOWS", "Windows 3.11", "Windows311", "WIN%A%"),
                         [](const testing::TestParamInfo<const char*>& info) { return kCaseNames[info.index]; });

// The lines of DOSBox's output, without their CR LF.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (auto end = text.find("\r\n"); end != std::string::npos; end = text.find("\r\n", start)) {
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

// Every host name of a table shown by the very name DOSBox shows, and that name leading
// to that directory: long names sharing their first six letters, blanks, characters DOS
// forbids, dots in odd places, case twins, bytes above 127, control characters.
TEST(DosNamesDosBoxTest, AliasesAreTheOnesDosBoxShows) {
  ASSERT_TRUE(std::filesystem::exists("/usr/bin/dosbox")) << "dosbox is installed by scripts/install-deps.sh";
  std::vector<std::string> table = {
      "Windows311", "Windows312", "Windows 3.11", "Windows.3.11", "Win 3",    "WIN+311",         "W[1]",
      "x=y",        "a.b.c",      "win.3111",     ".hidden",      "abc.text", "Long.Name.Dir",   "Program Files",
      "TOOLS",      "Tools",      "WINDOWS",      "x ",           "x  ",      "\xc3\x84nderung", "Win 3.1.txt",
  };
  // DOSBox shows a control character in an alias as it is.
  const std::vector<std::string> controlled = {"Long\001Name", "Del\177directory", "verylongname.t\002x",
                                               "Tab\tfile1.txt"};
  table.insert(table.end(), controlled.begin(), controlled.end());
  TempDrive drive(false);
  for (std::size_t i = 0; i < table.size(); ++i) drive.Write(table[i] + "/M" + std::to_string(i) + ".ID", "");
  std::vector<std::string> listed;  // in the order the host lists them, as DOSBox reads them
  for (const auto& entry : fs::directory_iterator(drive.Root())) listed.push_back(entry.path().filename().string());
  const std::vector<std::string> dosNames = DosNames(listed);
  std::map<std::string, int> shown;
  for (const auto& name : dosNames) ++shown[name];

  // The root's listing, then each name DOS can type, with what it leads to.
  std::string batch = "@echo off\r\ndir /b\r\n";
  for (const auto& name : dosNames) {
    if (DosCanType(name) && shown[name] == 1) batch += "echo =" + name + "\r\ndir /b C:\\" + name + "\\*.ID\r\n";
  }
  const std::vector<std::string> lines = Lines(RunInDosBox(drive, batch));

  std::multiset<std::string> root;
  std::size_t at = 0;
  for (; at < lines.size() && !lines[at].starts_with("="); ++at) root.insert(lines[at]);
  EXPECT_EQ(root, std::multiset<std::string>(dosNames.begin(), dosNames.end()));
  std::map<std::string, std::string> leadsTo;  // DOS name -> marker found there
  for (; at + 1 < lines.size(); at += 2) leadsTo[lines[at].substr(1)] = lines[at + 1];
  for (std::size_t i = 0; i < listed.size(); ++i) {
    if (!leadsTo.count(dosNames[i])) continue;
    const auto index = std::find(table.begin(), table.end(), listed[i]) - table.begin();
    EXPECT_EQ(leadsTo[dosNames[i]], "M" + std::to_string(index) + ".ID") << listed[i] << " as " << dosNames[i];
  }
  EXPECT_GE(leadsTo.size(), 12u) << "too few names could be checked";

  // But no batch line leads to such a directory, by that alias or with "_" for each control
  // character: a Windows directory named so is refused, and no alias is made up for it.
  std::string tries = "@echo off\r\n";
  for (std::size_t i = 0; i < listed.size(); ++i) {
    if (std::find(controlled.begin(), controlled.end(), listed[i]) == controlled.end()) continue;
    std::string underscored = dosNames[i];
    std::replace_if(
        underscored.begin(), underscored.end(),
        [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == '\177'; }, '_');
    for (const std::string& name : {dosNames[i], underscored}) tries += "dir /b C:\\" + name + "\\*.ID\r\n";
  }
  EXPECT_EQ(RunInDosBox(drive, tries).find(".ID"), std::string::npos);
}

}  // namespace
}  // namespace tidemark
