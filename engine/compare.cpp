#include "engine/compare.h"

#include <algorithm>
#include <cstddef>
#include <limits>
#include <string_view>
#include <utility>

#include "engine/error.h"

namespace tidemark {

namespace {

constexpr std::size_t kBlockSize = 4096;
constexpr std::size_t kMaxLineLength = 255;
constexpr char kLineFeed = '\n';
constexpr char kCarriageReturn = '\r';
constexpr char kCtrlZ = 26;

// Closes the handle however the reading ends; a failing close of a read-only handle
// loses nothing, so its result is not looked at.
class ReadHandle {
 public:
  ReadHandle(FileSystem& files, FileHandle handle) : files_(files), handle_(handle) {}
  ~ReadHandle() { files_.Close(handle_); }
  ReadHandle(const ReadHandle&) = delete;
  ReadHandle& operator=(const ReadHandle&) = delete;

  FileHandle Get() const { return handle_; }

 private:
  FileSystem& files_;
  FileHandle handle_;
};

// Fills buffer up to size bytes unless the file ends first, so that a short block
// always means the end of the file, whatever the file services hand back per call.
// Returns the number of bytes read, or -1 on failure.
std::ptrdiff_t ReadBlock(FileSystem& files, FileHandle handle, char* buffer, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const std::ptrdiff_t n = files.Read(handle, buffer + done, size - done);
    if (n < 0) return -1;
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return static_cast<std::ptrdiff_t>(done);
}

// Splits text into lines ending at LF, CR LF or a lone CR. The text ends either at a
// line feed or at the end of the file, so a trailing CR is always a whole line break.
void SplitLines(std::string_view text, std::vector<std::string>& lines) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = start;
    while (end < text.size() && text[end] != kLineFeed && text[end] != kCarriageReturn) ++end;
    lines.emplace_back(text.substr(start, std::min(end - start, kMaxLineLength)));
    if (end == text.size()) break;
    if (text[end] == kCarriageReturn && end + 1 < text.size() && text[end + 1] == kLineFeed) ++end;
    start = end + 1;
  }
}

// Only a to z fold: bytes above 127 and signs such as '[' and '{' stay apart.
constexpr unsigned char FoldCase(unsigned char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<unsigned char>(c - ('a' - 'A')) : c;
}

