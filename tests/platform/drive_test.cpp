#include "platform/drive.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/temp_drive.h"

namespace tidemark {
namespace {

namespace fs = std::filesystem;
using test::TempDrive;

TEST(PackDosStampTest, PacksAndClamps) {
  struct Case {
    int year, month, day, hour, minute, second;
    DosStamp expected;
  };
  const Case cases[] = {
      {1980, 1, 1, 0, 0, 0, 0x00210000},
      {2001, 2, 3, 4, 5, 6, 0x2A4320A3},
      {2001, 2, 3, 4, 5, 7, 0x2A4320A3},  // odd seconds round down
      {1997, 12, 31, 23, 59, 59, 0x239FBF7D},
      {1979, 12, 31, 23, 59, 59, 0x00210000},
      {1900, 6, 15, 12, 0, 0, 0x00210000},
      {2044, 1, 1, 0, 0, 0, static_cast<DosStamp>(0x80210000u)},  // negative from 2044 on
      {2107, 12, 31, 23, 59, 58, static_cast<DosStamp>(0xFF9FBF7Du)},
      {2107, 12, 31, 23, 59, 59, static_cast<DosStamp>(0xFF9FBF7Du)},
      {2108, 1, 1, 0, 0, 0, static_cast<DosStamp>(0xFF9FBF7Du)},
      {3000, 1, 1, 0, 0, 0, static_cast<DosStamp>(0xFF9FBF7Du)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PackDosStamp(c.year, c.month, c.day, c.hour, c.minute, c.second), c.expected)
        << c.year << "-" << c.month << "-" << c.day << " " << c.hour << ":" << c.minute << ":" << c.second;
  }
  EXPECT_LT(PackDosStamp(2044, 1, 1, 0, 0, 0), 0);
  EXPECT_NE(PackDosStamp(2107, 12, 31, 23, 59, 58), kNoStamp);
}

TEST(DosStampOfTest, UsesLocalTimeAndClamps) {
  TempDrive drive;
  drive.Write("A.TXT", "a");
  drive.SetTime("A.TXT", 2001, 2, 3, 4, 5, 7);
  EXPECT_EQ(DosStampOf(fs::last_write_time(drive.Host("A.TXT"))), PackDosStamp(2001, 2, 3, 4, 5, 6));
  drive.SetTime("A.TXT", 1975, 3, 1, 10, 0, 0);
  EXPECT_EQ(DosStampOf(fs::last_write_time(drive.Host("A.TXT"))), PackDosStamp(1980, 1, 1, 0, 0, 0));
}

TEST(ExpandDosPathTest, Table) {
  struct Case {
    const char* current;
    const char* path;
    const char* expected;
  };
  const Case cases[] = {
      {"C:\\", "Win.Ini", "C:\\WIN.INI"},
      {"C:\\UTIL", "tidemark.txt", "C:\\UTIL\\TIDEMARK.TXT"},
      {"C:\\UTIL", "\\Config.Sys", "C:\\CONFIG.SYS"},
      {"C:\\UTIL", "C:\\WINDOWS\\Win.Ini", "C:\\WINDOWS\\WIN.INI"},
      {"C:\\UTIL", "c:\\windows\\.\\win.ini", "C:\\WINDOWS\\WIN.INI"},
      {"C:\\UTIL\\SUB", "..\\x.bat", "C:\\UTIL\\X.BAT"},
      {"C:\\UTIL", ".\\x.bat", "C:\\UTIL\\X.BAT"},
      {"C:\\UTIL", "..\\..\\..\\x.bat", "C:\\X.BAT"},  // never above the root
      {"C:\\", "C:\\..", "C:\\"},
      {"C:\\", "C:\\a\\..\\..\\b", "C:\\B"},
      {"C:\\", "", "C:\\"},
      {"C:\\", "C:\\LongDirectoryName\\verylongname.text", "C:\\LONGDIRE\\VERYLONG.TEX"},
      {"C:\\", "a.b.c", "C:\\A.B"},  // at most one dot
      {"C:\\", "name.", "C:\\NAME"},
      {"C:\\", "C:\\WIN.311\\Win.Ini", "C:\\WIN.311\\WIN.INI"},
      {"C:\\", "C:/windows\\system/x.drv", "C:\\WINDOWS\\SYSTEM\\X.DRV"},
      {"C:\\", "C:\\\\double\\\\sep\\", "C:\\DOUBLE\\SEP"},
      {"C:\\UTIL", "C:x.txt", "C:\\UTIL\\X.TXT"},  // drive letter, relative path
      {"C:\\UTIL", "D:\\Data\\x.txt", "D:\\DATA\\X.TXT"},
      {"C:\\UTIL", "d:x.txt", "D:\\X.TXT"},
      {"C:\\", "\xe4nderung.txt", "C:\\\xe4NDERUNG.TXT"},  // bytes above 127 kept as they are
  };
  for (const auto& c : cases)
    EXPECT_EQ(ExpandDosPath(c.path, c.current), c.expected) << "\"" << c.path << "\" in " << c.current;
}

// A drive whose entries differ only in letter case, long names and a file that has
// the name of a directory.
class ResolveTest : public ::testing::Test {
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

