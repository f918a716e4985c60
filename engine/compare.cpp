// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/compare.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <utility>

#include "engine/error.h"
#include "platform/large_block.h"

namespace tidemark {

namespace {

constexpr std::size_t kBlockSize = 4096;
// Reads this size are still in the cache when they are looked through for a Ctrl-Z
// and their blocks checked.
constexpr std::size_t kReadSize = std::size_t{1} << 17;
constexpr char kLineFeed = '\n';
constexpr char kCarriageReturn = '\r';
constexpr char kCtrlZ = 26;

// Bytes after a text's end that are always there and zero, so that a word may be read
// at any offset before the end. Zero is neither a line break nor a letter.
constexpr std::size_t kPadding = 8;

// --- Words of eight bytes ---
//
// Texts are scanned eight bytes at a time, a byte's mark being its high bit; the first
// byte in memory is the lowest (words are loaded as little-endian on any host).

constexpr std::uint64_t kOnes = 0x0101010101010101ull;
constexpr std::uint64_t kHighBits = 0x8080808080808080ull;
constexpr std::uint64_t kLowSeven = 0x7f7f7f7f7f7f7f7full;

std::uint64_t LoadWord(const char* at) {
  std::uint64_t word;
  std::memcpy(&word, at, sizeof word);
  if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
  return word;
}

// The marks of the bytes of word that are zero, and no other bit.
constexpr std::uint64_t ZeroBytes(std::uint64_t word) { return ~(((word & kLowSeven) + kLowSeven) | word | kLowSeven); }

constexpr std::uint64_t ByteMarks(std::uint64_t word, char c) {
  return ZeroBytes(word ^ (static_cast<unsigned char>(c) * kOnes));
}

// The number of marked bytes. The hardware's count is not in the baseline instruction
// set, and marks are one bit a byte: a multiplication adds them up in the top byte.
int CountMarks(std::uint64_t marks) { return static_cast<int>(((marks >> 7) * kOnes) >> 56); }

// The index of the first marked byte (marks not 0).
int FirstMarkedByte(std::uint64_t marks) { return std::countr_zero(marks) / 8; }

// The marks of the first count bytes (count <= 8).
constexpr std::uint64_t FirstBytesMask(std::size_t count) {
  return count >= 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * count)) - 1;
}

// The first count bytes of word (count < 8); the rest zero.
std::uint64_t FirstBytes(std::uint64_t word, std::size_t count) { return word & FirstBytesMask(count); }

// Only a to z fold onto A to Z: bytes above 127 and signs such as '[' and '{', which
// differ from letters' pattern by the same bit, stay apart.
constexpr std::uint64_t FoldCase(std::uint64_t word) {
  const std::uint64_t low = word & kLowSeven;
  const std::uint64_t atLeastA = low + (0x80 - 'a') * kOnes;
  const std::uint64_t aboveZ = low + (0x80 - 'z' - 1) * kOnes;
  const std::uint64_t lower = atLeastA & ~aboveZ & ~word & kHighBits;
  return word ^ (lower >> 2);
}

// Whether two lines are alike once each word has gone through fold. Lines lie in padded
// texts, so a word may be read past their ends (see kPadding); a library call costs
// more than such short lines take.
template <std::uint64_t (*Fold)(std::uint64_t)>
bool EqualWords(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  std::size_t at = 0;
  for (; at + 8 <= a.size(); at += 8) {
    if (Fold(LoadWord(a.data() + at)) != Fold(LoadWord(b.data() + at))) return false;
  }
  if (at == a.size()) return true;
  const std::size_t rest = a.size() - at;
  return FirstBytes(Fold(LoadWord(a.data() + at)), rest) == FirstBytes(Fold(LoadWord(b.data() + at)), rest);
}

constexpr std::uint64_t Unfolded(std::uint64_t word) { return word; }

bool EqualIgnoringCase(std::string_view a, std::string_view b) { return EqualWords<FoldCase>(a, b); }
bool Equal(std::string_view a, std::string_view b) { return EqualWords<Unfolded>(a, b); }

bool IsBreak(char c) { return c == kLineFeed || c == kCarriageReturn; }

// Finds the bytes of words equal to one byte when ASCII letter case is ignored.
class LetterMarks {
 public:
  explicit LetterMarks(char c)
      : upper_(static_cast<unsigned char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c) * kOnes),
        lower_(static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c) * kOnes) {}

  std::uint64_t operator()(std::uint64_t word) const { return ZeroBytes(word ^ upper_) | ZeroBytes(word ^ lower_); }

 private:
  std::uint64_t upper_;
  std::uint64_t lower_;
};

