// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/settings_store.h"

#include <unordered_map>

#include "engine/error.h"
#include "engine/names.h"

namespace tidemark {

namespace {

std::string CutName(std::string_view name) { return std::string(name.substr(0, SettingsStore::kMaxName)); }

// The listing buffer holds 8192 bytes: each name with its terminating byte, and the
// buffer's own final terminator. The listing ends at the first name that does not fit.
class ListingBudget {
 public:
  bool Take(std::string_view name) {
    if (used_ + name.size() + 1 > SettingsStore::kMaxListing) return false;
    used_ += name.size() + 1;
    return true;
  }

 private:
  std::size_t used_ = 1;
};

}  // namespace

SettingsStore::SettingsStore(Profile& profile, std::string fileName)
    : profile_(profile), fileName_(std::move(fileName)) {}

std::string SettingsStore::ReadValue(std::string_view section, std::string_view key,
                                     std::string_view defaultValue) const {
  auto value = profile_.ReadString(fileName_, CutName(section), CutName(key));
  std::string result = value ? std::move(*value) : std::string(defaultValue);
  if (result.size() > kMaxValue) result.resize(kMaxValue);
  return result;
}

void SettingsStore::WriteValue(std::string_view section, std::string_view key, std::string_view value) {
  const Outcome written = profile_.WriteString(fileName_, CutName(section), CutName(key), std::string(value));
  if (!written)
    throw SettingsWriteError(WithCause(FormatMessage("Unable to write to %s", fileName_), written.Reason()));
}

void SettingsStore::WriteValues(const std::vector<Profile::KeyValue>& values) {
  std::vector<Profile::KeyValue> cut;
  cut.reserve(values.size());
  for (const auto& pair : values) cut.push_back({CutName(pair.section), CutName(pair.key), pair.value});
  const Outcome written = profile_.WriteStrings(fileName_, cut);
  if (!written)
    throw SettingsWriteError(WithCause(FormatMessage("Unable to write to %s", fileName_), written.Reason()));
}

void SettingsStore::ListKeys(std::string_view section, std::vector<std::string>& list) const {
  ListingBudget budget;
  for (auto& name : profile_.ReadKeys(fileName_, CutName(section))) {
    if (!budget.Take(name)) break;
    list.push_back(std::move(name));
  }
}

void SettingsStore::ListPairs(std::string_view section, std::vector<std::string>& list) const {
  // One reading of the file gives what listing the keys and reading each would: names
  // as ListKeys lists them, and for each the value ReadValue reads for it.
  const auto pairs = profile_.ReadPairs(fileName_, CutName(section));
  std::unordered_map<std::string, std::size_t> firstWithName;  // upper-cased name -> pair
  for (std::size_t i = 0; i < pairs.size(); ++i) firstWithName.try_emplace(UpperAscii(pairs[i].name), i);

  list.clear();
  std::unordered_map<std::string, std::size_t> entryWithName;  // upper-cased name -> entry
  ListingBudget budget;
  for (const auto& pair : pairs) {
    if (!budget.Take(pair.name)) break;
    // ReadValue looks the name up cut, so a long one may find another key's value.
    const auto found = firstWithName.find(UpperAscii(KeyName(CutName(pair.name))));
    if (found == firstWithName.end()) continue;
    const std::string& value = pairs[found->second].value;
    if (value.empty()) continue;
    std::string entry = pair.name + "=" + value.substr(0, kMaxValue);
    // Setting an entry replaces an earlier one of the same name, in its place.
    const auto [at, added] = entryWithName.try_emplace(UpperAscii(pair.name), list.size());
    if (added)
      list.push_back(std::move(entry));
    else
      list[at->second] = std::move(entry);
  }
}

std::string SettingsStore::PairValue(const std::vector<std::string>& pairs, std::string_view key) {
  const std::string folded = UpperAscii(key);
  for (const auto& entry : pairs) {
    const auto eq = entry.find('=');
    if (eq != std::string::npos && UpperAscii(entry.substr(0, eq)) == folded) return entry.substr(eq + 1);
  }
  return "";
}

}  // namespace tidemark
