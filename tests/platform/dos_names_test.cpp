// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/dos_names.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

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

// Directories as DOSBox 0.74 showed them (dir, and dir of each alias to see which entry
// it leads to), the host names in the order the host listed them.
TEST(DosNamesTest, AsDosBoxShowsThem) {
  using Listing = std::vector<std::pair<std::string, std::string>>;  // host name, DOS name
  const Listing listings[] = {
      {
          {"Windows312", "WINDOW~1"},
          {".hidden", "HIDDEN~1"},
          {"TOOLS", "TOOLS"},
          {"Win 3", "WIN3~1"},
          {"WIN,311", "WIN,311"},
          {"Windows98", "WINDOW~2"},
          {"win.3111", "WIN~1.311"},
          {"x=y", "X=Y"},
          {"a b", "AB~1"},
          {"a.b.c", "A.B.C"},
          {"abcdefgh.ijk", "ABCDEFGH.IJK"},
          {"averyverylongname", "AVERYV~1"},
          {"Long.Name.Dir", "LONG~1.DIR"},
          {"Windows 95", "WINDOW~3"},
          {"abcdef~1", "ABCDEF~1"},
          {"Tools", "TOOLS~1"},
          {"windows", "WINDOWS"},
          {"ab~1", "AB~1~2"},
          {"Windows 3.11", "WINDOW~4.11"},
          {"WIN+311", "WIN+311"},
          {"WindowsME", "WINDOW~5"},
          {"win[1]", "WIN[1]"},
          {"abcdefghi", "ABCDEF~1"},  // DOSBox shows two of that name
          {"\xc3\x84nderung", "\xc3\x84NDER~1"},
          {"semi;col", "SEMI;COL"},
          {"Windows311", "WINDOW~6"},
      },
      {
          {"Windows,311", "WINDOW~1"},   {"Windows03", "WINDOW~2"},
          {"Windows10", "WINDOW~3"},     {"verylongfile.txt", "VERYLO~1.TXT"},
          {"Windows09", "WINDOW~4"},     {"Windows04", "WINDOW~5"},
          {"Windows05", "WINDOW~6"},     {"ab;cdefghij", "AB;CDE~1"},
          {"Win 3.1", "WIN3~1.1"},       {"Win ", "WIN~1"},
          {"Windows08", "WINDOW~7"},     {"Win[dows]311", "WIN[DO~1"},
          {"Win 3.1.txt", "WIN3~2.TXT"}, {"ab=cdefghij", "AB=CDE~1"},
          {"abc.text", "ABC~1.TEX"},     {"win.311", "WIN.311"},
          {"abc.de.f", "ABC~2.F"},       {"Windows06", "WINDOW~8"},
          {"Windows07", "WINDOW~9"},     {"Windows.3.11", "WINDO~10.11"},
          {"Windows02", "WINDO~11"},     {"verylongdir", "VERYLO~2"},
          {"WIN+311", "WIN+311"},        {"Windows11", "WINDO~12"},
          {"Windows12", "WINDO~13"},     {"Win+dows311", "WIN+DO~1"},
          {"Windows01", "WINDO~14"},
      },
      // A one-letter name numbers on from an alias of its letter.
      {{"x ", "X~1"}, {"Program Files", "PROGRA~1"}, {"x  ", "X~2"}},
  };
  for (const auto& listing : listings) {
    std::vector<std::string> hostNames;
    for (const auto& entry : listing) hostNames.push_back(entry.first);
    const auto dosNames = DosNames(hostNames);
    ASSERT_EQ(dosNames.size(), listing.size());
    for (std::size_t i = 0; i < listing.size(); ++i) EXPECT_EQ(dosNames[i], listing[i].second) << listing[i].first;
  }
}

}  // namespace
}  // namespace tidemark