  TempDrive drive_;
};

TEST_F(ResolveTest, MatchesComponentsAsDosDoes) {
  const Drive drive(drive_.Root(), "C:\\");
  struct Case {
    const char* path;
    const char* expected;  // relative to the root
  };
  const Case cases[] = {
      {"C:\\WINDOWS\\WIN.INI", "WINDOWS/WIN.INI"},       // exact match
      {"C:\\WINDOWS\\win.ini", "WINDOWS/win.ini"},       // exact match wins over the other case
      {"C:\\windows\\Win.Ini", "WINDOWS/WIN.INI"},       // else the first in byte order
      {"c:\\windows\\system.ini", "WINDOWS/System.Ini"},
      {"C:\\LONGDIRE\\FILE.TXT", "LongDirectory/file.txt"},  // directory by its 8.3 name
      {"C:\\WIN.311\\X.INI", "Win.3111/x.ini"},
      {"C:\\LONGFILE.TXT", "LONGFILE.TXT"},              // files are not matched by 8.3 name
      {"C:\\util\\TOOL.EXE", "UTIL/tool.exe"},            // a directory component skips the file
      {"C:\\util", "util"},                               // a last component may be the file
      {"C:\\WINDOWS\\WIN.001", "WINDOWS/WIN.001"},        // unmatched: the case as written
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

TEST_F(ResolveTest, RelativePathsStartAtTheCurrentDirectory) {
  const Drive drive(drive_.Root(), "C:\\WINDOWS");
  EXPECT_EQ(drive.Resolve("win.ini"), Host("WINDOWS/win.ini"));
  EXPECT_EQ(drive.Resolve("..\\Autoexec.Bat"), Host("AUTOEXEC.BAT"));
  EXPECT_EQ(drive.Resolve("C:system.ini"), Host("WINDOWS/System.Ini"));
  EXPECT_EQ(drive.Resolve("\\UTIL\\tool.exe"), Host("UTIL/tool.exe"));
  EXPECT_EQ(drive.ExpandPath("win.ini"), "C:\\WINDOWS\\WIN.INI");
}

TEST_F(ResolveTest, OtherDrivesAndNulBytesResolveToNothing) {
  const Drive drive(drive_.Root(), "C:\\");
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
      {"long name", {"Windows 3.11/win.ini", "Windows 3.11/system.ini"}, "C:\\WINDOWS .11", "Windows 3.11/win.ini"},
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
    const Drive drive(temp.Root(), "C:\\");
    const std::string windows = drive.WindowsDirectory();
    EXPECT_EQ(windows, c.expected) << c.name;
    if (c.resolvesTo != nullptr) {
      EXPECT_EQ(drive.Resolve(windows + "\\WIN.INI"), temp.Host(c.resolvesTo)) << c.name;
    }
  }
}

TEST(DiscoverTest, FindsTheNearestDriveRootUpward) {
  TempDrive temp(false);
  temp.Write("AUTOEXEC.BAT", "");
  fs::create_directories(temp.Host("UTIL/SUB"));
  temp.Write("GAMES/DRIVE2/config.sys", "");
  fs::create_directories(temp.Host("GAMES/DRIVE2/X"));
  temp.Write("OTHER/autoexec.bat/inner", "a directory called AUTOEXEC.BAT does not count");

  auto drive = Drive::Discover(temp.Root());
  EXPECT_EQ(drive.Root(), temp.Root());
  EXPECT_EQ(drive.CurrentDirectory(), "C:\\");

  drive = Drive::Discover(temp.Host("UTIL/SUB"));
  EXPECT_EQ(drive.Root(), temp.Root());
  EXPECT_EQ(drive.CurrentDirectory(), "C:\\UTIL\\SUB");

  drive = Drive::Discover(temp.Host("GAMES/DRIVE2/X/"));
  EXPECT_EQ(drive.Root(), temp.Host("GAMES/DRIVE2"));
  EXPECT_EQ(drive.CurrentDirectory(), "C:\\X");

  drive = Drive::Discover(temp.Host("OTHER"));
  EXPECT_EQ(drive.Root(), temp.Root());
  EXPECT_EQ(drive.CurrentDirectory(), "C:\\OTHER");
}

TEST(DiscoverTest, AWindowsDirectoryMarksTheRoot) {
  for (const char* file : {"win/WIN.INI", "Windows/system.ini"}) {
    TempDrive temp(false);
    temp.Write(file, "");
    fs::create_directories(temp.Host("Apps/Long Name"));
    const auto drive = Drive::Discover(temp.Host("Apps/Long Name"));
    EXPECT_EQ(drive.Root(), temp.Root()) << file;
    EXPECT_EQ(drive.CurrentDirectory(), "C:\\Apps\\Long Name") << file;
  }
}

TEST(DiscoverTest, WithoutMarksTheStartIsTheRoot) {
  TempDrive temp(false);
  fs::create_directories(temp.Host("a/b"));
  if (Drive::Discover(temp.Root()).Root() != temp.Root())
    GTEST_SKIP() << "a directory above the temporary folder looks like a drive root";
  const auto drive = Drive::Discover(temp.Host("a/b"));
  EXPECT_EQ(drive.Root(), temp.Host("a/b"));
  EXPECT_EQ(drive.CurrentDirectory(), "C:\\");
}

}  // namespace
}  // namespace tidemark
