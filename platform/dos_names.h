// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_system.h"

// DOS names, paths and stamps: pure functions of their arguments, the same for a drive
// in a folder and one in a disk image.
namespace tidemark {

// The names DOS shows, as DOSBox forms them, for the entries of one host directory, given
// in the order the host lists them (the order in which DOSBox numbers its aliases). A
// name that fits 8.3 is shown upper-cased as it is, even with characters DOS cannot
// type (WIN+311). Any other name, and one that an earlier entry already shows, gets an
// alias: its letters up to the first dot, blanks left out, cut so that "~" and a number
// follow within 8 characters, then the first three letters of its last extension
// (Windows311 as WINDOW~1, "Win 3" as WIN3~1, win.3111 as WIN~1.311). The number is one
// more than the highest of an earlier alias with the same letters before its "~".
std::vector<std::string> DosNames(const std::vector<std::string>& hostNames);

// Whether DOS takes name, as DosNames gives it, in a path typed at its prompt or in a
// batch file: a name of 1 to 8 characters, then at most a dot and 1 to 3 more, of the
// letters, digits and the marks ! # $ % & ' ( ) - @ ^ _ ` { } ~ only.
bool DosCanType(std::string_view name);

// Full DOS path of path relative to currentDirectory: drive and directory added, "."
// and ".." removed (never above the root), each name cut to 8 characters and its
// extension to 3, upper case. Both separators "\" and "/" are accepted.
std::string ExpandDosPath(std::string_view path, std::string_view currentDirectory);

// Packs a local broken-down time as a DOS stamp; before 1980 gives 1980-01-01 00:00:00,
// after 2107-12-31 23:59:58 gives that time.
DosStamp PackDosStamp(int year, int month, int day, int hour, int minute, int second);

// The DOS stamp of a host time (seconds since 1970-01-01 UTC), in local time.
DosStamp DosStampOfTime(std::time_t time);

// The DOS stamp of a host modification time, in local time.
DosStamp DosStampOf(std::filesystem::file_time_type time);

// The drive letter a DOS path names, upper-cased; nullopt when it names none.
std::optional<char> DosDriveOf(std::string_view path);

// The names on the way from the root to path, which is relative to currentDirectory
// unless it starts with a separator: drive letters left out, "." and ".." applied (never
// above the root), each name kept as written.
std::vector<std::string> DosPathComponents(std::string_view path, std::string_view currentDirectory);

}  // namespace tidemark
