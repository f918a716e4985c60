// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QMainWindow>
#include <QMdiArea>
#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>

#include <array>
#include <memory>
#include <optional>
#include <string>

#include "engine/host.h"
#include "engine/scan_report.h"
#include "engine/scan_run.h"
#include "engine/settings_store.h"
#include "platform/clock.h"
#include "platform/drive.h"
#include "platform/file_system.h"
#include "platform/profile.h"
#include "platform/program_manager.h"
#include "ui/bat_dialog.h"
#include "ui/file_status.h"
#include "ui/forms.h"
#include "ui/info_dialog.h"
#include "ui/status_dialog.h"

class QAction;
class QLabel;
class QMdiSubWindow;
class QMenu;
class QTimer;

namespace tidemark {

class HistoryWindow;

// How the window program starts: the start-up's scan run, or the History window alone.
enum class StartMode { kScan, kHistory };

// The line the main window shows at its bottom after an error: what failed (report,
// the general error report's text) and how to end the program.
std::string ErrorLineText(const std::string& report);

// The main window (form Tidemark): an MDI frame that starts minimised. Its creation
// finds the Windows directory, opens its settings, prepares the info dialog and, on the
// first run, performs the first-run preparation with its dialogs; then it posts itself
// the user message whose handler is the scan run. It provides the scan run's and the
// first run's user-interface operations, hosts the file status and compare windows,
// merges the active compare window's "Options" menu into its own, and closes itself
// through its close timer once the scan run has armed it and the status dialog is
// closed. Closing it ends the program.
class TTidemark final : public QMainWindow, private Host {
  Q_OBJECT

 public:
  // Builds the form and runs FormCreate. drive reports the Windows directory; files,
  // profile, clock, beeper and programManager are the services every window uses. All
  // must outlive the window. After a shutdown chosen in the first run, Terminated() is
  // true and no scan run is pending; the caller then ends the program without showing
  // the window. An Error in FormCreate is reported and leaves no scan run pending; the
  // window then shows itself once the event loop runs. report, when given, receives the
  // start's report lines as tidemark-scan prints them.
  //
  // StartMode::kHistory: no first run and no scan run; the History window opens once the
  // event loop runs, and the program stays until the user closes it. The caller shows
  // the window normally rather than minimised.
  TTidemark(const Drive& drive, FileSystem& files, Profile& profile, Clock& clock, Beeper& beeper,
            ProgramManager& programManager, StartMode mode = StartMode::kScan, std::ostream* report = nullptr);
  ~TTidemark() override;

  // --- State, as the scan run and the first run leave it ---
  const std::string& WindowsDir() const { return windowsDir_; }
  // False before the scan run.
  bool RestoreDetected() const { return scanRun_ != nullptr && scanRun_->RestoreDetected(); }
  // True once the scan run has backed up or found unchanged every watched file and
  // written the restore script.
  bool BackupsTaken() const { return outcome_ == ScanOutcome::kDone; }
  // The program's exit status once this window is done: 0 when the backups were taken
  // and no error was shown at any time; 1 after an error, a file that failed, or a
  // shutdown chosen before the backups. The History alone takes no backups: 0 unless an
  // error was shown.
  int ExitStatus() const {
    return (mode_ == StartMode::kHistory || BackupsTaken()) && !ErrorReported() ? 0 : 1;
  }
  // The scan run once it has started; nullptr before.
  const ScanRun* Scan() const { return scanRun_.get(); }
  // Null until the scan run creates it.
  TfStatus* StatusDlg() const { return statusDlg_.data(); }
  TInfoDlg* InfoDlg() const { return infoDlg_.data(); }
  // Null unless the first run, or a scan run that found no name stored, asked for a
  // restore script name.
  TBatDlg* BatDlg() const { return batDlg_.data(); }
  // The file status window of watched file index (0 to 3, scan order); null before the
  // scan run reaches it, or when its creation was abandoned.
  TFileStatus* FileWindow(int index) const;
  QMdiArea& MdiArea() const { return *mdiArea_; }
  // The History window (File, "History..."): opened, or listed afresh and brought to the
  // front when it is open already.
  HistoryWindow* OpenHistory();
  HistoryWindow* History() const;

  // Lines up the minimised children along the bottom of the area, from the left, as
  // many in a row as fit, in rows from the bottom up, each as wide as its caption.
  void ArrangeIcons() override;

