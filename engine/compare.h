#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/file_system.h"

namespace tidemark {

// Line kinds.
enum : std::uint8_t { dkNew = 0, dkOld = 1, dkBoth = 2 };

// The line-kind record. Every comparison has exactly three, one per kind, shared by
// all lines of its result.
struct TDiff {
  std::uint8_t Kind = dkBoth;
};

// One line of a merged list: its text and its kind record (owned by the comparison).
struct MergedLine {
  std::string Text;
  const TDiff* Diff = nullptr;
};

// Reads a text file as lines: 4096-byte blocks; lines end at LF, CR LF or a lone CR;
// Ctrl-Z ends the text (nothing after it is looked at); NUL is an ordinary byte; each
// line cut to 255 characters. Throws FileError "Cannot open file <path>" when the file
// cannot be opened or a read fails, "Line too long" for a full block without a line
// feed after its first byte. The file is always closed again.
std::vector<std::string> ReadLines(FileSystem& files, const std::string& path);

// One comparison of a new file against an old one by the greedy forward merge.
class Comparison {
 public:
  Comparison();
  Comparison(const Comparison&) = delete;
  Comparison& operator=(const Comparison&) = delete;

  // Reads both files and merges them. Throws Error as ReadLines does.
  void CompareFiles(FileSystem& files, const std::string& newFile, const std::string& oldFile);
  // Merges two line lists already read, in time linear in their length.
  void Merge(std::vector<std::string> newLines, std::vector<std::string> oldLines);

  const std::vector<MergedLine>& MergedLines() const { return merged_; }
  std::int32_t DiffCount() const { return diffCount_; }
  bool HasDiffs() const { return hasDiffs_; }
  const TDiff& KindRecord(std::uint8_t kind) const { return kinds_[kind]; }

 private:
  TDiff kinds_[3];
  std::vector<MergedLine> merged_;
  std::int32_t diffCount_ = 0;
  bool hasDiffs_ = false;
};

}  // namespace tidemark