bool EqualIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (FoldCase(static_cast<unsigned char>(a[i])) != FoldCase(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

// FNV-1a over the case-folded bytes, so that lines equal but for ASCII letter case
// share a hash.
std::uint64_t FoldedHash(std::string_view text) {
  std::uint64_t hash = 14695981039346656037ull;
  for (const char c : text) {
    hash ^= FoldCase(static_cast<unsigned char>(c));
    hash *= 1099511628211ull;
  }
  return hash;
}

// The lookup of the merge: the position, counted from the front of the old lines not
// yet consumed, of the first of them equal to a line when ASCII case is ignored.
//
// A linear scan per lookup makes the merge quadratic. Since the old lines are only ever
// consumed from the front, each folded text keeps the ascending chain of positions
// where it occurs, and positions already consumed are dropped from the chain's head as
// lookups meet them, so every position is passed over at most once. Chains are keyed by
// hash in an open-addressing table (one probe sequence in one array, where a node-based
// map would miss the cache several times per line); the rare lines that share a hash
// but not their folded text are told apart by comparing them.
class OldLineIndex {
 public:
  explicit OldLineIndex(const std::vector<std::string>& oldLines) : oldLines_(oldLines) {}

  // Returns the position of line relative to front, or -1 when no old line from front
  // on matches it.
  std::ptrdiff_t Find(std::string_view line, std::size_t front) {
    if (!built_) Build(front);
    Slot& chain = SlotOf(FoldedHash(line));
    if (chain.tag == 0) return -1;
    Position at = chain.head;
    while (at != kEnd && at < front) at = next_[at];
    chain.head = at;
    while (at != kEnd && !EqualIgnoringCase(oldLines_[at], line)) at = next_[at];
    return at == kEnd ? -1 : static_cast<std::ptrdiff_t>(at - front);
  }

 private:
  using Position = std::uint32_t;
  static constexpr Position kEnd = std::numeric_limits<Position>::max();

  // Eight bytes, so that the table of a million lines stays in the cache. tag holds the
  // hash's low 32 bits with the lowest set; 0 marks a free slot. A slot stays taken once
  // its chain is used up, so probe sequences through it hold.
  struct Slot {
    std::uint32_t tag = 0;
    Position head = kEnd;
  };

  // Built at the first lookup: a merge of identical files never needs the index, and
  // the lines consumed before that lookup need no place in it.
  void Build(std::size_t front) {
    built_ = true;
    // Positions are 32 bits to keep the table small; that many lines would not fit in
    // memory as strings anyway.
    if (oldLines_.size() >= kEnd) throw Error("Too many lines");
    std::size_t capacity = 16;
    shift_ = 60;
    while (capacity < 2 * (oldLines_.size() - front)) {
      capacity *= 2;
      --shift_;
    }
    slots_.assign(capacity, Slot{});
    next_.assign(oldLines_.size(), kEnd);
    for (std::size_t i = oldLines_.size(); i-- > front;) {
      const std::uint64_t hash = FoldedHash(oldLines_[i]);
      Slot& chain = SlotOf(hash);
      chain.tag = TagOf(hash);
      next_[i] = chain.head;
      chain.head = static_cast<Position>(i);
    }
  }

  // The slot of hash, or the free slot where it belongs. The table is never more than
  // half full, so a free slot is always reached.
  Slot& SlotOf(std::uint64_t hash) {
    const std::size_t mask = slots_.size() - 1;
    // The top bits of a multiplicative mix spread best; FNV's own low bits are weak.
    std::size_t at = static_cast<std::size_t>((hash ^ (hash >> 32)) * 0x9e3779b97f4a7c15ull >> shift_);
    const std::uint32_t tag = TagOf(hash);
    while (slots_[at].tag != 0 && slots_[at].tag != tag) at = (at + 1) & mask;
    return slots_[at];
  }

  static std::uint32_t TagOf(std::uint64_t hash) { return static_cast<std::uint32_t>(hash) | 1u; }

  const std::vector<std::string>& oldLines_;
  bool built_ = false;
  int shift_ = 60;  // 64 minus the bits of a slot number
  std::vector<Slot> slots_;
  std::vector<Position> next_;
};

}  // namespace

std::vector<std::string> ReadLines(FileSystem& files, const std::string& path) {
  const auto opened = files.OpenRead(path);
  if (!opened) throw FileError(path, FormatMessage("Cannot open file %s", path));
  ReadHandle handle(files, *opened);

  std::vector<std::string> lines;
  char block[kBlockSize];
  std::size_t carried = 0;
  for (;;) {
    const std::ptrdiff_t n = ReadBlock(files, handle.Get(), block + carried, kBlockSize - carried);
    // A read that fails part-way leaves the file unreadable as a whole, which is the
    // same for the caller as one that cannot be opened.
    if (n < 0) throw FileError(path, FormatMessage("Cannot open file %s", path));
    std::size_t filled = carried + static_cast<std::size_t>(n);
    bool last = filled < kBlockSize;

    // Nothing after a Ctrl-Z is part of the text, so it may not make the file fail either.
    const char* ctrlZ = std::find(block + carried, block + filled, kCtrlZ);
    if (ctrlZ != block + filled) {
      filled = static_cast<std::size_t>(ctrlZ - block);
      last = true;
    }

    if (last) {
      SplitLines(std::string_view(block, filled), lines);
      return lines;
    }

    // A full block: only the lines up to its last line feed are known to be whole.
    // A line feed in the first byte alone does not count: such a block fails as well.
    std::size_t lineFeed = kBlockSize - 1;
    while (lineFeed > 0 && block[lineFeed] != kLineFeed) --lineFeed;
    if (lineFeed == 0) throw FileError(path, "Line too long");
    SplitLines(std::string_view(block, lineFeed + 1), lines);
    carried = kBlockSize - (lineFeed + 1);
    std::copy(block + lineFeed + 1, block + kBlockSize, block);
  }
}

Comparison::Comparison() {
  kinds_[dkNew].Kind = dkNew;
  kinds_[dkOld].Kind = dkOld;
  kinds_[dkBoth].Kind = dkBoth;
}

void Comparison::CompareFiles(FileSystem& files, const std::string& newFile, const std::string& oldFile) {
  merged_.clear();
  diffCount_ = 0;
  hasDiffs_ = false;
  auto newLines = ReadLines(files, newFile);
  auto oldLines = ReadLines(files, oldFile);
  Merge(std::move(newLines), std::move(oldLines));
}

void Comparison::Merge(std::vector<std::string> newLines, std::vector<std::string> oldLines) {
  merged_.clear();
  merged_.reserve(newLines.size() + oldLines.size());
  diffCount_ = 0;
  hasDiffs_ = false;

  // Every increment consumes at least one line, so this can only trip on more lines
  // than a signed 32-bit count holds.
  const auto countDiff = [this] {
    if (diffCount_ == std::numeric_limits<std::int32_t>::max()) throw Error("Integer overflow");
    ++diffCount_;
  };
  const auto append = [this](std::string& text, std::uint8_t kind) {
    merged_.push_back(MergedLine{std::move(text), &kinds_[kind]});
  };

  // Both lists are consumed from the front; the indices mark their fronts. Old lines
  // are moved out only once consumed, so the index never looks at a moved-from line.
  OldLineIndex index(oldLines);
  std::size_t newFront = 0;
  std::size_t oldFront = 0;
  while (newFront < newLines.size() && oldFront < oldLines.size()) {
    std::string& line = newLines[newFront];
    if (line == oldLines[oldFront]) {
      append(line, dkBoth);
      ++newFront;
      ++oldFront;
      continue;
    }
    countDiff();
    const std::ptrdiff_t k = index.Find(line, oldFront);
    if (k < 1) {
      // Not found, or found only at the front, where it differs in letter case alone.
      append(line, dkNew);
      ++newFront;
    } else {
      const std::size_t until = oldFront + static_cast<std::size_t>(k);
      for (; oldFront < until; ++oldFront) append(oldLines[oldFront], dkOld);
    }
  }
  for (; newFront < newLines.size(); ++newFront) {
    countDiff();
    append(newLines[newFront], dkNew);
  }
  for (; oldFront < oldLines.size(); ++oldFront) {
    countDiff();
    append(oldLines[oldFront], dkOld);
  }
  hasDiffs_ = diffCount_ > 0;
}

}  // namespace tidemark