// The offset of the first line break (CR or LF) in text[from, end), or end.
std::size_t FindBreak(const char* text, std::size_t from, std::size_t end) {
  for (std::size_t at = from; at < end; at += 8) {
    const std::uint64_t word = LoadWord(text + at);
    const std::uint64_t marks = ByteMarks(word, kLineFeed) | ByteMarks(word, kCarriageReturn);
    if (marks != 0) return std::min(end, at + static_cast<std::size_t>(FirstMarkedByte(marks)));
  }
  return end;
}

// Calls line(start, end) for every line of text[from, size) in order, end being where
// its break is (size for a last line without one). Every word is loaded once, and
// lines are found from its marks, so no line waits for the one before.
template <typename Line>
void ForEachLine(const char* text, std::size_t from, std::size_t size, Line&& line) {
  std::size_t start = from;
  for (std::size_t at = from; at < size; at += 8) {
    const std::uint64_t word = LoadWord(text + at);
    std::uint64_t marks = (ByteMarks(word, kLineFeed) | ByteMarks(word, kCarriageReturn)) & FirstBytesMask(size - at);
    for (; marks != 0; marks &= marks - 1) {
      const std::size_t end = at + static_cast<std::size_t>(FirstMarkedByte(marks));
      // The LF of a CR LF, taken with its CR.
      if (end < start) continue;
      line(start, end);
      start = end + (text[end] == kCarriageReturn && end + 1 < size && text[end + 1] == kLineFeed ? 2 : 1);
    }
  }
  if (start < size) line(start, size);
}

// The number of lines of text[from, end), where end is just after a line break.
std::size_t CountLines(const char* text, std::size_t from, std::size_t end) {
  std::size_t count = 0;
  std::uint64_t returnBefore = 0;  // the mark of a CR as the byte before this word
  for (std::size_t at = from; at < end; at += 8) {
    const std::uint64_t word = LoadWord(text + at);
    const std::uint64_t lineFeeds = ByteMarks(word, kLineFeed);
    const std::uint64_t returns = ByteMarks(word, kCarriageReturn);
    // A CR LF is one break: its LF is not counted.
    const std::uint64_t breaks = returns | (lineFeeds & ~(returns << 8 | returnBefore));
    count += static_cast<std::size_t>(CountMarks(end - at < 8 ? breaks & FirstBytesMask(end - at) : breaks));
    returnBefore = returns >> 56;
  }
  return count;
}

// --- Reading ---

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

// Texts from this size on get pages of their own, in large pages where the system
// has them: one fault of a large page costs less than the faults of its small ones,
// which cost more than reading the bytes into them.
constexpr std::size_t kLargeText = std::size_t{1} << 20;

// A block that grows by doubling: in the heap through realloc while small, then in
// pages of its own.
class GrowingBytes {
 public:
  // Room for more bytes than size() + count without growing, for a text whose size is
  // known beforehand.
  void Reserve(std::size_t count) {
    if (capacity_ - size_ < count + kPadding) Reallocate(size_ + count + kPadding);
  }
  // Room for at least more bytes after size(), padding not counted; Free() tells how
  // much there is.
  char* Room(std::size_t more) {
    if (capacity_ - size_ < more + kPadding) {
      std::size_t capacity = std::max<std::size_t>(capacity_, 1 << 16);
      while (capacity - size_ < more + kPadding) capacity *= 2;
      Reallocate(capacity);
    }
    return bytes_.data.get() + size_;
  }
  std::size_t Free() const { return capacity_ - size_ - kPadding; }
  // Makes the pages up to offset end at once, some large pages ahead, rather than by one
  // fault each as they are written; only what is about to be written, since a text may
  // end at a Ctrl-Z long before its file does.
  void Prepare(std::size_t end) {
    if (bytes_.data.get_deleter().mapped == 0 || end <= prepared_) return;
    const std::size_t to = std::min(capacity_, (end + kLargePage - 1) & ~(kLargePage - 1));
    PrepareLargeBlock(bytes_.data.get(), prepared_, to);
    prepared_ = to;
  }
  void Grow(std::size_t count) { size_ += count; }
  std::size_t size() const { return size_; }
  char* data() { return bytes_.data.get(); }

  TextBytes Finish() {
    Room(0);
    std::memset(bytes_.data.get() + size_, 0, kPadding);
    bytes_.size = size_;
    return std::move(bytes_);
  }

