// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/names.h"

#include <gtest/gtest.h>

namespace tidemark {
namespace {

TEST(NamesTest, ScriptLabel) {
  const struct {
    const char* name;
    const char* label;
  } cases[] = {
      {"C:\\Winfix.Bat", "Winfix.Bat"}, {"C:\\MYFIX.BAT", "Myfix.Bat"}, {"C:\\TOOLS\\longername.bat", "Longerna.Bat"},
      {"D:RESCUE.BAT", "Rescue.Bat"},   {"C:\\NODOT", ".Bat"},          {"", ".Bat"},
      {"C:\\A.B.C", "A.Bat"},
  };
  for (const auto& c : cases) EXPECT_EQ(ScriptLabel(c.name), c.label) << c.name;
}

TEST(NamesTest, NumberedBackupName) {
  // The number is padded with zeros to three digits, so 1 gives .001 and 123 fills the extension.
  EXPECT_EQ(NumberedBackupName("C:\\WINDOWS\\WIN", 1), "C:\\WINDOWS\\WIN.001");
  EXPECT_EQ(NumberedBackupName("C:\\WINDOWS\\WIN", 12), "C:\\WINDOWS\\WIN.012");
  EXPECT_EQ(NumberedBackupName("C:\\CONFIG", 123), "C:\\CONFIG.123");
  EXPECT_EQ(NumberedBackupName("C:\\CONFIG", 0), "C:\\CONFIG.000");
}

TEST(NamesTest, PreRestoreCopyIsCutAtTheFileNamesDot) {
  const struct {
    const char* path;
    const char* copy;
  } cases[] = {
      {"C:\\WINDOWS\\Win.Ini", "C:\\WINDOWS\\Win.Tmk"},
      {"C:\\Autoexec.Bat", "C:\\Autoexec.Tmk"},
      // A dot in the directory must not make both INI files share one copy.
      {"C:\\WIN.311\\Win.Ini", "C:\\WIN.311\\Win.Tmk"},
      {"C:\\WIN.311\\System.Ini", "C:\\WIN.311\\System.Tmk"},
  };
  for (const auto& c : cases) EXPECT_EQ(PreRestoreCopyPath(c.path, "Tmk"), c.copy) << c.path;
  // The numbered backups keep the first dot of the whole expanded path.
  EXPECT_EQ(BackupBase("C:\\WIN.311\\SYSTEM.INI"), "C:\\WIN");
}

TEST(NamesTest, ParseIntOrZero) {
  const struct {
    const char* text;
    int value;
  } cases[] = {{"12", 12}, {"-1", -1}, {"+5", 5},          {"", 0},
               {"abc", 0}, {"12x", 0}, {"99999999999", 0}, {"-2147483648", -2147483647 - 1},
               {"+-3", 0}};
  for (const auto& c : cases) EXPECT_EQ(ParseIntOrZero(c.text), c.value) << c.text;
}

// A typed number may have blanks before it, and tells "0" from no number at all.
TEST(NamesTest, ParseTypedInteger) {
  const struct {
    const char* text;
    std::optional<int> value;
  } cases[] = {{"  15", 15},
               {" -0", 0},
               {"0", 0},
               {"", std::nullopt},
               {"  ", std::nullopt},
               {"1 ", std::nullopt},
               {"- 1", std::nullopt},
               {"2147483648", std::nullopt},
               {" -2147483648", -2147483647 - 1}};
  for (const auto& c : cases) EXPECT_EQ(ParseTypedInteger(c.text), c.value) << c.text;
}

TEST(NamesTest, FileNamePartAndCase) {
  EXPECT_EQ(FileNamePart("C:\\Winfix.Bat"), "Winfix.Bat");
  // A drive colon ends the folder part just as a backslash does.
  EXPECT_EQ(FileNamePart("C:X.BAT"), "X.BAT");
  EXPECT_EQ(FileNamePart("X.BAT"), "X.BAT");
  // Only ASCII letters change case; the bytes of ï pass through as they are.
  EXPECT_EQ(UpperAscii("c:\\wïn.ini"), "C:\\WïN.INI");
  EXPECT_EQ(LowerAscii("C:\\WIN.INI"), "c:\\win.ini");
}

}  // namespace
}  // namespace tidemark
