// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
// The profile format under arbitrary files and arguments.
//
// Input: separator byte, section, key, value, then the file's text (see SplitFields).
// Properties:
//  - ini::Find and ini::Keys never crash;
//  - ini::Set either refuses (text unchanged) or stores: Find then gives the value;
//  - Set is one splice inside one line, or an insertion: every other byte survives;
//  - no other key of any section changes, and the target section gains at most its key;
//  - IniProfile and SettingsStore over a real drive write exactly what ini::Set makes,
//    read it back cut to 255 characters, cut names to 127, and raise the store's error
//    for a refused write, leaving the file as it was.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/error.h"
#include "engine/settings_store.h"
#include "fuzz/fuzz_support.h"
#include "platform/host_file_system.h"
#include "platform/ini_profile.h"

namespace tidemark::fuzz {
namespace {

bool IsTrimmed(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f' || c == '\x1a'; }

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsTrimmed(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsTrimmed(text.back())) text.remove_suffix(1);
  return text;
}

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool SameName(std::string_view a, std::string_view b) {
  a = Trim(a);
  b = Trim(b);
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return Upper(x) == Upper(y); });
}

bool BreaksLine(std::string_view text) { return text.find_first_of("\r\n") != std::string_view::npos; }

// Whether "key=value" can be one line that reads back as this key with this value in
// this section: nothing breaks the line, and the line is neither blank, a comment, a
// line whose key part holds the "=", nor one that starts a section (a "[" first and a
// "]" anywhere after it).
bool Storable(std::string_view section, std::string_view key, std::string_view value) {
  if (BreaksLine(section) || BreaksLine(key) || BreaksLine(value)) return false;
  const std::string_view name = Trim(key);
  if (name.empty() || name.find('=') != std::string_view::npos || name.front() == ';') return false;
  if (name.starts_with("\xEF\xBB\xBF")) return false;  // read as the file's byte-order mark
  if (name.front() == '[' && (name.find(']') != std::string_view::npos || value.find(']') != std::string_view::npos))
    return false;
  return true;
}

// Every name that a section line of text gives, in any form the parser might take it,
// plus the keys-before-any-section section "".
std::vector<std::string> SectionNames(std::string_view text) {
  std::vector<std::string> names{""};
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find_first_of("\r\n", start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = Trim(text.substr(start, end - start));
    const auto close = line.rfind(']');
    if (!line.empty() && line.front() == '[' && close != std::string_view::npos && close > 0)
      names.emplace_back(Trim(line.substr(1, close - 1)));
    if (end == text.size()) break;
    start = end + 1;
  }
  return names;
}

void CheckOnlyOneLineChanged(std::string_view before, std::string_view after) {
  const std::size_t shorter = std::min(before.size(), after.size());
  std::size_t prefix = 0;
  while (prefix < shorter && before[prefix] == after[prefix]) ++prefix;
  std::size_t suffix = 0;
  while (suffix < shorter - prefix && before[before.size() - 1 - suffix] == after[after.size() - 1 - suffix]) ++suffix;
  const std::string_view removed = before.substr(prefix, before.size() - prefix - suffix);
  FUZZ_CHECK(!BreaksLine(removed), "Set changed more than one line: removed " + Shown(removed) + " from " +
                                       Shown(before) + ", giving " + Shown(after));
}

void CheckSet(std::string_view text, std::string_view section, std::string_view key, std::string_view value) {
  const std::string after = ini::Set(text, section, key, value);
  const auto where = [&] {
    return "section " + Shown(section) + " key " + Shown(key) + " value " + Shown(value) + " text " + Shown(text) +
           " -> " + Shown(after);
  };
  if (!Storable(section, key, value)) {
    FUZZ_CHECK(after == text, "Set changed the text for a pair it cannot store: " + where());
    return;
  }
  const auto found = ini::Find(after, section, key);
  FUZZ_CHECK(found && *found == value, "Set, then Find gave " + (found ? Shown(*found) : "nothing") + ": " + where());
  CheckOnlyOneLineChanged(text, after);

  // The target section: the key's first line renamed in place, or the key added last.
  std::vector<std::string> expectedKeys = ini::Keys(text, section);
  const auto first = std::find_if(expectedKeys.begin(), expectedKeys.end(),
                                  [&](const std::string& name) { return SameName(name, key); });
  if (first != expectedKeys.end())
    *first = std::string(Trim(key));
  else
    expectedKeys.emplace_back(Trim(key));
  FUZZ_CHECK(ini::Keys(after, section) == expectedKeys, "Set changed the target section's other keys: " + where());

  // Every other key of every section reads as before.
  std::vector<std::string> sections = SectionNames(text);
  for (auto& name : SectionNames(after)) sections.push_back(std::move(name));
  for (const auto& name : sections) {
    const bool target = SameName(name, section);
    if (!target)
      FUZZ_CHECK(ini::Keys(after, name) == ini::Keys(text, name),
                 "Set changed section " + Shown(name) + ": " + where());
    for (const auto& other : ini::Keys(text, name)) {
      if (target && SameName(other, key)) continue;
      FUZZ_CHECK(ini::Find(after, name, other) == ini::Find(text, name, other),
                 "Set changed key " + Shown(other) + " of section " + Shown(name) + ": " + where());
    }
  }
}

