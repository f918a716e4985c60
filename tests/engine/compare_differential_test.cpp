// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
// The comparison against the word-for-word transcription of the greedy merge and the
// plain splitting of texts into lines (tests/support/literal_merge.h): the two must
// agree on every generated input, also when every line's hash collides with every
// other's, and on the inputs that once made the comparison slow: lines sharing one hash
// of the old index, long runs of equal lines.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "engine/compare.h"
#include "platform/host_file_system.h"
#include "tests/support/fnv_multicollision.h"
#include "tests/support/literal_merge.h"
#include "tests/support/temp_drive.h"

namespace tidemark {
namespace {

using Lines = std::vector<std::string>;
using Result = test::MergeResult;
using test::LiteralMerge;

Result ResultOf(const Comparison& comparison) {
  Result r;
  for (const MergedLine& line : comparison.MergedLines()) {
    EXPECT_EQ(line.Diff, &comparison.KindRecord(line.Diff->Kind));
    r.merged.emplace_back(line.Diff->Kind, line.Text);
  }
  r.diffCount = comparison.DiffCount();
  r.hasDiffs = comparison.HasDiffs();
  for (const std::uint8_t kind : {dkNew, dkOld, dkBoth}) {
    EXPECT_EQ(comparison.LineCount(kind),
              std::count_if(r.merged.begin(), r.merged.end(), [&](const auto& line) { return line.first == kind; }))
        << "kind " << int{kind};
  }
  EXPECT_EQ(comparison.MergedLines().size(), r.merged.size());
  return r;
}

Result FastMerge(const Lines& newFile, const Lines& oldFile, LineHashing hashing) {
  Comparison comparison(hashing);
  comparison.Merge(JoinLines(newFile), JoinLines(oldFile));
  return ResultOf(comparison);
}

std::string Show(const Lines& lines) {
  std::string text;
  for (const std::string& line : lines) text += "[" + line + "]";
  return text;
}

void ExpectSame(const Lines& newLines, const Lines& oldLines, const std::string& label) {
  const Result literal = LiteralMerge(newLines, oldLines);
  for (const LineHashing hashing : {LineHashing::kRandomKeys, LineHashing::kAllCollide}) {
    EXPECT_TRUE(FastMerge(newLines, oldLines, hashing) == literal)
        << label << (hashing == LineHashing::kAllCollide ? ", all hashes colliding" : "") << "\n new " << Show(newLines)
        << "\n old " << Show(oldLines);
  }
}

// Small alphabets make matches, case-only twins and duplicates frequent; '[' '{', '@' '`'
// differ by the letter-case bit without being letters.
const std::vector<std::vector<std::string>> kAlphabets = {
    {"a", "b"},
    {"a", "A", "b", "B", ""},
    {"ab", "aB", "Ab", "AB", "a", "b", "a ", " a"},
    {"[", "{", "@", "`", "x", "X", "\xe4", "\xc4"},
    {"key=1", "KEY=1", "key=2", "Key=1", "[boot]", "[BOOT]", ""},
};

std::string Pick(std::mt19937& random, const std::vector<std::string>& alphabet) {
  return alphabet[std::uniform_int_distribution<std::size_t>(0, alphabet.size() - 1)(random)];
}

Lines RandomLines(std::mt19937& random, const std::vector<std::string>& alphabet, int maxSize) {
  Lines lines(std::uniform_int_distribution<std::size_t>(0, static_cast<std::size_t>(maxSize))(random));
  for (std::string& line : lines) line = Pick(random, alphabet);
  return lines;
}

std::string FlipCase(std::string line, std::mt19937& random) {
  for (char& c : line) {
    if (random() % 2 == 0) continue;
    if (c >= 'a' && c <= 'z')
      c = static_cast<char>(c - 'a' + 'A');
    else if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  }
  return line;
}

// An edited copy: lines changed in case or text, dropped, inserted, duplicated, swapped.
Lines Edit(const Lines& source, std::mt19937& random, const std::vector<std::string>& alphabet, int percent) {
  Lines edited;
  for (std::size_t i = 0; i < source.size(); ++i) {
    const int roll = static_cast<int>(random() % 100);
    if (roll >= percent) {
      edited.push_back(source[i]);
      continue;
    }
    switch (random() % 6) {
      case 0:
        edited.push_back(FlipCase(source[i], random));
        break;
      case 1:
        edited.push_back(Pick(random, alphabet));
        break;
      case 2:
        break;
      case 3:
        edited.push_back(Pick(random, alphabet));
        edited.push_back(source[i]);
        break;
      case 4:
        edited.push_back(source[i]);
        edited.push_back(source[i]);
        break;
      default:
        if (i + 1 < source.size()) {
          edited.push_back(source[i + 1]);
          edited.push_back(source[i]);
          ++i;
        } else {
          edited.push_back(source[i]);
        }
    }
  }
  return edited;
}

// For seeds 1 to seeds: two independent lists of up to size lines of alphabet, and two
// edited copies of a third.
void ExpectSameOnRandomAndEdited(const std::vector<std::string>& alphabet, std::uint32_t seeds, int size, int percent) {
  for (std::uint32_t seed = 1; seed <= seeds; ++seed) {
    std::mt19937 random(seed);
    const Lines base = RandomLines(random, alphabet, size);
    ExpectSame(RandomLines(random, alphabet, size), RandomLines(random, alphabet, size),
               "independent, seed " + std::to_string(seed));
    ExpectSame(Edit(base, random, alphabet, percent), Edit(base, random, alphabet, percent),
               "edited, seed " + std::to_string(seed));
  }
}

TEST(CompareDifferentialTest, IndependentRandomLists) {
  for (std::uint32_t seed = 1; seed <= 3000; ++seed) {
    std::mt19937 random(seed);
    const auto& alphabet = kAlphabets[seed % kAlphabets.size()];
    const Lines newLines = RandomLines(random, alphabet, 12);
    const Lines oldLines = RandomLines(random, alphabet, 12);
    ExpectSame(newLines, oldLines, "seed " + std::to_string(seed));
  }
}

TEST(CompareDifferentialTest, EditedCopies) {
  for (std::uint32_t seed = 1; seed <= 3000; ++seed) {
    std::mt19937 random(seed);
    const auto& alphabet = kAlphabets[seed % kAlphabets.size()];
    const Lines base = RandomLines(random, alphabet, 40);
    const int percent = static_cast<int>(5 + seed % 50);
    const Lines newLines = Edit(base, random, alphabet, percent);
    const Lines oldLines = Edit(base, random, alphabet, percent);
    ExpectSame(newLines, oldLines, "seed " + std::to_string(seed));
    ExpectSame(base, newLines, "base, seed " + std::to_string(seed));
  }
}

// Enough distinct lines that lines of different text meet in the index, and lines used
// up early are looked up again later.
TEST(CompareDifferentialTest, ManyDistinctLines) {
  std::vector<std::string> alphabet;
  for (int i = 0; i < 40; ++i) {
    alphabet.push_back("line" + std::to_string(i));
    if (i % 4 == 0) alphabet.push_back("LINE" + std::to_string(i));
  }
  ExpectSameOnRandomAndEdited(alphabet, 1000, 150, 20);
}

TEST(CompareDifferentialTest, LongFilesWithScatteredEdits) {
  for (std::uint32_t seed = 1; seed <= 20; ++seed) {
    std::mt19937 random(seed);
    Lines base;
    for (int i = 0; i < 3000; ++i) {
      // Mostly distinct lines with some repeats, as in real set-up files.
      base.push_back(random() % 10 == 0 ? std::string(random() % 2 ? "" : "[windows]")
                                        : "Key" + std::to_string(random() % 1500) + "=value");
    }
    const std::vector<std::string> alphabet = {"", "key1=value", "[WINDOWS]", "new line"};
    ExpectSame(Edit(base, random, alphabet, 2), Edit(base, random, alphabet, 2), "seed " + std::to_string(seed));
  }
}

// The index is sized from the lines of the old text's first 64 KiB: long lines there
// and short ones after make it far too small, short ones then long ones too large.
TEST(CompareDifferentialTest, LineLengthsThatChangeFarDown) {
  for (const bool longFirst : {true, false}) {
    std::mt19937 random(longFirst ? 7 : 8);
    Lines base;
    const auto longLines = [&] {
      for (int i = 0; i < 300; ++i)
        base.push_back(std::string(240, static_cast<char>('a' + i % 26)) + std::to_string(i));
    };
    if (longFirst) longLines();
    for (int i = 0; i < 8000; ++i) base.push_back("K" + std::to_string(i));
    if (!longFirst) longLines();
    const std::vector<std::string> alphabet = {"", "K1", "new"};
    ExpectSame(Edit(base, random, alphabet, 1), Edit(base, random, alphabet, 1),
               longFirst ? "long first" : "short first");
  }
}

// Lines that all share one 64-bit FNV-1a hash, long and alike but for some of their
// blocks, as the old index keyed them: every lookup walked all of them.
TEST(CompareDifferentialTest, LinesSharingOneHash) {
  const test::FnvMultiCollision collision = test::FindFnvMultiCollision(8);
  std::vector<std::string> alphabet;
  for (std::uint64_t choice = 0; choice < 256; choice += 5) alphabet.push_back(collision.Line(choice));
  ASSERT_EQ(test::Fnv1a64(alphabet[3]), test::Fnv1a64(alphabet[40]));
  ExpectSameOnRandomAndEdited(alphabet, 300, 60, 25);
}

// Runs of equal lines (blank lines above all) with a few others among them, where the
// front of the old lines often stands inside a run.
TEST(CompareDifferentialTest, RunsOfEqualLines) {
  const std::vector<std::string> alphabet = {"", "", "", "", "", "", "x", "X", "y", "x "};
  for (std::uint32_t seed = 1; seed <= 2000; ++seed) {
    std::mt19937 random(seed);
    const auto size = static_cast<int>(20 + seed % 200);
    ExpectSame(RandomLines(random, alphabet, size), RandomLines(random, alphabet, size),
               "seed " + std::to_string(seed));
  }
  // One line different among many blank ones, in either file, anywhere.
  for (const std::size_t at : {0, 1, 7, 8, 9, 500, 998, 999}) {
    Lines blank(1000, "");
    Lines other = blank;
    other[at] = "device=vga.drv";
    ExpectSame(other, blank, "new line " + std::to_string(at));
    ExpectSame(blank, other, "old line " + std::to_string(at));
    other.push_back("");
    ExpectSame(other, blank, "new line " + std::to_string(at) + ", one blank more");
  }
}

std::ptrdiff_t Offset(std::size_t at) { return static_cast<std::ptrdiff_t>(at); }

// A run of blank lines and the same run with one line more (or, read the other way,
// one line fewer), in either file and anywhere, also with the line moved: the front
// stands in a run whenever a line is looked for.
TEST(CompareDifferentialTest, BlankRunsWithALineInsertedOrRemoved) {
  for (const std::size_t size : {0, 1, 9, 40, 1000}) {
    for (const std::string extra : {"x", "X", "device=vga.drv", " "}) {
      std::vector<std::size_t> places = {0, 1, 7, 8, 9, size / 2, size};
      if (size > 0) places.push_back(size - 1);
      for (const std::size_t at : places) {
        if (at > size) continue;
        const Lines blank(size, "");
        Lines longer = blank;
        longer.insert(longer.begin() + Offset(at), extra);
        const std::string label = std::to_string(size) + " blank lines, [" + extra + "] at " + std::to_string(at);
        ExpectSame(longer, blank, label + " in the new file");
        ExpectSame(blank, longer, label + " in the old file");
        Lines moved = blank;
        moved.insert(moved.begin() + Offset(size - at), "x");
        ExpectSame(longer, moved, label + ", [x] at " + std::to_string(size - at) + " in the old file");
      }
    }
  }
}

// A line changed, changed in letter case, put in or taken out at the first or the last
// line of either file, among distinct lines.
TEST(CompareDifferentialTest, DifferencesAtTheFirstAndLastLine) {
  Lines base;
  for (int i = 0; i < 200; ++i) base.push_back("Key" + std::to_string(i) + "=value" + std::to_string(i % 7));
  struct Edit {
    const char* name;
    void (*apply)(Lines&, std::size_t);
  };
  const Edit edits[] = {
      {"changed", [](Lines& lines, std::size_t at) { lines[at] += "0"; }},
      {"case", [](Lines& lines, std::size_t at) { lines[at][0] = 'k'; }},
      {"inserted", [](Lines& lines, std::size_t at) { lines.insert(lines.begin() + Offset(at), "New=1"); }},
      {"inserted twice", [](Lines& lines, std::size_t at) { lines.insert(lines.begin() + Offset(at), 2, "New=1"); }},
      {"removed", [](Lines& lines, std::size_t at) { lines.erase(lines.begin() + Offset(at)); }},
      {"copied from the far end", [](Lines& lines, std::size_t at) { lines[at] = lines[lines.size() - 1 - at]; }},
  };
  for (const Edit& edit : edits) {
    for (const std::size_t at : {std::size_t{0}, base.size() - 1}) {
      Lines edited = base;
      edit.apply(edited, at);
      const std::string label = std::string(edit.name) + " at line " + std::to_string(at);
      ExpectSame(edited, base, label + " of the new file");
      ExpectSame(base, edited, label + " of the old file");
    }
  }
}

// Whole files with every kind of line break, long lines and Ctrl-Z, compared from disk
// against the plain splitting: the comparison takes equal stretches of the two texts
// byte for byte, and a line break spelt differently must not make it lose its way.
class CompareDifferentialFilesTest : public ::testing::Test {
 protected:
  CompareDifferentialFilesTest() : drive_(temp_.Root(), "C:\\"), files_(drive_) {}

