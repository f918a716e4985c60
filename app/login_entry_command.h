// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// tidemark --login-entry [DRIVE] and --no-login-entry [DRIVE]: the drive's login entry
// written (or pointed at the drive again after it moved) or removed, outside any start.

#include <filesystem>
#include <ostream>

#include "app/command_line.h"

namespace tidemark {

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
