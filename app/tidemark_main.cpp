// tidemark: the window program. It reads its command line, finds the drive from DRIVE
// or the current directory (or asks for its folder), builds the platform services over
// it and runs the main window, whose creation performs the first run when it is due and
// whose posted message starts the scan run.
#include <QFile>

#include <filesystem>
#include <iostream>

#include "app/command_line.h"
#include "platform/clock.h"
#include "platform/drive.h"
#include "platform/drive_lock.h"
#include "platform/ini_profile.h"
#include "platform/xdg_autostart.h"
#include "ui/drive_chooser.h"
#include "ui/forms.h"
#include "ui/main_window.h"

int main(int argc, char** argv) {
  using namespace tidemark;
  // Before the application object exists: --help and --version need no display, and
  // a DRIVE that is no directory is a mistake on the command line, said where it was typed.
  const CommandLine line = ParseCommandLine(argc, argv);
  if (const auto status = FinishWithoutRun(line, Program::kWindow, std::cout, std::cerr)) return *status;
  std::optional<std::filesystem::path> start;
  if (line.drive) {
    std::string problem;
    start = DriveDirectory(*line.drive, problem);
    if (!start) {
      std::cerr << "Tidemark: " << problem << ".\n";
      return 1;
    }
  }

  // The title "Tidemark" (the application's name), the program icon and the general
  // error report come with the application object. Qt sees no argument of ours, so
  // a DRIVE can never be taken for one of its options.
  int qtArgc = 1;
  char* qtArgv[] = {argv[0], nullptr};
  Application app(qtArgc, qtArgv);

  if (!start) {
    std::error_code noDirectory;
    start = std::filesystem::current_path(noDirectory);
    if (noDirectory) {
      ReportError(Error(noDirectory.message()));
      return 1;
    }
  }
  // Without a drive the user picks its folder; nothing is written before that.
  const auto found = FindOrChooseDrive(*start);
  if (!found) return 0;
  const Drive& drive = *found;
  // One start per drive at a time, from before the first settings read to the end.
  const auto lock = DriveLock::Acquire(drive.Root());
  if (!lock) {
    ReportError(Error(kDriveLockedMessage));
    return 1;
  }
  // Held, the lock keeps other starts off the drive: what is seen of it now stays true.
  if (lock->Held()) drive.KeepListings();
  HostFileSystem files(drive);
  files.RemoveLeftoverTemporaries();
  IniProfile profile(files, drive.WindowsDirectory());
  SteadyClock clock;
  SystemBeeper beeper;
  // The start-up entry starts this very executable on the directory it started in.
  XdgAutostart autostart(drive, *start,
                         std::filesystem::path(QFile::encodeName(QCoreApplication::applicationFilePath()).toStdString()));

  TTidemark window(drive, files, profile, clock, beeper, autostart);
  // A shutdown chosen during the first run: Qt would drop a quit request made before
  // the loop runs, so the loop is not started at all.
  if (Terminated()) return 0;
  window.showMinimized();
  return app.exec();
}
