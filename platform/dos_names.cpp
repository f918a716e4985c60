// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/dos_names.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <tuple>
#include <utility>

#include "platform/ascii.h"

namespace tidemark {

namespace fs = std::filesystem;

namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// The name cut as DOS cuts it: the part before the first dot to 8 characters, the
// part after it (up to any further dot) to 3. A trailing dot goes, as in DOS.
std::string Cut83(std::string_view name) {
  const auto dot = name.find('.');
  std::string result(name.substr(0, std::min<std::size_t>(dot, 8)));
  if (dot == std::string_view::npos) return result;
  std::string_view extension = name.substr(dot + 1);
  extension = extension.substr(0, extension.find('.'));
  extension = extension.substr(0, 3);
  if (!extension.empty()) result += "." + std::string(extension);
  return result;
}

struct DosPathParts {
  std::optional<char> drive;  // upper case, when the path names one
  std::string_view rest;
};

DosPathParts SplitDrive(std::string_view path) {
  const bool letter =
      path.size() >= 2 && path[1] == ':' && ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
  if (!letter) return {std::nullopt, path};
  return {UpperChar(path[0]), path.substr(2)};
}

bool IsAbsoluteRest(std::string_view rest) { return !rest.empty() && IsSeparator(rest[0]); }

// Appends the components of text to parts, dropping "." and letting ".." take back
// one component, never more than there are: the root is as high as a path can go.
void PushComponents(std::vector<std::string>& parts, std::string_view text, bool cut) {
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = start;
    while (end < text.size() && !IsSeparator(text[end])) ++end;
    const std::string_view part = text.substr(start, end - start);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      std::string name = cut ? UpperAscii(Cut83(part)) : std::string(part);
      if (!name.empty()) parts.push_back(std::move(name));
    }
    start = end + 1;
  }
}

// Whether DOSBox numbers a new alias for name (upper case, blanks gone) after the alias
// made before: their letters before the "~" agree, as many as the new alias keeps
// beside a number of that alias's length, and at least all the old alias has.
bool SharesAliasPrefix(std::string_view name, std::string_view alias) {
  const auto tilde = alias.find('~');
  if (tilde == std::string_view::npos) return name == alias;
  const auto numberEnd = alias.find('.', tilde);
  const auto numberSize =
      static_cast<std::ptrdiff_t>((numberEnd == std::string_view::npos ? alias.size() : numberEnd) - tilde);
  const auto nameLength = static_cast<std::ptrdiff_t>(std::min<std::size_t>(std::min(name.find('.'), name.size()), 8));
  const auto count = static_cast<std::size_t>(std::max(static_cast<std::ptrdiff_t>(tilde), nameLength - numberSize));
  return name.substr(0, count) == alias.substr(0, count);
}

constexpr DosStamp kFirstStamp = (1 * 32 + 1) << 16;  // 1980-01-01 00:00:00

}  // namespace

std::vector<std::string> DosNames(const std::vector<std::string>& hostNames) {
  std::vector<std::string> names;
  names.reserve(hostNames.size());
  std::vector<std::pair<std::string, int>> aliases;  // made so far, with their numbers
  for (const auto& host : hostNames) {
    std::string name = UpperAscii(host);
    const auto blanks = std::remove(name.begin(), name.end(), ' ');
    bool alias = blanks != name.end();
    name.erase(blanks, name.end());
    std::string_view rest = name;
    auto dot = rest.find('.');
    if (dot != std::string_view::npos && rest.size() - dot > 4) {
      // An extension longer than three letters; leading dots (".hidden") go with it.
      alias = true;
      while (!rest.empty() && rest.front() == '.') rest.remove_prefix(1);
      dot = rest.find('.');
    }
    const std::size_t length = std::min(dot, rest.size());
    // A name that an earlier entry already shows is taken: this one gets an alias.
    alias = alias || length > 8 || std::find(names.begin(), names.end(), rest) != names.end();
    if (!alias) {
      names.emplace_back(rest);
      continue;
    }

    int number = 1;
    for (const auto& [made, madeNumber] : aliases)
      if (SharesAliasPrefix(rest, made)) number = std::max(number, madeNumber + 1);
    const std::string digits = std::to_string(number);
    const std::size_t room = digits.size() < 7 ? 7 - digits.size() : 0;
    std::string shown = std::string(rest.substr(0, std::min(length, room))) + "~" + digits;
    if (dot != std::string_view::npos) shown += rest.substr(rest.rfind('.'), 4);
    names.push_back(shown);
    aliases.emplace_back(std::move(shown), number);
  }
  return names;
}

