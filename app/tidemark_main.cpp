// tidemark: the window program. It reads its command line, finds the drive from DRIVE
// (a directory in it, or a disk image) or the current directory (or asks for its
// folder), builds the platform services over it and runs the main window, whose
// creation performs the first run when it is due and whose posted message starts the
// scan run.
#include <QFile>

#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>

#include "app/command_line.h"
#include "app/history_command.h"
#include "engine/settings_check.h"
#include "platform/clock.h"
#include "platform/drive.h"
#include "platform/drive_lock.h"
#include "platform/image_file_system.h"
#include "platform/ini_profile.h"
#include "platform/xdg_autostart.h"
#include "ui/drive_chooser.h"
#include "ui/forms.h"
#include "ui/main_window.h"

int main(int argc, char** argv) {
  using namespace tidemark;
  // Before the application object exists: --help and --version need no display, and
  // a DRIVE that is no directory is a mistake on the command line, said where it was
  // typed (and on the desktop when no terminal shows it).
  const CommandLine line = ParseCommandLine(argc, argv, Program::kWindow);
  if (const auto status = FinishWithoutRun(line, Program::kWindow, std::cout, std::cerr)) return *status;
  // Listing and restoring need no window, so they work without a display too.
  if (line.mode == CommandLine::Mode::kList || line.mode == CommandLine::Mode::kRestore)
    return RunHistoryCommand(line, std::cout, std::cerr);
  std::optional<std::filesystem::path> start;
  std::error_code notAFile;
  // A hard-disk image: drive C: is inside it, and it stays locked until the end. A file
  // that holds no usable drive is a mistake on the command line too; an image that an
  // emulator holds is reported in the error box, where a user started from the desktop
  // sees it.
  ImageFileSystem::Opened image;
  std::string problem;
  if (line.drive && std::filesystem::is_regular_file(*line.drive, notAFile)) {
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
  if (!problem.empty()) {
    std::cerr << "Tidemark: " << problem << ".\n";
    // A drive moved away since the autostart entry was written would otherwise go
    // unguarded at every login without a word.
    if (TellsMistakesOnTheDesktop()) {
      Application app(qtArgc, qtArgv);
      ReportError(Error(problem));
    }
    return 1;
  }
  Application app(qtArgc, qtArgv);

  std::optional<Drive> drive;
  std::unique_ptr<FileSystem> services;
  if (image.inUse) {
    ReportError(Error(image.error));
    return 1;
  }
  std::optional<DriveLock> lock;
  if (image.files) {
    std::error_code noPath;
    start = std::filesystem::canonical(*line.drive, noPath);
    if (noPath) start = std::filesystem::absolute(*line.drive, noPath);
    drive.emplace(*start, "C:\\", image.files->WindowsDirectory());
    if (!image.notice.empty()) std::cout << image.notice << "\n";
    services = std::move(image.files);
  } else {
    if (!start) {
      std::error_code noDirectory;
      start = std::filesystem::current_path(noDirectory);
      if (noDirectory) {
        ReportError(Error(noDirectory.message()));
        return 1;
      }
    }
    // Without a drive the user picks its folder; nothing is written before that.
    drive = FindOrChooseDrive(*start);
    if (!drive) return 0;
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
  FileSystem& files = *services;
  IniProfile profile(files, drive->WindowsDirectory());
  // Before the first run is judged due: a settings file that reads as missing would repeat it.
  if (const auto problem = SettingsFileProblem(files, SettingsStore(profile), drive->WindowsDirectory())) {
    ReportError(Error(*problem));
    return 1;
  }
  SteadyClock clock;
  SystemBeeper beeper;
  // The start-up entry starts this very executable on the directory it started in.
  XdgAutostart autostart(*drive, *start,
                         std::filesystem::path(QFile::encodeName(QCoreApplication::applicationFilePath()).toStdString()));

  const bool history = line.mode == CommandLine::Mode::kHistory;
  TTidemark window(*drive, files, profile, clock, beeper, autostart, history ? StartMode::kHistory : StartMode::kScan);
  // A shutdown chosen during the first run: Qt would drop a quit request made before
  // the loop runs, so the loop is not started at all.
  if (Terminated()) return ErrorReported() ? 1 : 0;
  if (history)
    window.show();
  else
    window.showMinimized();
  const int status = app.exec();
  return ErrorReported() ? 1 : status;
}
