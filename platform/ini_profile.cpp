// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/ini_profile.h"

#include <cstring>

#include "platform/ascii.h"

namespace tidemark {

namespace {

constexpr std::string_view kLineEnd = "\r\n";
constexpr char kCtrlZ = '\x1a';
// What an editor that saves UTF-8 may put in front of the first line.
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

std::string_view WithoutByteOrderMark(std::string_view text) {
  if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
  return text;
}

bool IsTrimmed(char c) { return IsProfileBlank(c); }

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsTrimmed(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsTrimmed(text.back())) text.remove_suffix(1);
  return text;
}

bool IsQuote(char c) { return c == '"' || c == '\''; }

std::string_view Unquote(std::string_view value) {
  if (value.size() >= 2 && IsQuote(value.front()) && value.back() == value.front())
    return value.substr(1, value.size() - 2);
  return value;
}

// One line of the text: its content [begin, end) and its line end [end, next).
struct Line {
  std::size_t begin;
  std::size_t end;
  std::size_t next;
};

// Yields the lines of a text one at a time; a lone CR ends a line as LF and CR LF do.
class LineCursor {
 public:
  explicit LineCursor(std::string_view text) : text_(text) {}

  // Moves to the start of the next line whose first non-blank character is "[", or to
  // the end; false when there is none. Only "[" is looked for, so the lines of other
  // sections pass at the speed of memchr.
  bool SkipToBracketLine() {
    while (pos_ < text_.size()) {
      const void* found = std::memchr(text_.data() + pos_, '[', text_.size() - pos_);
      if (found == nullptr) break;
      const auto bracket = static_cast<std::size_t>(static_cast<const char*>(found) - text_.data());
      std::size_t start = bracket;
      while (start > pos_ && IsTrimmed(text_[start - 1]) && text_[start - 1] != '\r') --start;
      // pos_ is always a line start; anything else before the blanks must end a line.
      if (start == pos_ || text_[start - 1] == '\r' || text_[start - 1] == '\n') {
        pos_ = start;
        return true;
      }
      pos_ = LineAfter(bracket);
    }
    pos_ = text_.size();
    return false;
  }

  bool Next(Line& line) {
    if (pos_ >= text_.size()) return false;
    line.begin = pos_;
    line.end = EndOf(pos_);
    line.next = NextAfterEnd(line.end);
    pos_ = line.next;
    return true;
  }

 private:
  // The end of the line content from at. A plain loop: find_first_of looks each byte up
  // in the set, several times slower on a settings file of many megabytes.
  std::size_t EndOf(std::size_t at) const {
    while (at < text_.size() && text_[at] != '\r' && text_[at] != '\n') ++at;
    return at;
  }

  std::size_t NextAfterEnd(std::size_t end) const {
    if (end >= text_.size()) return end;
    if (text_[end] == '\r' && end + 1 < text_.size() && text_[end + 1] == '\n') return end + 2;
    return end + 1;
  }

  std::size_t LineAfter(std::size_t at) const { return NextAfterEnd(EndOf(at)); }

