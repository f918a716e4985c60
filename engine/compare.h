#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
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

// A compared line keeps at most this many characters.
inline constexpr std::size_t kMaxLineLength = 255;

// An iterator over a list that hands out its items by value from their index.
template <typename List, typename Value>
class IndexIterator {
 public:
  // An input iterator only: items are made on the fly, so no reference to one lasts.
  using iterator_category = std::input_iterator_tag;
  using value_type = Value;
  using reference = Value;
  using pointer = void;
  using difference_type = std::ptrdiff_t;

  IndexIterator() = default;
  IndexIterator(const List* list, std::size_t index) : list_(list), index_(index) {}

  Value operator*() const { return (*list_)[index_]; }
  IndexIterator& operator++() {
    ++index_;
    return *this;
  }
  IndexIterator operator++(int) {
    IndexIterator before = *this;
    ++index_;
    return before;
  }
  bool operator==(const IndexIterator& other) const { return index_ == other.index_; }

 private:
  const List* list_ = nullptr;
  std::size_t index_ = 0;
};

// Where a line lies in its text: its first byte's offset shifted up by 8, its length
// (at most 255) in the low 8 bits.
using LineSpan = std::uint64_t;

// A text's bytes in one block, followed by zeroed padding so that a line can be read a
// word at a time without running off the block.
struct TextBytes {
  struct Free {
    void operator()(char* bytes) const { std::free(bytes); }
  };
  std::unique_ptr<char[], Free> data;
  std::size_t size = 0;
};

// The lines of one text as views of its bytes: one buffer, one span per line.
class TextLines {
 public:
  using Iterator = IndexIterator<TextLines, std::string_view>;

  TextLines() = default;

  // Lines already in memory (tests, benchmarks), each cut to kMaxLineLength.
  static TextLines Of(const std::vector<std::string>& lines);

  std::size_t size() const { return spans_.size(); }
  bool empty() const { return spans_.empty(); }
  // REQUIRES: i < size(). Valid while this object (or the comparison it moved into) lives.
  std::string_view operator[](std::size_t i) const {
    return {bytes_.data.get() + (spans_[i] >> 8), static_cast<std::size_t>(spans_[i] & 0xff)};
  }
  Iterator begin() const { return {this, 0}; }
  Iterator end() const { return {this, size()}; }

 private:
  friend TextLines ReadLines(FileSystem& files, const std::string& path);
  friend class Comparison;

  TextBytes bytes_;
  std::vector<LineSpan> spans_;
};

// Reads a text file as lines: lines end at LF, CR LF or a lone CR; Ctrl-Z ends the text
// (nothing after it is looked at); NUL is an ordinary byte; each line cut to 255
// characters. A file that a reader of 4096-byte blocks could not read fails as it would:
// a full block (one of 4096 bytes before any Ctrl-Z, each block starting after the last
// line feed of the one before) without a line feed after its first byte. Throws Error
// "Cannot open file <path>" when the file cannot be opened or a read fails, "Line too
// long" for such a block. The file is always closed again.
TextLines ReadLines(FileSystem& files, const std::string& path);

// One line of a merged list: a view of its text and its kind record.
struct MergedLine {
  std::string_view Text;
  const TDiff* Diff = nullptr;
};

// The merged lines of a comparison, read in place. Valid until the comparison is run
// again or destroyed.
class MergedLineList {
 public:
  using Iterator = IndexIterator<MergedLineList, MergedLine>;

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  // REQUIRES: i < size().
  MergedLine operator[](std::size_t i) const;
  Iterator begin() const { return {this, 0}; }
  Iterator end() const { return {this, size_}; }

 private:
  friend class Comparison;
  MergedLineList(const char* newBytes, const char* oldBytes, const TDiff* kinds, const std::uint64_t* entries,
                 std::size_t size)
      : bytes_{newBytes, oldBytes}, kinds_(kinds), entries_(entries), size_(size) {}

  const char* bytes_[2];  // the new file's, the old file's
  const TDiff* kinds_;
  const std::uint64_t* entries_;
  std::size_t size_;
};

// How the merge hashes lines to find them among the old lines.
enum class LineHashing {
  // Keys drawn at random for every comparison, so that no input can be prepared to
  // make lines collide.
  kRandomKeys,
  // Every line hashes alike: the same result, found the slow way. For tests of the
  // paths that tell colliding lines apart.
  kAllCollide,
};

// One comparison of a new file against an old one by the greedy forward merge.
class Comparison {
 public:
  explicit Comparison(LineHashing hashing = LineHashing::kRandomKeys);
  Comparison(const Comparison&) = delete;
  Comparison& operator=(const Comparison&) = delete;

  // Reads both files and merges them. Throws Error as ReadLines does; nothing of an
  // earlier result is left then.
  void CompareFiles(FileSystem& files, const std::string& newFile, const std::string& oldFile);
  // Merges two line lists already read, in time linear in their length.
  void Merge(TextLines newLines, TextLines oldLines);

  MergedLineList MergedLines() const;
  std::int32_t DiffCount() const { return diffCount_; }
  bool HasDiffs() const { return hasDiffs_; }
  const TDiff& KindRecord(std::uint8_t kind) const { return kinds_[kind]; }

 private:
  void Clear();

  LineHashing hashing_;
  TDiff kinds_[3];
  // The merged lines view these; each entry is a LineSpan with the line's kind in
  // bits 8 and 9 and the offset shifted up by 2 more.
  TextBytes newBytes_;
  TextBytes oldBytes_;
  std::vector<std::uint64_t> merged_;
  std::int32_t diffCount_ = 0;
  bool hasDiffs_ = false;
};

}  // namespace tidemark
