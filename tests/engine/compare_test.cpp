// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/compare.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "engine/error.h"
#include "platform/host_file_system.h"
#include "tests/support/faulty_file_system.h"
#include "tests/support/temp_drive.h"

namespace tidemark {
namespace {

using Lines = std::vector<std::string>;

// The merged list as "=both|+new|-old", one mark per line, so a case reads at a glance.
std::string Render(const Comparison& comparison) {
  // The separator goes in once text holds anything, and a line puts at least its mark there, so an
  // empty line still shows: an old A, an empty line and an A in both come out as "-A|=|=A".
  std::string text;
  for (const MergedLine& line : comparison.MergedLines()) {
    if (!text.empty()) text += '|';
    text += line.Diff->Kind == dkBoth ? '=' : line.Diff->Kind == dkNew ? '+' : '-';
    text += line.Text;
  }
  return text;
}

// One pair of lists with the outcome expected of it; merged is written in the notation of Render.
struct MergeCase {
  const char* name;
  Lines newLines;
  Lines oldLines;
  std::string merged;
  // Old lines skipped to reach a match count as one difference together, while unmatched new lines
  // and old lines left over at the end count singly: "-B|-C|=A|=X" is 1, but "=A|-B|-C" is 2.
  int diffCount;
};

// The new lines go first, as in Comparison::Merge; swapping the two would turn '+' into '-' and
// change which list is searched.
void Merge(Comparison& comparison, const Lines& newLines, const Lines& oldLines) {
  comparison.Merge(JoinLines(newLines), JoinLines(oldLines));
}

TEST(CompareMergeTest, Cases) {
  // A new line is looked for from the front of the old lines on, without regard to letter case,
  // and the pair is then compared exactly. With new {a} and old {B, A}, B is skipped as one block,
  // A is found, and as it differs in case it yields +a and -A: three differences. Lines skipped
  // are used up: with new {B, A} and old {A, B}, A is passed over to reach B, so the later A comes
  // out as new.
  const MergeCase cases[] = {
      {"worked example", {"A", "x", "C", "E"}, {"A", "b", "C", "D", "E"}, "=A|+x|-b|=C|-D|=E", 3},
      {"both empty", {}, {}, "", 0},
      {"identical", {"A", "B", "C"}, {"A", "B", "C"}, "=A|=B|=C", 0},
      {"two lines appended to the new file", {"A", "B", "C", "D"}, {"A", "B"}, "=A|=B|+C|+D", 2},
      {"lines appended to the old file", {"A"}, {"A", "B", "C"}, "=A|-B|-C", 2},
      {"empty new file", {}, {"A", "B"}, "-A|-B", 2},
      {"empty old file", {"A", "B"}, {}, "+A|+B", 2},
      {"letter case changed in place", {"A", "b", "C"}, {"A", "B", "C"}, "=A|+b|-B|=C", 2},
      {"duplicates take the first match", {"B", "A"}, {"A", "B"}, "-A|=B|+A", 2},
      {"greedy match far down moves one block", {"A", "X"}, {"B", "C", "A", "X"}, "-B|-C|=A|=X", 1},
      {"first of several matches", {"X"}, {"A", "X", "B", "X"}, "-A|=X|-B|-X", 3},
      {"match found by case then differs exactly", {"a"}, {"B", "A"}, "-B|+a|-A", 3},
      {"trailing blank differs", {"A "}, {"A"}, "+A |-A", 2},
      {"empty line not in old", {"", "A"}, {"A"}, "+|=A", 1},
      {"empty line found further down", {"", "A"}, {"A", "", "A"}, "-A|=|=A", 1},
      // Only a..z fold: '[' and '{', '@' and '`' differ by the case bit but are not letters.
      {"brackets are not letters", {"{"}, {"x", "["}, "+{|-x|-[", 3},
      {"at sign is not a letter", {"`"}, {"x", "@"}, "+`|-x|-@", 3},
      {"bytes above 127 are not folded", {"\xe4"}, {"x", "\xc4"}, "+\xe4|-x|-\xc4", 3},
      {"lengths must match", {"AB"}, {"x", "A", "ab"}, "-x|-A|+AB|-ab", 3},
  };
  for (const MergeCase& c : cases) {
    // A fresh comparison for each case, so no result carries over from the case before.
    Comparison comparison;
    Merge(comparison, c.newLines, c.oldLines);
    EXPECT_EQ(Render(comparison), c.merged) << c.name;
    EXPECT_EQ(comparison.DiffCount(), c.diffCount) << c.name;
    EXPECT_EQ(comparison.HasDiffs(), c.diffCount > 0) << c.name;
  }
}

// A line's kind can be told by the address of its record, which holds only within one comparison.
TEST(CompareMergeTest, LinesShareTheThreeKindRecordsOfTheirComparison) {
  Comparison comparison;
  Merge(comparison, {"A", "x", "C", "E"}, {"A", "b", "C", "D", "E"});
  for (std::uint8_t kind : {dkNew, dkOld, dkBoth}) EXPECT_EQ(comparison.KindRecord(kind).Kind, kind);
  for (const MergedLine& line : comparison.MergedLines()) {
    // Stops the test here on a null pointer, since the next check reads through it.
    ASSERT_NE(line.Diff, nullptr);
    EXPECT_EQ(line.Diff, &comparison.KindRecord(line.Diff->Kind)) << line.Text;
  }

  // A second comparison has a record of its own for the same kind, so Diff pointers of different
  // comparisons must not be compared.
  Comparison other;
  Merge(other, {"A"}, {"A"});
  EXPECT_NE((*other.MergedLines().begin()).Diff, &comparison.KindRecord(dkBoth));
}

// A drive with the real file services over it, wrapped so tests can fail reads and
// count opens and closes.
class CompareFilesTest : public ::testing::Test {
 protected:
  CompareFilesTest() : drive_(temp_.Root(), "C:\\"), real_(drive_), files_(real_) {}

