// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
// tidemark-scan: the start-up of Tidemark without a user interface. It reads its
// command line, finds the drive from DRIVE (a directory in it, or a disk image) or the
// current directory, performs the first run when it is due, runs the scan and prints
// what it did; or it lists the backups, or restores one file. Errors are reported as
// the window program would show them.
#include <iostream>

#include "app/command_line.h"
#include "app/history_command.h"
#include "app/open_drive.h"
#include "engine/error.h"
#include "engine/first_run.h"
#include "engine/headless_host.h"
#include "engine/scan_run.h"
#include "engine/settings_check.h"
#include "engine/settings_store.h"
#include "platform/ini_profile.h"
#include "platform/shown_text.h"

int main(int argc, char** argv) {
  using namespace tidemark;
  CatchOutputErrorsAtExit();
  const CommandLine line = ParseCommandLine(argc, argv, Program::kScan);
  if (const auto status = FinishWithoutRun(line, Program::kScan, std::cout, std::cerr)) return *status;
  if (line.mode != CommandLine::Mode::kScan) return RunHistoryCommand(line, std::cout, std::cerr);
  try {
    const OpenedDrive drive = OpenDrive(line.drive);
    if (!drive) throw Error(drive.failure->message);
    FileSystem& files = *drive.files;
    const std::string& windowsDir = drive.windowsDir;
    std::cout << DriveLine(drive.drive->Root()) << "\n";
    if (!drive.notice.empty()) std::cout << EscapeControls(drive.notice) << "\n";
    for (const auto& warning : drive.warnings) std::cerr << ErrorLine(warning) << "\n";
    IniProfile profile(files, windowsDir);
    // The settings are read once for the whole start: nothing but this start writes
    // them while it holds the drive (an image is held from its opening).
    if (drive.HeldAlone()) profile.KeepReadings();
    SettingsStore settings(profile);
    HeadlessHost host(files, std::cout, std::cerr);
    // Before the first run is judged due: a settings file that reads as missing would repeat it.
    if (const auto problem = SettingsFileProblem(files, profile, settings, windowsDir)) throw Error(*problem);
    // Nobody can be asked for a name when all four candidates are taken.
    const auto noName = [] {
      std::cout.flush();
      std::cerr << "Tidemark: C:\\Winfix.Bat, C:\\Fixwin.Bat, C:\\Winback.Bat and C:\\Backwin.Bat all exist; "
                   "choose a restore script name in the window program (tidemark).\n";
      return 2;
    };

    if (settings.ReadValue("Global", "Intro", "").empty()) {
      // The preparation stays due, so that the window program does all of it, its name
      // dialog included; asked before the preparation marks itself done, so that such
      // a start writes nothing at all.
      if (!ChooseRestoreScriptName(files, host)) return noName();
      const auto infoLines = PrepareFirstRun(settings, files, windowsDir, host);
      if (!infoLines) {
        settings.WriteValue("Global", "Intro", "");
        return noName();
      }
      host.Report().FirstRunDone(*infoLines);
    }

    ScanRun run(files, profile, settings, windowsDir, host, host);
    const ScanOutcome outcome = run.Run();
    if (outcome == ScanOutcome::kNoScriptName) return noName();
    host.Report().RunDone(run);
    // Each failed file has been reported; the others are guarded all the same.
    return outcome == ScanOutcome::kFileErrors ? 1 : 0;
  } catch (const std::exception& error) {
    // The program's own errors, and any other (a vanished current directory, no
    // memory), are reported the same way.
    std::cout.flush();
    std::cerr << ErrorLine(error.what()) << "\n";
    return 1;
  }
}
