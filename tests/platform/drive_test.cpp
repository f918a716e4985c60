// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/drive.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/temp_drive.h"

namespace tidemark {
namespace {

namespace fs = std::filesystem;
using test::TempDrive;

// A drive whose entries differ only in letter case, long names and a file that has
// the name of a directory; looked at afresh at every call, or with its listings kept.
class ResolveTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    drive_.Write("WINDOWS/WIN.INI", "upper");
    drive_.Write("WINDOWS/win.ini", "lower");
    drive_.Write("WINDOWS/System.Ini", "mixed");
    drive_.Write("LongDirectory/file.txt", "long");
    drive_.Write("Win.3111/x.ini", "dotted");
    drive_.Write("LongFileName.txt", "file");
    drive_.Write("util", "a file, not the directory");
    drive_.Write("UTIL/tool.exe", "tool");
    drive_.Write("AUTOEXEC.BAT", "");
  }

  fs::path Host(const std::string& relative) const { return drive_.Root() / relative; }

  Drive MakeDrive(const char* currentDirectory) const {
    Drive drive(drive_.Root(), currentDirectory);
    if (GetParam()) drive.KeepListings();
    return drive;
  }

  TempDrive drive_;
};

INSTANTIATE_TEST_SUITE_P(Listings, ResolveTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Kept" : "Afresh"; });

TEST_P(ResolveTest, MatchesComponentsAsDosDoes) {
  const Drive drive = MakeDrive("C:\\");
  struct Case {
    const char* path;
    const char* expected;  // relative to the root
  };
  const Case cases[] = {
      {"C:\\WINDOWS\\WIN.INI", "WINDOWS/WIN.INI"},  // exact match
      {"C:\\WINDOWS\\win.ini", "WINDOWS/win.ini"},  // exact match wins over the other case
      {"C:\\windows\\Win.Ini", "WINDOWS/WIN.INI"},  // else the first in byte order
      {"c:\\windows\\system.ini", "WINDOWS/System.Ini"},
      {"C:\\LONGDI~1\\FILE.TXT", "LongDirectory/file.txt"},  // a long name by its alias
      {"C:\\win~1.311\\X.INI", "Win.3111/x.ini"},
      {"C:\\LONGFI~1.TXT", "LongFileName.txt"},         // files too
      {"C:\\LONGDIRE\\FILE.TXT", "LONGDIRE/FILE.TXT"},  // no DOS name is a mere 8.3 cut
      {"C:\\WIN.311\\X.INI", "WIN.311/X.INI"},
      {"C:\\util\\TOOL.EXE", "UTIL/tool.exe"},      // a directory component skips the file
      {"C:\\util", "util"},                         // a last component may be the file
      {"C:\\WINDOWS\\WIN.001", "WINDOWS/WIN.001"},  // unmatched: the case as written
      {"C:\\Winfix.Bat", "Winfix.Bat"},
      {"C:\\NewDir\\New.Txt", "NewDir/New.Txt"},
      {"C:\\..\\..\\windows\\.\\win.ini", "WINDOWS/win.ini"},  // ".." stops at the root
      {"C:/WINDOWS/System.Ini", "WINDOWS/System.Ini"},
      {"\\autoexec.bat", "AUTOEXEC.BAT"},
  };
  for (const auto& c : cases) {
    const auto host = drive.Resolve(c.path);
    ASSERT_TRUE(host.has_value()) << c.path;
    EXPECT_EQ(*host, Host(c.expected)) << c.path;
  }
  EXPECT_EQ(drive.Resolve("C:\\"), drive_.Root());
  EXPECT_EQ(drive.Resolve("C:\\.."), drive_.Root());
}

TEST_P(ResolveTest, RelativePathsStartAtTheCurrentDirectory) {
  const Drive drive = MakeDrive("C:\\WINDOWS");
  EXPECT_EQ(drive.Resolve("win.ini"), Host("WINDOWS/win.ini"));
  EXPECT_EQ(drive.Resolve("..\\Autoexec.Bat"), Host("AUTOEXEC.BAT"));
  EXPECT_EQ(drive.Resolve("C:system.ini"), Host("WINDOWS/System.Ini"));
  EXPECT_EQ(drive.Resolve("\\UTIL\\tool.exe"), Host("UTIL/tool.exe"));
  EXPECT_EQ(drive.ExpandPath("win.ini"), "C:\\WINDOWS\\WIN.INI");
}

TEST_P(ResolveTest, OtherDrivesAndNulBytesResolveToNothing) {
  const Drive drive = MakeDrive("C:\\");
  EXPECT_FALSE(drive.Resolve("D:\\WINDOWS\\WIN.INI").has_value());
  EXPECT_FALSE(drive.Resolve("a:win.ini").has_value());
  EXPECT_FALSE(drive.Resolve(std::string("C:\\WIN.INI\0.txt", 16)).has_value());
  EXPECT_TRUE(drive.Resolve("c:\\WINDOWS").has_value());
}

TEST(WindowsDirectoryTest, Table) {
  struct Case {
    const char* name;
    std::vector<const char*> files;  // written below the root; "dir/" makes a directory
    const char* expected;
    const char* resolvesTo;  // the Windows directory's WIN.INI on the host
  };
  const Case cases[] = {
      {"WINDOWS", {"WINDOWS/"}, "C:\\WINDOWS", nullptr},
      {"any case", {"windows/win.ini", "W31/WIN.INI", "W31/SYSTEM.INI"}, "C:\\WINDOWS", "windows/win.ini"},
      {"first with both files",
       {"AAA/WIN.INI", "win31/win.ini", "win31/system.ini", "WIN.311/Win.Ini", "WIN.311/System.Ini"},
       "C:\\WIN.311",
       "WIN.311/Win.Ini"},
      {"long name", {"Windows 3.11/win.ini", "Windows 3.11/system.ini"}, "C:\\WINDOW~1.11", "Windows 3.11/win.ini"},
      {"blanks", {"Win 3/WIN.INI", "Win 3/SYSTEM.INI"}, "C:\\WIN3~1", "Win 3/WIN.INI"},
      // DOSBox shows it unchanged, and DOS has no way to name it.
      {"a name DOS cannot use", {"W[1]/WIN.INI", "W[1]/SYSTEM.INI"}, "C:\\W[1]", "W[1]/WIN.INI"},
      {"a file named WINDOWS", {"WINDOWS", "W/WIN.INI", "W/SYSTEM.INI"}, "C:\\W", "W/WIN.INI"},
      {"none", {"AAA/WIN.INI", "BBB/SYSTEM.INI"}, "C:\\WINDOWS", nullptr},
  };
  for (const auto& c : cases) {
    TempDrive temp(false);
    for (const std::string file : c.files) {
      if (file.back() == '/')
        fs::create_directories(temp.Host(file));
      else
        temp.Write(file, "[boot]\r\n");
    }
    for (const bool kept : {false, true}) {
      const Drive drive(temp.Root(), "C:\\");
      if (kept) drive.KeepListings();
      const std::string windows = drive.WindowsDirectory();
      EXPECT_EQ(windows, c.expected) << c.name << (kept ? ", listings kept" : "");
      if (c.resolvesTo != nullptr) {
        EXPECT_EQ(drive.Resolve(windows + "\\WIN.INI"), temp.Host(c.resolvesTo)) << c.name;
      }
    }
  }
}

// What ends a start before it writes anything. A directory that cannot be listed would
// show a file only by the spelling the program uses ("Win.Ini") and hide "WIN.INI": the
// drive belongs to the user nobody, as after unpacking an archive, and only read
// permission is taken away (0311), which binds only when the check runs as that user.
TEST(StartProblemTest, Table) {
  const std::string noWindows =
      "No Windows directory on drive C: (no C:\\WINDOWS, and no folder holding both WIN.INI and SYSTEM.INI)";
  const std::string cannotType = ": DOS cannot use this directory name in the restore script; rename the directory";
  const struct {
    const char* name;
    std::string windows;             // the host directory holding WIN.INI and SYSTEM.INI; "" for none
    std::vector<const char*> files;  // more files below the root
    const char* unlistable;          // below the root ("" for the root itself), or nullptr
    std::string expected;            // "" when nothing stops the start
  } cases[] = {
      {"the usual drive", "WINDOWS", {"AUTOEXEC.BAT", "CONFIG.SYS"}, nullptr, ""},
      {"a long name, shown by its alias", "Windows 3.11", {}, nullptr, ""},
      {"marks DOS allows", "W_1!~#", {}, nullptr, ""},
      {"a root that cannot be listed",
       "WINDOWS",
       {"AUTOEXEC.BAT", "CONFIG.SYS"},
       "",
       "Cannot read directory C:\\: Permission denied"},
      {"a Windows directory that cannot be listed",
       "windows",
       {"AUTOEXEC.BAT"},
       "windows",
       "Cannot read directory C:\\WINDOWS: Permission denied"},
      {"one found by its files, that cannot be listed",
       "W31",
       {},
       "W31",
       "Cannot read directory C:\\W31: Permission denied"},
      {"a directory elsewhere that cannot be listed", "WINDOWS", {"UTIL/X.EXE"}, "UTIL", ""},
      // Without a Windows directory found, any directory that cannot be looked into may be it.
      {"none found, and a directory that cannot be listed",
       "",
       {"AUTOEXEC.BAT", "Utilities/X.EXE"},
       "Utilities",
       "Cannot read directory C:\\UTILIT~1: Permission denied"},
      {"no Windows directory", "", {"AUTOEXEC.BAT", "CONFIG.SYS"}, nullptr, noWindows},
      {"a file named WINDOWS", "", {"WINDOWS", "AUTOEXEC.BAT"}, nullptr, noWindows},
      {"a folder with WIN.INI only", "", {"W31/WIN.INI", "CONFIG.SYS"}, nullptr, noWindows},
      {"a plus", "WIN+311", {}, nullptr, "C:\\WIN+311" + cannotType},
      {"brackets", "W[1]", {}, nullptr, "C:\\W[1]" + cannotType},
      {"an equals sign", "x=y", {}, nullptr, "C:\\X=Y" + cannotType},
      {"a comma", "W,1", {}, nullptr, "C:\\W,1" + cannotType},
      {"a semicolon", "W;1", {}, nullptr, "C:\\W;1" + cannotType},
      {"two dots", "a.b.c", {}, nullptr, "C:\\A.B.C" + cannotType},
      {"a byte above 127", "W\xc3\x84", {}, nullptr, "C:\\W\xc3\x84" + cannotType},
  };
  for (const auto& c : cases) {
    TempDrive temp(false);
    if (!c.windows.empty()) {
      temp.Write(c.windows + "/WIN.INI", "[windows]\r\n");
      temp.Write(c.windows + "/SYSTEM.INI", "[boot]\r\n");
    }
    for (const std::string file : c.files) temp.Write(file, "");
    test::GiveToUnprivileged(temp.Root());
    if (c.unlistable != nullptr) fs::permissions(temp.Host(c.unlistable), fs::perms(0311));
    const auto result = test::RunUnprivileged([&temp] {
      std::string problems;
      for (const bool kept : {false, true}) {
        const Drive drive(temp.Root(), "C:\\");
        if (kept) drive.KeepListings();
        problems += drive.StartProblem().value_or("") + "|";
      }
      return problems;
    });
    if (!result) GTEST_SKIP() << "cannot run as an unprivileged user here, so permissions would not bind";
    EXPECT_EQ(*result, c.expected + "|" + c.expected + "|") << c.name;
  }
}

TEST(DiscoverTest, FindsTheNearestDriveRootUpward) {
  TempDrive temp(false);
  temp.Write("AUTOEXEC.BAT", "");
  fs::create_directories(temp.Host("UTIL/SUB"));
  temp.Write("GAMES/DRIVE2/config.sys", "");
  fs::create_directories(temp.Host("GAMES/DRIVE2/X"));
  temp.Write("OTHER/autoexec.bat/inner", "a directory called AUTOEXEC.BAT does not count");
  temp.Write("Marked/win/WIN.INI", "");
  temp.Write("Marked/Windows/system.ini", "");
  fs::create_directories(temp.Host("Marked/Apps/Long Name"));
  fs::create_directories(temp.Host("Marked/windows 3.11 setup/Disk1"));

  const struct {
    const char* start;  // below the temporary folder
    const char* root;
    const char* currentDirectory;
  } cases[] = {
      {"", "", "C:\\"},
      {"UTIL/SUB", "", "C:\\UTIL\\SUB"},
      {"GAMES/DRIVE2/X/", "GAMES/DRIVE2", "C:\\X"},
      {"OTHER", "", "C:\\OTHER"},
      {"OTHER/autoexec.bat", "", "C:\\OTHER\\AUTOEXEC.BAT"},
      // A Windows directory marks the root too; DOS knows a long name by its alias.
      {"Marked/Apps/Long Name", "Marked", "C:\\APPS\\LONGNA~1"},
      {"Marked/windows 3.11 setup/Disk1", "Marked", "C:\\WINDOW~1.11S\\DISK1"},
  };
  // The host directory below the temporary folder, without a trailing separator.
  const auto host = [&temp](const char* relative) {
    const fs::path path = temp.Host(relative).lexically_normal();
    return path.has_filename() ? path : path.parent_path();
  };
  for (const auto& c : cases) {
    const auto drive = Drive::Discover(temp.Host(c.start));
    ASSERT_TRUE(drive) << c.start;
    EXPECT_EQ(drive->Root(), host(c.root)) << c.start;
    EXPECT_EQ(drive->CurrentDirectory(), c.currentDirectory) << c.start;
    EXPECT_EQ(drive->Resolve(drive->CurrentDirectory()), host(c.start)) << c.start;
  }
}

TEST(DiscoverTest, WithoutMarksThereIsNoDrive) {
  TempDrive temp(false);
  fs::create_directories(temp.Host("a/b"));
  if (Drive::Discover(temp.Root().parent_path()))
    GTEST_SKIP() << "a directory above the temporary folder looks like a drive root";
  EXPECT_FALSE(Drive::Discover(temp.Host("a/b")));
  EXPECT_FALSE(Drive::Discover(temp.Host("a")));
  EXPECT_FALSE(Drive::Discover(temp.Host("missing/folder")));
}

}  // namespace
}  // namespace tidemark