  // Writes FILE.TXT anew and reads it through files_, so rules set on files_ apply. The lines are
  // copied out because text ends with this call.
  Lines Read(const std::string& bytes) {
    temp_.Write("FILE.TXT", bytes);
    const TextLines text = ReadLines(files_, "C:\\FILE.TXT");
    return Lines(text.begin(), text.end());
  }

  // Gives the message of the Error thrown, or an empty string if the read succeeded; an exception
  // of another type passes through and fails the test.
  std::string ReadError(const std::string& bytes) {
    try {
      Read(bytes);
    } catch (const Error& error) {
      return error.what();
    }
    return "";
  }

  // The reference returned is to the fixture's one comparison, so the next call replaces the
  // result it shows.
  Comparison& Compare(const std::string& newBytes, const std::string& oldBytes) {
    temp_.Write("NEW.TXT", newBytes);
    temp_.Write("OLD.TXT", oldBytes);
    comparison_.CompareFiles(files_, "C:\\NEW.TXT", "C:\\OLD.TXT");
    return comparison_;
  }

  // The order of these members matters: they are built from top to bottom, and drive_ needs the
  // folder of temp_, real_ needs drive_, and files_ wraps real_.
  test::TempDrive temp_;
  Drive drive_;
  HostFileSystem real_;
  test::FaultyFileSystem files_;
  Comparison comparison_;
};

struct ReadCase {
  const char* name;
  std::string bytes;
  Lines lines;
};

TEST_F(CompareFilesTest, ReadsLines) {
  using namespace std::string_literals;
  const std::string x255(255, 'x');
  // A CR as the last byte of a full block, with its LF (or not) as the next block's first.
  const std::string toBoundary = "head\n" + std::string(4095 - 5, 'b');
  const ReadCase cases[] = {
      {"empty file", "", {}},
      {"CR LF", "A\r\nB\r\n", {"A", "B"}},
      {"LF", "A\nB\n", {"A", "B"}},
      {"lone CR", "A\rB\r", {"A", "B"}},
      {"last line without break", "A\nB", {"A", "B"}},
      {"only a break", "\n", {""}},
      {"empty lines kept", "A\n\n\r\n\rB\n", {"A", "", "", "", "B"}},
      {"CR CR LF is a line and an empty line", "A\r\r\nB", {"A", "", "B"}},
      {"LF CR is two breaks", "A\n\rB", {"A", "", "B"}},
      {"Ctrl-Z ends the text mid-line",
       "A\nB\x1a"
       "C\nD\n",
       {"A", "B"}},
      {"Ctrl-Z after a break adds no line", "A\n\x1a\n", {"A"}},
      {"Ctrl-Z first",
       "\x1a"
       "A\n",
       {}},
      {"Ctrl-Z hides a too-long tail", "A\x1a" + std::string(9000, 'y'), {"A"}},
      {"NUL is an ordinary byte", "A\0B\n\0\n"s, {"A\0B"s, "\0"s}},
      {"tabs, control bytes and high bytes belong to the line", "\t\x01\xff\xe4 \n", {"\t\x01\xff\xe4 "}},
      {"cut at 255", std::string(300, 'x') + "\nY\n", {x255, "Y"}},
      {"cut at 255 before a lone CR", std::string(300, 'x') + "\rY", {x255, "Y"}},
      {"exactly 255 kept", x255 + "\n", {x255}},
      {"CR LF across blocks", toBoundary + "\r\nc", {"head", std::string(255, 'b'), "c"}},
      {"lone CR at the end of a block", toBoundary + "\rc", {"head", std::string(255, 'b'), "c"}},
      {"line of 4095 then LF", std::string(4095, 'x') + "\nY", {x255, "Y"}},
      {"line of 4095 after a carried block", "A\n" + std::string(4095, 'x') + "\n", {"A", x255}},
      {"CR-only file of one block less a byte", std::string(4095, '\r'), Lines(4095, "")},
  };
  for (const ReadCase& c : cases) {
    EXPECT_EQ(Read(c.bytes), c.lines) << c.name;
    EXPECT_EQ(CountTextLines(c.bytes), c.lines.size()) << c.name << ", counted in memory";
  }
}

TEST_F(CompareFilesTest, ReadsManyBlocksWhole) {
  std::string bytes;
  Lines expected;
  // Lengths vary with i % 37 and breaks with i % 3, so blocks end at varying places within a line.
  // Every third line ends in a bare LF, which keeps an LF well within each 4096 bytes; a block
  // without one is an error.
  for (int i = 0; i < 5000; ++i) {
    expected.push_back("line " + std::to_string(i) + std::string(static_cast<std::size_t>(i % 37), '.'));
    bytes += expected.back() + (i % 3 == 0 ? "\r\n" : i % 3 == 1 ? "\n" : "\r");
  }
  EXPECT_EQ(Read(bytes), expected);
}

TEST_F(CompareFilesTest, LinesThatFillABlockAreTooLong) {
  struct {
    const char* name;
    std::string bytes;
  } const cases[] = {
      {"line of 4096 before its LF", std::string(4096, 'x') + "\n"},
      {"line of 4096 after a carried block", "A\n" + std::string(4096, 'x') + "\n"},
      {"file of one block without LF", std::string(4096, 'x')},
      {"CR-only file over one block",
       [] {
         std::string s;
         while (s.size() <= 4096) s += "abc\r";
         return s;
       }()},
      {"block whose only LF is its first byte", "\n" + std::string(4095, 'x') + "\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ReadError(c.bytes), "Line too long") << c.name;
    EXPECT_FALSE(CountTextLines(c.bytes)) << c.name << ", counted in memory";
  }
}

TEST_F(CompareFilesTest, EveryOpenedFileIsClosed) {
  // Three ways out of a read: success, a line too long, and a failing Read, which is reported with
  // the same message as a failed open. All three must close what they opened.
  Read("A\nB\n");
  ReadError(std::string(5000, 'x'));
  files_.Fail("Read", "FILE.TXT");
  EXPECT_EQ(ReadError("A\n"), "Cannot open file C:\\FILE.TXT");
  EXPECT_EQ(files_.Calls("OpenRead"), 3);
  EXPECT_EQ(files_.Calls("Close"), 3);
}

// The file is read in large pieces, but a block too long still fails as soon as it has
// been read, as a reader of blocks would, before a later read can fail.
TEST_F(CompareFilesTest, ABlockTooLongFailsBeforeALaterRead) {
  int reads = 0;
  // The count goes up for Read calls alone, so the first succeeds and later ones fail. Reading on
  // before checking the block would give the "Cannot open file" message instead.
  files_.SetRule([&](const std::string& op, const std::string&) { return op == "Read" && ++reads > 1; });
  EXPECT_EQ(ReadError(std::string(100000, 'x') + "\n"), "Line too long");
}

TEST_F(CompareFilesTest, LineEndsDoNotMatter) {
  EXPECT_FALSE(Compare("[boot]\r\nshell=progman.exe\r\n", "[boot]\nshell=progman.exe\n").HasDiffs());
  EXPECT_EQ(Render(comparison_), "=[boot]|=shell=progman.exe");
  EXPECT_FALSE(Compare("A\rB\r", "A\r\nB").HasDiffs());
}

TEST_F(CompareFilesTest, OnlyTheFirst255CharactersCompare) {
  const std::string head(255, 'k');
  EXPECT_FALSE(Compare(head + "new tail\r\n", head + "old tail\r\n").HasDiffs());
  // The head is 254 characters here, so the 255th is 'n' in one file and 'o' in the other and
  // still counts.
  EXPECT_TRUE(Compare(head.substr(1) + "new\r\n", head.substr(1) + "old\r\n").HasDiffs());
}

TEST_F(CompareFilesTest, CtrlZHidesTheRestOfTheFile) {
  EXPECT_FALSE(Compare("A\r\nB\r\n",
                       "A\r\nB\r\n\x1a"
                       "C\r\nD\r\n")
                   .HasDiffs());
}

TEST_F(CompareFilesTest, NewFileFirstOldFileSecond) {
  Compare("A\nx\nC\nE\n", "A\nb\nC\nD\nE\n");
  EXPECT_EQ(Render(comparison_), "=A|+x|-b|=C|-D|=E");
  EXPECT_EQ(comparison_.DiffCount(), 3);
  EXPECT_TRUE(comparison_.HasDiffs());
}

// A text of a megabyte and more is read into a block made for the size its file had
// before the reading: without that size, or with a file that grew or shrank after it
// was taken, the text still reads whole (compared whole: a listing would be too long).
TEST_F(CompareFilesTest, ALargeTextReadsWholeWhateverItsSizeWasSaidToBe) {
  Lines expected;
  std::string bytes;
  // Lines take at most 13 bytes here, so 3 MiB gives more than the 200000 lines copied into more
  // below.
  for (int i = 0; bytes.size() < (std::size_t{3} << 20); ++i) {
    expected.push_back("line " + std::to_string(i));
    bytes += expected.back() + "\r\n";
  }
  const Lines more(expected.begin(), expected.begin() + 200000);
  std::string moreBytes;
  for (const std::string& line : more) moreBytes += line + "\r\n";
  const std::filesystem::path host = temp_.Root() / "FILE.TXT";
  // Runs at the first read, after the size was taken.
  const auto atFirstRead = [&](std::function<void()> change) {
    // The rule keeps its own done flag, so the change is made once, and returns false throughout
    // so that no call fails. change is captured by value because the parameter is gone by the time
    // the rule runs.
    files_.SetRule([change, done = false](const std::string& op, const std::string&) mutable {
      if (op == "Read" && !done) {
        done = true;
        change();
      }
      return false;
    });
  };

  EXPECT_TRUE(Read(bytes) == expected) << "size known";
  files_.Fail("Version", "FILE.TXT");
  EXPECT_TRUE(Read(bytes) == expected) << "size unknown";

  // The temporary stream is destroyed at the end of the statement, which flushes and closes it, so
  // the added bytes are in the file before the read goes on.
  atFirstRead([&] { std::ofstream(host, std::ios::binary | std::ios::app) << moreBytes; });
  Lines grown = expected;
  grown.insert(grown.end(), more.begin(), more.end());
  EXPECT_TRUE(Read(bytes) == grown) << "grown";

  // moreBytes is a prefix of bytes that ends after a whole line, so cutting the file to its size
  // leaves exactly the lines of more. Read has written the file afresh, which undoes the growth of
  // the step before.
  atFirstRead([&] { std::filesystem::resize_file(host, moreBytes.size()); });
  EXPECT_TRUE(Read(bytes) == more) << "shrunk";
}

// The merged list keeps lines of one kind in a row as one entry with a count of at most
// 2^22 - 1; longer stretches take several entries, which must read as one.
TEST_F(CompareFilesTest, StretchesLongerThanOneEntryReadWhole) {
  // This is 4194309 lines, 6 above the 4194303 one entry can count, so the stretch needs a second
  // entry.
  const std::size_t many = (std::size_t{1} << 22) + 5;
  const std::string blank(many, '\n');
  struct {
    const char* name;
    std::string newBytes, oldBytes;
    std::size_t both, old;
    int diffCount;
  } const cases[] = {
      {"equal", blank + "x", blank + "x", many + 1, 0, 0},
      {"moved as one block", "x\n", blank + "x\n", 1, many, 1},
  };
  for (const auto& c : cases) {
    Compare(c.newBytes, c.oldBytes);
    // Indexed by Kind directly, so the values of the three kinds must stay below 3.
    std::size_t count[3] = {};
    std::size_t notBlank = 0;
    std::string_view last;
    for (const MergedLine line : comparison_.MergedLines()) {
      ++count[line.Diff->Kind];
      notBlank += line.Text.empty() ? 0 : 1;
      last = line.Text;
    }
    EXPECT_EQ(notBlank, 1u) << c.name;
    EXPECT_EQ(count[dkBoth], c.both) << c.name;
    EXPECT_EQ(count[dkOld], c.old) << c.name;
    EXPECT_EQ(count[dkNew], 0u) << c.name;
    // The size is in lines, not in entries, however many entries a stretch takes.
    EXPECT_EQ(comparison_.MergedLines().size(), c.both + c.old) << c.name;
    EXPECT_EQ(last, "x") << c.name;
    EXPECT_EQ(comparison_.DiffCount(), c.diffCount) << c.name;
  }
}

TEST_F(CompareFilesTest, MissingFileNamesItsPathAndLeavesNoResult) {
  Compare("A\n", "B\n");
  // Makes sure there is a result to lose, or the checks for an empty one below would prove
  // nothing.
  ASSERT_FALSE(comparison_.MergedLines().empty());

  temp_.Write("NEW.TXT", "A\n");
  try {
    // The new file exists and the old one does not, so the comparison fails with one file already
    // found; the earlier result must be gone all the same.
    comparison_.CompareFiles(files_, "C:\\NEW.TXT", "C:\\WINDOWS\\System.tmk");
    FAIL() << "no error";
  } catch (const Error& error) {
    EXPECT_STREQ(error.what(), "Cannot open file C:\\WINDOWS\\System.tmk");
  }
  EXPECT_TRUE(comparison_.MergedLines().empty());
  EXPECT_EQ(comparison_.DiffCount(), 0);
  EXPECT_FALSE(comparison_.HasDiffs());

  try {
    comparison_.CompareFiles(files_, "C:\\MISSING.INI", "C:\\NEW.TXT");
    FAIL() << "no error";
  } catch (const Error& error) {
    EXPECT_STREQ(error.what(), "Cannot open file C:\\MISSING.INI");
  }
  EXPECT_EQ(files_.Calls("OpenRead"), files_.Calls("Close") + 2);  // the two that failed to open
}

}  // namespace
}  // namespace tidemark
