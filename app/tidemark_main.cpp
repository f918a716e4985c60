// tidemark: the window program. It finds the drive from the current directory (or asks
// for its folder), builds the platform services over it and runs the main window, whose
// creation performs the first run when it is due and whose posted message starts the
// scan run.
#include <QFile>

#include <filesystem>

#include "platform/clock.h"
#include "platform/drive.h"
#include "platform/ini_profile.h"
#include "platform/xdg_autostart.h"
#include "ui/drive_chooser.h"
#include "ui/forms.h"
#include "ui/main_window.h"

int main(int argc, char** argv) {
  using namespace tidemark;
  // The title "Tidemark" (the application's name), the program icon and the general
  // error report come with the application object.
  Application app(argc, argv);

  std::error_code noDirectory;
  const auto start = std::filesystem::current_path(noDirectory);
  if (noDirectory) {
    ReportError(Error(noDirectory.message()));
    return 1;
  }
  // Without a drive the user picks its folder; nothing is written before that.
  const auto found = FindOrChooseDrive(start);
  if (!found) return 0;
  const Drive& drive = *found;
  HostFileSystem files(drive);
  IniProfile profile(files, drive.WindowsDirectory());
  SteadyClock clock;
  SystemBeeper beeper;
  // The start-up entry starts this very executable.
  XdgAutostart autostart(drive,
                         std::filesystem::path(QFile::encodeName(QCoreApplication::applicationFilePath()).toStdString()));

  TTidemark window(drive, files, profile, clock, beeper, autostart);
  // A shutdown chosen during the first run: Qt would drop a quit request made before
  // the loop runs, so the loop is not started at all.
  if (Terminated()) return 0;
  window.showMinimized();
  return app.exec();
}
