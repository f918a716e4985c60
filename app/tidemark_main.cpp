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

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>

#include "app/command_line.h"
#include "app/history_command.h"
#include "engine/settings_check.h"
#include "platform/clock.h"
#include "platform/config_home.h"
#include "platform/host_file_system.h"
#include "platform/drive_lock.h"
#include "platform/image_file_system.h"
#include "platform/ini_profile.h"
#include "platform/known_drives.h"
#include "platform/xdg_autostart.h"
#include "ui/drive_chooser.h"
#include "ui/forms.h"
#include "ui/main_window.h"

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

}  // namespace

int main(int argc, char** argv) {
  using namespace tidemark;
  namespace fs = std::filesystem;
  // Before the application object exists: --help and --version need no display, and
  // a DRIVE that is no directory is a mistake on the command line, said where it was
  // typed (and on the desktop when no terminal shows it).
  const CommandLine line = ParseCommandLine(argc, argv, Program::kWindow);
  if (const auto status = FinishWithoutRun(line, Program::kWindow, std::cout, std::cerr)) return *status;
  // Listing and restoring need no window, so they work without a display too.
  if (line.mode == CommandLine::Mode::kList || line.mode == CommandLine::Mode::kRestore)
    return RunHistoryCommand(line, std::cout, std::cerr);
  std::optional<fs::path> start;
  std::optional<fs::path> imagePath;
  std::error_code notAFile;
  // A hard-disk image: drive C: is inside it, and it stays locked until the end. A file
  // that holds no usable drive is a mistake on the command line too; an image that an
  // emulator holds is reported in the error box, where a user started from the desktop
  // sees it.
  ImageFileSystem::Opened image;
  std::string problem;
  if (line.drive && fs::is_regular_file(*line.drive, notAFile)) {
    imagePath = *line.drive;
    image = ImageFileSystem::Open(*line.drive);
    if (!image.files && !image.inUse) problem = image.error;
  } else if (line.drive) {
    start = DriveDirectory(*line.drive, problem);
  }

  // The title "Tidemark" (the application's name), the program icon and the general
  // error report come with the application object. Qt sees no argument of ours, so
  // a DRIVE can never be taken for one of its options.
  int qtArgc = 1;
  char* qtArgv[] = {argv[0], nullptr};
  qtMessages = qInstallMessageHandler(EndOnFatalQtMessage);
  if (!problem.empty()) {
    // A drive moved away since its login entry was written: the user is told which
    // entry keeps starting Tidemark on it.
    if (const auto entry = XdgAutostart::EntryNaming(*line.drive))
      problem += ".  Change or remove the login entry " + entry->string();
    std::cerr << "Tidemark: " << problem << ".\n";
    // Otherwise the drive would go unguarded at every login without a word.
    if (TellsMistakesOnTheDesktop()) {
      Application app(qtArgc, qtArgv);
      ReportMistake(Error(problem));
    }
    return 1;
  }
  Application app(qtArgc, qtArgv);
  qInstallMessageHandler(qtMessages);

  std::optional<Drive> drive;
  std::unique_ptr<FileSystem> services;
  if (image.inUse) {
    ReportError(Error(image.error));
    return 1;
  }
  XdgKnownDrives knownDrives;
  if (!image.files) {
    if (!start) {
      std::error_code noDirectory;
      start = fs::current_path(noDirectory);
      if (noDirectory) {
        ReportError(Error(noDirectory.message()));
        return 1;
      }
    }
    drive = Drive::Discover(*start);
  }
  if (!image.files && !drive) {
    // Started outside any drive (a menu start): the user picks one of the drives known
    // or another, each checked as a DRIVE would be; nothing is written before that.
    const auto offered =
        OfferedDrives(knownDrives.Remembered(), DosboxConfiguredDrives(HomeDirectory(), DefaultConfigHome()));
    const auto picked = ChooseDrive(offered, [&](const fs::path& pick) -> std::string {
      std::error_code noFile;
      if (fs::is_regular_file(pick, noFile)) {
        ImageFileSystem::Opened opened = ImageFileSystem::Open(pick);
        if (!opened.files) return opened.error;
        image = std::move(opened);
        imagePath = pick;
        return {};
      }
      std::string why;
      const auto directory = DriveDirectory(pick, why);
      if (!directory) return why;
      auto found = Drive::Discover(*directory);
      if (!found) return Drive::NoDriveMessage(*directory);
      start = *directory;
      drive = std::move(found);
      return {};
    });
    // Ended before the backups: no start to build on.
    if (!picked) return 1;
  }

  std::optional<DriveLock> lock;
  if (image.files) {
    std::error_code noPath;
    start = fs::canonical(*imagePath, noPath);
    if (noPath) start = fs::absolute(*imagePath, noPath);
    drive.emplace(*start, "C:\\", image.files->WindowsDirectory());
    if (!image.notice.empty()) std::cout << image.notice << "\n";
    services = std::move(image.files);
  } else {
    // One start per drive at a time, from before the first settings read to the end.
    lock = DriveLock::Acquire(drive->Root());
    if (!lock) {
      ReportError(Error(kDriveLockedMessage));
      return 1;
    }
    // Before anything is written: a drive seen in part, or run by two starts, is guarded wrongly.
    const auto unusable = drive->StartProblem();
    if (unusable || !lock->Problem().empty()) {
      ReportError(Error(unusable ? *unusable : lock->Problem()));
      return 1;
    }
    // Listings are kept for the scan run only (the main window sees to it): the window
    // program stays open while the user works with the emulator, and the lock keeps only
    // other starts off the drive, not the emulator.
    auto host = std::make_unique<HostFileSystem>(*drive);
    host->RemoveLeftoverTemporaries();
    services = std::move(host);
  }
  // The chooser of a later menu start offers it.
  knownDrives.Remember(drive->Root());
  FileSystem& files = *services;
  IniProfile profile(files, drive->WindowsDirectory());
  // Before the first run is judged due: a settings file that reads as missing would repeat it.
  if (const auto problem = SettingsFileProblem(files, profile, SettingsStore(profile), drive->WindowsDirectory())) {
    ReportError(Error(*problem));
    return 1;
  }
  SteadyClock clock;
  SystemBeeper beeper;
  // The start-up entry starts this very executable on the directory it started in.
  XdgAutostart autostart(*drive, *start, fs::path(QFile::encodeName(QCoreApplication::applicationFilePath()).toStdString()));

  const bool history = line.mode == CommandLine::Mode::kHistory;
  TTidemark window(*drive, files, profile, clock, beeper, autostart, history ? StartMode::kHistory : StartMode::kScan,
                   &std::cout);
  // A shutdown chosen during the first run: Qt would drop a quit request made before
  // the loop runs, so the loop is not started at all.
  if (!Terminated()) {
    if (history)
      window.show();
    else
      window.showMinimized();
    app.exec();
  }
  return window.ExitStatus();
}