  std::string_view text_;
  std::size_t pos_ = 0;
};

// The last line of text, when it has one.
std::optional<Line> LastLine(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::size_t end = text.size();
  if (text[end - 1] == '\n') {
    --end;
    if (end > 0 && text[end - 1] == '\r') --end;
  } else if (text[end - 1] == '\r') {
    --end;
  }
  std::size_t begin = end;
  while (begin > 0 && text[begin - 1] != '\n' && text[begin - 1] != '\r') --begin;
  return Line{begin, end, text.size()};
}

enum class Kind { kBlank, kComment, kSection, kKey, kOther };

struct Parsed {
  Kind kind = Kind::kOther;
  std::string_view name;   // section or key name, trimmed
  std::string_view value;  // key value, trimmed and unquoted
};

Parsed Parse(std::string_view content) {
  const std::string_view text = Trim(content);
  if (text.empty()) return {Kind::kBlank, {}, {}};
  if (text.front() == ';') return {Kind::kComment, {}, {}};
  if (text.front() == '[') {
    const auto close = text.rfind(']');
    if (close != std::string_view::npos && close > 0) return {Kind::kSection, Trim(text.substr(1, close - 1)), {}};
  }
  const auto equals = text.find('=');
  if (equals == std::string_view::npos) return {Kind::kOther, {}, {}};
  const std::string_view name = Trim(text.substr(0, equals));
  // A line "=value" names no key; listing it would count a key nobody can read.
  if (name.empty()) return {Kind::kOther, {}, {}};
  return {Kind::kKey, name, Unquote(Trim(text.substr(equals + 1)))};
}

// Calls visit(line, parsed) for every line of the first section named section, and
// returns false from the walk as soon as visit does.
template <typename Visit>
void ForEachLineOfSection(std::string_view text, std::string_view section, Visit visit) {
  // Key lines before any section line form the section "".
  bool inSection = section.empty();
  LineCursor cursor(text);
  Line line{};
  for (;;) {
    // Outside the section only section lines matter, and those start with "[".
    if (!inSection && !cursor.SkipToBracketLine()) return;
    if (!cursor.Next(line)) return;
    const Parsed parsed = Parse(text.substr(line.begin, line.end - line.begin));
    if (parsed.kind == Kind::kSection) {
      // Only the first section of a name is seen: the walk ends with it.
      if (inSection) return;
      inSection = EqualsNoCase(parsed.name, section);
      continue;
    }
    if (inSection && !visit(line, parsed)) return;
  }
}

// Whether the pair can be written as one line that reads back as written.
bool Representable(std::string_view section, std::string_view key, std::string_view value) {
  const auto breaksLine = [](std::string_view text) { return text.find_first_of("\r\n") != std::string_view::npos; };
  if (breaksLine(section) || breaksLine(key) || breaksLine(value)) return false;
  const std::string_view name = Trim(key);
  if (name.empty() || name.find('=') != std::string_view::npos || name.front() == ';') return false;
  // At the start of a file the key would lose its first bytes to the mark's skipping.
  if (name.starts_with(kByteOrderMark)) return false;
  // The line starts with the key, so a "[" key with a "]" anywhere after it, in the value
  // too, would read back as a section line.
  const bool closes = name.find(']') != std::string_view::npos || value.find(']') != std::string_view::npos;
  return !(name.front() == '[' && closes);
}

// The value as written: quoted when blanks at its ends or a quote pair around it
// would otherwise be lost on reading.
std::string FormatValue(std::string_view value) {
  const bool needsQuotes =
      !value.empty() && (IsTrimmed(value.front()) || IsTrimmed(value.back()) ||
                         (value.size() >= 2 && IsQuote(value.front()) && value.back() == value.front()));
  if (!needsQuotes) return std::string(value);
  return "\"" + std::string(value) + "\"";
}

}  // namespace

namespace ini {

std::optional<std::string> Find(std::string_view text, std::string_view section, std::string_view key) {
  text = WithoutByteOrderMark(text);
  std::optional<std::string> found;
  const std::string_view wanted = Trim(key);
  ForEachLineOfSection(text, Trim(section), [&](const Line&, const Parsed& parsed) {
    if (parsed.kind == Kind::kKey && EqualsNoCase(parsed.name, wanted)) {
      found = std::string(parsed.value);
      return false;
    }
    return true;
  });
  return found;
}

std::vector<std::string> Keys(std::string_view text, std::string_view section) {
  text = WithoutByteOrderMark(text);
  std::vector<std::string> keys;
  ForEachLineOfSection(text, Trim(section), [&](const Line&, const Parsed& parsed) {
    if (parsed.kind == Kind::kKey) keys.emplace_back(parsed.name);
    return true;
  });
  return keys;
}

std::vector<ProfilePair> Pairs(std::string_view text, std::string_view section) {
  text = WithoutByteOrderMark(text);
  std::vector<ProfilePair> pairs;
  ForEachLineOfSection(text, Trim(section), [&](const Line&, const Parsed& parsed) {
    if (parsed.kind == Kind::kKey) pairs.push_back({std::string(parsed.name), std::string(parsed.value)});
    return true;
  });
  return pairs;
}

namespace {

// Set on a text without a byte-order mark.
std::string SetInText(std::string_view text, std::string_view section, std::string_view key, std::string_view value) {
  const std::string_view sectionName = Trim(section);
  const std::string keyLine = std::string(Trim(key)) + "=" + FormatValue(value);

  // A Ctrl-Z at the very end marks the end of the file for DOS programs: new lines go
  // before it, or those programs would never see them.
  std::size_t bodySize = text.size();
  while (bodySize > 0 && text[bodySize - 1] == kCtrlZ) --bodySize;
  const std::string_view body = text.substr(0, bodySize);
  const std::string_view tail = text.substr(bodySize);

  bool inSection = sectionName.empty();
  bool sectionFound = inSection;
  std::optional<Line> lastNonBlank;  // of the section, its header included
  LineCursor cursor(body);
  Line line{};
  for (;;) {
    // Outside the section only section lines matter, as when reading.
    if (!inSection && !cursor.SkipToBracketLine()) break;
    if (!cursor.Next(line)) break;
    const Parsed parsed = Parse(body.substr(line.begin, line.end - line.begin));
    if (parsed.kind == Kind::kSection) {
      // The first section of the name is the one written; later lines do not matter.
      if (inSection) break;
      if (!sectionFound && EqualsNoCase(parsed.name, sectionName)) {
        inSection = sectionFound = true;
        lastNonBlank = line;
      }
      continue;
    }
    if (!inSection) continue;
    if (parsed.kind == Kind::kKey && EqualsNoCase(parsed.name, Trim(key))) {
      std::string result;
      result.reserve(text.size() + keyLine.size());
      result.append(text.substr(0, line.begin)).append(keyLine).append(text.substr(line.end));
      return result;
    }
    if (parsed.kind != Kind::kBlank) lastNonBlank = line;
  }

  std::string result;
  result.reserve(text.size() + keyLine.size() + sectionName.size() + 8);
  if (sectionFound) {
    if (!lastNonBlank) return keyLine + std::string(kLineEnd) + std::string(text);
    result.append(body.substr(0, lastNonBlank->next));
    if (lastNonBlank->next == lastNonBlank->end) result.append(kLineEnd);
    result.append(keyLine).append(kLineEnd).append(body.substr(lastNonBlank->next)).append(tail);
    return result;
  }

  result.append(body);
  if (const auto last = LastLine(body)) {
    if (last->next == last->end) result.append(kLineEnd);
    if (Parse(body.substr(last->begin, last->end - last->begin)).kind != Kind::kBlank) result.append(kLineEnd);
  }
  result.append("[").append(sectionName).append("]").append(kLineEnd);
  result.append(keyLine).append(kLineEnd).append(tail);
  return result;
}

}  // namespace

std::string Set(std::string_view text, std::string_view section, std::string_view key, std::string_view value) {
  if (!Representable(section, key, value)) return std::string(text);
  // The mark stays in front; the text after it is what the rules apply to.
  const std::string_view rest = WithoutByteOrderMark(text);
  // Without a mark the text is built once, not copied again behind an empty prefix.
  if (rest.size() == text.size()) return SetInText(text, section, key, value);
  return std::string(text.substr(0, text.size() - rest.size())) + SetInText(rest, section, key, value);
}

}  // namespace ini