 protected:
  void customEvent(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  // --- Commands and events ---
  void Exit1Click();
  void Tile1Click();
  void Cascade1Click();
  void ArrangeIcons1Click();
  void FormResize();
  void FormCreate();
  void Timer1Timer();
  void WMUser();
  // A window the user opened (the History, a file status window brought back from its
  // icon) holds the program open: the close timer waits until the last one is closed.
  void HoldOpenWhileShown(QMdiSubWindow& window);
  void UpdateCloseTimer();

  // --- Host: the scan run ---
  void BusyOn() override;
  void BusyOff() override;
  void OpenStatusDialog() override;
  void SetScriptLabel(const std::string& text) override;
  void SetLight(Light light, LightColour colour) override;
  void ProcessPendingEvents() override;
  void OpenFileWindow(int index, const std::string& path) override;
  void SetUpFileWindow(int index, WatchedFile& record) override;
  void CloseFileWindow(int index) override;
  bool OpenCompareWindow(int index, const std::string& newFile, const std::string& oldFile) override;
  // The general error report for the file's error.
  void ReportFileError(int index, const std::string& text) override;
  void ShowChanges() override;
  void ArmCloseTimer() override;
  // --- Host: questions and the first run ---
  bool AskYesNo(const std::string& text, const std::string& caption) override;
  void ShowIntro() override;
  std::optional<std::string> AskRestoreScriptName() override;
  void SendProgramManagerCommand(const std::string& service, const std::string& topic,
                                 const std::string& command) override;

  // After an error the program stays open until the user closes it: the main window
  // leaves its minimised state, which many desktops do not show at all, once the event
  // loop runs.
  void ShowAfterError();
  // "Show changes", once the frame is mapped: maximises it (polled by maximiseWatch_).
  void MaximiseWhenMapped();
  // Tiles the children again at each size of the maximised frame, until the user
  // restores the frame or arranges the children.
  void FollowMaximise();

  // --- MDI arrangement and menus ---
  void BuildMenus();
  // Stacks the restored children one above the other at full width, leaving the
  // bottom free for the icon rows.
  void Tile();
  void Cascade();
  // The visible children that are not minimised, in order.
  QList<QMdiSubWindow*> RestoredChildren(QMdiArea::WindowOrder order) const;
  // The height the icon rows take at the bottom of an area width pixels wide.
  int IconRowsHeight(int width) const;
  // Scrolls the area back to its origin and returns the rectangle Tile and Cascade fill.
  QRect ArrangementArea();
  // Puts the active compare window's menu between "File" and "Window", or takes it out.
  void MergeChildMenu();
  // Rebuilds the window list at the end of "Window".
  void RebuildWindowList();
  QPointer<TFileStatus>& FileField(int index);

  const Drive& drive_;
  FileSystem& files_;
  Profile& profile_;
  Clock& clock_;
  Beeper& beeper_;
  ProgramManager& Progman;  // the Program Manager conversation of the first run

  QMdiArea* mdiArea_ = nullptr;
  QMenu* File1 = nullptr;
  QAction* Exit1 = nullptr;
  QAction* historyAction_ = nullptr;
  QMenu* Window1 = nullptr;
  QAction* Tile1 = nullptr;
  QAction* Cascade1 = nullptr;
  QAction* ArrangeIcons1 = nullptr;
  QMenu* Help1 = nullptr;
  QTimer* Timer1 = nullptr;
  bool closeArmed_ = false;  // the scan run armed the close timer
  QList<QPointer<QMdiSubWindow>> heldOpenBy_;
  QList<QAction*> windowList_;  // the tail of "Window"
  QPointer<QMenu> mergedMenu_;  // the child's menu now in the menu bar
  QLabel* errorLine_ = nullptr;  // made at the first error

  std::string windowsDir_;
  QPointer<TFileStatus> WinIniStatus;
  QPointer<TFileStatus> SystemIniStatus;
  QPointer<TFileStatus> AutoexecStatus;
  QPointer<TFileStatus> ConfigStatus;
  QPointer<TBatDlg> batDlg_;
  QPointer<TInfoDlg> infoDlg_;
  SettingsStore Settings;
  QPointer<TfStatus> statusDlg_;
  StartMode mode_;
  QPointer<HistoryWindow> history_;
  std::unique_ptr<ScanRun> scanRun_;  // holds RestoreDetected and the four records
  std::optional<ScanOutcome> outcome_;
  std::optional<ScanReport> report_;

  // The file window whose part of the scan run is under way; a window still named here
  // when the run has ended was abandoned by a failure.
  std::optional<int> creating_;
  // "Show changes": the tiling follows the maximised frame's sizes, from the maximise
  // request until the user restores the frame (after it reached its maximised size)
  // or arranges the children.
  bool tileWhenMaximised_ = false;
  bool maximisedReached_ = false;
  QSize sizeBeforeMaximise_;
  QTimer maximiseWatch_;
  QElapsedTimer elapsedSinceShow_;
};

}  // namespace tidemark