// The services over one drive for the whole process; the settings file is rewritten
// from the input each time.
struct Services {
  Services() : drive(ProcessDrive::Root(), "C:\\"), files(drive), profile(files, "C:\\WINDOWS"), store(profile) {
    std::filesystem::create_directories(ProcessDrive::Root() / "WINDOWS");
  }
  Drive drive;
  HostFileSystem files;
  IniProfile profile;
  SettingsStore store;
};

void CheckStore(std::string_view text, std::string_view section, std::string_view key, std::string_view value) {
  static Services services;
  static constexpr std::string_view kFile = "WINDOWS/tidemark.ini";
  ProcessDrive::Write(kFile, text);
  SettingsStore& store = services.store;

  const std::string_view cutSection = section.substr(0, SettingsStore::kMaxName);
  const std::string_view cutKey = key.substr(0, SettingsStore::kMaxName);
  const auto where = [&] {
    return "section " + Shown(section) + " key " + Shown(key) + " value " + Shown(value) + " file " + Shown(text);
  };
  bool wrote = true;
  try {
    store.WriteValue(section, key, value);
  } catch (const Error& error) {
    FUZZ_CHECK(std::string(error.what()) == "Unable to write to tidemark.ini",
               "WriteValue raised " + Shown(error.what()) + ": " + where());
    wrote = false;
  }
  const std::string after = ProcessDrive::Read(kFile);
  FUZZ_CHECK(wrote == Storable(cutSection, cutKey, value),
             std::string(wrote ? "WriteValue stored" : "WriteValue refused") + " the pair: " + where());
  if (!wrote) {
    FUZZ_CHECK(after == text, "a refused WriteValue changed the file: " + where() + " -> " + Shown(after));
    return;
  }
  FUZZ_CHECK(after == ini::Set(text, cutSection, cutKey, value),
             "WriteValue wrote something else than ini::Set makes: " + where() + " -> " + Shown(after));
  const std::string read = store.ReadValue(section, key, "\x01-default");
  FUZZ_CHECK(read == value.substr(0, SettingsStore::kMaxValue),
             "ReadValue gave " + Shown(read) + " after WriteValue: " + where());

  // The listing is the section's first names, as many as fit whole in 8192 bytes.
  std::vector<std::string> listed{"\x01-kept"};
  store.ListKeys(section, listed);
  FUZZ_CHECK(!listed.empty() && listed.front() == "\x01-kept", "ListKeys cleared the list: " + where());
  const auto all = ini::Keys(after, cutSection);
  const std::size_t count = listed.size() - 1;
  FUZZ_CHECK(count <= all.size() && std::equal(listed.begin() + 1, listed.end(), all.begin()),
             "ListKeys listed other names than the section holds: " + where());
  std::size_t used = 1;
  for (std::size_t i = 0; i < count; ++i) used += all[i].size() + 1;
  FUZZ_CHECK(used <= SettingsStore::kMaxListing, "ListKeys listed more than 8192 bytes: " + where());
  FUZZ_CHECK(count == all.size() || used + all[count].size() + 1 > SettingsStore::kMaxListing,
             "ListKeys dropped a name that fits: " + where());

  std::vector<std::string> pairs;
  store.ListPairs(section, pairs);
  for (const auto& pair : pairs) {
    const auto equals = pair.find('=');
    FUZZ_CHECK(equals != std::string::npos && equals + 1 < pair.size(),
               "ListPairs made an entry without a value: " + where());
  }
}

}  // namespace
}  // namespace tidemark::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tidemark::fuzz;
  const auto fields = SplitFields(data, size, 4);
  const std::string_view section = fields[0], key = fields[1], value = fields[2], text = fields[3];

  (void)tidemark::ini::Find(text, section, key);
  (void)tidemark::ini::Keys(text, section);
  CheckSet(text, section, key, value);
  CheckStore(text, section, key, value);
  return 0;
}
