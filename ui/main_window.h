// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QMainWindow>
#include <QMdiArea>
#include <QPointer>
#include <QTimer>

#include <memory>
#include <optional>
#include <string>

#include "engine/scan_run.h"
#include "engine/settings_store.h"
#include "engine/user_questions.h"
#include "platform/beeper.h"
#include "platform/clock.h"
#include "platform/drive.h"
#include "platform/file_system.h"
#include "platform/profile.h"
#include "platform/program_manager.h"
#include "ui/bat_dialog.h"
#include "ui/file_status.h"
#include "ui/info_dialog.h"
#include "ui/message_box.h"
#include "ui/scan_windows.h"
#include "ui/status_dialog.h"

class QAction;
class QLabel;
class QMdiSubWindow;
class QMenu;
class QTimer;

namespace tidemark {

class MaximisedTiling;
class HistoryWindow;

// How the window program starts: the start-up's scan run, or the History window alone.
enum class StartMode { kScan, kHistory };

// The line the main window shows at its bottom after an error: what failed (report,
// the general error report's text) and how to end the program.
std::string ErrorLineText(const std::string& report);

// The main window (form Tidemark): an MDI frame that starts minimised. Its creation
// finds the Windows directory, opens its settings, prepares the info dialog and, on the
// first run, performs the first-run preparation with its dialogs; then it posts itself
// the user message whose handler is the scan run. It asks the user's questions of both
// runs, hosts the scan's windows (ScanWindows, the scan's view) in its area, merges the
// active compare window's "Options" menu into its own, and closes itself through its
// close timer once the scan run has armed it and the status dialog is closed. Closing
// it ends the program.
class TTidemark final : public QMainWindow, private UserQuestions {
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
  int ExitStatus() const { return (mode_ == StartMode::kHistory || BackupsTaken()) && !ErrorReported() ? 0 : 1; }
  // The scan run once it has started; nullptr before.
  const ScanRun* Scan() const { return scanRun_.get(); }
  // Null until the scan run creates it.
  TfStatus* StatusDlg() const { return scanWindows_ ? scanWindows_->StatusDlg() : nullptr; }
  // Null in StartMode::kHistory, which has no first run to report.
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
  void ArrangeIcons();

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
  // True while a window the user opened is on the screen (the History, a file status
  // window brought back from its icon): it holds the program open as "view changes"
  // does, until the user closes the last of them.
  bool HeldOpenByTheUser() const;

  // --- The user's questions ---
  bool AskYesNo(const std::string& text, const std::string& caption) override;
  void ShowIntro() override;
  std::optional<std::string> AskRestoreScriptName() override;
  void SendProgramManagerCommand(const std::string& service, const std::string& topic,
                                 const std::string& command) override;

  // After an error the program stays open until the user closes it: the main window
  // leaves its minimised state, which many desktops do not show at all, once the event
  // loop runs.
  void ShowAfterError();

  void BuildMenus();
  // Puts the active compare window's menu between "File" and "Window", or takes it out.
  void MergeChildMenu();
  // Rebuilds the window list at the end of "Window".
  void RebuildWindowList();

  const Drive& drive_;
  FileSystem& files_;
  Profile& profile_;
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
  QList<QAction*> windowList_;   // the tail of "Window"
  QPointer<QMenu> mergedMenu_;   // the child's menu now in the menu bar
  QLabel* errorLine_ = nullptr;  // made at the first error

  std::string windowsDir_;
  QPointer<TBatDlg> batDlg_;
  QPointer<TInfoDlg> infoDlg_;
  SettingsStore Settings;
  StartMode mode_;
  QPointer<HistoryWindow> history_;
  std::unique_ptr<MaximisedTiling> tiling_;
  // The status dialog and the four file status windows (WinIniStatus, ...) of the scan run.
  std::unique_ptr<ScanWindows> scanWindows_;
  std::unique_ptr<ScanRun> scanRun_;  // holds RestoreDetected and the four records
  std::optional<ScanOutcome> outcome_;
};

}  // namespace tidemark
