// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/history_command.h"

#include <exception>

#include "app/open_drive.h"
#include "engine/error.h"
#include "engine/history.h"
#include "engine/settings_check.h"
#include "engine/settings_store.h"
#include "platform/ini_profile.h"
#include "platform/shown_text.h"

namespace tidemark {

int RunHistoryCommand(const CommandLine& line, std::ostream& out, std::ostream& err,
                      std::chrono::milliseconds lockWait) {
  try {
    const bool listing = line.mode == CommandLine::Mode::kList;
    const OpenedDrive drive = OpenDrive(line.drive, {.readOnly = listing, .lockWait = lockWait});
    if (!drive) throw Error(drive.failure->message);
    if (!drive.notice.empty()) out << EscapeControls(drive.notice) << "\n";
    for (const auto& warning : drive.warnings) err << ErrorLine(warning) << "\n";
    IniProfile profile(*drive.files, drive.windowsDir);
    SettingsStore settings(profile);
    // As at a start: settings read as missing would hide a hand-set BackupName.
    if (const auto problem = SettingsFileProblem(*drive.files, profile, settings, drive.windowsDir))
      throw Error(*problem);
    if (listing) {
      for (const auto& text : ListingLines(ListHistory(*drive.files, settings, drive.windowsDir)))
        out << EscapeControls(text) << "\n";
    } else {
      out << EscapeControls(RestoreReport(
                 RestoreVersion(*drive.files, settings, drive.windowsDir, line.restoreIndex, line.restoreNumber)))
          << "\n";
    }
    return 0;
  } catch (const std::exception& error) {
    out.flush();
    err << ErrorLine(error.what()) << "\n";
    return 1;
  }
}

}  // namespace tidemark
