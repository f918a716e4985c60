// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The greedy merge transcribed word for word: linear lookup, both lists consumed from
// the front; and the plain splitting of a text into lines. Slow and obviously right; the
// differential test and the comparison fuzzer hold the comparison against them.

#include <algorithm>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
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

// The lines of a file's bytes split the plain way: the text ends at the first Ctrl-Z; a
// line ends at LF, CR LF or a lone CR; each line keeps its first 255 characters.
inline std::vector<std::string> LiteralLines(std::string_view file) {
  const std::string_view text = file.substr(0, file.find('\x1a'));
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find_first_of("\r\n", start);
    if (end == std::string_view::npos) end = text.size();
    lines.emplace_back(text.substr(start, std::min<std::size_t>(end - start, 255)));
    if (end == text.size()) break;
    start = end + (text.compare(end, 2, "\r\n") == 0 ? 2 : 1);
  }
  return lines;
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
