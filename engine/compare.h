// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <optional>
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

// A text's bytes up to its Ctrl-Z, in one block followed by zeroed padding, so that a
// line can be read a word at a time without running off the block.
struct TextBytes {
  // A large text lies in pages of its own (mapped is their length), a small one in the
  // heap (mapped is 0).
  struct Free {
    Free() noexcept : mapped(0) {}
    explicit Free(std::size_t length) noexcept : mapped(length) {}
    void operator()(char* bytes) const;
    std::size_t mapped;
  };
  std::unique_ptr<char[], Free> data;
  std::size_t size = 0;
};

// Reads a text file's bytes up to its first Ctrl-Z (nothing after it is read). A file
// that a reader of 4096-byte blocks could not read fails as it would: a full block (one
// of 4096 bytes before any Ctrl-Z, each block starting after the last line feed of the
// one before) without a line feed after its first byte. Throws FileError "Cannot open file
// <path>" when the file cannot be opened or a read fails, "Line too long" for such a
// block. The file is always closed again.
TextBytes ReadText(FileSystem& files, const std::string& path);

// The text whose lines are lines, each cut to kMaxLineLength, for lines already in
// memory (tests, benchmarks). REQUIRES: no line holds a CR or LF.
TextBytes JoinLines(const std::vector<std::string>& lines);

// Walks the lines of a text: a line ends at LF, CR LF or a lone CR; the line-break
// bytes are not part of it; a last line without a break still counts, and a text
// that ends with a break has no empty line after it; a line is cut to 255 characters.
class LineCursor {
 public:
  LineCursor() = default;
  // The line that starts at offset start of text (at its end: no line). REQUIRES: text
  // and size are a TextBytes' data and size, and a line starts at start.
  LineCursor(const char* text, std::size_t size, std::size_t start) : text_(text), size_(size), start_(start) {
    Find();
  }

  bool AtEnd() const { return start_ >= size_; }
  // REQUIRES: !AtEnd().
  std::string_view Line() const {
    return {text_ + start_, end_ - start_ < kMaxLineLength ? end_ - start_ : kMaxLineLength};
  }
  std::size_t Start() const { return start_; }
  // REQUIRES: !AtEnd().
  void Advance() {
    start_ = next_;
    Find();
  }

 private:
  void Find();

  const char* text_ = nullptr;
  std::size_t size_ = 0;
  std::size_t start_ = 0;
  std::size_t end_ = 0;   // where the line's break is, or size
  std::size_t next_ = 0;  // where the next line starts
};

// The input iterator around Derived's operator* and prefix ++, which hand out items by
// value: they are made on the fly, so no reference to one lasts.
template <typename Derived, typename Value>
struct ValueIterator {
  using iterator_category = std::input_iterator_tag;
  using value_type = Value;
  using reference = Value;
  using pointer = void;
  using difference_type = std::ptrdiff_t;

  Derived operator++(int) {
    Derived before = static_cast<Derived&>(*this);
    ++static_cast<Derived&>(*this);
    return before;
  }
};

// An iterator over a list that hands out its items by value from their index.
template <typename List, typename Value>
class IndexIterator : public ValueIterator<IndexIterator<List, Value>, Value> {
 public:
  IndexIterator() = default;
  IndexIterator(const List* list, std::size_t index) : list_(list), index_(index) {}

  Value operator*() const { return (*list_)[index_]; }
  IndexIterator& operator++() {
    ++index_;
    return *this;
  }
  using ValueIterator<IndexIterator<List, Value>, Value>::operator++;
  bool operator==(const IndexIterator& other) const { return index_ == other.index_; }

 private:
  const List* list_ = nullptr;
  std::size_t index_ = 0;
};

// The lines of one text as views of its bytes: one buffer, one offset per line.
class TextLines {
 public:
  using Iterator = IndexIterator<TextLines, std::string_view>;

  explicit TextLines(TextBytes text);

  std::size_t size() const { return spans_.size(); }
  bool empty() const { return spans_.empty(); }
  // REQUIRES: i < size(). Valid while this object lives.
  std::string_view operator[](std::size_t i) const {
    return {text_.data.get() + (spans_[i] >> 8), static_cast<std::size_t>(spans_[i] & 0xff)};
  }
  Iterator begin() const { return {this, 0}; }
  Iterator end() const { return {this, size()}; }