 private:
  void Reallocate(std::size_t capacity) {
    if (capacity >= kLargeText) {
      if (const auto [block, length] = MapLargeBlock(capacity); block != nullptr) {
        if (size_ > 0) std::memcpy(block, bytes_.data.get(), size_);
        bytes_.data = std::unique_ptr<char[], TextBytes::Free>(block, TextBytes::Free{length});
        capacity_ = length;
        prepared_ = 0;
        return;
      }
    }
    if (bytes_.data.get_deleter().mapped != 0) {
      // Mapped pages do not go back to the heap: a copy does.
      char* block = static_cast<char*>(std::malloc(capacity));
      if (block == nullptr) throw std::bad_alloc();
      std::memcpy(block, bytes_.data.get(), size_);
      bytes_.data = std::unique_ptr<char[], TextBytes::Free>(block, TextBytes::Free{});
    } else {
      char* grown = static_cast<char*>(std::realloc(bytes_.data.get(), capacity));
      if (grown == nullptr) throw std::bad_alloc();
      static_cast<void>(bytes_.data.release());
      bytes_.data.reset(grown);
    }
    capacity_ = capacity;
  }

  TextBytes bytes_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
  std::size_t prepared_ = 0;  // of a block in pages of its own: the pages made before they were written
};

// A text that a reader of 4096-byte blocks refuses: it keeps the lines up to a full
// block's last line feed and carries the rest over, and a full block with no line feed
// after its first byte is "Line too long". Checks the blocks from start on that lie
// within text[0, size), which holds no Ctrl-Z, so each of them is full; returns where
// the next block starts.
std::size_t CheckBlocks(const std::string& path, const char* text, std::size_t start, std::size_t size) {
  while (start + kBlockSize <= size) {
    std::size_t lineFeed = start + kBlockSize - 1;
    while (lineFeed > start && text[lineFeed] != kLineFeed) --lineFeed;
    if (lineFeed == start) throw FileError(path, "Line too long");
    start = lineFeed + 1;
  }
  return start;
}

// --- Finding lines among the old lines ---

// A hash of a line with its ASCII letter case folded. Keys drawn at random make it a
// multilinear hash of the line's 32-bit words, zero-padded to the longest line, and its
// length: two different lines collide only with probability 2^-32, whatever the lines.
// The final mix keeps structure in the lines from showing in the table's probe runs.
class LineHash {
 public:
  explicit LineHash(LineHashing hashing) {
    if (hashing == LineHashing::kAllCollide) {
      std::fill(std::begin(keys_), std::end(keys_), 0);
      return;
    }
    std::random_device device;
    std::uint64_t state = (static_cast<std::uint64_t>(device()) << 32) ^ device();
    for (std::uint64_t& key : keys_) {
      // splitmix64
      std::uint64_t z = (state += 0x9e3779b97f4a7c15ull);
      z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
      z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
      key = z ^ (z >> 31);
    }
  }

  std::uint32_t operator()(std::string_view line) const {
    std::uint64_t sum = keys_[0] + keys_[1] * line.size();
    const std::uint64_t* key = keys_ + 2;
    for (std::size_t at = 0; at < line.size(); at += 8, key += 2) {
      std::uint64_t word = FoldCase(LoadWord(line.data() + at));
      if (line.size() - at < 8) word = FirstBytes(word, line.size() - at);
      sum += key[0] * (word & 0xffffffffu) + key[1] * (word >> 32);
    }
    sum ^= sum >> 33;
    sum *= 0xff51afd7ed558ccdull;
    sum ^= sum >> 33;
    sum *= 0xc4ceb9fe1a85ec53ull;
    sum ^= sum >> 33;
    return static_cast<std::uint32_t>(sum >> 32);
  }

 private:
  // The length, a constant, and one key per 32-bit word of the longest line.
  std::uint64_t keys_[2 + (kMaxLineLength + 7) / 8 * 2];
};

// Bytes alike from the front of a and b, up to size.
std::size_t CommonPrefix(const char* a, const char* b, std::size_t size) {
  std::size_t at = 0;
  for (; at + 8 <= size; at += 8) {
    const std::uint64_t differ = LoadWord(a + at) ^ LoadWord(b + at);
    if (differ != 0) {
      const std::uint64_t marks = ~ZeroBytes(differ) & kHighBits;
      return at + static_cast<std::size_t>(FirstMarkedByte(marks));
    }
  }
  while (at < size && a[at] == b[at]) ++at;
  return at;
}

// The number of lines of text[from, size).
std::size_t LinesFrom(const char* text, std::size_t from, std::size_t size) {
  if (from >= size) return 0;
  const bool broken = text[size - 1] == kLineFeed || text[size - 1] == kCarriageReturn;
  return CountLines(text, from, size) + (broken ? 0 : 1);
}

// About the number of lines of text[from, size), a little more rather than less, from
// the lines of its first bytes: counting them all would cost a pass over the text as
// long as the one that finds them.
std::size_t LinesEstimate(const char* text, std::size_t from, std::size_t size) {
  constexpr std::size_t kSample = std::size_t{1} << 16;
  if (from >= size) return 0;
  if (size - from <= kSample) return LinesFrom(text, from, size);
  const std::size_t counted = CountLines(text, from, from + kSample) + 1;
  const double estimate = static_cast<double>(counted) * static_cast<double>(size - from) / kSample * 1.125;
  return std::min(static_cast<std::size_t>(estimate) + 16, size - from);
}

