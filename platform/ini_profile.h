// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_system.h"
#include "platform/profile.h"

namespace tidemark {

// The rules of the profile format on a file's text, kept apart from any I/O.
//  - A section line is "[", the name, and the last "]" of the line; the name is trimmed
//    and text after that "]" is ignored. A line with "[" but no "]" is an ordinary line.
//    Key lines before the first section line belong to the section "".
//  - A key line is name "=" value; the value is everything after the first "=". Names
//    and values are trimmed of blanks, tabs, CR, VT, FF and Ctrl-Z, and one matching pair
//    of '"' or '\'' around the whole trimmed value is removed.
//  - A line whose first non-blank character is ";" is a comment. Lines without "=" are
//    neither read nor listed. Both stay in the file.
//  - Lines end with CR LF, LF or a lone CR; the last line may lack an end.
//  - A UTF-8 byte-order mark at the start of the text is not part of the first line;
//    Set keeps it.
namespace ini {

std::optional<std::string> Find(std::string_view text, std::string_view section, std::string_view key);
std::vector<std::string> Keys(std::string_view text, std::string_view section);
// The key lines of the section as ProfilePairs, in file order.
std::vector<ProfilePair> Pairs(std::string_view text, std::string_view section);

// Returns text with key set to value: the key's first line replaced, or a line added
// after the last non-blank line of the section, or a new section (after a blank line)
// appended at the end, before any Ctrl-Z that ends the file. Every other byte is kept;
// new lines end with CR LF. A value that reading would trim or unquote is written in
// quotes. Returns text unchanged when the pair cannot be one line that reads back:
// a CR or LF anywhere, or a key that is blank, holds "=", starts with a byte-order
// mark, or reads as a comment or section line.
std::string Set(std::string_view text, std::string_view section, std::string_view key, std::string_view value);

}  // namespace ini

// The profile service over the file services. A bare file name (no "\", "/" or ":")
// lives in the Windows directory; every write replaces the file atomically. A file
// that is there but cannot be read is never written. Kept readings (see Profile) are
// the texts of the files as last read or written, a missing or unreadable file as none.
class IniProfile final : public Profile {
 public:
  IniProfile(FileSystem& files, std::string windowsDirectory);

  std::optional<std::string> ReadString(const std::string& file, const std::string& section,
                                        const std::string& key) override;
  std::vector<std::string> ReadKeys(const std::string& file, const std::string& section) override;
  std::vector<ProfilePair> ReadPairs(const std::string& file, const std::string& section) override;
  std::optional<std::string> ReadText(const std::string& file) override;
  Outcome WriteString(const std::string& file, const std::string& section, const std::string& key,
                      const std::string& value) override;
  // One read of the file and one replace of it for all the keys.
  Outcome WriteStrings(const std::string& file, const std::vector<KeyValue>& values) override;
  void KeepReadings() override;
  void ForgetReadings() override;

 private:
  std::string PathOf(const std::string& file) const;
  // The text of the file at path, from its kept reading when there is one; valid until
  // the next call.
  const std::optional<std::string>& Text(const std::string& path);

  FileSystem& files_;
  std::string windowsDirectory_;
  bool keep_ = false;
  std::map<std::string, std::optional<std::string>> kept_;  // by path
  std::optional<std::string> read_;                         // the last reading, when not kept
};

}  // namespace tidemark
