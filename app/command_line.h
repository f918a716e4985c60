// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The command line that tidemark and tidemark-scan share: [--help | --version | MODE]
// [DRIVE], where MODE is --list or --restore FILE NUMBER (and, for tidemark, --history,
// --login-entry or --no-login-entry). It is read before anything else happens, so
// --help and --version need neither a drive nor a display.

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
  // list of versions, the restore of one file, or writing or removing the drive's login
  // entry (tidemark only).
  enum class Mode { kScan, kHistory, kList, kRestore, kLoginEntry, kNoLoginEntry };
  Mode mode = Mode::kScan;
  // kRestore: the watched file (0 to 3, scan order) and the version's number (1 to 999).
  int restoreIndex = 0;
  int restoreNumber = 0;
  // The DRIVE argument as given (kRun), or the drive a login entry's link points to;
  // none means the current directory.
  std::optional<std::filesystem::path> drive;
  // Why the command line was refused, one line without a full stop (kUsageError).
  std::string error;
};

// Reads argv[1..argc-1] as GNU programs do (getopt_long): options and DRIVE in any
// order, a long option by any unambiguous abbreviation, "--" ends the options, "-h" is
// "--help". "--help" and "--version" are acted on where they stand; more than one DRIVE
// is an error. "--restore" takes FILE (WIN.INI, SYSTEM.INI, AUTOEXEC.BAT or CONFIG.SYS,
// any letter case; also as --restore=FILE) and the argument after it as NUMBER (1 to
// 999, leading zeros allowed); at most one mode is given; "--history", "--login-entry"
// and "--no-login-entry" are the window program's only. A DRIVE that is a login entry's
// link (ResolveDriveLink) is taken as the drive it points to.
CommandLine ParseCommandLine(int argc, const char* const* argv, Program program);

// Carries out a command line that ends the program before any work: prints the help
// or the version to out, or "Tidemark: " + the reason + a pointer to --help to err.
// Returns the exit status (0, or 2 for a usage error); nullopt for kRun.
std::optional<int> FinishWithoutRun(const CommandLine& line, Program program, std::ostream& out, std::ostream& err);

// Makes a failed write to standard output fail the program, as GNU tools do: when the
// program ends (returning from main or calling exit), whatever is still buffered is
// written, and a write that failed then or before (a full disk, a closed pipe's
// reader gone) is reported as "Tidemark: write error: REASON." on standard error and
// the exit status becomes 1. Called first thing in main.
void CatchOutputErrorsAtExit();

// The line a start's report begins with, naming its drive (the root folder or image
// file) as the user knows it: "Tidemark: ~/dos/c". Bytes that would break the line
// (controls, no UTF-8) are shown as \xNN.
std::string DriveLine(const std::filesystem::path& drive);

// The directory a run starts in, as the process would see it had it been started
// there: DRIVE with its symbolic links resolved. Returns nullopt and sets error (a
// message without "Tidemark: " or a full stop) when DRIVE is missing or is no directory.
std::optional<std::filesystem::path> DriveDirectory(const std::filesystem::path& drive, std::string& error);

// Whether a mistake in DRIVE is also shown on the desktop: standard error is no terminal
// (a start from the login's autostart entry or a menu, where nobody reads it) and the
// environment names a display to show it on.
bool TellsMistakesOnTheDesktop();

}  // namespace tidemark