bool DosCanType(std::string_view name) {
  constexpr std::string_view kMarks = "!#$%&'()-@^_`{}~";
  const auto dot = name.find('.');
  const std::string_view base = name.substr(0, dot);
  const std::string_view extension = dot == std::string_view::npos ? "" : name.substr(dot + 1);
  if (base.empty() || base.size() > 8 || extension.size() > 3 || (dot != std::string_view::npos && extension.empty()))
    return false;
  const auto typeable = [&](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           kMarks.find(c) != std::string_view::npos;
  };
  return std::all_of(base.begin(), base.end(), typeable) && std::all_of(extension.begin(), extension.end(), typeable);
}

std::optional<char> DosDriveOf(std::string_view path) { return SplitDrive(path).drive; }

std::vector<std::string> DosPathComponents(std::string_view path, std::string_view currentDirectory) {
  std::vector<std::string> components;
  const auto rest = SplitDrive(path).rest;
  if (!IsAbsoluteRest(rest)) PushComponents(components, SplitDrive(currentDirectory).rest, false);
  PushComponents(components, rest, false);
  return components;
}

std::string ExpandDosPath(std::string_view path, std::string_view currentDirectory) {
  const auto current = SplitDrive(currentDirectory);
  const char currentDrive = current.drive.value_or('C');
  const auto parts = SplitDrive(path);
  const char drive = parts.drive.value_or(currentDrive);

  std::vector<std::string> components;
  // Another drive's current directory is unknown here; its root is the best guess.
  if (!IsAbsoluteRest(parts.rest) && drive == currentDrive) PushComponents(components, current.rest, true);
  PushComponents(components, parts.rest, true);

  std::string result{drive, ':', '\\'};
  for (std::size_t i = 0; i < components.size(); ++i) {
    if (i > 0) result += '\\';
    result += components[i];
  }
  return result;
}

DosStamp PackDosStamp(int year, int month, int day, int hour, int minute, int second) {
  if (year < 1980) return kFirstStamp;
  const auto late = std::tie(year, month, day, hour, minute, second);
  const int lastYear = 2107, lastMonth = 12, lastDay = 31, lastHour = 23, lastMinute = 59, lastSecond = 58;
  if (late > std::tie(lastYear, lastMonth, lastDay, lastHour, lastMinute, lastSecond))
    return PackDosStamp(lastYear, lastMonth, lastDay, lastHour, lastMinute, lastSecond);
  const auto date = static_cast<std::uint32_t>((year - 1980) * 512 + month * 32 + day);
  const auto time = static_cast<std::uint32_t>(hour * 2048 + minute * 32 + second / 2);
  // From 2044 on the date's top bit is set and the stamp is negative, as DOS has it.
  return static_cast<DosStamp>((date << 16) | (time & 0xFFFF));
}

DosStamp DosStampOfTime(std::time_t time) {
  std::tm local{};
  if (localtime_r(&time, &local) == nullptr) return time < 0 ? kFirstStamp : PackDosStamp(9999, 1, 1, 0, 0, 0);
  return PackDosStamp(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                      std::min(local.tm_sec, 59));
}

DosStamp DosStampOf(fs::file_time_type time) {
  using namespace std::chrono;
  const auto seconds = floor<std::chrono::seconds>(file_clock::to_sys(time)).time_since_epoch().count();
  return DosStampOfTime(static_cast<std::time_t>(seconds));
}

}  // namespace tidemark
