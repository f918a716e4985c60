// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/settings_store.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "engine/error.h"
#include "platform/ascii.h"
#include "tests/support/drive_fixture.h"

namespace tidemark {
namespace {

using test::DriveFixture;

// The two ReadValue calls differ only in the default passed in, and each gets its own back, so the
// fallback belongs to the caller and not to the store.
TEST(SettingsStoreTest, MissingFileGivesEveryDefault) {
  DriveFixture f;
  EXPECT_EQ(f.settings.ReadValue("Global", "Intro", ""), "");
  EXPECT_EQ(f.settings.ReadValue("Global", "DisplayStatus", "Yes"), "Yes");
  std::vector<std::string> keys;
  f.settings.ListKeys("SavedFilesC:\\WINDOWS\\Win.Ini", keys);
  EXPECT_TRUE(keys.empty());
  EXPECT_FALSE(f.temp.Exists(f.IniHostPath()));  // reads never create the file
}

// Section and key names match in any case. ReadValue keeps an empty value apart from a missing
// key, while ListPairs drops empty ones, so code working from the pairs cannot tell the two apart.
TEST(SettingsStoreTest, HandEditedFile) {
  DriveFixture f;
  f.temp.Write(f.IniHostPath(),
               "[global]\r\nDisplayStatus=\r\nintro=No\r\n"
               "[c:\\windows\\win.ini]\r\nLastName=abc\r\nLastDate=\r\nShowDate=yes\r\n");
  EXPECT_EQ(f.settings.ReadValue("Global", "DisplayStatus", "Yes"), "");  // present and empty: not the default
  EXPECT_EQ(f.settings.ReadValue("GLOBAL", "Intro", ""), "No");
  EXPECT_EQ(f.settings.ReadValue("C:\\WINDOWS\\Win.Ini", "ShowDate", "Yes"), "yes");

  // The stale entry must vanish: ListPairs replaces what the vector held, whereas ListKeys adds to
  // it.
  std::vector<std::string> pairs{"stale=1"};
  f.settings.ListPairs("C:\\WINDOWS\\Win.Ini", pairs);
  EXPECT_EQ(pairs, (std::vector<std::string>{"LastName=abc", "ShowDate=yes"}));  // empty LastDate: no entry
  EXPECT_EQ(SettingsStore::PairValue(pairs, "lastname"), "abc");
  EXPECT_EQ(SettingsStore::PairValue(pairs, "LastDate"), "");
}

// The second store shares only the profile with the first, so what it reads cannot come from
// anything the first store remembers.
TEST(SettingsStoreTest, WriteThenReadThroughAnotherStore) {
  DriveFixture f;
  f.settings.WriteValue("Global", "Timeout", "");
  f.settings.WriteValue("Global", "Intro", "Yes");
  SettingsStore other(f.profile);
  EXPECT_EQ(other.ReadValue("Global", "Timeout", "default"), "");  // an empty value keeps its key
  EXPECT_EQ(other.ReadValue("global", "intro", ""), "Yes");
}

TEST(SettingsStoreTest, Cuts) {
  DriveFixture f;
  f.settings.WriteValue("Global", "Long", std::string(300, 'v'));  // written whole
  EXPECT_NE(f.Ini().find(std::string(300, 'v')), std::string::npos);
  EXPECT_EQ(f.settings.ReadValue("Global", "Long", ""), std::string(255, 'v'));

  // Two sections that agree in their first 127 characters are one.
  const std::string prefix = "SavedFiles" + std::string(117, 'p');
  // The prefix is 10 + 117 = 127 characters, so ONE, TWO and THREE all lie past the cut. Listing
  // THREE, which was never written, therefore gives the keys of both writes.
  f.settings.WriteValue(prefix + "ONE", "File0", "a");
  f.settings.WriteValue(prefix + "TWO", "File1", "b");
  std::vector<std::string> keys;
  f.settings.ListKeys(prefix + "THREE", keys);
  EXPECT_EQ(keys, (std::vector<std::string>{"File0", "File1"}));
}

TEST(SettingsStoreTest, ListKeysAppendsAndStopsAt8192Bytes) {
  DriveFixture f;
  std::string text = "[Log]\r\n";
  for (int i = 0; i < 2000; ++i) text += "File" + std::to_string(i) + "=x\r\n";
  f.temp.Write(f.IniHostPath(), text);

  std::vector<std::string> keys{"kept"};
  f.settings.ListKeys("Log", keys);
  ASSERT_GT(keys.size(), 1u);
  EXPECT_EQ(keys.front(), "kept");
  // Each name costs its length plus one, and the list as a whole one more. With a limit of 8192,
  // File0 to File999 take 7890 bytes and 33 names of four digits 297 more, making 8188; another 9
  // would pass the limit. The loop starts at 1 because "kept" was the caller's and does not count.
  std::size_t bytes = 1;
  for (std::size_t i = 1; i < keys.size(); ++i) bytes += keys[i].size() + 1;
  EXPECT_LE(bytes, SettingsStore::kMaxListing);
  EXPECT_GT(bytes + std::string("File9999").size() + 1, SettingsStore::kMaxListing);  // nothing more would fit
  EXPECT_EQ(keys[1], "File0");
}

// ListPairs as the literal composition it stands for: list the keys, read each one's
// value, set "key=value" for those not empty, a later name replacing an earlier entry.
std::vector<std::string> LiteralPairs(const SettingsStore& settings, const std::string& section) {
  std::vector<std::string> keys;
  settings.ListKeys(section, keys);
  std::vector<std::string> list;
  for (const auto& key : keys) {
    const std::string value = settings.ReadValue(section, key, "");
    if (value.empty()) continue;
    auto same = std::find_if(list.begin(), list.end(), [&](const std::string& entry) {
      return EqualsNoCase(entry.substr(0, entry.find('=')), key);
    });
    if (same != list.end())
      *same = key + "=" + value;
    else
      list.push_back(key + "=" + value);
  }
  return list;
}

TEST(SettingsStoreTest, ListPairsReadsOnceWhatKeysAndValuesWouldGive) {
  const std::string prefix(127, 'k');
  std::string many;
  // Every third value is "0", which is not empty and so must stay in the list. The 1500 names need
  // 10890 bytes with their terminators, more than a listing of 8192 holds.
  for (int i = 0; i < 1500; ++i) many += "Key" + std::to_string(i) + "=" + std::to_string(i % 3 == 0 ? 0 : i) + "\r\n";
  struct Case {
    const char* name;
    std::string section;
  };
  const Case cases[] = {
      {"duplicates in any case: the first value, the last spelling", "LastName=1\r\nlastname=2\r\nLASTNAME=\r\n"},
      {"an empty first value hides a later one", "Key=\r\nkey=x\r\nOther=y\r\n"},
      {"values cut at 255, quotes removed", "Long=" + std::string(300, 'v') + "\r\nQ=\" a \"\r\n"},
      // Looked up cut to 127, a longer name finds the key that is its cut, or nothing.
      {"long names read their cut", prefix + "MORE=long\r\n" + prefix + "=cut\r\n" + prefix + "XY=other\r\n"},
      {"a cut that ends in a blank", std::string(126, 'b') + " tail=long\r\n" + std::string(126, 'b') + "=trimmed\r\n"},
      {"a long name whose cut is no key", prefix + "Z=alone\r\n"},
      {"more names than the listing holds", many},
      {"comments, lines without =, blank names", "; c=1\r\nplain line\r\n=nameless\r\nA = b \r\n"},
      {"an empty section", ""},
  };
  for (const auto& c : cases) {
    DriveFixture f;
    // A second section, differing from the first only in case, follows each case's text, so both
    // ways must also agree on what becomes of its key.
    f.temp.Write(f.IniHostPath(), "[Global]\r\nx=1\r\n[Sec]\r\n" + c.section + "[sec]\r\nLate=hidden\r\n");
    // Worked out before the count is taken, since LiteralPairs reads the settings itself and would
    // spoil the figure of one read.
    const auto expected = LiteralPairs(f.settings, "Sec");
    const int readsBefore = f.files.Calls("ReadAll");
    std::vector<std::string> pairs{"stale=1"};
    f.settings.ListPairs("Sec", pairs);
    EXPECT_EQ(f.files.Calls("ReadAll") - readsBefore, 1) << c.name;
    EXPECT_EQ(pairs, expected) << c.name;
  }
}

TEST(SettingsStoreTest, FailedWriteRaisesAndChangesNothing) {
  DriveFixture f;
  f.settings.WriteValue("Global", "Intro", "Yes");
  const std::string before = f.Ini();
  // Set only after the first write, which has to succeed so that there is earlier content to
  // compare with.
  f.files.Fail("Replace", "TIDEMARK.INI");
  try {
    f.settings.WriteValue("Global", "RestoreBatName", "C:\\Winfix.Bat");
    // Without this, a write that failed silently would pass, because the file would be unchanged
    // then too.
    FAIL() << "no error";
  } catch (const Error& error) {
    EXPECT_STREQ(error.what(), "Unable to write to tidemark.ini");
  }
  EXPECT_EQ(f.Ini(), before);
}

}  // namespace
}  // namespace tidemark
