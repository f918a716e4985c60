// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/ini_profile.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/host_file_system.h"
#include "tests/support/faulty_file_system.h"
#include "tests/support/file_bytes.h"
#include "tests/support/process.h"
#include "tests/support/temp_drive.h"

namespace tidemark {
namespace {

using test::TempDrive;
using Keys = std::vector<std::string>;

std::string Fixture(const std::string& name) {
  return test::ReadBytes(std::string(TIDEMARK_FIXTURES) + "/ini/" + name);
}

// Readable form of bytes for failure messages.
std::string Shown(std::string_view bytes) {
  std::string shown;
  for (char c : bytes) {
    if (c == '\r')
      shown += "\\r";
    else if (c == '\n')
      shown += "\\n";
    else if (c == '\x1a')
      shown += "^Z";
    else if (c == '\0')
      shown += "\\0";
    else
      shown += c;
  }
  return shown;
}

// hand_edited.ini: blanks around names and values, quotes, comments, lines without
// "=", duplicate sections and keys, a "[" without "]", keys before the first section,
// CR LF, LF and lone CR line ends, a NUL, a Ctrl-Z and a last line without end.
TEST(IniReadTest, HandEditedFile) {
  const std::string text = Fixture("hand_edited.ini");
  ASSERT_FALSE(text.empty());
  struct Case {
    const char* section;
    const char* key;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"", "stray", "before"},                      // before the first section
      {"Global", "intro", "Yes"},                   // case, blanks and a tab trimmed
      {"GLOBAL", "DisplayStatus", ""},              // present but empty
      {"Global", "Timeout", "1:30"},                // one pair of quotes removed
      {"Global", "Quoted", "  x  "},                // blanks inside the quotes stay
      {"Global", "Mismatch", "\"abc'"},             // quotes that do not match stay
      {"Global", "Indented", "value = with sign"},  // value after the first "=", Ctrl-Z trimmed
      {"Global", "NoEquals line", std::nullopt},
      {"Global", "comment", std::nullopt},
      {"Global", "", std::nullopt},
      {"Global", "Late", std::nullopt},                // only the first [Global] is seen
      {"c:\\windows\\win.ini", "LASTNAME", "5"},       // lone CR ends, the first key wins
      {"C:\\WINDOWS\\Win.Ini", "also", "in section"},  // "[broken" opens no section
      {"C:\\WINDOWS\\Win.Ini", "Nul", std::string("a\0b", 3)},
      {"Last", "Tail", "no line end"},
      {"Empty", "x", std::nullopt},
      {"Missing", "stray", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ini::Find(text, c.section, c.key), c.expected) << "[" << c.section << "] " << c.key;

  EXPECT_EQ(ini::Keys(text, "global"), (Keys{"Intro", "DisplayStatus", "Timeout", "Quoted", "Mismatch", "Indented"}));
  EXPECT_EQ(ini::Keys(text, "C:\\WINDOWS\\Win.Ini"), (Keys{"LastName", "lastname", "also", "Nul"}));
  EXPECT_EQ(ini::Keys(text, ""), (Keys{"stray"}));
  EXPECT_EQ(ini::Keys(text, "Empty"), Keys{});
  EXPECT_EQ(ini::Keys(text, "Missing"), Keys{});
  const std::vector<ProfilePair> pairs{
      {"LastName", "5"}, {"lastname", "6"}, {"also", "in section"}, {"Nul", std::string("a\0b", 3)}};
  EXPECT_EQ(ini::Pairs(text, "c:\\windows\\win.ini"), pairs);
  EXPECT_EQ(ini::Pairs(text, "Empty"), std::vector<ProfilePair>{});
}

TEST(IniReadTest, SectionLines) {
  struct Case {
    const char* text;
    const char* section;
    std::optional<std::string> expected;  // of key k
  };
  const Case cases[] = {
      {"[a]b]\r\nk=1", "a]b", "1"},     // the last "]" closes the name
      {"[a] ; note\r\nk=1", "a", "1"},  // text after it is ignored
      {"  [\tspaced  ]\nk=1", "spaced", "1"},
      {"[]\r\nk=1", "", std::nullopt},  // section "" is what comes before the first section line
      {"k=0\r\n[]\r\nk=1", "", "0"},
      {"[open\r\nk=1", "", "1"},           // "[" without "]" is an ordinary line
      {";[a]\r\nk=1", "a", std::nullopt},  // a comment opens no section
      {"[a]\r\n;k=1\r\nk=2", "a", "2"},
      {"[a]\rk=1\r[b]\rk=2\r", "b", "2"},
      {"[a]\r\r\nk=1", "a", "1"},  // a lone CR, then CR LF
      {"[a]\nk = 'q'\x1a", "a", "q"},
      {"[a]\nk=\"\"", "a", ""},
      {"[a]\nk=\"", "a", "\""},
      // Another section's lines are passed over up to the next "[" that starts a line.
      {"[x]\r\nv=[b]\r\n[b]\r\nk=1", "b", "1"},
      {"[x]\r\nv=a [b]\r\nk=1", "b", std::nullopt},
      {"[x]\r\nv=a\r \t[b]\rk=1", "b", "1"},
      {"\x1a [b]\nk=1", "b", "1"},
      {"[x]\nk=0\n[b\n[b]\nk=1", "b", "1"},
      {"\xEF\xBB\xBF[a]\r\nk=1", "a", "1"},  // a byte-order mark is skipped
      {"\xEF\xBB\xBFk=1\r\n[a]", "", "1"},
      {"\xEF\xBB\xBF\xEF\xBB\xBF[a]\r\nk=1", "a", std::nullopt},  // only one
  };
  for (const auto& c : cases) EXPECT_EQ(ini::Find(c.text, c.section, "k"), c.expected) << Shown(c.text);
}

TEST(IniSetTest, KeepsEveryOtherByte) {
  struct Case {
    const char* name;
    std::string text, section, key, value, expected;
  };
  const Case cases[] = {
      {"replace in place", "; hi\r\n[Global]\r\nIntro = No  \r\nX=1\n", "global", "INTRO", "Yes",
       "; hi\r\n[Global]\r\nINTRO=Yes\r\nX=1\n"},
      {"only the first key line", "[A]\r\nk=1\r\nk=2\r\n", "A", "k", "3", "[A]\r\nk=3\r\nk=2\r\n"},
      {"only the first section", "[A]\r\nk=1\r\n[a]\r\nj=2\r\n", "a", "j", "3", "[A]\r\nk=1\r\nj=3\r\n[a]\r\nj=2\r\n"},
      {"add after last non-blank line", "[A]\r\nk=1\r\n\r\n\r\n[B]\r\n", "A", "j", "2",
       "[A]\r\nk=1\r\nj=2\r\n\r\n\r\n[B]\r\n"},
      {"a comment is not blank", "[A]\r\nk=1\r\n; end of A\r\n\r\n[B]\r\n", "A", "j", "2",
       "[A]\r\nk=1\r\n; end of A\r\nj=2\r\n\r\n[B]\r\n"},
      {"comment is not the key", "[A]\r\n;k=old\r\n", "A", "k", "new", "[A]\r\n;k=old\r\nk=new\r\n"},
      {"empty section", "[A]\r\n[B]\r\n", "A", "k", "1", "[A]\r\nk=1\r\n[B]\r\n"},
      {"last line without end", "[A]\r\nk=1", "A", "j", "2", "[A]\r\nk=1\r\nj=2\r\n"},
      {"replace on last line without end", "[A]\r\nk=1", "A", "k", "2", "[A]\r\nk=2"},
      {"LF file keeps its LFs", "[A]\nk=1\nm=2\n", "A", "k", "9", "[A]\nk=9\nm=2\n"},
      {"lone CR file", "[A]\rk=1\r[B]\r", "A", "j", "2", "[A]\rk=1\rj=2\r\n[B]\r"},
      {"new section after a blank line", "[A]\r\nk=1\r\n", "B", "j", "2", "[A]\r\nk=1\r\n\r\n[B]\r\nj=2\r\n"},
      {"new section, last line without end", "[A]\nk=1", "B", "j", "2", "[A]\nk=1\r\n\r\n[B]\r\nj=2\r\n"},
      {"new section, blank line there", "[A]\r\nk=1\r\n\r\n", "B", "j", "2", "[A]\r\nk=1\r\n\r\n[B]\r\nj=2\r\n"},
      {"new file", "", "Global", "Intro", "Yes", "[Global]\r\nIntro=Yes\r\n"},
      {"empty value", "", "Global", "Timeout", "", "[Global]\r\nTimeout=\r\n"},
      {"before a final Ctrl-Z", "[A]\r\nk=1\r\n\x1a", "B", "j", "2", "[A]\r\nk=1\r\n\r\n[B]\r\nj=2\r\n\x1a"},
      {"key before a final Ctrl-Z", "[A]\r\nk=1\x1a", "A", "j", "2", "[A]\r\nk=1\r\nj=2\r\n\x1a"},
      {"section \"\"", "[A]\r\n", "", "k", "v", "k=v\r\n[A]\r\n"},
      {"section \"\" with keys", "top=1\r\n\r\n[A]\r\n", "", "k", "v", "top=1\r\nk=v\r\n\r\n[A]\r\n"},
      {"\"[\" without \"]\"", "[A]\r\n[open\r\n", "A", "k", "v", "[A]\r\n[open\r\nk=v\r\n"},
      {"names trimmed", "", " S ", " k ", "v", "[S]\r\nk=v\r\n"},
      {"blanks kept by quotes", "", "S", "k", " v ", "[S]\r\nk=\" v \"\r\n"},
      {"quotes kept by quotes", "", "S", "k", "'v'", "[S]\r\nk=\"'v'\"\r\n"},
      {"NUL and high bytes kept", std::string("[A]\r\nn=\0\xff\r\n", 11), "A", "k", "1",
       std::string("[A]\r\nn=\0\xff\r\nk=1\r\n", 16)},
      // An editor's byte-order mark is no part of the first section line, and stays.
      {"mark, key replaced", "\xEF\xBB\xBF[Global]\r\nIntro=\r\n", "Global", "Intro", "Yes",
       "\xEF\xBB\xBF[Global]\r\nIntro=Yes\r\n"},
      {"mark, key added", "\xEF\xBB\xBF[Global]\r\nIntro=Yes\r\n", "Global", "RestoreBatName", "C:\\Winfix.Bat",
       "\xEF\xBB\xBF[Global]\r\nIntro=Yes\r\nRestoreBatName=C:\\Winfix.Bat\r\n"},
      {"mark, section \"\"", "\xEF\xBB\xBF[A]\r\n", "", "k", "v", "\xEF\xBB\xBFk=v\r\n[A]\r\n"},
      {"mark alone", "\xEF\xBB\xBF", "A", "k", "v", "\xEF\xBB\xBF[A]\r\nk=v\r\n"},
      {"a mark later on is text", "[A]\r\n\xEF\xBB\xBF[B]\r\n", "B", "k", "v",
       "[A]\r\n\xEF\xBB\xBF[B]\r\n\r\n[B]\r\nk=v\r\n"},
      // Other sections are passed over to the next "[" that starts a line.
      {"a \"[\" inside another section", "[A]\r\nv=[B]\r\nw= [B]\r\n[B]\r\nk=1\r\n", "B", "j", "2",
       "[A]\r\nv=[B]\r\nw= [B]\r\n[B]\r\nk=1\r\nj=2\r\n"},
      {"new section after lines with \"[\"", "[A]\r\nv=[x]", "B", "j", "2", "[A]\r\nv=[x]\r\n\r\n[B]\r\nj=2\r\n"},
      {"new section after a lone CR and CR LF", "[A]\r\r\n", "B", "j", "2", "[A]\r\r\n[B]\r\nj=2\r\n"},
  };
  for (const auto& c : cases) {
    const std::string result = ini::Set(c.text, c.section, c.key, c.value);
    EXPECT_EQ(Shown(result), Shown(c.expected)) << c.name;
    EXPECT_EQ(ini::Find(result, c.section, c.key), c.value) << c.name;
  }
}

TEST(IniSetTest, RefusesWhatOneLineCannotHold) {
  const std::string text = "[A]\r\nk=1\r\n";
  struct Case {
    const char *section, *key, *value;
  };
  const Case cases[] = {
      {"A", "k", "1\r\n[B]\r\nx=2"},
      {"A", "k", "cr\ronly"},
      {"A\n", "k", "v"},
      {"A", "a=b", "v"},
      {"A", ";k", "v"},
      {"A", "[x]", "v"},
      {"A", "  ", "v"},
      {"A", "", "v"},
  };
  for (const auto& c : cases) EXPECT_EQ(ini::Set(text, c.section, c.key, c.value), text) << Shown(c.value) << c.key;
}

TEST(IniSetTest, HandEditedFileKeepsAllOtherLines) {
  const std::string text = Fixture("hand_edited.ini");
  std::string expected = text;
  const std::string oldLine = "LastName=5\r";
  expected.replace(expected.find(oldLine), oldLine.size() - 1, "LastName=6");
  EXPECT_EQ(Shown(ini::Set(text, "C:\\WINDOWS\\Win.Ini", "LastName", "6")), Shown(expected));

  std::string appended = text + "\r\nk=v\r\n";
  EXPECT_EQ(Shown(ini::Set(text, "last", "k", "v")), Shown(appended));
}

// Deterministic bytes with plenty of the characters the format cares about.
std::string Garbage(std::size_t size, std::uint32_t seed) {
  static constexpr char kSpecial[] = "[]=;\r\n\"' \t\x1a";
  std::string bytes(size, '\0');
  for (auto& c : bytes) {
    seed = seed * 1664525u + 1013904223u;
    const std::uint32_t r = seed >> 24;
    c = r < 96 ? kSpecial[r % (sizeof kSpecial - 1)] : static_cast<char>(r);
  }
  return bytes;
}

TEST(IniRobustnessTest, BinaryGarbage) {
  for (std::uint32_t seed = 1; seed <= 20; ++seed) {
    std::string text = Garbage(64 * 1024, seed);
    if (text.back() == '\x1a') text.back() = 'z';
    (void)ini::Find(text, "a", "b");
    (void)ini::Keys(text, "");
    const std::string result = ini::Set(text, "Tidemark Test", "Key", "Value");
    EXPECT_EQ(result.compare(0, text.size(), text), 0) << "seed " << seed;
    EXPECT_EQ(ini::Find(result, "tidemark test", "key"), "Value") << "seed " << seed;
    // Every key that could be read before reads the same afterwards.
    for (const auto& key : ini::Keys(text, "")) EXPECT_EQ(ini::Find(result, "", key), ini::Find(text, "", key));
  }
}

TEST(IniRobustnessTest, LongLinesAndManyKeys) {
  const std::string longValue(100 * 1024, 'v');
  std::string text = "[Long]\r\nk=" + longValue + "\r\n[Many]\r\n";
  for (int i = 0; i < 5000; ++i) text += "File" + std::to_string(i) + "=C:\\WINDOWS\\WIN." + std::to_string(i) + "\r\n";

  EXPECT_EQ(ini::Find(text, "Long", "k"), longValue);
  const auto keys = ini::Keys(text, "many");
  ASSERT_EQ(keys.size(), 5000u);
  EXPECT_EQ(keys.front(), "File0");
  EXPECT_EQ(keys.back(), "File4999");

  const std::string replaced = ini::Set(text, "Many", "File4999", "x");
  EXPECT_EQ(replaced.size(), text.size() - std::string("C:\\WINDOWS\\WIN.4999").size() + 1);
  const std::string added = ini::Set(replaced, "Long", "j", "1");
  EXPECT_EQ(ini::Find(added, "Long", "k"), longValue);
  EXPECT_EQ(ini::Find(added, "Many", "File4999"), "x");
  EXPECT_EQ(ini::Keys(added, "Many").size(), 5000u);
  EXPECT_EQ(ini::Keys(added, "Long"), (Keys{"k", "j"}));
}

class IniProfileTest : public ::testing::Test {
 protected:
  TempDrive temp_;
  Drive drive_{temp_.Root(), "C:\\"};
  HostFileSystem files_{drive_};
  IniProfile profile_{files_, "C:\\WINDOWS"};
};

TEST_F(IniProfileTest, BareNamesLiveInTheWindowsDirectory) {
  EXPECT_EQ(profile_.ReadString("tidemark.ini", "Global", "Intro"), std::nullopt);
  EXPECT_EQ(profile_.ReadKeys("tidemark.ini", "Global"), Keys{});

  EXPECT_TRUE(profile_.WriteString("tidemark.ini", "Global", "Intro", "Yes"));
  EXPECT_TRUE(profile_.WriteString("tidemark.ini", "C:\\WINDOWS\\Win.Ini", "LastName", "1"));
  EXPECT_EQ(temp_.Read("WINDOWS/tidemark.ini"),
            "[Global]\r\nIntro=Yes\r\n\r\n[C:\\WINDOWS\\Win.Ini]\r\nLastName=1\r\n");
  EXPECT_EQ(profile_.ReadString("TIDEMARK.INI", "global", "intro"), "Yes");

  // A name with a directory is used as it is.
  temp_.Write("SUB/keep", "");
  EXPECT_TRUE(profile_.WriteString("C:\\Other.ini", "S", "k", "v"));
  EXPECT_TRUE(profile_.WriteString("sub/x.ini", "S", "k", "v"));
  EXPECT_EQ(temp_.Read("Other.ini"), "[S]\r\nk=v\r\n");
  EXPECT_EQ(temp_.Read("SUB/x.ini"), "[S]\r\nk=v\r\n");
  EXPECT_FALSE(temp_.Exists("WINDOWS/x.ini"));
}

TEST_F(IniProfileTest, EveryCallReadsTheFileAfresh) {
  temp_.Write("WINDOWS/TIDEMARK.INI", "; kept\r\n[Global]\r\nIntro=\r\n");
  IniProfile other(files_, "C:\\WINDOWS");
  EXPECT_EQ(profile_.ReadString("tidemark.ini", "Global", "Intro"), "");
  EXPECT_TRUE(other.WriteString("tidemark.ini", "Global", "Intro", "Yes"));
  EXPECT_EQ(profile_.ReadString("tidemark.ini", "Global", "Intro"), "Yes");
  temp_.Write("WINDOWS/TIDEMARK.INI", "[Global]\r\nIntro=edited by hand\r\n");
  EXPECT_EQ(profile_.ReadString("tidemark.ini", "Global", "Intro"), "edited by hand");
  EXPECT_EQ(temp_.Read("WINDOWS/TIDEMARK.INI"), "[Global]\r\nIntro=edited by hand\r\n");
}

// A start keeps its readings: the file is read once, yet every write of the start is
// seen by the reads after it, and a write keeps a hand edit made since the reading.
TEST_F(IniProfileTest, KeptReadingsReadOnceAndWritesStillReadTheFileAfresh) {
  temp_.Write("WINDOWS/tidemark.ini", "[Global]\r\nIntro=Yes\r\n[S]\r\na=1\r\n");
  test::FaultyFileSystem faulty(files_);
  IniProfile profile(faulty, "C:\\WINDOWS");
  profile.KeepReadings();
  EXPECT_EQ(profile.ReadString("tidemark.ini", "Global", "Intro"), "Yes");
  EXPECT_EQ(profile.ReadKeys("tidemark.ini", "S"), Keys{"a"});
  EXPECT_EQ(profile.ReadPairs("tidemark.ini", "S"), (std::vector<ProfilePair>{{"a", "1"}}));
  EXPECT_EQ(faulty.Calls("ReadAll"), 1);

  temp_.Write("WINDOWS/tidemark.ini", "[Global]\r\nIntro=Yes\r\n[S]\r\na=1\r\nhand=edit\r\n");
  EXPECT_EQ(profile.ReadString("tidemark.ini", "S", "hand"), std::nullopt);  // the kept reading
  EXPECT_TRUE(profile.WriteString("tidemark.ini", "S", "b", "2"));
  EXPECT_EQ(faulty.Calls("ReadAll"), 2);
  EXPECT_EQ(temp_.Read("WINDOWS/tidemark.ini"), "[Global]\r\nIntro=Yes\r\n[S]\r\na=1\r\nhand=edit\r\nb=2\r\n");
  EXPECT_EQ(profile.ReadString("tidemark.ini", "S", "hand"), "edit");
  EXPECT_EQ(profile.ReadString("tidemark.ini", "S", "b"), "2");
  EXPECT_EQ(faulty.Calls("ReadAll"), 2);

  // Another name of the same file is read afresh after the write, not from its own
  // reading from before it.
  EXPECT_EQ(profile.ReadString("C:\\WINDOWS\\TIDEMARK.INI", "S", "b"), "2");
  EXPECT_TRUE(profile.WriteString("tidemark.ini", "S", "b", "3"));
  EXPECT_EQ(profile.ReadString("C:\\WINDOWS\\TIDEMARK.INI", "S", "b"), "3");

  // A failed write keeps nothing it did not write.
  faulty.Fail("Replace", "TIDEMARK.INI");
  EXPECT_FALSE(profile.WriteString("tidemark.ini", "S", "b", "4"));
  EXPECT_EQ(profile.ReadString("tidemark.ini", "S", "b"), "3");

  // Once forgotten, every call reads afresh again.
  profile.ForgetReadings();
  const int before = faulty.Calls("ReadAll");
  temp_.Write("WINDOWS/tidemark.ini", "[S]\r\nb=5\r\n");
  EXPECT_EQ(profile.ReadString("tidemark.ini", "S", "b"), "5");
  EXPECT_EQ(profile.ReadString("tidemark.ini", "S", "b"), "5");
  EXPECT_EQ(faulty.Calls("ReadAll"), before + 2);
}

// The first start: no file, so every read gives its default, until the first write
// creates it.
TEST_F(IniProfileTest, AKeptMissingFileIsThereOnceWritten) {
  test::FaultyFileSystem faulty(files_);
  IniProfile profile(faulty, "C:\\WINDOWS");
  profile.KeepReadings();
  EXPECT_EQ(profile.ReadString("tidemark.ini", "Global", "Intro"), std::nullopt);
  EXPECT_EQ(profile.ReadKeys("tidemark.ini", "Global"), Keys{});
  EXPECT_EQ(faulty.Calls("ReadAll"), 1);
  EXPECT_TRUE(profile.WriteString("tidemark.ini", "Global", "Intro", "Yes"));
  EXPECT_EQ(profile.ReadString("tidemark.ini", "Global", "Intro"), "Yes");
  EXPECT_EQ(profile.ReadKeys("tidemark.ini", "Global"), Keys{"Intro"});
  EXPECT_EQ(faulty.Calls("ReadAll"), 2);
}

TEST_F(IniProfileTest, FailedWritesReportFalseAndKeepTheFile) {
  const std::string old = "[Global]\r\nIntro=Yes\r\n";
  temp_.Write("WINDOWS/tidemark.ini", old);
  test::FaultyFileSystem faulty(files_);
  IniProfile profile(faulty, "C:\\WINDOWS");

  faulty.Fail("Replace", "TIDEMARK.INI");
  EXPECT_FALSE(profile.WriteString("tidemark.ini", "Global", "Intro", "No"));
  // A file that is there but cannot be read is never replaced by a single key.
  faulty.Fail("ReadAll", "TIDEMARK.INI");
  EXPECT_FALSE(profile.WriteString("tidemark.ini", "Global", "Intro", "No"));
  EXPECT_EQ(faulty.Calls("Replace"), 1);
  // Neither is a value that would break the line.
  faulty.SetRule(nullptr);
  EXPECT_FALSE(profile.WriteString("tidemark.ini", "Global", "Intro", "No\r\n[Global]"));
  EXPECT_EQ(temp_.Read("WINDOWS/tidemark.ini"), old);
  // Several keys in one write: none of them when one cannot be a line, all of them in
  // one replace otherwise, each as its own write would set it.
  EXPECT_FALSE(profile.WriteStrings("tidemark.ini", {{"W", "LastName", "2"}, {"W", "LastDate", "1\r\n"}}));
  EXPECT_EQ(temp_.Read("WINDOWS/tidemark.ini"), old);
  const int replaces = faulty.Calls("Replace");
  EXPECT_TRUE(profile.WriteStrings("tidemark.ini",
                                   {{"W", "LastName", "2"}, {"W", "LastDate", "7"}, {"Global", "Intro", "No"}}));
  EXPECT_EQ(faulty.Calls("Replace") - replaces, 1);
  EXPECT_EQ(temp_.Read("WINDOWS/tidemark.ini"), "[Global]\r\nIntro=No\r\n\r\n[W]\r\nLastName=2\r\nLastDate=7\r\n");
}

TEST_F(IniProfileTest, ReadOnlyDirectoryKeepsTheOldFile) {
  const std::string old = "[Global]\r\nIntro=Yes\r\n";
  temp_.Write("WINDOWS/tidemark.ini", old);
  // Open to the unprivileged user that the write runs as, but for writing the directory.
  std::filesystem::permissions(temp_.Root(), std::filesystem::perms(0755));
  std::filesystem::permissions(temp_.Host("WINDOWS"), std::filesystem::perms(0555));
  std::filesystem::permissions(temp_.Host("WINDOWS/tidemark.ini"), std::filesystem::perms(0666));
  const auto result = test::RunUnprivileged([this] {
    const bool written = static_cast<bool>(profile_.WriteString("tidemark.ini", "Global", "Intro", "No"));
    return std::string(written ? "written" : "refused") + " " +
           profile_.ReadString("tidemark.ini", "Global", "Intro").value_or("<none>");
  });
  std::filesystem::permissions(temp_.Host("WINDOWS"), std::filesystem::perms(0755));
  if (!result) GTEST_SKIP() << "cannot run as an unprivileged user here, so permissions would not bind";
  EXPECT_EQ(*result, "refused Yes");
  EXPECT_EQ(temp_.Read("WINDOWS/tidemark.ini"), old);
}

}  // namespace
}  // namespace tidemark