// The length of the lines of text[0, alike) up to the last whose line break is known
// whole from those bytes: after a CR, the next byte says whether the break goes on with
// an LF, so a CR as the last byte does not end a known line. 0 when there is none.
std::size_t WholeLines(const char* text, std::size_t alike) {
  for (std::size_t at = alike; at-- > 0;) {
    if (text[at] == kLineFeed) return at + 1;
    if (text[at] == kCarriageReturn && at + 1 < alike) return at + 1;
  }
  return 0;
}

// The lookup of the merge: the position, counted from the front of the old lines not
// yet consumed, of the first of them equal to a line when ASCII case is ignored.
//
// A scan per lookup makes the merge quadratic. The old lines are only ever consumed from
// the front, so each distinct folded text keeps the ascending chain of the places where
// it occurs, and a lookup drops the places already consumed from its chain's head, so
// every place is passed over once in all. A place is a group of equal lines in a row
// (a run of blank lines is one). Chains are keyed by the folded text itself, in an
// open-addressing table of eight-byte slots (one probe sequence in one array); a slot's
// hash is only a filter, and texts are compared where it matches.
class OldLineIndex {
 public:
  OldLineIndex(const char* text, std::size_t size, LineHashing hashing) : text_(text), size_(size), hash_(hashing) {}

  // Where a lookup found its line: its position counted from the front of the old lines
  // not yet consumed (-1 when none of them matches) and, when found, its offset.
  struct Found {
    std::ptrdiff_t position = -1;
    std::size_t offset = 0;
  };

  // The first of the old lines from front on that equals line when case is ignored.
  // REQUIRES: front is at or after the front of every earlier call.
  Found Find(std::string_view line, const LineCursor& front) {
    const std::size_t frontAt = front.Start();
    if (!built_) {
      // Most lines found are found close by; looking there first spares building the
      // index for texts that differ in a few places only, and hashing the line after.
      LineCursor near = front;
      for (std::size_t at = 0; at < kNear; ++at, near.Advance()) {
        if (near.AtEnd()) return {};
        if (EqualIgnoringCase(near.Line(), line)) return {static_cast<std::ptrdiff_t>(at), near.Start()};
      }
      // A line missing from a text that differs in one place only is proved missing by
      // one pass over the bytes, far cheaper than the index. Passes are allowed while
      // they have cost less than a build over the lines left would, so the merge stays
      // linear whatever comes.
      if (scanned_ < size_ - frontAt) {
        const std::size_t from = near.Start();
        const std::size_t at = Scan(line, from);
        scanned_ += (at == kNone ? size_ : at) - from;
        if (at == kNone) return {};
        return {static_cast<std::ptrdiff_t>(kNear + CountLines(text_, from, at)), at};
      }
      Build(front);
    }
    while (End(frontGroup_) <= frontAt) ++frontGroup_;
    // The first groups from the front, and only then the chain: a group is one line or
    // more, so both find the same first match.
    Position near = frontGroup_;
    for (; near < groups_.size() && near < frontGroup_ + kNear; ++near) {
      if (EqualIgnoringCase(Text(near), line)) return FoundAt(near, frontAt);
    }
    if (near == groups_.size()) return {};

    Slot* chain = Lookup(hash_(line), line);
    if (chain == nullptr) return {};
    // The chain's head stays on its last group once all are consumed, so that the slot
    // keeps a line to compare texts with.
    Position group = chain->head;
    while (End(group) <= frontAt && groups_[group].next != kEnd) group = groups_[group].next;
    chain->head = group;
    if (End(group) <= frontAt) return {};
    return FoundAt(group, frontAt);
  }

 private:
  using Position = std::uint32_t;
  static constexpr Position kEnd = std::numeric_limits<Position>::max();
  static constexpr std::size_t kNear = 8;
  static constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();

  struct Group {
    std::uint64_t span;  // of its first line: offset << 8 | length
    Position next;       // the next group of the same folded text; its hash while building
  };

  // A free slot has head kEnd.
  struct Slot {
    std::uint32_t hash = 0;
    Position head = kEnd;  // a group
  };

  std::string_view Text(Position group) const {
    const std::uint64_t span = groups_[group].span;
    return {text_ + (span >> 8), static_cast<std::size_t>(span & 0xff)};
  }

  std::size_t Start(Position group) const { return static_cast<std::size_t>(groups_[group].span >> 8); }

  // Where the line after group's last starts.
  std::size_t End(Position group) const { return group + 1 < groups_.size() ? Start(group + 1) : size_; }

