#pragma once

// The greedy merge transcribed word for word: linear lookup, both lists consumed from
// the front. Slow and obviously right; the differential test and the comparison fuzzer
// hold the indexed merge against it.

#include <cstdint>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "engine/compare.h"

namespace tidemark::test {

struct MergeResult {
  std::vector<std::pair<std::uint8_t, std::string>> merged;
  std::int32_t diffCount = 0;
  bool hasDiffs = false;

  bool operator==(const MergeResult&) const = default;
};

inline bool EqualIgnoringLetterCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
    if (x != y) return false;
  }
  return true;
}

// The first old line, from position 0, equal to line but for letter case; -1 if none.
inline int Lookup(const std::deque<std::string>& oldLines, const std::string& line) {
  for (std::size_t i = 0; i < oldLines.size(); ++i) {
    if (EqualIgnoringLetterCase(oldLines[i], line)) return static_cast<int>(i);
  }
  return -1;
}

inline MergeResult LiteralMerge(const std::vector<std::string>& newFile, const std::vector<std::string>& oldFile) {
  std::deque<std::string> newLines(newFile.begin(), newFile.end());
  std::deque<std::string> oldLines(oldFile.begin(), oldFile.end());
  MergeResult r;
  while (!newLines.empty() && !oldLines.empty()) {
    const std::string n = newLines.front();
    const std::string o = oldLines.front();
    if (n == o) {
      r.merged.emplace_back(dkBoth, n);
      newLines.pop_front();
      oldLines.pop_front();
      continue;
    }
    ++r.diffCount;
    const int k = Lookup(oldLines, n);
    if (k < 1) {
      r.merged.emplace_back(dkNew, n);
      newLines.pop_front();
    } else {
      for (int i = 0; i < k; ++i) {
        r.merged.emplace_back(dkOld, oldLines.front());
        oldLines.pop_front();
      }
    }
  }
  while (!newLines.empty()) {
    r.merged.emplace_back(dkNew, newLines.front());
    newLines.pop_front();
    ++r.diffCount;
  }
  while (!oldLines.empty()) {
    r.merged.emplace_back(dkOld, oldLines.front());
    oldLines.pop_front();
    ++r.diffCount;
  }
  r.hasDiffs = r.diffCount > 0;
  return r;
}

}  // namespace tidemark::test
