#pragma once

// The command line that tidemark and tidemark-scan share: [--help | --version | DRIVE].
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
  // The DRIVE argument as given (kRun); none means the current directory.
  std::optional<std::filesystem::path> drive;
  // Why the command line was refused, one line without a full stop (kUsageError).
  std::string error;
};

// Reads argv[1..argc-1]. "--help" and "--version" are acted on where they stand; any
// other argument that starts with "-" (but a lone "-") is an unknown option; "--" ends
// the options; more than one DRIVE is an error.
CommandLine ParseCommandLine(int argc, const char* const* argv);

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
