// The indexed merge against the word-for-word transcription of the greedy merge
// (tests/support/literal_merge.h): the two must agree on every generated input.

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "engine/compare.h"
#include "tests/support/literal_merge.h"

namespace tidemark {
namespace {

using Lines = std::vector<std::string>;
using Result = test::MergeResult;
using test::LiteralMerge;

Result FastMerge(const Lines& newFile, const Lines& oldFile) {
  Comparison comparison;
  comparison.Merge(JoinLines(newFile), JoinLines(oldFile));
  Result r;
  for (const MergedLine& line : comparison.MergedLines()) {
    EXPECT_EQ(line.Diff, &comparison.KindRecord(line.Diff->Kind));
    r.merged.emplace_back(line.Diff->Kind, line.Text);
  }
  r.diffCount = comparison.DiffCount();
  r.hasDiffs = comparison.HasDiffs();
  return r;
}

std::string Show(const Lines& lines) {
  std::string text;
  for (const std::string& line : lines) text += "[" + line + "]";
  return text;
}

void ExpectSame(const Lines& newLines, const Lines& oldLines, const std::string& label) {
  const Result literal = LiteralMerge(newLines, oldLines);
  const Result fast = FastMerge(newLines, oldLines);
  const bool same = fast.merged == literal.merged && fast.diffCount == literal.diffCount &&
                    fast.hasDiffs == literal.hasDiffs;
  EXPECT_TRUE(same) << label << "\n new " << Show(newLines) << "\n old " << Show(oldLines);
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
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    else if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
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
      case 0: edited.push_back(FlipCase(source[i], random)); break;
      case 1: edited.push_back(Pick(random, alphabet)); break;
      case 2: break;
      case 3: edited.push_back(Pick(random, alphabet)); edited.push_back(source[i]); break;
      case 4: edited.push_back(source[i]); edited.push_back(source[i]); break;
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
  for (std::uint32_t seed = 1; seed <= 1000; ++seed) {
    std::mt19937 random(seed);
    const Lines base = RandomLines(random, alphabet, 150);
    ExpectSame(RandomLines(random, alphabet, 150), RandomLines(random, alphabet, 150),
               "independent, seed " + std::to_string(seed));
    ExpectSame(Edit(base, random, alphabet, 20), Edit(base, random, alphabet, 20),
               "edited, seed " + std::to_string(seed));
  }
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

}  // namespace
}  // namespace tidemark