  void ExpectSameFiles(const std::string& newText, const std::string& oldText, const std::string& label) {
    temp_.Write("NEW.TXT", newText);
    temp_.Write("OLD.TXT", oldText);
    const Result literal = LiteralMerge(test::LiteralLines(newText), test::LiteralLines(oldText));
    Comparison comparison;
    comparison.CompareFiles(files_, "C:\\NEW.TXT", "C:\\OLD.TXT");
    EXPECT_TRUE(ResultOf(comparison) == literal)
        << label << "\n new " << ::testing::PrintToString(newText) << "\n old " << ::testing::PrintToString(oldText);
  }

  test::TempDrive temp_;
  Drive drive_;
  HostFileSystem files_;
};

TEST_F(CompareDifferentialFilesTest, LineBreaksOfEveryKind) {
  const std::vector<std::string> words = {
      "a", "A", "key=1", "", "[boot]", std::string(300, 'w'), std::string(255, 'w')};
  const std::vector<std::string> breaks = {"\n", "\r\n", "\r", "\r\r\n", "\n\r"};
  const auto text = [&](std::mt19937& random, const std::vector<std::size_t>& lines) {
    std::string bytes;
    for (const std::size_t line : lines) bytes += words[line] + breaks[random() % breaks.size()];
    if (!bytes.empty() && random() % 4 == 0) bytes.pop_back();  // no break after the last line, or half of one
    if (random() % 10 == 0) bytes.insert(random() % (bytes.size() + 1), "\x1a");
    return bytes;
  };
  for (std::uint32_t seed = 1; seed <= 1500; ++seed) {
    std::mt19937 random(seed);
    std::vector<std::size_t> lines(random() % 60);
    for (std::size_t& line : lines) line = random() % words.size();
    std::vector<std::size_t> edited = lines;
    for (std::size_t& line : edited) {
      if (random() % 8 == 0) line = random() % words.size();
    }
    // The same lines with their breaks spelt differently, or edited lines.
    const std::string old = text(random, lines);
    ExpectSameFiles(text(random, random() % 2 ? lines : edited), old, "seed " + std::to_string(seed));
    // The same bytes but for a few cut out or put in anywhere, a CR LF's half included.
    std::string spliced = old;
    const std::size_t at = random() % (spliced.size() + 1);
    if (random() % 2 == 0)
      spliced.erase(at, random() % 4);
    else
      spliced.insert(at, std::string(breaks[random() % breaks.size()]) + words[random() % words.size()]);
    ExpectSameFiles(spliced, old, "spliced, seed " + std::to_string(seed));
  }
}

// The places where a line looked for far down can stand, each a case of its own: the
// old file's last line with or without a break, after breaks of every kind, an empty
// line among CR-only lines, a long line cut to 255 characters, near misses first.
TEST_F(CompareDifferentialFilesTest, LineFoundFarDownAtEveryKindOfPlace) {
  std::string filler;
  for (int i = 0; i < 12; ++i) filler += "f" + std::to_string(i) + "\r\n";
  const std::string wide(255, 'w');
  const struct {
    const char* name;
    std::string newText;
    std::string oldText;
  } cases[] = {
      {"last line without a break", "Target\r\nf0\r\n", filler + "target"},
      {"last line with a lone CR", "Target\r\nf0\r\n", filler + "TARGET\r"},
      {"after a lone CR", "Target\r\n", filler + "a\rtarget\rb\r\n"},
      {"after CR CR LF", "Target\n", filler + "a\r\r\ntarget\n"},
      {"not the tail of a CR LF", "\ntarget\n", filler + "x\r\ntarget\n"},
      {"near misses first", "Target\n", filler + "Tar get\ntarge\ntargets\nxtarget\nTargeT\n"},
      {"one letter", "Q\n", filler + "qq\nq\n"},
      {"a sign, not a letter", "[\n", filler + "{\n[\n"},
      {"empty line among CR-only lines", "\n", "a\rb\rc\rd\re\rf\rg\rh\ri\rj\r\rk"},
      {"empty line after CR LF", "\r\n", filler + "\r\n"},
      {"empty line missing", "\r\nf0\r\n", filler},
      {"long line cut", wide + "x\n", filler + wide + "yz\n"},
      {"long line, shorter one before", wide + "\n", filler + std::string(254, 'w') + "\n" + wide + "\n"},
      {"missing, the text ends inside its length", "Target\n", filler + "tar"},
  };
  for (const auto& c : cases) ExpectSameFiles(c.newText, c.oldText, c.name);
  // NUL bytes are ordinary bytes: a long line ending in them is not found in a last line
  // that the zeros after the text would make look alike.
  const std::string nuls = std::string(248, 'w') + std::string(7, '\0');
  for (std::size_t shorter = 1; shorter < 8; ++shorter) {
    for (std::size_t shift = 0; shift < 8; ++shift) {
      ExpectSameFiles(
          nuls + "\n", filler + std::string(shift, 'f') + "\n" + nuls.substr(0, 255 - shorter),
          "long line of NULs " + std::to_string(shorter) + " bytes past the end, shifted " + std::to_string(shift));
    }
  }
}

// Texts of a megabyte and more are read into blocks of their own pages: the blank-run
// shapes at that size, from disk.
TEST_F(CompareDifferentialFilesTest, LargeBlankRunsWithALineMore) {
  std::string blank;
  for (int i = 0; i < 600000; ++i) blank += "\r\n";
  std::string longer = blank;
  longer.insert(blank.size() / 2, "x\r\n");
  ExpectSameFiles(longer, blank, "x in the middle of the new file");
  ExpectSameFiles(blank, longer, "x in the middle of the old file");
  ExpectSameFiles(blank, blank, "the same");
}

}  // namespace
}  // namespace tidemark
