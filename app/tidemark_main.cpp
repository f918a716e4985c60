// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
// tidemark: the window program. It reads its command line, finds the drive from DRIVE
// (a directory in it, or a disk image) or the current directory (or offers the drives
// it knows), builds the platform services over it and runs the main window, whose
// creation performs the first run when it is due and whose posted message starts the
// scan run. It prints the start's report lines as tidemark-scan does, and ends with
// status 0 only when the backups were taken and the restore script was written.
#include <QFile>
#include <QtGlobal>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>

#include "app/command_line.h"
#include "app/history_command.h"
#include "app/login_entry_command.h"
#include "app/moved_drive.h"
#include "app/open_drive.h"
#include "engine/settings_check.h"
#include "engine/settings_store.h"
#include "platform/clock.h"
#include "platform/ini_profile.h"
#include "platform/shown_text.h"
#include "platform/emulator_drives.h"
#include "platform/known_drives.h"
#include "platform/xdg_autostart.h"
#include "ui/application.h"
#include "ui/drive_chooser.h"
#include "ui/main_window.h"
#include "ui/message_box.h"

namespace tidemark {
namespace {

QtMessageHandler qtMessages = nullptr;

// Qt aborts a start that can show no window (no display, no usable platform plugin).
// Such a start failed like any other: it says so and ends with status 1, the drive untouched.
void EndOnFatalQtMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (type != QtFatalMsg) {
    if (qtMessages != nullptr) qtMessages(type, context, message);
    return;
  }
  // Qt's own lines before this one name the cause.
  (void)message;
  std::cerr << "Tidemark: no window can be shown here; tidemark-scan runs the start without windows.\n" << std::flush;
  std::_Exit(1);
}

// A DRIVE that holds no drive Tidemark can use is a mistake on the command line, said
// where it was typed, before any window (a start without a display says it too), and on
// the desktop when no terminal shows it: otherwise the drive would go unguarded at every
// login without a word.
int TellMistake(const std::filesystem::path& drive, std::string problem, char* program) {
  // A drive moved away since its login entry was written: the user is told which entry
  // keeps starting Tidemark on it.
  const auto entry = XdgAutostart::EntryNaming(drive);
  if (entry) problem += ".  Change or remove the login entry " + entry->string();
  std::cerr << ErrorLine(problem) << "\n";
  if (TellsMistakesOnTheDesktop()) {
    int qtArgc = 1;
    char* qtArgv[] = {program, nullptr};
    Application app(qtArgc, qtArgv);
    // Pointed at the drive's new place, the entry's start goes on there.
    if (const auto link = ReportMovedDrive(problem, entry)) {
      std::cout.flush();
      ::execl("/proc/self/exe", program, link->c_str(), static_cast<char*>(nullptr));
    }
  }
  return 1;
}

// The main window over the opened drive, shown (the History) or as an icon (the scan),
// until it closes; its creation performs the first run when it is due. Returns the exit
// status.
int RunMainWindow(const OpenedDrive& opened, StartMode mode, KnownDrives& knownDrives) {
  FileSystem& files = *opened.files;
  IniProfile profile(files, opened.windowsDir);
  // Before the first run is judged due: a settings file that reads as missing would repeat it.
  if (const auto problem = SettingsFileProblem(files, profile, SettingsStore(profile), opened.windowsDir)) {
    ReportError(Error(*problem));
    return 1;
  }
  SteadyClock clock;
  SystemBeeper beeper;
  // The start-up entry starts this very executable on the directory it started in.
  const std::string executable = QFile::encodeName(QCoreApplication::applicationFilePath()).toStdString();
  XdgAutostart autostart(*opened.drive, opened.start, executable);
  TTidemark window(*opened.drive, files, profile, clock, beeper, autostart, mode, &std::cout);
  // The chooser of a later menu start offers it, once a start got past its first run
  // here: a folder a first run was refused or cancelled on is no drive the user keeps.
  if (!Terminated() && !SettingsStore(profile).ReadValue("Global", "Intro", "").empty())
    knownDrives.Remember(opened.drive->Root());
  // A shutdown chosen during the first run: Qt would drop a quit request made before
  // the loop runs, so the loop is not started at all.
  if (!Terminated()) {
    if (mode == StartMode::kHistory)
      window.show();
    else
      window.showMinimized();
    QApplication::exec();
  }
  return window.ExitStatus();
}

}  // namespace
}  // namespace tidemark

