// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/names.h"

#include <charconv>
#include <cstdio>

namespace tidemark {

std::string FileNamePart(std::string_view path) {
  const auto cut = path.find_last_of("\\:");
  return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

// A dot in a directory name counts too: C:\A.B\WIN.INI gives C:\A.
std::string CutAtFirstDot(std::string_view path) { return std::string(path.substr(0, path.find('.'))); }

std::string UpToFileNameDot(std::string_view path) {
  const auto nameStart = path.find_last_of("\\:");
  const auto from = nameStart == std::string_view::npos ? 0 : nameStart + 1;
  const auto dot = path.find('.', from);
  if (dot == std::string_view::npos) return std::string(path) + ".";
  return std::string(path.substr(0, dot + 1));
}

std::string NumberedBackupName(std::string_view base, int number) {
  char digits[16];
  // The precision pads with zeros but never cuts: 7 gives .007 and 1000 gives .1000.
  std::snprintf(digits, sizeof digits, ".%.3d", number);
  return std::string(base) + digits;
}

std::string ScriptLabel(std::string_view restoreBatName) {
  std::string name = LowerAscii(CutAtFirstDot(FileNamePart(restoreBatName)));
  // A name without a dot has nothing before it.
  if (FileNamePart(restoreBatName).find('.') == std::string::npos) name.clear();
  // Keeps at most eight characters before the extension: LONGNAME12.BAT gives Longname.Bat.
  if (name.size() > 8) name.resize(8);
  if (!name.empty()) name[0] = UpperAscii(name.substr(0, 1))[0];
  return name + ".Bat";
}

std::array<std::string, kWatchedFileCount> WatchedPaths(const std::string& windowsDir) {
  return {windowsDir + "\\Win.Ini", windowsDir + "\\System.Ini", "C:\\Autoexec.Bat", "C:\\Config.Sys"};
}

std::optional<int> DecimalInteger(std::string_view text) {
  int value = 0;
  const char* first = text.data();
  const char* last = text.data() + text.size();
  if (last - first > 1 && *first == '+' && first[1] != '-') ++first;  // "+5" is a decimal integer too
  const auto [end, error] = std::from_chars(first, last, value);
  if (error != std::errc() || end != last || first == last) return std::nullopt;
  return value;
}

}  // namespace tidemark
