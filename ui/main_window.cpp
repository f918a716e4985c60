// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/main_window.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QResizeEvent>
#include <QStatusBar>
#include <QTimer>

#include "engine/first_run.h"
#include "ui/application.h"
#include "ui/compare_window.h"
#include "ui/history_window.h"
#include "ui/intro_dialog.h"
#include "ui/latin1.h"
#include "ui/look.h"
#include "ui/mdi.h"
#include "ui/placement.h"

namespace tidemark {

namespace {

constexpr QSize kOuterSize(417, 395);
// Room for the History's columns above a comparison.
constexpr QSize kHistoryOuterSize(760, 560);

// The group numbers that order the menu bar when a child's menu is merged into it.
constexpr int kFileGroup = 1;
constexpr int kChildMenuGroup = 2;  // the compare window's "Options"
constexpr int kWindowGroup = 3;
constexpr int kHelpGroup = 4;
constexpr const char* kGroupProperty = "menuGroup";

QMenu* AddGroupMenu(QMenuBar& bar, const char* name, const char* title, int group) {
  QMenu* menu = bar.addMenu(QString::fromLatin1(title));
  menu->setObjectName(QString::fromLatin1(name));
  menu->menuAction()->setProperty(kGroupProperty, group);
  return menu;
}

}  // namespace

std::string ErrorLineText(const std::string& report) {
  return "Stopped by an error: " + report + "  File, Exit ends Tidemark.";
}

TTidemark::TTidemark(const Drive& drive, FileSystem& files, Profile& profile, Clock& clock, Beeper& beeper,
                     ProgramManager& programManager, StartMode mode, std::ostream* report)
    : drive_(drive),
      files_(files),
      profile_(profile),
      Progman(programManager),
      Settings(profile, kSettingsFileName),
      mode_(mode) {
  setObjectName("Tidemark");
  setWindowTitle("Tidemark");
  // Minimised, a window's accessible name would be its (empty) icon text.
  setAccessibleName("Tidemark");
  setWindowIcon(ProgramIcon());
  setFont(SystemFont(13));
  SetOuterSize(*this, mode == StartMode::kHistory ? kHistoryOuterSize : kOuterSize);
  CentreOnScreenWhenShown(*this);
  if (mode == StartMode::kScan) setWindowState(Qt::WindowMinimized);

  mdiArea_ = new ProgramMdiArea(this);
  mdiArea_->setObjectName("ClientArea");
  mdiArea_->setBackground(AppWorkspaceColour());
  // Children that reach past the area stay within reach, as in an MDI client.
  mdiArea_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  mdiArea_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setCentralWidget(mdiArea_);
  connect(mdiArea_, &QMdiArea::subWindowActivated, this, GuardedSlot([this] { MergeChildMenu(); }));
  BuildMenus();

  Timer1 = new QTimer(this);
  Timer1->setObjectName("Timer1");
  Timer1->setInterval(100);
  connect(Timer1, &QTimer::timeout, this, GuardedSlot([this] { Timer1Timer(); }));
  tiling_ = std::make_unique<MaximisedTiling>(*this, *mdiArea_);
  scanWindows_ =
      std::make_unique<ScanWindows>(*this, *mdiArea_, *Timer1, *tiling_, files, profile, clock, beeper, report);

  bool created = false;
  Guarded([this, &created] {
    FormCreate();
    created = true;
  });
  if (!created) ShowAfterError();
}

TTidemark::~TTidemark() {
  Timer1->stop();
  scanWindows_.reset();  // the status dialog
  delete batDlg_.data();
  // The file status windows refer to the records of the scan run: they go first.
  delete mdiArea_;
  mdiArea_ = nullptr;
}

void TTidemark::BuildMenus() {
  QMenuBar& bar = *menuBar();
  File1 = AddGroupMenu(bar, "File1", "File", kFileGroup);
  historyAction_ = File1->addAction("&History...");
  historyAction_->setObjectName("HistoryAction");
  connect(historyAction_, &QAction::triggered, this, GuardedSlot([this] { OpenHistory(); }));
  Exit1 = File1->addAction("E&xit");
  Exit1->setObjectName("Exit1");
  Exit1->setShortcut(Qt::Key_F3);
  // F3 anywhere in the frame, the MDI children included.
  Exit1->setShortcutContext(Qt::WindowShortcut);
  connect(Exit1, &QAction::triggered, this, GuardedSlot([this] { Exit1Click(); }));

  Window1 = AddGroupMenu(bar, "Window1", "Window", kWindowGroup);
  Tile1 = Window1->addAction("Tile");
  Tile1->setObjectName("Tile1");
  Cascade1 = Window1->addAction("Cascade");
  Cascade1->setObjectName("Cascade1");
  ArrangeIcons1 = Window1->addAction("Arrange Icons");
  ArrangeIcons1->setObjectName("ArrangeIcons1");
  connect(Tile1, &QAction::triggered, this, GuardedSlot([this] { Tile1Click(); }));
  connect(Cascade1, &QAction::triggered, this, GuardedSlot([this] { Cascade1Click(); }));
  connect(ArrangeIcons1, &QAction::triggered, this, GuardedSlot([this] { ArrangeIcons1Click(); }));
  connect(Window1, &QMenu::aboutToShow, this, GuardedSlot([this] { RebuildWindowList(); }));
  // The keys of the MDI for the next child; Qt's own Ctrl+Tab would wait for the Ctrl
  // key's release and go by the activation history.
  auto* nextChild = new QAction(this);
  nextChild->setObjectName("NextChild");
  nextChild->setShortcuts({QKeySequence(Qt::CTRL | Qt::Key_F6), QKeySequence(Qt::CTRL | Qt::Key_Tab)});
  nextChild->setShortcutContext(Qt::WindowShortcut);
  addAction(nextChild);
  connect(nextChild, &QAction::triggered, this, GuardedSlot([this] { mdiArea_->activateNextSubWindow(); }));

  Help1 = AddGroupMenu(bar, "Help1", "&Help", kHelpGroup);
}

TFileStatus* TTidemark::FileWindow(int index) const { return scanWindows_ ? scanWindows_->FileWindow(index) : nullptr; }

// --- Creation and the scan run ---

void TTidemark::FormCreate() {
  windowsDir_ = drive_.WindowsDirectory();
  // Settings is the store on "tidemark.ini", made with the window: it touches no file.
  if (mode_ == StartMode::kHistory) {
    // Opened in the shown window, so that it fills the area as it will be. No first run
    // follows, so there is no report of one to show.
    QTimer::singleShot(0, this, GuardedSlot([this] { OpenHistory(); }));
    return;
  }
  infoDlg_ = new TInfoDlg(this);
  infoDlg_->ClearMemo();

  if (Settings.ReadValue("Global", "Intro", "").empty()) {
    const auto infoLines = PrepareFirstRun(Settings, files_, windowsDir_, *this);
    if (!infoLines) {
      // The BAT-name dialog has asked the program to end; no scan run may follow.
      Terminate();
      return;
    }
    if (ScanReport* report = scanWindows_->Report()) report->FirstRunDone(*infoLines);
    for (const std::string& line : *infoLines) infoDlg_->AppendLine(line);
    RunModal(*infoDlg_);
  }
  PostUserMessage(*this);
}

void TTidemark::customEvent(QEvent* event) {
  if (event->type() == kUserMessage) {
    WMUser();
    return;
  }
  QMainWindow::customEvent(event);
}

void TTidemark::WMUser() {
  if (scanRun_ != nullptr) return;  // the run happens once per start
  scanRun_ = std::make_unique<ScanRun>(files_, profile_, Settings, windowsDir_, *scanWindows_,
                                       static_cast<UserQuestions&>(*this));
  std::optional<ScanOutcome> outcome;
  // Each directory listed and the settings read once for the run, as the start holds
  // the drive's lock; the program stays open afterwards beside the emulator, so from
  // then on it looks afresh.
  drive_.KeepListings();
  profile_.KeepReadings();
  Guarded([this, &outcome] { outcome = scanRun_->Run(); });
  profile_.ForgetReadings();
  drive_.ForgetListings();
  outcome_ = outcome;
  if (ScanReport* report = scanWindows_->Report(); outcome && report != nullptr) report->RunDone(*scanRun_);
  scanWindows_->DropAbandonedWindow();
  if (!outcome || *outcome == ScanOutcome::kFileErrors) ShowAfterError();
}

void TTidemark::ShowAfterError() {
  // An empty frame with four icons would say nothing of what went wrong.
  if (errorLine_ == nullptr) {
    errorLine_ = new QLabel(this);
    errorLine_->setObjectName("ErrorLine");
    errorLine_->setWordWrap(true);
    statusBar()->addWidget(errorLine_, 1);
  }
  errorLine_->setText(ToQt(ErrorLineText(LastErrorReport())));
  QTimer::singleShot(0, this, [this] {
    showNormal();
    raise();
    activateWindow();
  });
}

bool TTidemark::AskYesNo(const std::string& text, const std::string& caption) {
  return ShowMessage(text, caption, MessageButtons::kYesNo);
}

void TTidemark::ShowIntro() {
  // The dialog runs itself modally while it is created; nothing of it is kept.
  new TIntroDlg(this, files_);
}

std::optional<std::string> TTidemark::AskRestoreScriptName() {
  // Asked by a scan run, the main window is an icon already, and some window managers
  // hide a dialog whose owner is minimised: the dialog stands on its own then.
  batDlg_ = new TBatDlg(isVisible() ? nullptr : this, files_);
  RunModal(*batDlg_);
  if (Terminated()) return std::nullopt;
  return batDlg_->BatName();
}

void TTidemark::SendProgramManagerCommand(const std::string& service, const std::string& topic,
                                          const std::string& command) {
  Progman.Execute(service, topic, command);
}

// --- Commands and events ---

void TTidemark::Exit1Click() { close(); }

HistoryWindow* TTidemark::History() const { return history_.data(); }

HistoryWindow* TTidemark::OpenHistory() {
  if (history_) {
    history_->Refresh();
  } else {
    history_ = HistoryWindow::Create(drive_, files_, profile_, windowsDir_, *mdiArea_);
  }
  if (QMdiSubWindow* sub = history_->SubWindow()) mdiArea_->setActiveSubWindow(sub);
  history_->Arrange();
  // Opened from File in the small frame of a start, the History first takes the room the
  // window manager gives; it follows the area as the frame grows.
  if (mode_ == StartMode::kScan && isVisible() && !isMaximized() && !isFullScreen() &&
      (width() < kHistoryOuterSize.width() || height() < kHistoryOuterSize.height())) {
    showMaximized();
    raise();
    activateWindow();
  }
  return history_.data();
}

void TTidemark::Tile1Click() {
  tiling_->Stop();
  TileMdiChildren(*mdiArea_);
  ArrangeIcons();
}

void TTidemark::Cascade1Click() {
  tiling_->Stop();
  CascadeMdiChildren(*mdiArea_);
  ArrangeIcons();
}

void TTidemark::ArrangeIcons1Click() { ArrangeIcons(); }

void TTidemark::FormResize() {
  ArrangeIcons();
  tiling_->Follow();
}

bool TTidemark::HeldOpenByTheUser() const {
  const auto shown = [](const QMdiSubWindow* sub) {
    return sub != nullptr && !sub->isHidden() && !sub->isMinimized() && sub->widget() != nullptr &&
           !sub->widget()->isHidden();
  };
  if (history_ && shown(history_->SubWindow())) return true;
  // The scan run leaves every file status window an icon: one on show was opened again.
  for (int index = 0; index < kWatchedFileCount; ++index) {
    if (const TFileStatus* window = FileWindow(index); window != nullptr && shown(window->SubWindow())) return true;
  }
  return false;
}

void TTidemark::Timer1Timer() {
  // OK in the status dialog closes only the dialog while the user works in a window of
  // his own, and a question open in a nested loop is the user's to answer.
  if (HeldOpenByTheUser() || QApplication::activeModalWidget() != nullptr) return;
  if (StatusDlg() != nullptr && StatusDlg()->StatusClosed()) close();
}

void TTidemark::resizeEvent(QResizeEvent* event) {
  QMainWindow::resizeEvent(event);
  Guarded([this] { FormResize(); });
}

void TTidemark::changeEvent(QEvent* event) {
  QMainWindow::changeEvent(event);
  // The maximised state may come without a resize, after the maximised size. The
  // minimised state of the start comes before the area exists.
  if (event->type() == QEvent::WindowStateChange && tiling_ != nullptr) Guarded([this] { tiling_->Follow(); });
}

void TTidemark::closeEvent(QCloseEvent* event) {
  // Compare windows always agree to close, and file status windows only minimise, so
  // none of them is asked: closing the frame ends the program.
  Timer1->stop();
  event->accept();
  // Ends the message loop even while another top-level window of ours is still shown.
  QCoreApplication::quit();
}

void TTidemark::ArrangeIcons() { ArrangeMdiIcons(*mdiArea_); }

// --- Menus ---

void TTidemark::MergeChildMenu() {
  // The signal's argument lags behind when a child closes; the area's current child
  // is the one that counts.
  QMdiSubWindow* current = mdiArea_->currentSubWindow();
  QMenu* wanted = nullptr;
  if (current != nullptr && !current->isHidden()) {
    if (auto* diff = qobject_cast<TfDiff*>(current->widget())) wanted = diff->OptionsMenu();
  }
  if (wanted == mergedMenu_.data()) return;
  if (mergedMenu_) menuBar()->removeAction(mergedMenu_->menuAction());
  mergedMenu_ = wanted;
  if (wanted == nullptr) return;
  QAction* before = nullptr;
  for (QAction* action : menuBar()->actions()) {
    const QVariant group = action->property(kGroupProperty);
    if (group.isValid() && group.toInt() > kChildMenuGroup) {
      before = action;
      break;
    }
  }
  menuBar()->insertMenu(before, wanted);
}

void TTidemark::RebuildWindowList() {
  for (QAction* action : windowList_) {
    Window1->removeAction(action);
    delete action;
  }
  windowList_.clear();
  const QMdiSubWindow* active = mdiArea_->activeSubWindow();
  int number = 0;
  for (QMdiSubWindow* sub : mdiArea_->subWindowList(QMdiArea::CreationOrder)) {
    // Windows under way or closing are hidden, and not the user's to choose.
    if (sub->isHidden()) continue;
    if (number == 0) windowList_.push_back(Window1->addSeparator());
    ++number;
    // An "&" of a caption is text here, not a mnemonic.
    QString caption = sub->windowTitle();
    caption.replace(u'&', QStringLiteral("&&"));
    QAction* item = Window1->addAction(QStringLiteral("&%1 %2").arg(number).arg(caption));
    item->setCheckable(true);
    item->setChecked(sub == active);
    QPointer<QMdiSubWindow> target = sub;
    connect(item, &QAction::triggered, this, GuardedSlot([this, target] {
              if (!target) return;
              if (target->isMinimized()) target->showNormal();
              mdiArea_->setActiveSubWindow(target);
            }));
    windowList_.push_back(item);
  }
}

}  // namespace tidemark