  // The match in group, which has lines after frontAt: the front itself when the front
  // is one of its lines.
  Found FoundAt(Position group, std::size_t frontAt) const {
    const std::size_t at = std::max(Start(group), frontAt);
    return {static_cast<std::ptrdiff_t>(CountLines(text_, frontAt, at)), at};
  }

  // The offset of the first line at or after from (a line's start) that equals line when
  // case is ignored, or kNone. The places where such a line can start are found eight at
  // a time from the bytes around them: a line break before, the first and last letter,
  // and a line break after, so that only those are compared whole.
  std::size_t Scan(std::string_view line, std::size_t from) const {
    const std::size_t length = line.size();
    // A line of the longest length stands for every longer one, which is cut to it.
    const bool anyEnd = length == kMaxLineLength;
    const auto endsAt = [&](std::size_t at) { return anyEnd || at == size_ || IsBreak(text_[at]); };
    const auto matchesAt = [&](std::size_t at) {
      if (length == 0) return at < size_ && IsBreak(text_[at]);
      return EqualIgnoringCase({text_ + at, length}, line) && endsAt(at + length);
    };
    if (from >= size_ || size_ - from < length) return kNone;
    if (matchesAt(from)) return from;
    // Places from + 1 up to last have a byte before them and one after the line; a line
    // that would end at the text's end is looked at by itself.
    const std::size_t last = length == 0 ? size_ : size_ - length;
    const LetterMarks firstLetter(length == 0 ? kLineFeed : line.front());
    const LetterMarks lastLetter(length == 0 ? kLineFeed : line.back());
    for (std::size_t at = from + 1; at < last; at += 8) {
      const std::uint64_t first = LoadWord(text_ + at);
      const std::uint64_t lineFeeds = ByteMarks(first, kLineFeed);
      // The first letter alone leaves few places in most texts: the rest only for them.
      std::uint64_t places = length == 0 ? lineFeeds | ByteMarks(first, kCarriageReturn) : firstLetter(first);
      if (places == 0) continue;
      if (length > 1) places &= lastLetter(LoadWord(text_ + at + length - 1));
      if (length > 0 && !anyEnd) {
        const std::uint64_t after = LoadWord(text_ + at + length);
        places &= ByteMarks(after, kLineFeed) | ByteMarks(after, kCarriageReturn);
      }
      // A line starts after an LF, or after a CR that no LF follows.
      const std::uint64_t before = LoadWord(text_ + at - 1);
      places &= ByteMarks(before, kLineFeed) | (ByteMarks(before, kCarriageReturn) & ~lineFeeds);
      if (last - at < 8) places &= FirstBytesMask(last - at);
      for (; places != 0; places &= places - 1) {
        const std::size_t place = at + static_cast<std::size_t>(FirstMarkedByte(places));
        if (length == 0 || EqualIgnoringCase({text_ + place, length}, line)) return place;
      }
    }
    if (length > 0 && last > from && IsBreak(text_[last - 1]) && matchesAt(last)) return last;
    return kNone;
  }

  // Built at the first lookup that needs it, over the old lines from the front on: the
  // lines consumed before need no place in it.
  void Build(const LineCursor& front) {
    built_ = true;
    // The groups and their hashes first, so that the table can be sized for the
    // distinct texts once and its slots fetched ahead of their use.
    groups_.reserve(LinesEstimate(text_, front.Start(), size_));
    ForEachLine(text_, front.Start(), size_, [this](std::size_t start, std::size_t end) {
      const std::string_view line(text_ + start, std::min(end - start, kMaxLineLength));
      if (groups_.empty() || !Equal(line, Text(static_cast<Position>(groups_.size() - 1)))) {
        // Positions are 32 bits to keep the slots small.
        if (groups_.size() == kEnd - 1) throw Error("Too many lines");
        groups_.push_back(Group{(static_cast<std::uint64_t>(start) << 8) | line.size(), hash_(line)});
      }
    });
    Resize(CapacityFor(EstimateDistinct()));

    // From the back, so that every chain comes out in ascending order.
    constexpr std::size_t kAhead = 16;
    for (std::size_t i = groups_.size(); i-- > 0;) {
      if (i >= kAhead) __builtin_prefetch(&slots_[groups_[i - kAhead].next >> shift_]);
      const auto group = static_cast<Position>(i);
      const std::uint32_t hash = groups_[i].next;
      if (Slot* chain = Lookup(hash, Text(group)); chain != nullptr) {
        groups_[i].next = chain->head;
        chain->head = group;
        continue;
      }
      groups_[i].next = kEnd;
      if (used_ + 1 > MaxUsed(slots_.size())) Resize(2 * slots_.size());
      *FreeSlot(hash) = Slot{hash, group};
      ++used_;
    }
  }

  // Linear probing stays short up to this load.
  static std::size_t MaxUsed(std::size_t capacity) { return capacity / 4 * 3; }

