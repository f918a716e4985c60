#include "engine/settings_store.h"

#include "engine/error.h"
#include "engine/names.h"

namespace tidemark {

namespace {

std::string CutName(std::string_view name) {
  return std::string(name.substr(0, SettingsStore::kMaxName));
}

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
  if (!profile_.WriteString(fileName_, CutName(section), CutName(key), std::string(value)))
    throw SettingsWriteError(FormatMessage("Unable to write to %s", fileName_));
}

void SettingsStore::ListKeys(std::string_view section, std::vector<std::string>& list) const {
  // The listing buffer holds 8192 bytes: each name with its terminating byte, and the
  // buffer's own final terminator. Names that do not fit whole are dropped.
  std::size_t used = 1;
  for (auto& name : profile_.ReadKeys(fileName_, CutName(section))) {
    if (used + name.size() + 1 > kMaxListing) break;
    used += name.size() + 1;
    list.push_back(std::move(name));
  }
}

void SettingsStore::ListPairs(std::string_view section, std::vector<std::string>& list) const {
  std::vector<std::string> keys;
  ListKeys(section, keys);
  list.clear();
  for (const auto& key : keys) {
    const std::string value = ReadValue(section, key, "");
    if (value.empty()) continue;
    // Setting an entry replaces an earlier one of the same name.
    const std::string folded = UpperAscii(key);
    bool replaced = false;
    for (auto& entry : list) {
      const auto eq = entry.find('=');
      if (UpperAscii(entry.substr(0, eq)) == folded) {
        entry = key + "=" + value;
        replaced = true;
        break;
      }
    }
    if (!replaced) list.push_back(key + "=" + value);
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
