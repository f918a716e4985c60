// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_system.h"

namespace tidemark {

// One key line of a section: its name as ReadKeys lists it, its value as ReadString
// reads it from that line.
struct ProfilePair {
  std::string name;
  std::string value;

  bool operator==(const ProfilePair&) const = default;
};

// The profile (INI file) service. A file name without a directory names a file in the
// Windows directory. Section and key names match without regard to ASCII letter case;
// only the first section of a name is seen, and within it the first key of a name.
// Nothing is cached, but between KeepReadings and ForgetReadings: outside that span
// every call reads the file afresh.
class Profile {
 public:
  virtual ~Profile() = default;

  // Returns the value of key in section, or nullopt when the file, section or key is
  // missing. A key that is present with an empty value gives "".
  virtual std::optional<std::string> ReadString(const std::string& file, const std::string& section,
                                                const std::string& key) = 0;

  // Returns the name of every key line of section, in file order, duplicates included.
  virtual std::vector<std::string> ReadKeys(const std::string& file, const std::string& section) = 0;

  // Every key line of section, in file order, duplicates included, from one reading of
  // the file. ReadString(file, section, key) is the value of the first pair whose name
  // equals KeyName(key), letter case ignored.
  virtual std::vector<ProfilePair> ReadPairs(const std::string& file, const std::string& section) = 0;

  // The whole text of file, or nullopt when it is missing or cannot be read: the reading
  // that the other reads use, so that a look at the file's bytes costs no second one.
  virtual std::optional<std::string> ReadText(const std::string& file) = 0;

  // Sets key in section to value, creating both when missing, and changes no other
  // byte of the file. The change is on disk when the call returns. Fails, saying why
  // where something tells, when the file could not be written; the file is then as it was.
  virtual Outcome WriteString(const std::string& file, const std::string& section, const std::string& key,
                              const std::string& value) = 0;

  // One key to set by WriteStrings.
  struct KeyValue {
    std::string section;
    std::string key;
    std::string value;
  };
  // Sets each key as WriteString would, in turn, in one change of the file: afterwards
  // it holds all of them or, when it fails, none. The default writes them one by one,
  // for a service whose writes cannot be joined.
  virtual Outcome WriteStrings(const std::string& file, const std::vector<KeyValue>& values) {
    for (const KeyValue& pair : values)
      if (Outcome written = WriteString(file, pair.section, pair.key, pair.value); !written) return written;
    return {};
  }

  // From KeepReadings until ForgetReadings, a file read once answers the reads that
  // follow, until a write through this service, which reads the file afresh and keeps
  // what it wrote. For a span in which no other program writes the files, so that every
  // read still sees every earlier write: a start that holds its drive's lock. A service
  // that reads afresh every time keeps these defaults.
  virtual void KeepReadings() {}
  virtual void ForgetReadings() {}
};

// The blanks that the profile format trims from names and values: blank, tab, CR, VT,
// FF and Ctrl-Z.
inline bool IsProfileBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f' || c == '\x1a';
}

// The name that a key argument names: the argument without the blanks at its ends, as
// names are read.
inline std::string_view KeyName(std::string_view key) {
  while (!key.empty() && IsProfileBlank(key.front())) key.remove_prefix(1);
  while (!key.empty() && IsProfileBlank(key.back())) key.remove_suffix(1);
  return key;
}

}  // namespace tidemark
