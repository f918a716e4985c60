// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/command_line.h"

#include "platform/ascii.h"
#include "platform/xdg_autostart.h"
#include "platform/shown_text.h"

#include <getopt.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string_view>
#include <system_error>
#include <vector>

namespace tidemark {

namespace fs = std::filesystem;

namespace {

// Turns the arguments of both programs into one CommandLine value and carries out those that end
// the program early. ParseCommandLine fills the value in a single pass from left to right, and the
// first mistake, --help or --version ends that pass. FinishWithoutRun then prints help, version or
// error and returns an exit status, or returns nullopt so that the caller goes on to the run.
// DRIVE is stored unchecked while parsing; DriveDirectory looks at the disk later, and
// TellsMistakesOnTheDesktop helps the caller decide where a bad DRIVE is reported. The help text
// is put together from shared and per-program pieces.
const char* Name(Program program) { return program == Program::kWindow ? "tidemark" : "tidemark-scan"; }

constexpr const char* kWindowHelp =
    "Usage: tidemark [--history] [DRIVE]\n"
    "       tidemark --list [DRIVE]\n"
    "       tidemark --restore FILE NUMBER [DRIVE]\n"
    "       tidemark --login-entry | --no-login-entry [DRIVE]\n"
    "Guards the four set-up files of a DOS / Windows 3.1 drive that an emulator mounts\n"
    "from a host directory (WIN.INI, SYSTEM.INI, AUTOEXEC.BAT and CONFIG.SYS): backs up\n"
    "each changed file (WIN.001, WIN.002, ...), writes the DOS restore script, shows\n"
    "what a restore changed, and closes itself.\n";

constexpr const char* kScanHelp =
    "Usage: tidemark-scan [DRIVE]\n"
    "       tidemark-scan --list [DRIVE]\n"
    "       tidemark-scan --restore FILE NUMBER [DRIVE]\n"
    "The start-up of Tidemark without windows: backs up each changed set-up file of a\n"
    "DOS / Windows 3.1 drive (WIN.INI, SYSTEM.INI, AUTOEXEC.BAT, CONFIG.SYS), writes\n"
    "the DOS restore script and prints what it did. Errors go to standard error.\n";

constexpr const char* kDrive =
    "\n"
    "DRIVE is a directory in the drive: Tidemark works as if started in it and finds\n"
    "the drive root from there upward. Without DRIVE it uses the current directory.\n"
    "DRIVE may also be a hard-disk image holding drive C: (FAT12/16/32, with or\n"
    "without a partition table): raw, VHD, qcow2, VHDX, VDI or VMDK, told by its\n"
    "header; close the emulator that uses it first.\n"
    "\n";

constexpr const char* kOptions =
    "  --list      list every backup of each set-up file, newest first, and exit:\n"
    "              the file, the backup, its date and time, its size in bytes, and\n"
    "              \"same as now\" when it holds the file's bytes; nothing is written\n"
    "  --restore FILE NUMBER\n"
    "              put back FILE (WIN.INI, SYSTEM.INI, AUTOEXEC.BAT or CONFIG.SYS)\n"
    "              from its backup NUMBER (1 to 999) as the restore script would:\n"
    "              the file as it is now is kept as its pre-restore copy (Win.tmk)\n"
    "  -h, --help  show this help and exit\n"
    "  --version   show the name, version and copyright and exit\n"
    "\n"
    "Noticed a break one start late? The newest backup then holds the broken file:\n"
    "find the good one with --list and put it back with --restore, for example\n";

// The rest of the example line that closes kOptions. PrintHelp writes the program's name in front,
// giving for instance "tidemark-scan --restore WIN.INI 3 ~/dos/c", so the text must start with a
// space.
constexpr const char* kRecipeEnd =
    " --restore WIN.INI 3 ~/dos/c\n"
    "The next start reports the restore as after the restore script.\n"
    "\n";

constexpr const char* kHistoryHelp =
    "  --history   open the History window (no start-up scan): browse, compare\n"
    "              and restore every backup\n"
    "  --login-entry\n"
    "              write the drive's login entry, which starts Tidemark on it at\n"
    "              every login (in place of the entry of a drive of the same folder\n"
    "              name that has moved away), and say what was written\n"
    "  --no-login-entry\n"
    "              remove the drive's login entry, and say so\n";

// The order of the pieces matters: --history goes between kDrive and kOptions so that it heads the
// option list, and nothing may come between kOptions and the example line it announces.
void PrintHelp(Program program, std::ostream& out) {
  out << (program == Program::kWindow ? kWindowHelp : kScanHelp) << kDrive;
  if (program == Program::kWindow) out << kHistoryHelp;
  out << kOptions << "  " << Name(program) << kRecipeEnd;
  if (program == Program::kWindow) {
    out << "Exit status: 0 once closed with every file backed up or unchanged and the\n"
           "restore script written; 1 when an error was shown, a file failed, the start\n"
           "was ended before the backups (Shutdown, Cancel in the drive chooser), DRIVE is\n"
           "no directory or usable disk image (said in a message box too when standard\n"
           "error is no terminal), or --list or --restore refused; 2 on a wrong command\n"
           "line. With --history: 0 once closed without an error.\n";
  } else {
    out << "Exit status: 0 when the run succeeded, 1 on an error, 2 on a wrong command line\n"
           "or when the first run needs a restore script name (all four defaults exist).\n";
  }
  out << "Read more: man " << Name(program) << "\n";
}

// Starts from a fresh CommandLine, so a mode or drive read before the mistake is dropped. The
// reason carries no full stop because FinishWithoutRun adds one.
CommandLine UsageError(std::string reason) {
  CommandLine line;
  line.action = CommandLine::Action::kUsageError;
  line.error = std::move(reason);
  return line;
}

// The position here becomes restoreIndex, which counts in scan order. Reordering the names would
// make --restore put back a different file.
constexpr std::array<std::string_view, 4> kRestoreFiles = {"WIN.INI", "SYSTEM.INI", "AUTOEXEC.BAT", "CONFIG.SYS"};

// The number 1 to 999 that text spells in decimal digits, or 0.
int BackupNumberOf(std::string_view text) {
  // Signs, spaces and empty text are refused here, so the loop sees digits only.
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return 0;
  int number = 0;
  for (const char digit : text) {
    number = number * 10 + (digit - '0');
    // Checked after each digit, so number never passes 9999 and cannot overflow however long the
    // text is. "1000" gives 1, 10, 100, 1000 and then 0, while "007" gives 7. Zero itself also
    // returns 0 and is refused like any other bad number.
    if (number > 999) return 0;
  }
  return number;
}

// "--name" of an argument "--name=value".
std::string LongName(const std::string& argument) { return argument.substr(0, argument.find('=')); }

const char* ModeOption(CommandLine::Mode mode) {
  switch (mode) {
    case CommandLine::Mode::kLoginEntry:
      return "--login-entry";
    case CommandLine::Mode::kNoLoginEntry:
      return "--no-login-entry";
    case CommandLine::Mode::kHistory:
      return "--history";
    case CommandLine::Mode::kList:
      return "--list";
    case CommandLine::Mode::kRestore:
      return "--restore";
    case CommandLine::Mode::kScan:
      break;
  }
  return "";
}

}  // namespace

CommandLine ParseCommandLine(int argc, const char* const* argv, Program program) {
  CommandLine line;
  // getopt_long reorders what it is given: it works on a copy, never on the process's
  // own arguments.
  std::vector<std::string> copies(argv, argv + argc);
  std::vector<char*> arguments;
  for (auto& each : copies) arguments.push_back(each.data());
  arguments.push_back(nullptr);

  enum : int { kList = 256, kRestore, kHistory, kLoginEntry, kNoLoginEntry, kVersion };
  std::vector<option> options = {{"help", no_argument, nullptr, 'h'},
                                 {"version", no_argument, nullptr, kVersion},
                                 {"list", no_argument, nullptr, kList},
                                 {"restore", required_argument, nullptr, kRestore}};
  if (program == Program::kWindow) {
    options.push_back({"history", no_argument, nullptr, kHistory});
    options.push_back({"login-entry", no_argument, nullptr, kLoginEntry});
    options.push_back({"no-login-entry", no_argument, nullptr, kNoLoginEntry});
  }
  options.push_back({nullptr, 0, nullptr, 0});

  const auto modeOf = [](int option) {
    switch (option) {
      case kList:
        return CommandLine::Mode::kList;
      case kRestore:
        return CommandLine::Mode::kRestore;
      case kHistory:
        return CommandLine::Mode::kHistory;
      case kLoginEntry:
        return CommandLine::Mode::kLoginEntry;
      case kNoLoginEntry:
        return CommandLine::Mode::kNoLoginEntry;
      default:
        return CommandLine::Mode::kScan;
    }
  };
  // Our own words for a mistake, so getopt says nothing itself; optind 0 starts afresh.
  opterr = 0;
  optind = 0;
  const int count = static_cast<int>(copies.size());
  for (;;) {
    const int option = getopt_long(count, arguments.data(), ":h", options.data(), nullptr);
    if (option == -1) break;
    // The argument as typed, for the messages: an abbreviation reads as the user wrote it.
    const std::string typed = optind > 0 && optind <= count ? arguments[optind - 1] : "";
    if (option == 'h') {
      line.action = CommandLine::Action::kHelp;
      return line;
    }
    if (option == kVersion) {
      line.action = CommandLine::Action::kVersion;
      return line;
    }
    if (option == ':') return UsageError(ShownArgument(LongName(typed)) + " needs FILE and NUMBER");
    if (option == '?') {
      if (optopt != 0) return UsageError("unknown option -" + std::string(1, static_cast<char>(optopt)));
      const std::string name = LongName(typed);
      std::vector<std::string> matches;
      for (const auto& each : options)
        if (each.name != nullptr && std::string_view(each.name).starts_with(name.substr(2)))
          matches.push_back(std::string("--") + each.name);
      if (matches.size() > 1 && name.size() > 2) {
        std::string list;
        for (const auto& each : matches) list += (list.empty() ? "" : ", ") + each;
        return UsageError("option " + ShownArgument(name) + " is ambiguous (" + list + ")");
      }
      return UsageError("unknown option " + ShownArgument(typed));
    }
    const auto mode = modeOf(option);
    if (line.mode != CommandLine::Mode::kScan)
      return UsageError(std::string(ModeOption(line.mode)) + " and " + ModeOption(mode) + " cannot be combined");
    line.mode = mode;
    if (mode != CommandLine::Mode::kRestore) continue;
    // FILE is the option's argument; NUMBER is the argument after it.
    if (optind >= count) return UsageError("--restore needs FILE and NUMBER");
    const std::string_view file = optarg;
    const std::string_view number = arguments[optind++];
    line.restoreIndex = -1;
    for (std::size_t f = 0; f < kRestoreFiles.size(); ++f)
      if (EqualsNoCase(file, kRestoreFiles[f])) line.restoreIndex = static_cast<int>(f);
    if (line.restoreIndex < 0)
      return UsageError("unknown FILE " + ShownArgument(file) + " (WIN.INI, SYSTEM.INI, AUTOEXEC.BAT or CONFIG.SYS)");
    line.restoreNumber = BackupNumberOf(number);
    if (line.restoreNumber == 0) return UsageError("NUMBER must be 1 to 999, not " + ShownArgument(number));
  }
  // What is left, in the order getopt_long has put the arguments in.
  for (int i = optind; i < count; ++i) {
    const std::string_view argument = arguments[i];
    if (line.drive) return UsageError("more than one DRIVE given");
    if (argument.empty()) return UsageError("DRIVE is empty");
    line.drive = fs::path(argument);
  }
  // A login entry names its drive through a link of ours: the start works on the drive
  // it points to, as if that had been given.
  if (line.drive) line.drive = XdgAutostart::ResolveDriveLink(*line.drive);
  return line;
}

std::optional<int> FinishWithoutRun(const CommandLine& line, Program program, std::ostream& out, std::ostream& err) {
  switch (line.action) {
    case CommandLine::Action::kRun:
      return std::nullopt;
    case CommandLine::Action::kHelp:
      PrintHelp(program, out);
      return 0;
    case CommandLine::Action::kVersion:
      out << Name(program) << " (Tidemark) " << TIDEMARK_VERSION << "\n"
          << "Copyright (C) 2026 The Tidemark maintainers.\n"
          << "License GPL-3.0-or-later: GNU GPL version 3 or later <https://gnu.org/licenses/gpl.html>.\n"
             "This is free software: you are free to change and redistribute it.\n"
             "There is NO WARRANTY, to the extent permitted by law.\n";
      return 0;
    case CommandLine::Action::kUsageError:
      err << "Tidemark: " << line.error << ". Try '" << Name(program) << " --help'.\n";
      return 2;
  }
  return 2;
}

namespace {

void CloseStandardOutput() {
  errno = 0;
  std::cout.flush();
  const bool lost = std::cout.fail();
  int error = errno;
  // fclose, not only fflush: some file systems report a failed write at the close.
  errno = 0;
  const bool closeFailed = std::fclose(stdout) != 0;
  if (closeFailed && errno != 0) error = errno;
  if (closeFailed || lost) {
    std::cerr << "Tidemark: write error" << (error != 0 ? std::string(": ") + std::strerror(error) : std::string())
              << ".\n"
              << std::flush;
    std::_Exit(1);
  }
}

}  // namespace

std::string DriveLine(const fs::path& drive) {
  std::string line = "Tidemark: ";
  for (const char c : XdgAutostart::ShownText(XdgAutostart::ShownPath(drive))) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) {
      char code[5];
      std::snprintf(code, sizeof code, "\\x%02X", byte);
      line += code;
    } else {
      line += c;
    }
  }
  return line;
}

void CatchOutputErrorsAtExit() { std::atexit(CloseStandardOutput); }

std::optional<fs::path> DriveDirectory(const fs::path& drive, std::string& error) {
  std::error_code ec;
  // canonical needs the path to exist, so a missing DRIVE or a dangling link fails here. Messages
  // name the path as typed, not the resolved one.
  const fs::path directory = fs::canonical(drive, ec);
  if (ec) {
    error = drive.string() + ": " +
            (ec == std::errc::no_such_file_or_directory ? std::string("no such directory") : ec.message());
    return std::nullopt;
  }
  if (!fs::is_directory(directory, ec)) {
    // Only chooses the wording. Callers try a regular file as an image before coming here, so a
    // device, pipe or socket gets the hint about images.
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
  // A variable that is set but empty names no display and counts as unset.
  const auto named = [](const char* variable) {
    const char* value = std::getenv(variable);
    return value != nullptr && *value != '\0';
  };
  return isatty(STDERR_FILENO) == 0 && (named("DISPLAY") || named("WAYLAND_DISPLAY"));
}

}  // namespace tidemark