int main(int argc, char** argv) {
  using namespace tidemark;
  CatchOutputErrorsAtExit();
  // Before the application object exists: --help and --version need no display.
  const CommandLine line = ParseCommandLine(argc, argv, Program::kWindow);
  if (const auto status = FinishWithoutRun(line, Program::kWindow, std::cout, std::cerr)) return *status;
  // Listing, restoring and the login entry need no window, so they work without a
  // display too.
  if (line.mode == CommandLine::Mode::kList || line.mode == CommandLine::Mode::kRestore)
    return RunHistoryCommand(line, std::cout, std::cerr);
  if (line.mode == CommandLine::Mode::kLoginEntry || line.mode == CommandLine::Mode::kNoLoginEntry)
    return RunLoginEntryCommand(line, std::filesystem::read_symlink("/proc/self/exe"), std::cout, std::cerr);

  // Opened before the application object exists, so that a DRIVE that holds no drive is
  // told even where no window can be shown. The window program stays open beside the
  // emulator, and can offer the drive chooser.
  const OpenOptions options{.keepListings = false, .offersChooser = true};
  OpenedDrive opened = OpenDrive(line.drive, options);
  qtMessages = qInstallMessageHandler(EndOnFatalQtMessage);
  if (!opened && opened.failure->kind == OpenFailure::Kind::kNotADrive)
    return TellMistake(*line.drive, opened.failure->message, argv[0]);
  // The title "Tidemark" (the application's name), the program icon and the general
  // error report come with the application object. Qt sees no argument of ours, so
  // a DRIVE can never be taken for one of its options.
  int qtArgc = 1;
  char* qtArgv[] = {argv[0], nullptr};
  Application app(qtArgc, qtArgv);
  qInstallMessageHandler(qtMessages);

  XdgKnownDrives knownDrives(std::nullopt, &std::cerr);
  if (!opened && opened.failure->chooseAnother) {
    // Started outside any drive (a menu start), or the search refused what it found:
    // the user picks one of the drives known or another, each opened as a DRIVE would
    // be, but as picked: no search upward from a pick. A cancel ends before the
    // backups. Nothing is written before the pick.
    const std::string why = opened.failure->refused ? opened.failure->message : "";
    const auto offered =
        OfferedDrives(knownDrives.Remembered(), ConfiguredDrives(EmulatorPlaces::FromEnvironment(), &std::cerr));
    OpenOptions picked = options;
    picked.asPicked = true;
    const auto check = [&](const std::filesystem::path& pick) {
      // A machine's folder (86Box, VirtualBox) stands for its first hard disk.
      opened = OpenDrive(MachineFolderDrive(pick, &std::cerr).value_or(pick), picked);
      return opened ? std::string() : opened.failure->message;
    };
    if (!ChooseDrive(offered, check, why)) return 1;
  } else if (!opened) {
    ReportError(Error(opened.failure->message));
    return 1;
  }
  std::cout << DriveLine(opened.drive->Root()) << "\n";
  if (!opened.notice.empty()) std::cout << EscapeControls(opened.notice) << "\n";
  for (const auto& warning : opened.warnings) std::cerr << ErrorLine(warning) << "\n";
  return RunMainWindow(opened, line.mode == CommandLine::Mode::kHistory ? StartMode::kHistory : StartMode::kScan,
                       knownDrives);
}
