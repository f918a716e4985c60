// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/login_entry_command.h"

#include <exception>
#include <system_error>

#include "app/open_drive.h"
#include "engine/error.h"
#include "platform/xdg_autostart.h"

namespace tidemark {

namespace fs = std::filesystem;

LoginEntryTarget FindLoginEntryDrive(const std::optional<fs::path>& given) {
  // Opened as a start opens it, so that an entry is only ever written for a drive a
  // start can use; nothing on it is written.
  const OpenedDrive opened = OpenDrive(given, OpenOptions{.readOnly = true, .keepListings = false});
  if (!opened) throw Error(opened.failure->message);
  return {fs::absolute(opened.drive->Root()).lexically_normal(), opened.start};
}

void WriteLoginEntry(const LoginEntryTarget& target, const std::vector<fs::path>& replaced, const fs::path& executable,
                     std::ostream& out) {
  for (const auto& old : replaced) {
    if (XdgAutostart::RemoveEntry(old))
      out << "Login entry removed: " << XdgAutostart::ShownPath(old) << " (its drive has moved)\n";
  }
  const auto written = XdgAutostart::WriteEntry(kEntryTitle, target.drive, target.argument, executable);
  if (!written) throw Error("Cannot write the login entry of " + XdgAutostart::ShownPath(target.drive));
  out << "Login entry written: " << XdgAutostart::ShownPath(*written) << " starts Tidemark on "
      << XdgAutostart::ShownPath(target.argument) << " at every login\n";
}

int RunLoginEntryCommand(const CommandLine& line, const fs::path& executable, std::ostream& out, std::ostream& err) {
  try {
    if (line.mode == CommandLine::Mode::kNoLoginEntry) {
      const fs::path argument = line.drive ? *line.drive : fs::current_path();
      const auto entry = XdgAutostart::EntryNaming(argument);
      if (!entry || !XdgAutostart::RemoveEntry(*entry)) {
        out << "No login entry starts Tidemark on " << XdgAutostart::ShownPath(fs::absolute(argument)) << ".\n";
        return 0;
      }
      out << "Login entry removed: " << XdgAutostart::ShownPath(*entry) << "\n";
      return 0;
    }
    const LoginEntryTarget target = FindLoginEntryDrive(line.drive);
    WriteLoginEntry(target, XdgAutostart::EntriesOfMovedDrive(target.drive), executable, out);
    return 0;
  } catch (const std::exception& error) {
    out.flush();
    err << "Tidemark: " << error.what() << ".\n";
    return 1;
  }
}

}  // namespace tidemark
