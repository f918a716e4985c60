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
#include <QScreen>
#include <QScrollBar>
#include <QStatusBar>
#include <QStyle>
#include <QTimer>
#include <QWindow>

#include <algorithm>

#include "engine/first_run.h"
#include "ui/compare_window.h"
#include "ui/history_window.h"
#include "ui/intro_dialog.h"

namespace tidemark {

namespace {

constexpr QSize kOuterSize(417, 395);
// Room for the History's columns above a comparison.
constexpr QSize kHistoryOuterSize(760, 560);
// How long "show changes" waits for the frame to be mapped before it asks for the
// maximise anyway.
constexpr int kMapWaitMs = 10000;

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
      clock_(clock),
      beeper_(beeper),
      Progman(programManager),
      Settings(profile, kSettingsFileName),
      mode_(mode) {
  if (report != nullptr) report_.emplace(files, *report);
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
  maximiseWatch_.setInterval(20);
  connect(&maximiseWatch_, &QTimer::timeout, this, GuardedSlot([this] { MaximiseWhenMapped(); }));

  bool created = false;
  Guarded([this, &created] {
    FormCreate();
    created = true;
  });
  if (!created) ShowAfterError();
}

TTidemark::~TTidemark() {
  Timer1->stop();
  delete statusDlg_.data();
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

TFileStatus* TTidemark::FileWindow(int index) const {
  switch (index) {
    case 0:
      return WinIniStatus.data();
    case 1:
      return SystemIniStatus.data();
    case 2:
      return AutoexecStatus.data();
    case 3:
      return ConfigStatus.data();
    default:
      return nullptr;
  }
}

QPointer<TFileStatus>& TTidemark::FileField(int index) {
  std::array<QPointer<TFileStatus>*, kWatchedFileCount> fields{&WinIniStatus, &SystemIniStatus, &AutoexecStatus,
                                                               &ConfigStatus};
  return *fields.at(static_cast<std::size_t>(index));
}

// --- Creation and the scan run ---

void TTidemark::FormCreate() {
  windowsDir_ = drive_.WindowsDirectory();
  // Settings is the store on "tidemark.ini", made with the window: it touches no file.
  infoDlg_ = new TInfoDlg(this);
  infoDlg_->ClearMemo();
  if (mode_ == StartMode::kHistory) {
    // Opened in the shown window, so that it fills the area as it will be.
    QTimer::singleShot(0, this, GuardedSlot([this] { OpenHistory(); }));
    return;
  }

  if (Settings.ReadValue("Global", "Intro", "").empty()) {
    const auto infoLines = PrepareFirstRun(Settings, files_, windowsDir_, *this);
    if (!infoLines) {
      // The BAT-name dialog has asked the program to end; no scan run may follow.
      Terminate();
      return;
    }
    if (report_) report_->FirstRunDone(*infoLines);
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
  scanRun_ = std::make_unique<ScanRun>(files_, profile_, Settings, windowsDir_, static_cast<Host&>(*this));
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
  if (outcome && report_) report_->RunDone(*scanRun_);
  if (creating_) {
    // The run failed inside this file's part of it: the window was abandoned half made.
    if (TFileStatus* abandoned = FileWindow(*creating_)) delete abandoned->SubWindow();
    FileField(*creating_).clear();
    creating_.reset();
  }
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

void TTidemark::BusyOn() { setCursor(Qt::WaitCursor); }

void TTidemark::BusyOff() { unsetCursor(); }

void TTidemark::OpenStatusDialog() {
  // The dialog reports an error of its own creation itself and is there all the same.
  // Not a child of the main window: the main window is an icon now, and some window
  // managers hide a dialog whose parent is minimised, which would leave the program
  // waiting for an OK nobody can see. The main window deletes it.
  statusDlg_ = new TfStatus(nullptr, profile_, clock_);
  // Owned all the same while the main window is on the screen, so that it stays above
  // the main window; standing alone again whenever the main window is minimised.
  KeepAboveOwner(*statusDlg_, *this);
  // Shown after an error, or restored from the maximised view, the main window would
  // sit wholly under the larger dialog, both centred.
  KeepClearOf(*this, *statusDlg_);
}

void TTidemark::SetScriptLabel(const std::string& text) {
  if (statusDlg_) statusDlg_->SetBatCaption(text);
}

void TTidemark::SetLight(Light light, LightColour colour) {
  if (statusDlg_) statusDlg_->SetLight(light, colour);
}

void TTidemark::ProcessPendingEvents() { tidemark::ProcessPendingEvents(); }

void TTidemark::OpenFileWindow(int index, const std::string& path) {
  creating_ = index;
  FileField(index) = new TFileStatus(*mdiArea_, path, files_, beeper_);
  // The scan run leaves the window an icon; only the user brings it back from there.
  QMdiSubWindow* sub = FileField(index)->SubWindow();
  connect(sub, &QMdiSubWindow::windowStateChanged, this,
          [this, sub](Qt::WindowStates before, Qt::WindowStates now) {
            Guarded([&] {
              if (before.testFlag(Qt::WindowMinimized) && !now.testFlag(Qt::WindowMinimized)) HoldOpenWhileShown(*sub);
              UpdateCloseTimer();
            });
          });
}

void TTidemark::SetUpFileWindow(int index, WatchedFile& record) {
  if (report_) report_->FileOpened(index, record);
  FileField(index)->SetUp(record);
}

void TTidemark::CloseFileWindow(int index) {
  if (report_) report_->FileDone(index);
  creating_.reset();
  FileField(index)->close();
}

bool TTidemark::OpenCompareWindow(int index, const std::string& newFile, const std::string& oldFile) {
  TFileStatus* owner = FileField(index);
  if (report_) report_->CopyFound(index, oldFile);
  TfDiff* diff = TfDiff::Create(files_, newFile, oldFile, *mdiArea_, owner);
  owner->DiffWindow = diff;
  if (report_) report_->CopyCompared(index, diff->Lines());
  // Read at once: a window without differences has closed itself and goes at the next
  // processing of pending events.
  return diff->HasDiffs();
}

void TTidemark::ReportFileError(int index, const std::string& text) {
  if (report_) report_->FileFailed(index);
  ReportError(Error(text));
}

void TTidemark::ShowChanges() {
  tileWhenMaximised_ = true;
  maximisedReached_ = false;
  // A window manager may drop a maximise asked of a window it is still bringing back
  // from an icon (the request reaches an unmapped window as a property it does not
  // read again): the frame leaves its minimised state first, and the maximise is asked
  // for once the frame is mapped.
  if (isMinimized() || !isVisible()) showNormal();
  raise();
  activateWindow();
  maximiseWatch_.start();
  elapsedSinceShow_.start();
  MaximiseWhenMapped();
  // The file status windows ended their part minimised after the compare windows were
  // made; the newest compare window is the one to work with, and its menu shows.
  const QList<QMdiSubWindow*> shown = RestoredChildren(QMdiArea::CreationOrder);
  if (!shown.isEmpty()) mdiArea_->setActiveSubWindow(shown.back());
}

void TTidemark::MaximiseWhenMapped() {
  const QWindow* handle = windowHandle();
  const bool mapped = handle != nullptr && handle->isExposed() && !isMinimized();
  // No window system maps it when none runs: asked for anyway after a while.
  if (!mapped && elapsedSinceShow_.elapsed() < kMapWaitMs) return;
  maximiseWatch_.stop();
  sizeBeforeMaximise_ = size();
  showMaximized();
  raise();
  activateWindow();
  ArrangeIcons();
  FollowMaximise();
}

void TTidemark::FollowMaximise() {
  if (!tileWhenMaximised_ || maximiseWatch_.isActive()) return;
  if (isMaximized()) {
    // Qt takes the maximised state at the request, and the window manager's size comes
    // later, before or after its word on the state: every size is tiled again.
    if (size() != sizeBeforeMaximise_) maximisedReached_ = true;
    Tile();
  } else if (maximisedReached_) {
    // The user has restored the frame: the children stay as they are.
    tileWhenMaximised_ = false;
  }
}

void TTidemark::ArmCloseTimer() {
  closeArmed_ = true;
  UpdateCloseTimer();
}

void TTidemark::HoldOpenWhileShown(QMdiSubWindow& window) {
  if (!heldOpenBy_.contains(&window)) {
    heldOpenBy_.push_back(&window);
    // Looked at once the window is gone, not while it is being taken apart.
    connect(&window, &QObject::destroyed, this, [this] { QTimer::singleShot(0, this, [this] { UpdateCloseTimer(); }); });
  }
  UpdateCloseTimer();
}

void TTidemark::UpdateCloseTimer() {
  heldOpenBy_.removeAll(nullptr);
  const bool held = std::any_of(heldOpenBy_.begin(), heldOpenBy_.end(), [](const QPointer<QMdiSubWindow>& sub) {
    return !sub->isHidden() && !sub->isMinimized() && sub->widget() != nullptr && !sub->widget()->isHidden();
  });
  if (closeArmed_ && !held) {
    if (!Timer1->isActive()) Timer1->start();
  } else {
    Timer1->stop();
  }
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
  if (QMdiSubWindow* sub = history_->SubWindow()) HoldOpenWhileShown(*sub);
  // Opened from File in the small frame of a start, the History first takes the room the
  // window manager gives; it follows the area as the frame grows.
  if (mode_ == StartMode::kScan && isVisible() && !isMaximized() && !isFullScreen() &&
      (width() < kHistoryOuterSize.width() || height() < kHistoryOuterSize.height())) {
    showMaximized();
    raise();
    activateWindow();
  }
  if (QMdiSubWindow* sub = history_->SubWindow()) mdiArea_->setActiveSubWindow(sub);
  history_->Arrange();
  return history_.data();
}

void TTidemark::Tile1Click() {
  tileWhenMaximised_ = false;
  Tile();
  ArrangeIcons();
}

void TTidemark::Cascade1Click() {
  tileWhenMaximised_ = false;
  Cascade();
  ArrangeIcons();
}

void TTidemark::ArrangeIcons1Click() { ArrangeIcons(); }

void TTidemark::FormResize() {
  ArrangeIcons();
  FollowMaximise();
}

void TTidemark::Timer1Timer() {
  // A question open in a nested loop is the user's to answer, whatever the timer says.
  if (QApplication::activeModalWidget() != nullptr) return;
  if (statusDlg_ && statusDlg_->StatusClosed()) close();
}

void TTidemark::resizeEvent(QResizeEvent* event) {
  QMainWindow::resizeEvent(event);
  Guarded([this] { FormResize(); });
}

void TTidemark::changeEvent(QEvent* event) {
  QMainWindow::changeEvent(event);
  // The maximised state may come without a resize, after the maximised size.
  if (event->type() == QEvent::WindowStateChange) Guarded([this] { FollowMaximise(); });
}

void TTidemark::closeEvent(QCloseEvent* event) {
  // Compare windows always agree to close, and file status windows only minimise, so
  // none of them is asked: closing the frame ends the program.
  Timer1->stop();
  event->accept();
  // Ends the message loop even while another top-level window of ours is still shown.
  QCoreApplication::quit();
}

// --- MDI arrangement ---

QList<QMdiSubWindow*> TTidemark::RestoredChildren(QMdiArea::WindowOrder order) const {
  QList<QMdiSubWindow*> children;
  for (QMdiSubWindow* sub : mdiArea_->subWindowList(order)) {
    if (!sub->isHidden() && !sub->isMinimized()) children.push_back(sub);
  }
  return children;
}

void TTidemark::ArrangeIcons() { ArrangeMdiIcons(*mdiArea_); }

int TTidemark::IconRowsHeight(int width) const { return MdiIconRowsHeight(*mdiArea_, width); }

QRect TTidemark::ArrangementArea() {
  // From the area's origin, and as large as the area is without scroll bars: they go
  // once the arranged children fit.
  mdiArea_->horizontalScrollBar()->setValue(0);
  mdiArea_->verticalScrollBar()->setValue(0);
  return QRect(QPoint(0, 0), mdiArea_->contentsRect().size());
}

void TTidemark::Tile() {
  const QList<QMdiSubWindow*> children = RestoredChildren(QMdiArea::CreationOrder);
  if (children.isEmpty()) return;
  const QRect area = ArrangementArea();
  const int height = std::max(area.height() - IconRowsHeight(area.width()), 0);
  const int count = static_cast<int>(children.size());
  for (int i = 0; i < count; ++i) {
    QMdiSubWindow* sub = children[i];
    if (sub->isMaximized()) sub->showNormal();
    const int top = height * i / count;
    const int bottom = height * (i + 1) / count;
    sub->setGeometry(0, top, area.width(), bottom - top);
  }
  if (QMdiSubWindow* active = mdiArea_->currentSubWindow(); active != nullptr && children.contains(active)) {
    active->raise();
  }
}

void TTidemark::Cascade() {
  // Back to front, the active child last, so that it ends in front where the user
  // works in it.
  QList<QMdiSubWindow*> children = RestoredChildren(QMdiArea::StackingOrder);
  if (children.isEmpty()) return;
  if (QMdiSubWindow* active = mdiArea_->currentSubWindow(); children.removeOne(active)) children.push_back(active);
  const QRect area = ArrangementArea();
  const int width = area.width();
  const int height = std::max(area.height() - IconRowsHeight(width), 0);
  const int count = static_cast<int>(children.size());
  // Each window one title bar below and right of the one before; the windows stay at
  // least two thirds of the free area, and the steps start over where they run out.
  const int step = std::max(style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, children.front()), 8);
  const int windowWidth = std::max(width - (count - 1) * step, width * 2 / 3);
  const int windowHeight = std::max(height - (count - 1) * step, height * 2 / 3);
  const int places = std::max(std::min((width - windowWidth) / step, (height - windowHeight) / step) + 1, 1);
  for (int i = 0; i < count; ++i) {
    QMdiSubWindow* sub = children[i];
    if (sub->isMaximized()) sub->showNormal();
    const int offset = (i % places) * step;
    sub->setGeometry(offset, offset, windowWidth, windowHeight);
    sub->raise();
  }
}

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
