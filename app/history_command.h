// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <ostream>

#include "app/command_line.h"
#include "platform/drive_lock.h"

namespace tidemark {

// Carries out --list or --restore FILE NUMBER without windows, for either program:
// opens the drive as a start without windows does (waiting up to lockWait for its lock),
// prints the listing or what the restore did to out, and an error as the general error
// report would show it to err. Returns the exit status: 0, or 1 on an error (nothing
// was changed then). REQUIRES: line.mode is kList or kRestore.
int RunHistoryCommand(const CommandLine& line, std::ostream& out, std::ostream& err,
                      std::chrono::milliseconds lockWait = DriveLock::kWait);

}  // namespace tidemark