  static std::size_t CapacityFor(std::size_t used) {
    std::size_t capacity = 64;
    while (MaxUsed(capacity) < used) capacity *= 2;
    return capacity;
  }

  // The number of distinct hashes of the groups, counted roughly by the share of bits
  // that they leave clear in a bitmap at least as long as the list (linear counting).
  std::size_t EstimateDistinct() const {
    std::size_t bits = 64;
    int shift = 32 - 6;
    while (bits < groups_.size()) {
      bits *= 2;
      --shift;
    }
    std::vector<std::uint64_t> bitmap(bits / 64);
    for (const Group& group : groups_) {
      const std::uint32_t bit = group.next >> shift;
      bitmap[bit / 64] |= std::uint64_t{1} << (bit % 64);
    }
    std::size_t clear = 0;
    for (const std::uint64_t word : bitmap) clear += static_cast<std::size_t>(64 - std::popcount(word));
    if (clear == 0) return groups_.size();
    const double estimate =
        -static_cast<double>(bits) * std::log(static_cast<double>(clear) / static_cast<double>(bits));
    // Off by a fraction of a percent; a table found too small grows once while filling.
    return static_cast<std::size_t>(estimate) + 1;
  }

  // The slot of the chain of text, or nullptr.
  Slot* Lookup(std::uint32_t hash, std::string_view text) {
    for (std::size_t at = hash >> shift_;; at = (at + 1) & mask_) {
      Slot& slot = slots_[at];
      if (slot.head == kEnd) return nullptr;
      if (slot.hash == hash && EqualIgnoringCase(Text(slot.head), text)) return &slot;
    }
  }

  // The first free slot of hash's probe sequence. The table is never full.
  Slot* FreeSlot(std::uint32_t hash) {
    std::size_t at = hash >> shift_;
    while (slots_[at].head != kEnd) at = (at + 1) & mask_;
    return &slots_[at];
  }

  // Slots are placed by the top bits of their hash: those are the best mixed.
  void Resize(std::size_t capacity) {
    std::vector<Slot> old = std::exchange(slots_, std::vector<Slot>(capacity));
    mask_ = capacity - 1;
    shift_ = 32 - std::countr_zero(capacity);
    for (const Slot& slot : old) {
      if (slot.head != kEnd) *FreeSlot(slot.hash) = slot;
    }
  }

  const char* text_;
  std::size_t size_;
  const LineHash hash_;
  bool built_ = false;
  std::size_t scanned_ = 0;  // bytes passed over by scans
  Position frontGroup_ = 0;  // the group of the first old line not consumed
  std::vector<Group> groups_;
  std::vector<Slot> slots_;
  std::size_t used_ = 0;
  std::size_t mask_ = 0;
  int shift_ = 32;
};

// The merged list as it grows: runs of lines of one kind. Lines of one kind that follow
// each other in the merged list follow each other in their file too (a line of
// another kind would stand between them otherwise), so a run is its first line's
// offset and a count; lines in both files that the merge took as alike bytes are their
// first line's offset in the new text and the number of bytes, not counted into lines
// until someone asks.
class RunList {
 public:
  static constexpr std::size_t kMaxCount = (std::size_t{1} << 22) - 1;
  static constexpr std::uint64_t kAlikeBytes = 3;

  RunList(std::vector<std::uint64_t>& runs, std::size_t* counts) : runs_(runs), counts_(counts) {}

  // REQUIRES: 0 < count <= kMaxCount.
  void Add(std::uint8_t kind, std::size_t start, std::size_t count) {
    counts_[kind] += count;
    Append(kind, start, count);
  }
  // The lines of new text[start, start + length), which ends after a line break or at the
  // text's end. REQUIRES: 0 < length <= kMaxCount.
  void AddAlike(std::size_t start, std::size_t length) { Append(kAlikeBytes, start, length); }

 private:
  void Append(std::uint64_t tag, std::size_t start, std::size_t count) {
    if (!runs_.empty() && (runs_.back() & 3) == tag && ((runs_.back() >> 2) & kMaxCount) + count <= kMaxCount) {
      runs_.back() += static_cast<std::uint64_t>(count) << 2;
      return;
    }
    runs_.push_back((static_cast<std::uint64_t>(start) << 24) | (static_cast<std::uint64_t>(count) << 2) | tag);
  }

  std::vector<std::uint64_t>& runs_;
  std::size_t* counts_;
};

}  // namespace

void TextBytes::Free::operator()(char* bytes) const {
  if (mapped != 0) {
    UnmapLargeBlock(bytes, mapped);
    return;
  }
  std::free(bytes);
}

void LineCursor::Find() {
  if (start_ >= size_) {
    end_ = next_ = start_;
    return;
  }
  end_ = FindBreak(text_, start_, size_);
  next_ = end_ == size_
              ? size_
              : end_ + (text_[end_] == kCarriageReturn && end_ + 1 < size_ && text_[end_ + 1] == kLineFeed ? 2 : 1);
}

