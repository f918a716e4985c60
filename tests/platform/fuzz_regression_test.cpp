// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
// Faults that the fuzz targets in fuzz/ found, each pinned down by the smallest case.

#include <gtest/gtest.h>

#include <string>

#include "platform/host_file_system.h"
#include "platform/ini_profile.h"
#include "tests/support/temp_drive.h"

namespace tidemark {
namespace {

// A key that starts with "[" and a value holding a "]" made a line such as "[x=y]",
// which reads back as a section line: the key was lost, and every key after it in
// its section moved into a section of that odd name.
TEST(IniFuzzRegressionTest, KeyLineThatReadsAsASectionLineIsRefused) {
  const std::string text = "[A]\r\nk=1\r\n";
  struct Case {
    const char *key, *value;
  };
  const Case cases[] = {{"[x", "y]"}, {"[x", "]"}, {" [x ", "a]b"}, {"[", " ] "}};
  for (const auto& c : cases) {
    EXPECT_EQ(ini::Set(text, "A", c.key, c.value), text) << c.key << "=" << c.value;
    EXPECT_EQ(ini::Set("", "A", c.key, c.value), "") << c.key << "=" << c.value;
  }
  // Without the "]" the line is an ordinary key line.
  const std::string stored = ini::Set(text, "A", "[x", "y");
  EXPECT_EQ(ini::Find(stored, "A", "[x"), "y");
  EXPECT_EQ(ini::Find(stored, "A", "k"), "1");

  // The profile service reports the refusal and leaves the file alone.
  test::TempDrive temp;
  temp.Write("WINDOWS/tidemark.ini", text);
  Drive drive(temp.Root(), "C:\\");
  HostFileSystem files(drive);
  IniProfile profile(files, "C:\\WINDOWS");
  EXPECT_FALSE(profile.WriteString("tidemark.ini", "A", "[x", "y]"));
  EXPECT_EQ(temp.Read("WINDOWS/tidemark.ini"), text);
}

// A key that starts with the bytes of a byte-order mark, written at the start of a file,
// read back without them: a key of another name.
TEST(IniFuzzRegressionTest, KeyStartingWithAByteOrderMarkIsRefused) {
  for (const std::string text : {"", "[A]\r\n", "\xEF\xBB\xBF"}) {
    EXPECT_EQ(ini::Set(text, "", "\xEF\xBB\xBFkey", "v"), text);
    EXPECT_EQ(ini::Set(text, "A", " \xEF\xBB\xBFkey", "v"), text);
  }
}

}  // namespace
}  // namespace tidemark