 private:
  TextBytes text_;
  std::vector<std::uint64_t> spans_;  // offset << 8 | length
};

// Reads a text file as lines: ReadText, then LineCursor's lines. Throws as ReadText.
TextLines ReadLines(FileSystem& files, const std::string& path);

// The number of lines ReadLines gives for a file holding bytes, counted on bytes already
// read; nullopt where ReadLines fails with "Line too long".
std::optional<std::size_t> CountTextLines(std::string_view bytes);

// One line of a merged list: a view of its text and its kind record.
struct MergedLine {
  std::string_view Text;
  const TDiff* Diff = nullptr;
};

// The merged lines of a comparison, read in place from the two texts. Valid until the
// comparison is run again or destroyed.
class MergedLineList {
 public:
  class Iterator : public ValueIterator<Iterator, MergedLine> {
   public:
    Iterator() = default;
    MergedLine operator*() const { return {cursor_.Line(), &list_->kinds_[kind_]}; }
    Iterator& operator++();
    using ValueIterator<Iterator, MergedLine>::operator++;
    bool operator==(const Iterator& other) const { return run_ == other.run_ && left_ == other.left_; }

   private:
    friend class MergedLineList;
    Iterator(const MergedLineList* list, std::size_t run);

    const MergedLineList* list_ = nullptr;
    std::size_t run_ = 0;
    // Of the run from this line on: its lines, or for a run of alike bytes its bytes.
    std::size_t left_ = 0;
    std::size_t end_ = 0;  // where a run of alike bytes ends; 0 for a run of lines
    std::uint8_t kind_ = dkBoth;
    LineCursor cursor_;
  };

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  Iterator begin() const { return {this, 0}; }
  Iterator end() const { return {this, runCount_}; }

 private:
  friend class Comparison;
  MergedLineList(const TextBytes& newText, const TextBytes& oldText, const TDiff* kinds,
                 const std::vector<std::uint64_t>& runs, std::size_t size)
      : texts_{newText.data.get(), oldText.data.get()},
        sizes_{newText.size, oldText.size},
        kinds_(kinds),
        runs_(runs.data()),
        runCount_(runs.size()),
        size_(size) {}

  const char* texts_[2];  // the new file's, the old file's
  std::size_t sizes_[2];
  const TDiff* kinds_;
  const std::uint64_t* runs_;
  std::size_t runCount_;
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

  // Reads both files and merges them. Throws Error as ReadText does; nothing of an
  // earlier result is left then.
  void CompareFiles(FileSystem& files, const std::string& newFile, const std::string& oldFile);
  // Merges two texts already read, in time linear in their length.
  void Merge(TextBytes newText, TextBytes oldText);

  MergedLineList MergedLines() const {
    return {newText_, oldText_, kinds_, runs_, LineCount(dkNew) + LineCount(dkOld) + LineCount(dkBoth)};
  }
  // The number of merged lines of kind. The lines in both files are counted at the
  // first call that needs them: the merge takes them as stretches of alike bytes.
  std::size_t LineCount(std::uint8_t kind) const;
  std::int32_t DiffCount() const { return diffCount_; }
  bool HasDiffs() const { return hasDiffs_; }
  const TDiff& KindRecord(std::uint8_t kind) const { return kinds_[kind]; }

 private:
  void Clear();

  LineHashing hashing_;
  TDiff kinds_[3];
  // The merged lines are views of the two texts, kept as runs of lines of one kind
  // that follow each other in their file: offset of the first << 24 | count << 2 | kind,
  // or, for lines in both files whose bytes the merge found alike, offset << 24 | the
  // stretch's length in bytes << 2 | 3.
  TextBytes newText_;
  TextBytes oldText_;
  std::vector<std::uint64_t> runs_;
  std::size_t lineCounts_[3] = {};      // by kind, but for the stretches of alike bytes
  mutable std::size_t alikeLines_ = 0;  // the lines in those stretches, once counted
  mutable bool alikeCounted_ = false;
  std::int32_t diffCount_ = 0;
  bool hasDiffs_ = false;
};

}  // namespace tidemark