TextBytes ReadText(FileSystem& files, const std::string& path) {
  const auto opened = files.OpenRead(path);
  if (!opened) throw FileError(path, FormatMessage("Cannot open file %s", path));
  ReadHandle handle(files, *opened);

  // The whole file in one block, up to its first Ctrl-Z: nothing after it is read. The
  // block is made for the size the file has now, with room for the read that finds its
  // end; a file that grows meanwhile is read to its end all the same.
  GrowingBytes bytes;
  if (const auto version = files.Version(path)) bytes.Reserve(static_cast<std::size_t>(version->size) + kBlockSize);

  // The blocks are checked as they come in, so a block too long fails before any read
  // after.
  std::size_t block = 0;
  for (;;) {
    char* room = bytes.Room(kBlockSize);
    const std::size_t want = std::min(bytes.Free(), kReadSize);
    bytes.Prepare(bytes.size() + want);
    const std::ptrdiff_t n = files.Read(handle.Get(), room, want);
    // A read that fails part-way leaves the file unreadable as a whole, which is the
    // same for the caller as one that cannot be opened.
    if (n < 0) throw FileError(path, FormatMessage("Cannot open file %s", path));
    if (n == 0) break;
    const auto read = static_cast<std::size_t>(n);
    if (const void* ctrlZ = std::memchr(room, kCtrlZ, read); ctrlZ != nullptr) {
      bytes.Grow(static_cast<std::size_t>(static_cast<const char*>(ctrlZ) - room));
      break;
    }
    bytes.Grow(read);
    block = CheckBlocks(path, bytes.data(), block, bytes.size());
  }
  CheckBlocks(path, bytes.data(), block, bytes.size());
  return bytes.Finish();
}

TextBytes JoinLines(const std::vector<std::string>& lines) {
  GrowingBytes bytes;
  for (const std::string& line : lines) {
    const std::size_t length = std::min(line.size(), kMaxLineLength);
    char* room = bytes.Room(length + 1);
    std::memcpy(room, line.data(), length);
    room[length] = kLineFeed;
    bytes.Grow(length + 1);
  }
  return bytes.Finish();
}

TextLines::TextLines(TextBytes text) : text_(std::move(text)) {
  spans_.reserve(LinesFrom(text_.data.get(), 0, text_.size));
  ForEachLine(text_.data.get(), 0, text_.size, [this](std::size_t start, std::size_t end) {
    spans_.push_back((static_cast<std::uint64_t>(start) << 8) | std::min(end - start, kMaxLineLength));
  });
}

TextLines ReadLines(FileSystem& files, const std::string& path) { return TextLines(ReadText(files, path)); }

std::optional<std::size_t> CountTextLines(std::string_view bytes) {
  const std::size_t size = std::min(bytes.find(kCtrlZ), bytes.size());
  // In a padded block of its own, as ReadText gives it: the line search reads words.
  GrowingBytes text;
  std::memcpy(text.Room(size), bytes.data(), size);
  text.Grow(size);
  const TextBytes whole = text.Finish();
  try {
    CheckBlocks({}, whole.data.get(), 0, whole.size);
  } catch (const FileError&) {
    return std::nullopt;
  }
  return LinesFrom(whole.data.get(), 0, whole.size);
}

MergedLineList::Iterator::Iterator(const MergedLineList* list, std::size_t run) : list_(list), run_(run) {
  if (run_ >= list_->runCount_) return;
  const std::uint64_t entry = list_->runs_[run_];
  const auto start = static_cast<std::size_t>(entry >> 24);
  left_ = static_cast<std::size_t>((entry >> 2) & RunList::kMaxCount);
  if ((entry & 3) == RunList::kAlikeBytes) {
    kind_ = dkBoth;
    end_ = start + left_;
  } else {
    kind_ = static_cast<std::uint8_t>(entry & 3);
  }
  const int file = kind_ == dkOld ? 1 : 0;
  cursor_ = LineCursor(list_->texts_[file], list_->sizes_[file], start);
}

MergedLineList::Iterator& MergedLineList::Iterator::operator++() {
  if (end_ != 0) {
    cursor_.Advance();
    if (cursor_.Start() < end_)
      left_ = end_ - cursor_.Start();
    else
      *this = Iterator(list_, run_ + 1);
  } else if (--left_ > 0) {
    cursor_.Advance();
  } else {
    *this = Iterator(list_, run_ + 1);
  }
  return *this;
}

Comparison::Comparison(LineHashing hashing) : hashing_(hashing) {
  kinds_[dkNew].Kind = dkNew;
  kinds_[dkOld].Kind = dkOld;
  kinds_[dkBoth].Kind = dkBoth;
}

