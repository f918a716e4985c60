// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// tidemark --login-entry [DRIVE] and --no-login-entry [DRIVE]: the drive's login entry
// written (or pointed at the drive again after it moved) or removed, outside any start.

#include <filesystem>
#include <optional>
#include <ostream>
#include <vector>

#include "app/command_line.h"

namespace tidemark {

// The drive a login entry is written for: its root folder or image file, absolute, and
// the argument the entry starts the program on (DRIVE's folder, or the image).
struct LoginEntryTarget {
  std::filesystem::path drive;
  std::filesystem::path argument;
};

// The drive that DRIVE (or, without it, the current directory) lies in, found as a start
// finds it. Throws Error, naming what is wrong, when there is none.
LoginEntryTarget FindLoginEntryDrive(const std::optional<std::filesystem::path>& drive);

// Writes the login entry of target, replacing the entries in replaced, and says so on
// out. Throws Error when it cannot be written.
void WriteLoginEntry(const LoginEntryTarget& target, const std::vector<std::filesystem::path>& replaced,
                     const std::filesystem::path& executable, std::ostream& out);

// kLoginEntry: finds the drive as a start would (DRIVE, or the current directory),
// removes the entries that a drive of its folder name had before it moved
// (XdgAutostart::EntriesOfMovedDrive), and writes the drive's entry that starts
// executable on it, replacing its own. kNoLoginEntry: removes the entry that names the
// drive holding DRIVE (the drive need not exist any more). Says on out what was written
// or removed; an error goes to err as "Tidemark: ...". Returns the exit status: 0, or 1
// when there is no drive or the entry cannot be written.
int RunLoginEntryCommand(const CommandLine& line, const std::filesystem::path& executable, std::ostream& out,
                         std::ostream& err);

}  // namespace tidemark