IniProfile::IniProfile(FileSystem& files, std::string windowsDirectory)
    : files_(files), windowsDirectory_(std::move(windowsDirectory)) {}

std::string IniProfile::PathOf(const std::string& file) const {
  // The drive takes "/" as a separator too, so a name holding one has a directory.
  if (file.find_first_of("\\/:") != std::string::npos) return file;
  if (!windowsDirectory_.empty() && windowsDirectory_.back() == '\\') return windowsDirectory_ + file;
  return windowsDirectory_ + "\\" + file;
}

const std::optional<std::string>& IniProfile::Text(const std::string& path) {
  if (!keep_) return read_ = files_.ReadAll(path);
  const auto found = kept_.find(path);
  if (found != kept_.end()) return found->second;
  return kept_.emplace(path, files_.ReadAll(path)).first->second;
}

std::optional<std::string> IniProfile::ReadString(const std::string& file, const std::string& section,
                                                  const std::string& key) {
  const auto& text = Text(PathOf(file));
  if (!text) return std::nullopt;
  return ini::Find(*text, section, key);
}

std::vector<std::string> IniProfile::ReadKeys(const std::string& file, const std::string& section) {
  const auto& text = Text(PathOf(file));
  if (!text) return {};
  return ini::Keys(*text, section);
}

std::vector<ProfilePair> IniProfile::ReadPairs(const std::string& file, const std::string& section) {
  const auto& text = Text(PathOf(file));
  if (!text) return {};
  return ini::Pairs(*text, section);
}

std::optional<std::string> IniProfile::ReadText(const std::string& file) { return Text(PathOf(file)); }

Outcome IniProfile::WriteString(const std::string& file, const std::string& section, const std::string& key,
                                const std::string& value) {
  return WriteStrings(file, {{section, key, value}});
}

Outcome IniProfile::WriteStrings(const std::string& file, const std::vector<KeyValue>& values) {
  for (const KeyValue& pair : values)
    if (!Representable(pair.section, pair.key, pair.value)) return Outcome::Failed();
  const std::string path = PathOf(file);
  // Afresh even while readings are kept: the write keeps every other byte of the file
  // as it is now, a hand edit made since the last reading included. Another name may
  // lead to the same file, so no kept reading outlives a write.
  kept_.clear();
  const auto text = files_.ReadAll(path);
  // A file that is there but cannot be read must not be replaced by a few keys.
  if (!text && files_.Exists(path)) return Outcome::Failed(files_.WhyUnreadable(path));
  std::string written = text.value_or(std::string());
  for (const KeyValue& pair : values) written = ini::Set(written, pair.section, pair.key, pair.value);
  const Replaced replaced = files_.Replace(path, written);
  if (replaced.result != ReplaceResult::kOk && replaced.result != ReplaceResult::kUnchanged)
    return Outcome::Failed(replaced.failure);
  if (keep_) kept_.emplace(path, std::move(written));
  return {};
}

void IniProfile::KeepReadings() { keep_ = true; }

void IniProfile::ForgetReadings() {
  keep_ = false;
  kept_.clear();
}

}  // namespace tidemark