std::size_t Comparison::LineCount(std::uint8_t kind) const {
  if (kind != dkBoth) return lineCounts_[kind];
  if (!alikeCounted_) {
    for (const std::uint64_t entry : runs_) {
      if ((entry & 3) != RunList::kAlikeBytes) continue;
      const auto start = static_cast<std::size_t>(entry >> 24);
      alikeLines_ += LinesFrom(newText_.data.get(), start, start + ((entry >> 2) & RunList::kMaxCount));
    }
    alikeCounted_ = true;
  }
  return lineCounts_[dkBoth] + alikeLines_;
}

void Comparison::Clear() {
  runs_ = {};
  std::fill(std::begin(lineCounts_), std::end(lineCounts_), 0);
  alikeLines_ = 0;
  alikeCounted_ = false;
  newText_ = {};
  oldText_ = {};
  diffCount_ = 0;
  hasDiffs_ = false;
}

void Comparison::CompareFiles(FileSystem& files, const std::string& newFile, const std::string& oldFile) {
  Clear();
  TextBytes newText = ReadText(files, newFile);
  TextBytes oldText = ReadText(files, oldFile);
  Merge(std::move(newText), std::move(oldText));
}

void Comparison::Merge(TextBytes newText, TextBytes oldText) {
  Clear();
  // Run entries hold 40-bit offsets.
  if (std::max(newText.size, oldText.size) >> 40 != 0) throw Error("Too many lines");
  newText_ = std::move(newText);
  oldText_ = std::move(oldText);
  const char* const newBytes = newText_.data.get();
  const char* const oldBytes = oldText_.data.get();

  // Every increment consumes at least one line, so this can only trip on more lines
  // than a signed 32-bit count holds.
  const auto countDiff = [this] {
    if (diffCount_ == std::numeric_limits<std::int32_t>::max()) throw Error("Integer overflow");
    ++diffCount_;
  };

  try {
    RunList merged(runs_, lineCounts_);
    OldLineIndex index(oldBytes, oldText_.size, hashing_);
    // Both lists are consumed from the front; the cursors mark their fronts.
    LineCursor newFront(newBytes, newText_.size, 0);
    LineCursor oldFront(oldBytes, oldText_.size, 0);
    while (!newFront.AtEnd() && !oldFront.AtEnd()) {
      // Heads that are alike byte for byte with their line breaks are equal heads, taken
      // here many at once (no more than a run holds).
      const std::size_t newStart = newFront.Start();
      const std::size_t oldStart = oldFront.Start();
      const std::size_t newLeft = newText_.size - newStart;
      const std::size_t oldLeft = oldText_.size - oldStart;
      const std::size_t alike =
          CommonPrefix(newBytes + newStart, oldBytes + oldStart, std::min({newLeft, oldLeft, RunList::kMaxCount}));
      const std::size_t whole = alike == newLeft && alike == oldLeft ? alike : WholeLines(newBytes + newStart, alike);
      if (whole > 0) {
        // With a last line without a break where both texts end alike.
        merged.AddAlike(newStart, whole);
        newFront = LineCursor(newBytes, newText_.size, newStart + whole);
        oldFront = LineCursor(oldBytes, oldText_.size, oldStart + whole);
        continue;
      }

      const std::string_view line = newFront.Line();
      if (Equal(line, oldFront.Line())) {
        merged.Add(dkBoth, newStart, 1);
        newFront.Advance();
        oldFront.Advance();
        continue;
      }
      countDiff();
      const auto found = index.Find(line, oldFront);
      const std::ptrdiff_t k = found.position;
      if (k < 1) {
        // Not found, or found only at the front, where it differs in letter case alone.
        merged.Add(dkNew, newStart, 1);
        newFront.Advance();
      } else if (static_cast<std::size_t>(k) <= RunList::kMaxCount) {
        merged.Add(dkOld, oldFront.Start(), static_cast<std::size_t>(k));
        oldFront = LineCursor(oldBytes, oldText_.size, found.offset);
      } else {
        for (auto left = static_cast<std::size_t>(k); left > 0;) {
          const std::size_t count = std::min(left, RunList::kMaxCount);
          merged.Add(dkOld, oldFront.Start(), count);
          for (std::size_t i = 0; i < count; ++i) oldFront.Advance();
          left -= count;
        }
      }
    }
    for (; !newFront.AtEnd(); newFront.Advance()) {
      countDiff();
      merged.Add(dkNew, newFront.Start(), 1);
    }
    for (; !oldFront.AtEnd(); oldFront.Advance()) {
      countDiff();
      merged.Add(dkOld, oldFront.Start(), 1);
    }
  } catch (...) {
    Clear();
    throw;
  }
  hasDiffs_ = diffCount_ > 0;
}

}  // namespace tidemark
