// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
// Takes the README's screenshots: runs the real windows on a temporary demo drive on
// Qt's offscreen platform and saves what they show as PNG files.
//
//   QT_QPA_PLATFORM=offscreen tidemark-screenshots OUTPUT-DIR DEMO-DRIVE-DIR
#include <QApplication>
#include <QDir>
#include <QMdiArea>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <QWidget>

#include <filesystem>
#include <iostream>

#include "engine/settings_store.h"
#include "platform/clock.h"
#include "platform/host_file_system.h"
#include "platform/ini_profile.h"
#include "platform/program_manager.h"
#include "tests/support/message_script.h"
#include "tests/support/quiet_services.h"
#include "tests/support/temp_drive.h"
#include "ui/application.h"
#include "ui/history_window.h"
#include "ui/main_window.h"
#include "ui/status_dialog.h"

namespace {

using namespace tidemark;

QString outputDir;

void Save(QWidget& widget, const char* name) {
  const QString path = outputDir + "/" + name;
  if (!widget.grab().save(path)) std::cerr << "cannot save " << path.toStdString() << "\n";
  std::cout << path.toStdString() << "\n";
}

// Photographs each modal dialog of the first run as it comes up, then presses its OK.
void AnswerDialogs() {
  auto* timer = new QTimer(qApp);
  QObject::connect(timer, &QTimer::timeout, [] {
    QWidget* modal = QApplication::activeModalWidget();
    if (modal == nullptr || !modal->isVisible()) return;
    const QString name = modal->objectName();
    const char* ok = name == "IntroDlg" ? "OKButton" : name == "InfoDlg" ? "BitBtn1" : nullptr;
    if (ok == nullptr) return;
    Save(*modal, name == "IntroDlg" ? "intro-dialog.png" : "info-dialog.png");
    if (auto* button = modal->findChild<QPushButton*>(ok)) button->click();
  });
  timer->start(100);
}

// Lets the window program run until its scan run is over.
void RunUntilScanned(TTidemark& window) {
  for (int i = 0;
       i < 200 && (window.StatusDlg() == nullptr || window.Scan() == nullptr || window.Scan()->ScriptPath().empty());
       ++i) {
    QApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  for (int i = 0; i < 20; ++i) QApplication::processEvents(QEventLoop::AllEvents, 20);
}

}  // namespace

int main(int argc, char** argv) {
  Application app(argc, argv);
  if (argc != 3) {
    std::cerr << "usage: tidemark-screenshots OUTPUT-DIR DEMO-DRIVE-DIR\n";
    return 2;
  }
  outputDir = QString::fromLocal8Bit(argv[1]);
  QDir().mkpath(outputDir);

  test::TempDrive drive(false);
  std::filesystem::copy(argv[2], drive.Root(), std::filesystem::copy_options::recursive);
  std::filesystem::current_path(drive.Root());
  const auto found = Drive::Discover(drive.Root());
  if (!found) {
    std::cerr << Drive::NoDriveMessage(argv[2]) << "\n";
    return 1;
  }
  const Drive& dosDrive = *found;
  HostFileSystem files(dosDrive);
  IniProfile profile(files, dosDrive.WindowsDirectory());
  SteadyClock clock;
  test::SilentBeeper beeper;
  test::NoProgramManager programManager;
  test::MessageScript answers;  // "Add to StartUp group?": No

  {
    // The first start: intro, start-up question, report, then the scan.
    AnswerDialogs();
    TTidemark window(dosDrive, files, profile, clock, beeper, programManager);
    window.show();
    window.setWindowState(Qt::WindowMinimized);
    RunUntilScanned(window);
    Save(*window.StatusDlg(), "status-dialog.png");
  }

  // An installation breaks WIN.INI and SYSTEM.INI; the user runs the restore script,
  // which puts the backups back and keeps the broken files as pre-restore copies.
  drive.Write("WINDOWS/WIN.TMK", drive.Read("WINDOWS/WIN.INI") + "[Installer]\r\nrun=setup.exe\r\n");
  std::string system = drive.Read("WINDOWS/SYSTEM.INI");
  system.replace(system.find("32BitDiskAccess=OFF"), 19, "32BitDiskAccess=ON");
  drive.Write("WINDOWS/SYSTEM.TMK", system);

  test::MessageScript yes({true});  // "Would you like to view changes?": Yes
  TTidemark window(dosDrive, files, profile, clock, beeper, programManager);
  window.show();
  window.setWindowState(Qt::WindowMinimized);
  RunUntilScanned(window);
  window.StatusDlg()->hide();
  for (int i = 0; i < 20; ++i) QApplication::processEvents(QEventLoop::AllEvents, 20);
  Save(window, "restore-detected.png");
  window.close();

  // A break noticed a start late: the newest backup, WIN.002, holds it too, and the
  // History compares the good WIN.001 with the file now.
  const std::string broken = drive.Read("WINDOWS/WIN.TMK");
  drive.Write("WINDOWS/WIN.INI", broken);
  drive.Write("WINDOWS/WIN.002", broken);
  std::filesystem::remove(drive.Host("WINDOWS/WIN.TMK"));
  SettingsStore settings(profile);
  settings.WriteValue(dosDrive.WindowsDirectory() + "\\Win.Ini", "LastName", "2");
  TTidemark browser(dosDrive, files, profile, clock, beeper, programManager, StartMode::kHistory);
  browser.show();
  for (int i = 0; i < 100 && browser.History() == nullptr; ++i) QApplication::processEvents(QEventLoop::AllEvents, 20);
  if (HistoryWindow* history = browser.History()) {
    QTreeWidgetItem* good = history->Row(0, 1);
    history->Versions().setCurrentItem(good);
  }
  for (int i = 0; i < 20; ++i) QApplication::processEvents(QEventLoop::AllEvents, 20);
  Save(browser, "history.png");
  return 0;
}
