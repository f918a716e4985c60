// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "platform/ascii.h"

namespace tidemark {

// Pure functions that form the names the program uses.

inline constexpr int kWatchedFileCount = 4;

// The watched paths in scan order: WIN.INI, SYSTEM.INI, AUTOEXEC.BAT, CONFIG.SYS.
std::array<std::string, kWatchedFileCount> WatchedPaths(const std::string& windowsDir);

// What follows the last "\" or ":" of path.
std::string FileNamePart(std::string_view path);

// path up to (not including) its first dot; the whole path when it has none.
std::string CutAtFirstDot(std::string_view path);

// path up to and including the first dot of its file-name part, so that a dot in a
// directory name never moves the result out of the file's directory; path and a dot
// when the file name has none.
std::string UpToFileNameDot(std::string_view path);

// The base of the numbered backups: the expanded path cut before its first dot.
inline std::string BackupBase(std::string_view expandedPath) { return CutAtFirstDot(expandedPath); }

// base, a dot, and number with at least three digits ("C:\WINDOWS\WIN.001").
std::string NumberedBackupName(std::string_view base, int number);

// The pre-restore copy of a watched path with the given extension ("Tmk" or "tmk"):
// C:\WINDOWS\Win.Ini gives C:\WINDOWS\Win.Tmk.
inline std::string PreRestoreCopyPath(std::string_view path, std::string_view extension) {
  return UpToFileNameDot(path) + std::string(extension);
}

// The status dialog's label for a restore script path: C:\MYFIX.BAT gives Myfix.Bat.
std::string ScriptLabel(std::string_view restoreBatName);

// The one reader of decimal integers: an optional sign, at least one digit, nothing
// else, within int's range; nullopt for anything else. Its two rules follow.
std::optional<int> DecimalInteger(std::string_view text);

// A number stored in the settings: the integer, or 0 when the text is not one.
inline int ParseIntOrZero(std::string_view text) { return DecimalInteger(text).value_or(0); }

// A number typed into a field, as the platform's conversion reads it: blanks before it
// are skipped; nullopt when the rest is not an integer.
inline std::optional<int> ParseTypedInteger(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  return DecimalInteger(text);
}

}  // namespace tidemark
