#include "app/command_line.h"

#include <unistd.h>

#include <cstdlib>
#include <string_view>
#include <system_error>

namespace tidemark {

namespace fs = std::filesystem;

namespace {

const char* Name(Program program) { return program == Program::kWindow ? "tidemark" : "tidemark-scan"; }

constexpr const char* kWindowHelp =
    "Usage: tidemark [DRIVE]\n"
    "Guards the four set-up files of a DOS / Windows 3.1 drive that an emulator mounts\n"
    "from a host directory (WIN.INI, SYSTEM.INI, AUTOEXEC.BAT and CONFIG.SYS): backs up\n"
    "each changed file (WIN.001, WIN.002, ...), writes the DOS restore script, shows\n"
    "what a restore changed, and closes itself.\n";

constexpr const char* kScanHelp =
    "Usage: tidemark-scan [DRIVE]\n"
    "The start-up of Tidemark without windows: backs up each changed set-up file of a\n"
    "DOS / Windows 3.1 drive (WIN.INI, SYSTEM.INI, AUTOEXEC.BAT, CONFIG.SYS), writes\n"
    "the DOS restore script and prints what it did. Errors go to standard error.\n";

constexpr const char* kDriveAndOptions =
    "\n"
    "DRIVE is a directory in the drive: Tidemark works as if started in it and finds\n"
    "the drive root from there upward. Without DRIVE it uses the current directory.\n"
    "DRIVE may also be a raw hard-disk image holding drive C: (FAT12/16/32, with or\n"
    "without a partition table); close the emulator that uses it first.\n"
    "\n"
    "  --help      show this help and exit\n"
    "  --version   show the name and version and exit\n"
    "\n";

void PrintHelp(Program program, std::ostream& out) {
  out << (program == Program::kWindow ? kWindowHelp : kScanHelp) << kDriveAndOptions;
  if (program == Program::kWindow) {
    out << "Exit status: 0 once closed without an error, 1 when an error was shown in a\n"
           "message box or DRIVE is no directory or usable disk image (said in a message\n"
           "box too when standard error is no terminal), 2 on a wrong command line.\n";
  } else {
    out << "Exit status: 0 when the run succeeded, 1 on an error, 2 on a wrong command line\n"
           "or when the first run needs a restore script name (all four defaults exist).\n";
  }
  out << "Read more: man " << Name(program) << "\n";
}

CommandLine UsageError(std::string reason) {
  CommandLine line;
  line.action = CommandLine::Action::kUsageError;
  line.error = std::move(reason);
  return line;
}

}  // namespace

CommandLine ParseCommandLine(int argc, const char* const* argv) {
  CommandLine line;
  bool optionsEnd = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (!optionsEnd && argument == "--") {
      optionsEnd = true;
      continue;
    }
    if (!optionsEnd && argument.size() > 1 && argument[0] == '-') {
      if (argument == "--help") {
        line.action = CommandLine::Action::kHelp;
        return line;
      }
      if (argument == "--version") {
        line.action = CommandLine::Action::kVersion;
        return line;
      }
      return UsageError("unknown option " + std::string(argument));
    }
    if (line.drive) return UsageError("more than one DRIVE given");
    if (argument.empty()) return UsageError("DRIVE is empty");
    line.drive = fs::path(argument);
  }
  return line;
}

std::optional<int> FinishWithoutRun(const CommandLine& line, Program program, std::ostream& out,
                                    std::ostream& err) {
  switch (line.action) {
    case CommandLine::Action::kRun:
      return std::nullopt;
    case CommandLine::Action::kHelp:
      PrintHelp(program, out);
      return 0;
    case CommandLine::Action::kVersion:
      out << Name(program) << " (Tidemark) " << TIDEMARK_VERSION << "\n";
      return 0;
    case CommandLine::Action::kUsageError:
      err << "Tidemark: " << line.error << ". Try '" << Name(program) << " --help'.\n";
      return 2;
  }
  return 2;
}

std::optional<fs::path> DriveDirectory(const fs::path& drive, std::string& error) {
  std::error_code ec;
  const fs::path directory = fs::canonical(drive, ec);
  if (ec) {
    error = drive.string() + ": " +
            (ec == std::errc::no_such_file_or_directory ? std::string("no such directory") : ec.message());
    return std::nullopt;
  }
  if (!fs::is_directory(directory, ec)) {
    const auto type = fs::status(directory, ec).type();
    const bool special = type == fs::file_type::block || type == fs::file_type::character ||
                         type == fs::file_type::fifo || type == fs::file_type::socket;
    // Anything but a folder or a regular file would be taken for an image, wrongly.
    error = drive.string() + (special ? ": images must be regular files" : ": not a directory");
    return std::nullopt;
  }
  return directory;
}

bool TellsMistakesOnTheDesktop() {
  const auto named = [](const char* variable) {
    const char* value = std::getenv(variable);
    return value != nullptr && *value != '\0';
  };
  return isatty(STDERR_FILENO) == 0 && (named("DISPLAY") || named("WAYLAND_DISPLAY"));
}

}  // namespace tidemark
