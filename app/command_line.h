// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The command line that tidemark and tidemark-scan share: [--help | --version | MODE]
// [DRIVE], where MODE is --list or --restore FILE NUMBER (and, for tidemark, --history).
// It is read before anything else happens, so --help and --version need neither a
// drive nor a display.

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>

namespace tidemark {

enum class Program { kWindow, kScan };

struct CommandLine {
  enum class Action { kRun, kHelp, kVersion, kUsageError };
  Action action = Action::kRun;
  // What a run does (kRun): the start-up's scan, the History window (tidemark only), the
  // list of versions, or the restore of one file.
  enum class Mode { kScan, kHistory, kList, kRestore };
  Mode mode = Mode::kScan;
  // kRestore: the watched file (0 to 3, scan order) and the version's number (1 to 999).
  int restoreIndex = 0;
  int restoreNumber = 0;
  // The DRIVE argument as given (kRun); none means the current directory.
  std::optional<std::filesystem::path> drive;
  // Why the command line was refused, one line without a full stop (kUsageError).
  std::string error;
};

// Reads argv[1..argc-1]. "--help" and "--version" are acted on where they stand; any
// other argument that starts with "-" (but a lone "-") is an unknown option; "--" ends
// the options; more than one DRIVE is an error. "--restore" takes the next two
// arguments as FILE (WIN.INI, SYSTEM.INI, AUTOEXEC.BAT or CONFIG.SYS, any letter case)
// and NUMBER (1 to 999, leading zeros allowed); at most one mode is given; "--history"
// is the window program's only.
CommandLine ParseCommandLine(int argc, const char* const* argv, Program program);

// Carries out a command line that ends the program before any work: prints the help
// or the version to out, or "Tidemark: " + the reason + a pointer to --help to err.
// Returns the exit status (0, or 2 for a usage error); nullopt for kRun.
std::optional<int> FinishWithoutRun(const CommandLine& line, Program program, std::ostream& out,
                                    std::ostream& err);

// The directory a run starts in, as the process would see it had it been started
// there: DRIVE with its symbolic links resolved. Returns nullopt and sets error (a
// message without "Tidemark: " or a full stop) when DRIVE is missing or is no directory.
std::optional<std::filesystem::path> DriveDirectory(const std::filesystem::path& drive, std::string& error);

// Whether a mistake in DRIVE is also shown on the desktop: standard error is no terminal
// (a start from the login's autostart entry or a menu, where nobody reads it) and the
// environment names a display to show it on.
bool TellsMistakesOnTheDesktop();

}  // namespace tidemark
