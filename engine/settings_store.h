// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/profile.h"

namespace tidemark {

// The settings file's name. A bare name: the profile service keeps it in the Windows
// directory.
inline constexpr const char* kSettingsFileName = "tidemark.ini";

// Reads and writes the settings file through the profile service. Holds no copy of the
// file, so every write is seen by every later read through any store.
class SettingsStore {
 public:
  static constexpr std::size_t kMaxValue = 255;     // a longer stored value reads cut
  static constexpr std::size_t kMaxName = 127;      // section and key arguments are cut
  static constexpr std::size_t kMaxListing = 8192;  // bytes of names, one terminator each

  // Remembers the name; touches no file.
  explicit SettingsStore(Profile& profile, std::string fileName = kSettingsFileName);

  // The stored value (even when empty), else defaultValue. At most 255 characters.
  std::string ReadValue(std::string_view section, std::string_view key, std::string_view defaultValue) const;

  // Sets key in section to value. Throws SettingsWriteError "Unable to write to <file
  // name>" when the write does not reach the file.
  void WriteValue(std::string_view section, std::string_view key, std::string_view value);

  // Sets each key in its section as WriteValue does, in one write of the file: it holds
  // all of them or, when the write fails (SettingsWriteError as above), none.
  void WriteValues(const std::vector<Profile::KeyValue>& values);

  // Appends the section's key names, in file order, to list (not cleared first).
  void ListKeys(std::string_view section, std::vector<std::string>& list) const;

  // Fills list with "key=value" for every key of the section whose value is not empty.
  void ListPairs(std::string_view section, std::vector<std::string>& list) const;

  // The value of key in a ListPairs list (letter case ignored), or "".
  static std::string PairValue(const std::vector<std::string>& pairs, std::string_view key);

  const std::string& FileName() const { return fileName_; }
  // The profile service it reads and writes through.
  Profile& Service() const { return profile_; }

 private:
  Profile& profile_;
  std::string fileName_;
};

}  // namespace tidemark
