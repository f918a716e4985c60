#include "engine/compare.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <utility>

#include "engine/error.h"

namespace tidemark {

namespace {

constexpr std::size_t kBlockSize = 4096;
constexpr char kLineFeed = '\n';
constexpr char kCarriageReturn = '\r';
constexpr char kCtrlZ = 26;

// Bytes after a text's end that are always there and zero, so that a word may be read
// at any offset before the end. Zero is neither a line break nor a letter.
constexpr std::size_t kPadding = 8;

// --- Words of eight bytes ---

constexpr std::uint64_t kOnes = 0x0101010101010101ull;
constexpr std::uint64_t kHighBits = 0x8080808080808080ull;
constexpr std::uint64_t kLowSeven = 0x7f7f7f7f7f7f7f7full;

std::uint64_t LoadWord(const char* at) {
  std::uint64_t word;
  std::memcpy(&word, at, sizeof word);
  return word;
}

// The high bit of every byte of word that is zero, and no other bit.
constexpr std::uint64_t ZeroBytes(std::uint64_t word) {
  return ~(((word & kLowSeven) + kLowSeven) | word | kLowSeven);
}

// The index, in memory order, of the first byte whose high bit is set in marks (not 0).
int FirstMarkedByte(std::uint64_t marks) {
  if constexpr (std::endian::native == std::endian::little) return std::countr_zero(marks) / 8;
  else return std::countl_zero(marks) / 8;
}

// The first count bytes of word in memory order (count < 8); the rest zero.
std::uint64_t FirstBytes(std::uint64_t word, std::size_t count) {
  if constexpr (std::endian::native == std::endian::little) return word & ((std::uint64_t{1} << (8 * count)) - 1);
  else return word & ~(~std::uint64_t{0} >> (8 * count));
}

// Only a to z fold onto A to Z: bytes above 127 and signs such as '[' and '{', which
// differ from letters' pattern by the same bit, stay apart.
constexpr std::uint64_t FoldCase(std::uint64_t word) {
  const std::uint64_t low = word & kLowSeven;
  const std::uint64_t atLeastA = low + (0x80 - 'a') * kOnes;
  const std::uint64_t aboveZ = low + (0x80 - 'z' - 1) * kOnes;
  const std::uint64_t lower = atLeastA & ~aboveZ & ~word & kHighBits;
  return word ^ (lower >> 2);
}

// Lines come from TextLines, so a word may be read past their ends (see kPadding).
bool EqualIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  std::size_t at = 0;
  for (; at + 8 <= a.size(); at += 8) {
    if (FoldCase(LoadWord(a.data() + at)) != FoldCase(LoadWord(b.data() + at))) return false;
  }
  if (at == a.size()) return true;
  const std::size_t rest = a.size() - at;
  return FirstBytes(FoldCase(LoadWord(a.data() + at)), rest) == FirstBytes(FoldCase(LoadWord(b.data() + at)), rest);
}

// The offset of the first line break (CR or LF) in text[from, end), or end.
std::size_t FindBreak(const char* text, std::size_t from, std::size_t end) {
  for (std::size_t at = from; at < end; at += 8) {
    const std::uint64_t word = LoadWord(text + at);
    const std::uint64_t marks = ZeroBytes(word ^ (kLineFeed * kOnes)) | ZeroBytes(word ^ (kCarriageReturn * kOnes));
    if (marks != 0) return std::min(end, at + static_cast<std::size_t>(FirstMarkedByte(marks)));
  }
  return end;
}

LineSpan SpanOf(std::size_t start, std::size_t length) {
  return (static_cast<LineSpan>(start) << 8) | std::min(length, kMaxLineLength);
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

// A block that grows by doubling through realloc, which moves large blocks by
// remapping their pages rather than copying them.
class GrowingBytes {
 public:
  // Room for at least more bytes after size(), padding not counted; Free() tells how
  // much there is.
  char* Room(std::size_t more) {
    if (capacity_ - size_ < more + kPadding) {
      std::size_t capacity = std::max<std::size_t>(capacity_, 1 << 16);
      while (capacity - size_ < more + kPadding) capacity *= 2;
      char* grown = static_cast<char*>(std::realloc(bytes_.data.get(), capacity));
      if (grown == nullptr) throw std::bad_alloc();
      static_cast<void>(bytes_.data.release());
      bytes_.data.reset(grown);
      capacity_ = capacity;
    }
    return bytes_.data.get() + size_;
  }
  std::size_t Free() const { return capacity_ - size_ - kPadding; }
  void Grow(std::size_t count) { size_ += count; }
  void Cut(std::size_t size) { size_ = size; }
  std::size_t size() const { return size_; }
  char* data() { return bytes_.data.get(); }

  TextBytes Finish() {
    Room(0);
    std::memset(bytes_.data.get() + size_, 0, kPadding);
    bytes_.size = size_;
    return std::move(bytes_);
  }

 private:
  TextBytes bytes_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

// A text that a reader of 4096-byte blocks refuses: it keeps the lines up to a full
// block's last line feed and carries the rest over, and a full block with no line feed
// after its first byte is "Line too long". The text is already cut at its Ctrl-Z, so
// every block that ends before the cut is full.
void CheckBlocks(const char* text, std::size_t size) {
  for (std::size_t start = 0; start + kBlockSize <= size;) {
    std::size_t lineFeed = start + kBlockSize - 1;
    while (lineFeed > start && text[lineFeed] != kLineFeed) --lineFeed;
    if (lineFeed == start) throw Error("Line too long");
    start = lineFeed + 1;
  }
}

// Splits text into lines ending at LF, CR LF or a lone CR.
std::vector<LineSpan> SplitLines(const char* text, std::size_t size) {
  std::vector<LineSpan> spans;
  std::size_t start = 0;
  while (start < size) {
    const std::size_t end = FindBreak(text, start, size);
    spans.push_back(SpanOf(start, end - start));
    if (end == size) break;
    start = end + (text[end] == kCarriageReturn && end + 1 < size && text[end + 1] == kLineFeed ? 2 : 1);
  }
  return spans;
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

// The lookup of the merge: the position, counted from the front of the old lines not
// yet consumed, of the first of them equal to a line when ASCII case is ignored.
//
// A scan per lookup makes the merge quadratic. The old lines are only ever consumed from
// the front, so each distinct folded text keeps the ascending chain of the positions
// where it occurs, and a lookup drops the positions already consumed from its chain's
// head, so every position is passed over once in all. Chains are keyed by the folded
// text itself, in an open-addressing table of eight-byte slots (one probe sequence in
// one array); a slot's hash is only a filter, and texts are compared where it matches.
class OldLineIndex {
 public:
  OldLineIndex(const TextLines& oldLines, LineHashing hashing) : oldLines_(oldLines), hash_(hashing) {}

  // Returns the position of line relative to front, or -1 when no old line from front
  // on matches it.
  std::ptrdiff_t Find(std::string_view line, std::size_t front) {
    // Most lines found are found close by; looking there first spares building the
    // index for files that differ in a few places only.
    const std::size_t near = std::min(oldLines_.size(), front + kNear);
    for (std::size_t at = front; at < near; ++at) {
      if (EqualIgnoringCase(oldLines_[at], line)) return static_cast<std::ptrdiff_t>(at - front);
    }
    if (near == oldLines_.size()) return -1;
    if (slots_.empty()) Build(front);

    Slot* chain = Lookup(hash_(line), line);
    if (chain == nullptr) return -1;
    // The chain's head stays on its last position once all are consumed, so that the
    // slot keeps a line to compare texts with.
    const Position relativeFront = static_cast<Position>(front - base_);
    Position at = chain->head;
    while (at < relativeFront && next_[at] != kEnd) at = next_[at];
    chain->head = at;
    return at < relativeFront ? -1 : static_cast<std::ptrdiff_t>(at - relativeFront);
  }

 private:
  using Position = std::uint32_t;  // relative to base_
  static constexpr Position kEnd = std::numeric_limits<Position>::max();
  static constexpr std::size_t kNear = 8;

  // A free slot has head kEnd.
  struct Slot {
    std::uint32_t hash = 0;
    Position head = kEnd;
  };

  std::string_view Text(Position at) const { return oldLines_[base_ + at]; }

  // Built at the first lookup that needs it, over the old lines from front on: the
  // lines consumed before need no place in it.
  void Build(std::size_t front) {
    base_ = front;
    const std::size_t count = oldLines_.size() - front;
    // Positions are 32 bits to keep the slots small.
    if (count >= kEnd) throw Error("Too many lines");

    // The hashes first, kept where the chains go, so that the table can be sized for
    // the distinct texts once and its slots fetched ahead of their use.
    next_.resize(count);
    for (std::size_t i = 0; i < count; ++i) next_[i] = hash_(Text(static_cast<Position>(i)));
    Resize(CapacityFor(EstimateDistinct()));

    // From the back, so that every chain comes out in ascending order.
    constexpr std::size_t kAhead = 16;
    for (std::size_t i = count; i-- > 0;) {
      if (i >= kAhead) __builtin_prefetch(&slots_[next_[i - kAhead] >> shift_]);
      const auto at = static_cast<Position>(i);
      const std::uint32_t hash = next_[i];
      const std::string_view text = Text(at);
      if (Slot* chain = Lookup(hash, text); chain != nullptr) {
        next_[i] = chain->head;
        chain->head = at;
        continue;
      }
      next_[i] = kEnd;
      if (used_ + 1 > MaxUsed(slots_.size())) Resize(2 * slots_.size());
      *FreeSlot(hash) = Slot{hash, at};
      ++used_;
    }
  }

  // Linear probing stays short up to this load.
  static std::size_t MaxUsed(std::size_t capacity) { return capacity / 10 * 7; }

  static std::size_t CapacityFor(std::size_t used) {
    std::size_t capacity = 64;
    while (MaxUsed(capacity) < used) capacity *= 2;
    return capacity;
  }

  // The number of distinct hashes in next_, counted roughly by the share of bits that
  // they leave clear in a bitmap at least as long as the list (linear counting).
  std::size_t EstimateDistinct() const {
    std::size_t bits = 64;
    int shift = 32 - 6;
    while (bits < next_.size()) {
      bits *= 2;
      --shift;
    }
    std::vector<std::uint64_t> bitmap(bits / 64);
    for (const std::uint32_t hash : next_) {
      const std::uint32_t bit = hash >> shift;
      bitmap[bit / 64] |= std::uint64_t{1} << (bit % 64);
    }
    std::size_t clear = 0;
    for (const std::uint64_t word : bitmap) clear += static_cast<std::size_t>(64 - std::popcount(word));
    if (clear == 0) return next_.size();
    const double estimate = -static_cast<double>(bits) * std::log(static_cast<double>(clear) / static_cast<double>(bits));
    return static_cast<std::size_t>(estimate * 1.02) + 1;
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

  const TextLines& oldLines_;
  const LineHash hash_;
  std::size_t base_ = 0;
  std::vector<Slot> slots_;
  std::size_t used_ = 0;
  std::size_t mask_ = 0;
  int shift_ = 32;
  std::vector<Position> next_;
};

constexpr std::uint64_t MergedEntry(LineSpan span, std::uint8_t kind) {
  return ((span & ~std::uint64_t{0xff}) << 2) | (static_cast<std::uint64_t>(kind) << 8) | (span & 0xff);
}

}  // namespace

TextLines TextLines::Of(const std::vector<std::string>& lines) {
  GrowingBytes bytes;
  std::vector<LineSpan> spans;
  spans.reserve(lines.size());
  for (const std::string& line : lines) {
    const std::size_t length = std::min(line.size(), kMaxLineLength);
    std::memcpy(bytes.Room(length), line.data(), length);
    spans.push_back(SpanOf(bytes.size(), length));
    bytes.Grow(length);
  }
  TextLines text;
  text.bytes_ = bytes.Finish();
  text.spans_ = std::move(spans);
  return text;
}

TextLines ReadLines(FileSystem& files, const std::string& path) {
  const auto opened = files.OpenRead(path);
  if (!opened) throw Error(FormatMessage("Cannot open file %s", path));
  ReadHandle handle(files, *opened);

  // The whole file in one block, up to its first Ctrl-Z: nothing after it is read.
  GrowingBytes bytes;
  for (;;) {
    char* room = bytes.Room(kBlockSize);
    const std::ptrdiff_t n = files.Read(handle.Get(), room, bytes.Free());
    // A read that fails part-way leaves the file unreadable as a whole, which is the
    // same for the caller as one that cannot be opened.
    if (n < 0) throw Error(FormatMessage("Cannot open file %s", path));
    if (n == 0) break;
    const auto read = static_cast<std::size_t>(n);
    if (const void* ctrlZ = std::memchr(room, kCtrlZ, read); ctrlZ != nullptr) {
      bytes.Grow(static_cast<std::size_t>(static_cast<const char*>(ctrlZ) - room));
      break;
    }
    bytes.Grow(read);
  }

  CheckBlocks(bytes.data(), bytes.size());
  TextLines text;
  text.bytes_ = bytes.Finish();
  text.spans_ = SplitLines(text.bytes_.data.get(), text.bytes_.size);
  return text;
}

MergedLine MergedLineList::operator[](std::size_t i) const {
  const std::uint64_t entry = entries_[i];
  const auto kind = static_cast<std::uint8_t>((entry >> 8) & 3);
  return {std::string_view(bytes_[kind == dkOld ? 1 : 0] + (entry >> 10), static_cast<std::size_t>(entry & 0xff)),
          &kinds_[kind]};
}

Comparison::Comparison(LineHashing hashing) : hashing_(hashing) {
  kinds_[dkNew].Kind = dkNew;
  kinds_[dkOld].Kind = dkOld;
  kinds_[dkBoth].Kind = dkBoth;
}

MergedLineList Comparison::MergedLines() const {
  return {newBytes_.data.get(), oldBytes_.data.get(), kinds_, merged_.data(), merged_.size()};
}

void Comparison::Clear() {
  merged_ = {};
  newBytes_ = {};
  oldBytes_ = {};
  diffCount_ = 0;
  hasDiffs_ = false;
}

void Comparison::CompareFiles(FileSystem& files, const std::string& newFile, const std::string& oldFile) {
  Clear();
  TextLines newLines = ReadLines(files, newFile);
  TextLines oldLines = ReadLines(files, oldFile);
  Merge(std::move(newLines), std::move(oldLines));
}

void Comparison::Merge(TextLines newLines, TextLines oldLines) {
  Clear();
  // Room for the longest result; pages it never fills are never touched.
  merged_.reserve(newLines.size() + oldLines.size());

  // Every increment consumes at least one line, so this can only trip on more lines
  // than a signed 32-bit count holds.
  const auto countDiff = [this] {
    if (diffCount_ == std::numeric_limits<std::int32_t>::max()) throw Error("Integer overflow");
    ++diffCount_;
  };
  const auto append = [this](const TextLines& lines, std::size_t i, std::uint8_t kind) {
    merged_.push_back(MergedEntry(lines.spans_[i], kind));
  };

  {
    // Both lists are consumed from the front; the indices mark their fronts.
    OldLineIndex index(oldLines, hashing_);
    std::size_t newFront = 0;
    std::size_t oldFront = 0;
    while (newFront < newLines.size() && oldFront < oldLines.size()) {
      const std::string_view line = newLines[newFront];
      const std::string_view old = oldLines[oldFront];
      if (line.size() == old.size() && std::memcmp(line.data(), old.data(), line.size()) == 0) {
        append(newLines, newFront, dkBoth);
        ++newFront;
        ++oldFront;
        continue;
      }
      countDiff();
      const std::ptrdiff_t k = index.Find(line, oldFront);
      if (k < 1) {
        // Not found, or found only at the front, where it differs in letter case alone.
        append(newLines, newFront, dkNew);
        ++newFront;
      } else {
        const std::size_t until = oldFront + static_cast<std::size_t>(k);
        for (; oldFront < until; ++oldFront) append(oldLines, oldFront, dkOld);
      }
    }
    for (; newFront < newLines.size(); ++newFront) {
      countDiff();
      append(newLines, newFront, dkNew);
    }
    for (; oldFront < oldLines.size(); ++oldFront) {
      countDiff();
      append(oldLines, oldFront, dkOld);
    }
  }
  hasDiffs_ = diffCount_ > 0;
  newBytes_ = std::move(newLines.bytes_);
  oldBytes_ = std::move(oldLines.bytes_);
}

}  // namespace tidemark
