// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
// The main window driven as the program runs it: created on a real temporary drive,
// shown minimised, its posted message delivered by the event loop. Message boxes are
// pre-answered; the first run's dialogs are real and answered when they come up.
#include "ui/main_window.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QLabel>
#include <QListWidget>
#include <QFileDialog>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenuBar>
#include <QMessageBox>
#include <QPaintDevice>
#include <QPaintEngine>
#include <QScrollBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QtTest/QtTest>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "platform/beeper.h"
#include "platform/config_home.h"
#include "platform/emulator_drives.h"
#include "platform/known_drives.h"
#include "platform/xdg_autostart.h"
#include "tests/support/drive_fixture.h"
#include "tests/support/message_script.h"
#include "tests/ui/real_questions.h"
#include "ui/application.h"
#include "ui/compare_window.h"
#include "ui/drive_chooser.h"
#include "ui/file_status.h"
#include "ui/intro_dialog.h"
#include "ui/look.h"
#include "ui/message_box.h"
#include "ui/program_state.h"

namespace tidemark {
namespace {

class CountingBeeper final : public Beeper {
 public:
  int beeps = 0;
  void Beep() override { ++beeps; }
};

// Answers the modal dialogs as they come up: each dialog that becomes the active modal
// widget is recorded by its form name and handed once to the step given for that name.
// A dialog without a step, or one still open after five seconds, fails the test and
// is ended, so that no test hangs.
class DialogAnswerer {
 public:
  using Step = std::function<void(QDialog&)>;

  DialogAnswerer() {
    timer_.setInterval(10);
    QObject::connect(&timer_, &QTimer::timeout, [this] { Poll(); });
    timer_.start();
  }

  void On(const QString& name, Step step) { steps_[name] = std::move(step); }

  std::vector<QString> seen;

 private:
  void Poll() {
    auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    // Message boxes are answered through the one place that shows them.
    if (dialog == nullptr || qobject_cast<QMessageBox*>(dialog) != nullptr) return;
    if (dialog == current_.data()) {
      if (++ticks_ > 500) {
        ADD_FAILURE() << "dialog " << dialog->objectName().toStdString() << " still open";
        dialog->done(QDialog::Rejected);
      }
      return;
    }
    current_ = dialog;
    ticks_ = 0;
    seen.push_back(dialog->objectName());
    const auto step = steps_.find(dialog->objectName());
    if (step == steps_.end()) {
      ADD_FAILURE() << "unexpected dialog " << dialog->objectName().toStdString();
      dialog->done(QDialog::Rejected);
      return;
    }
    step->second(*dialog);
  }

  QTimer timer_;
  std::map<QString, Step> steps_;
  QPointer<QDialog> current_;
  int ticks_ = 0;
};

void Click(QWidget& form, const char* button) {
  auto* target = form.findChild<QPushButton*>(button);
  ASSERT_NE(target, nullptr) << button;
  QTest::mouseClick(target, Qt::LeftButton);
}

QString MemoText(QWidget& form) {
  auto* memo = form.findChild<QPlainTextEdit*>("Memo1");
  return memo == nullptr ? QString("(no memo)") : memo->toPlainText();
}

QStringList Titles(const QList<QAction*>& actions) {
  QStringList titles;
  for (const QAction* action : actions) titles.push_back(action->text());
  return titles;
}

constexpr const char* kFileNames[] = {"Win.Ini", "System.Ini", "Autoexec.Bat", "Config.Sys"};
constexpr Light kFileLights[] = {Light::kWinIni, Light::kSystemIni, Light::kAutoexecBat, Light::kConfigSys};

class MainWindowTest : public testing::Test {
 protected:
  MainWindowTest() {
    const struct {
      const char* path;
      const char* text;
    } files[] = {
        {"WINDOWS/WIN.INI", "[windows]\r\nload=\r\n"},
        {"WINDOWS/SYSTEM.INI", "[boot]\r\nshell=progman.exe\r\n"},
        {"AUTOEXEC.BAT", "@ECHO OFF\r\nPATH C:\\DOS\r\n"},
        {"CONFIG.SYS", "FILES=30\r\n"},
    };
    for (const auto& file : files) {
      drive.temp.Write(file.path, file.text);
      drive.temp.SetTime(file.path, 2024, 3, 5, 13, 45, 30);
    }
  }

  ~MainWindowTest() override {
    window.reset();
    ProgramState::Current().terminated = false;
  }

  void SetGlobal(const std::string& lines) { drive.temp.Write(drive.IniHostPath(), "[Global]\r\n" + lines); }

  // Creates the main window and, as the program does, shows it minimised unless the
  // first run chose to shut down.
  TTidemark& Start() {
    window = std::make_unique<TTidemark>(drive.drive, drive.files, drive.profile, clock, beeper, autostart);
    if (!Terminated()) window->showMinimized();
    return *window;
  }

  LightColour Colour(Light light) const { return window->StatusDlg()->LightOf(light).BrushColour(); }

  // Waits until the scan run has turned the restore-script light green and returned.
  bool WaitRunDone() {
    const bool done = QTest::qWaitFor(
        [this] {
          return window->StatusDlg() != nullptr && Colour(Light::kWinFixBat) == LightColour::kGreen &&
                 window->cursor().shape() == Qt::ArrowCursor;
        },
        5000);
    ProcessPendingEvents();
    return done;
  }

  // Waits until the main window, after an error, has left its minimised state.
  bool WaitShownAfterError() {
    return QTest::qWaitFor([this] { return window->isVisible() && !window->isMinimized(); }, 5000);
  }

  bool WaitClosed(int timeoutMs = 3000) {
    return QTest::qWaitFor([this] { return !window->isVisible(); }, timeoutMs);
  }

  QTimer& CloseTimer() const {
    auto* timer = window->findChild<QTimer*>("Timer1", Qt::FindDirectChildrenOnly);
    EXPECT_NE(timer, nullptr);
    return *timer;
  }

  QRect Viewport() const { return window->MdiArea().viewport()->rect(); }

  // The shown children whose form is a compare window, in creation order.
  QList<QMdiSubWindow*> CompareWindows() const {
    QList<QMdiSubWindow*> windows;
    for (QMdiSubWindow* sub : window->MdiArea().subWindowList(QMdiArea::CreationOrder)) {
      if (!sub->isHidden() && qobject_cast<TfDiff*>(sub->widget()) != nullptr) windows.push_back(sub);
    }
    return windows;
  }

  // The four file status windows are icons in the bottom rows of the area, in creation
  // order from its bottom-left corner: side by side in a row while the next one fits,
  // then in the row above; none covers another.
  void ExpectFileIconsAlongTheBottom() const {
    std::vector<QRect> icons;
    for (int i = 0; i < 4; ++i) {
      SCOPED_TRACE(kFileNames[i]);
      TFileStatus* file = window->FileWindow(i);
      ASSERT_NE(file, nullptr);
      EXPECT_TRUE(file->SubWindow()->isMinimized());
      EXPECT_FALSE(file->SubWindow()->isHidden());
      icons.push_back(file->SubWindow()->geometry());
    }
    const QRect area = Viewport();
    EXPECT_EQ(icons[0].bottomLeft(), area.bottomLeft());
    for (std::size_t i = 0; i < icons.size(); ++i) {
      EXPECT_TRUE(area.contains(icons[i])) << i;
      for (std::size_t j = 0; j < i; ++j) EXPECT_FALSE(icons[i].intersects(icons[j])) << i << " and " << j;
      if (i == 0) continue;
      const QRect& before = icons[i - 1];
      if (icons[i].top() == before.top()) {
        EXPECT_EQ(icons[i].left(), before.right() + 1) << i << " follows in its row";
      } else {
        EXPECT_EQ(icons[i].bottom(), before.top() - 1) << i << " in the row above";
        EXPECT_EQ(icons[i].left(), 0) << i;
        EXPECT_GT(before.right() + 1 + icons[i].width(), area.width()) << i << " would have fitted in the row below";
      }
    }
  }

  // The compare windows fill the area above the icons, one above the other at full width.
  void ExpectStacked(const QList<QMdiSubWindow*>& windows) const {
    const QRect area = Viewport();
    int top = 0;
    for (QMdiSubWindow* sub : windows) {
      SCOPED_TRACE(sub->windowTitle().toStdString());
      const QRect place = sub->geometry();
      EXPECT_EQ(place.left(), 0);
      EXPECT_EQ(place.width(), area.width());
      EXPECT_EQ(place.top(), top);
      EXPECT_NEAR(place.height(), windows.front()->height(), 1);
      top = place.bottom() + 1;
    }
    const QRect lowestIcon = window->FileWindow(3)->SubWindow()->geometry();
    EXPECT_LE(top, lowestIcon.top());
    EXPECT_GT(top, lowestIcon.top() - windows.size());
  }

  test::DriveFixture drive;
  test::TempDrive config{false};  // the user's configuration folder, for the start-up entry
  SteadyClock clock;
  CountingBeeper beeper;
  // Started in C:\, and as this very executable: the entry is only written for a
  // program that exists.
  XdgAutostart autostart{drive.drive, drive.temp.Root(), std::filesystem::read_symlink("/proc/self/exe"),
                         config.Root()};
  test::MessageScript messages;
  DialogAnswerer dialogs;
  std::unique_ptr<TTidemark> window;
};

TEST_F(MainWindowTest, ALaterStartBacksUpAndEndsOnceTheStatusDialogIsClosed) {
  SetGlobal("Intro=Yes\r\nRestoreBatName=C:\\Winfix.Bat\r\n");
  const std::size_t listings = drive.drive.ListingsMade();
  Start();
  ASSERT_TRUE(WaitRunDone());

  // Each directory listed once in the run, and a few times by the window's creation,
  // which reads its settings before the run (185 listings when every name looked at the
  // drive afresh); afterwards the drive is looked at afresh, as an emulator beside the
  // open program changes it.
  EXPECT_LE(drive.drive.ListingsMade() - listings, 6u);
  EXPECT_FALSE(drive.drive.KeepsListings());
  drive.temp.Write("EMULATOR.TXT", "written by another program\r\n");
  EXPECT_TRUE(drive.files.Exists("C:\\EMULATOR.TXT"));

  EXPECT_TRUE(dialogs.seen.empty());
  EXPECT_TRUE(messages.Shown().empty());
  EXPECT_EQ(window->WindowsDir(), "C:\\WINDOWS");
  EXPECT_EQ(drive.temp.Read("WINDOWS/WIN.001"), drive.temp.Read("WINDOWS/WIN.INI"));
  EXPECT_EQ(drive.temp.Read("WINDOWS/SYSTEM.001"), drive.temp.Read("WINDOWS/SYSTEM.INI"));
  EXPECT_EQ(drive.temp.Read("AUTOEXEC.001"), drive.temp.Read("AUTOEXEC.BAT"));
  EXPECT_EQ(drive.temp.Read("CONFIG.001"), drive.temp.Read("CONFIG.SYS"));
  EXPECT_EQ(drive.temp.Read("Winfix.Bat"), test::kScriptOfFirstBackups);

  for (Light light : kFileLights) EXPECT_EQ(Colour(light), LightColour::kGreen);
  EXPECT_TRUE(window->StatusDlg()->isVisible());
  const QString date = QLocale::system().toString(QDate(2024, 3, 5), QLocale::ShortFormat);
  for (int i = 0; i < 4; ++i) {
    ASSERT_NE(window->FileWindow(i), nullptr) << i;
    EXPECT_EQ(window->FileWindow(i)->SubWindow()->windowTitle(), kFileNames[i] + (" " + date));
  }
  ExpectFileIconsAlongTheBottom();
  EXPECT_TRUE(window->isMinimized());
  EXPECT_FALSE(window->RestoreDetected());
  // Minimised, a window's name would be its empty icon text for a screen reader.
  ASSERT_NE(QAccessible::queryAccessibleInterface(window.get()), nullptr);
  EXPECT_EQ(QAccessible::queryAccessibleInterface(window.get())->text(QAccessible::Name), "Tidemark");

  // Armed, but the status dialog is still open: the program waits for it.
  EXPECT_TRUE(CloseTimer().isActive());
  QTest::qWait(350);
  EXPECT_TRUE(window->isVisible());
  Click(*window->StatusDlg(), "BitBtn1");
  EXPECT_TRUE(WaitClosed(2000));
}

TEST_F(MainWindowTest, WithoutTheStatusDisplayTheProgramEndsByItself) {
  SetGlobal("Intro=Yes\r\nDisplayStatus=No\r\n");
  Start();
  ASSERT_TRUE(WaitClosed());
  ASSERT_NE(window->StatusDlg(), nullptr);
  EXPECT_FALSE(window->StatusDlg()->isVisible());
  EXPECT_TRUE(window->isMinimized()) << "only the icon was ever shown";
  EXPECT_EQ(Colour(Light::kWinFixBat), LightColour::kGreen);
  EXPECT_TRUE(drive.temp.Exists("WINDOWS/WIN.001"));
  EXPECT_TRUE(drive.temp.Exists("CONFIG.001"));
  EXPECT_TRUE(drive.temp.Exists("Winfix.Bat"));
  EXPECT_TRUE(messages.Shown().empty());
}

class FirstStartTest : public MainWindowTest, public testing::WithParamInterface<bool> {};

TEST_P(FirstStartTest, ShowsIntroQuestionAndReportBeforeTheScan) {
  const bool addToStartUp = GetParam();
  drive.temp.Write("tidemark.txt", "Welcome to Tidemark.\r\nIt guards four files.\r\n");
  drive.temp.Write("WINDOWS/Win.tmk", "left over\r\n");
  QString introText;
  QString reportText;
  bool frameShownDuringDialogs = false;
  dialogs.On("IntroDlg", [&](QDialog& dialog) {
    // The text is loaded when the dialog becomes active.
    EXPECT_TRUE(QTest::qWaitFor([&dialog] { return QApplication::activeWindow() == &dialog; }, 2000));
    introText = MemoText(dialog);
    frameShownDuringDialogs |= dialog.parentWidget()->isVisible();
    Click(dialog, "OKButton");
  });
  dialogs.On("InfoDlg", [&](QDialog& dialog) {
    reportText = MemoText(dialog);
    frameShownDuringDialogs |= dialog.parentWidget()->isVisible();
    Click(dialog, "BitBtn1");
  });
  messages.Answer(addToStartUp);

  Start();
  EXPECT_EQ(dialogs.seen, (std::vector<QString>{"IntroDlg", "InfoDlg"}));
  EXPECT_FALSE(frameShownDuringDialogs);
  EXPECT_EQ(introText, "Welcome to Tidemark.\nIt guards four files.");
  EXPECT_EQ(reportText,
            "Enter WINFIX.BAT from DOS command prompt to restore Windows setup files.\n"
            "\n"
            "C:\\WINDOWS\\WIN.TMK renamed to: C:\\WINDOWS\\WIN.000");
  ASSERT_EQ(messages.Shown().size(), 1u);
  EXPECT_EQ(messages.Shown()[0].text, "Add to StartUp group?");
  EXPECT_EQ(messages.Shown()[0].caption, "Tidemark");
  EXPECT_EQ(messages.Shown()[0].buttons, MessageButtons::kYesNo);
  EXPECT_EQ(config.Exists("autostart/" + XdgAutostart::EntryFile("Tidemark", drive.temp.Root()).string()),
            addToStartUp);
  EXPECT_EQ(window->BatDlg(), nullptr) << "a free candidate needs no name dialog";
  EXPECT_FALSE(window->InfoDlg()->isVisible());

  // The scan run follows, with the name the first run chose.
  ASSERT_TRUE(WaitRunDone());
  EXPECT_TRUE(drive.temp.Exists("Winfix.Bat"));
  EXPECT_TRUE(drive.temp.Exists("WINDOWS/WIN.000"));
  EXPECT_TRUE(drive.temp.Exists("WINDOWS/WIN.001"));
  EXPECT_EQ(drive.settings.ReadValue("Global", "Intro", ""), "Yes");
}

INSTANTIATE_TEST_SUITE_P(StartUpGroup, FirstStartTest, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "Yes" : "No"; });

// The questions of a first start and of a start after a restore, real and answered as
// a user would: Esc and the close box leave each open; only Yes or No answers it.
TEST_F(MainWindowTest, QuestionsOfAStartHaveNoEscAnswer) {
  drive.temp.Write("tidemark.txt", "Welcome.\r\n");
  dialogs.On("IntroDlg", [](QDialog& dialog) { Click(dialog, "OKButton"); });
  dialogs.On("InfoDlg", [](QDialog& dialog) { Click(dialog, "BitBtn1"); });
  test::RealQuestions questions({false, false});
  Start();
  ASSERT_TRUE(WaitRunDone());
  EXPECT_FALSE(config.Exists("autostart")) << "answered No";
  Click(*window->StatusDlg(), "BitBtn1");
  ASSERT_TRUE(WaitClosed());
  window.reset();

  // The restore script has run; the next start asks to view the changes.
  drive.settings.WriteValue("Global", "DisplayStatus", "No");
  drive.temp.Write("WINDOWS/Win.tmk", "[windows]\r\nload=nag.exe\r\n");
  Start();
  ASSERT_TRUE(WaitClosed()) << "answered No";

  const QString asked[] = {"Add to StartUp group?", "A restore has been detected.  Would you like to view changes?"};
  ASSERT_EQ(questions.asked.size(), std::size(asked));
  for (std::size_t i = 0; i < std::size(asked); ++i) {
    EXPECT_EQ(questions.asked[i].text, asked[i]);
    EXPECT_TRUE(questions.asked[i].openAfterEscAndClose) << i;
  }
}

TEST_F(MainWindowTest, ShutdownInTheNameDialogEndsTheProgramWithoutAScan) {
  for (const char* taken : {"WINFIX.BAT", "FIXWIN.BAT", "WINBACK.BAT", "BACKWIN.BAT"}) drive.temp.Write(taken, "");
  drive.temp.Write("tidemark.txt", "Welcome.\r\n");
  dialogs.On("IntroDlg", [](QDialog& dialog) { Click(dialog, "OKButton"); });
  dialogs.On("BatDlg", [](QDialog& dialog) { Click(dialog, "BitBtn2"); });
  messages.Answer(true);  // "Shutdown Tidemark?"

  Start();
  EXPECT_TRUE(Terminated());
  EXPECT_EQ(dialogs.seen, (std::vector<QString>{"IntroDlg", "BatDlg"}));
  ASSERT_NE(window->BatDlg(), nullptr);
  ASSERT_EQ(messages.Shown().size(), 1u);
  EXPECT_EQ(messages.Shown()[0].text, "No BAT filename entered.  Shutdown Tidemark?");

  QTest::qWait(300);  // time for a scan run that must not come
  EXPECT_EQ(window->Scan(), nullptr);
  EXPECT_EQ(window->StatusDlg(), nullptr);
  EXPECT_FALSE(window->isVisible());
  EXPECT_FALSE(drive.temp.Exists("WINDOWS/WIN.001"));
  EXPECT_EQ(drive.settings.ReadValue("Global", "Intro", ""), "Yes");
  EXPECT_EQ(drive.settings.ReadValue("Global", "RestoreBatName", "(none)"), "(none)");
  EXPECT_EQ(messages.Shown().size(), 1u);
}

TEST_F(MainWindowTest, AnErrorInTheCreationLeavesTheProgramOpenWithoutAScan) {
  // A settings file that cannot be written: the first run's first write fails.
  std::filesystem::create_directories(drive.temp.Host(drive.IniHostPath()));
  Start();
  ASSERT_EQ(messages.Shown().size(), 1u);
  EXPECT_EQ(messages.Shown()[0].text, "Unable to write to tidemark.ini: it is a directory.");
  EXPECT_EQ(messages.Shown()[0].caption, "Tidemark");
  EXPECT_EQ(messages.Shown()[0].icon, MessageIcon::kStop);
  EXPECT_TRUE(dialogs.seen.empty());
  EXPECT_FALSE(Terminated());

  // Not left as an icon that many desktops never show: the user sees it and can close it.
  EXPECT_TRUE(WaitShownAfterError());
  QTest::qWait(300);
  EXPECT_EQ(window->Scan(), nullptr);
  EXPECT_EQ(window->StatusDlg(), nullptr);
  EXPECT_TRUE(window->isVisible());
  EXPECT_FALSE(drive.temp.Exists("WINDOWS/WIN.001"));
  EXPECT_EQ(messages.Shown().size(), 1u);
}

TEST_F(MainWindowTest, FormMenusAndExitByF3) {
  SetGlobal("Intro=Yes\r\n");
  Start();
  ASSERT_TRUE(WaitRunDone());
  window->StatusDlg()->hide();

  EXPECT_EQ(window->objectName(), "Tidemark");
  EXPECT_EQ(window->windowTitle(), "Tidemark");
  EXPECT_FALSE(window->windowIcon().isNull());
  EXPECT_EQ(window->MdiArea().background().color(), AppWorkspaceColour());
  EXPECT_EQ(window->font().pixelSize(), 13);

  QMenuBar& bar = *window->menuBar();
  EXPECT_EQ(Titles(bar.actions()), (QStringList{"File", "Window", "&Help"}));
  QMenu& file = *bar.actions()[0]->menu();
  QMenu& help = *bar.actions()[2]->menu();
  EXPECT_EQ(Titles(bar.actions()[1]->menu()->actions()), (QStringList{"Tile", "Cascade", "Arrange Icons"}));
  EXPECT_EQ(Titles(file.actions()), (QStringList{"&History...", "E&xit"}));
  EXPECT_EQ(file.actions()[1]->shortcut(), QKeySequence(Qt::Key_F3));
  EXPECT_TRUE(help.actions().isEmpty());

  // Restored: the designed outer size, centred on the screen.
  window->showNormal();
  ASSERT_TRUE(QTest::qWaitFor([this] { return !window->isMinimized(); }, 2000));
  QTest::qWait(20);
  EXPECT_EQ(window->frameGeometry().size(), QSize(417, 395));
  const QPoint centre = window->screen()->availableGeometry().center();
  EXPECT_LE((window->frameGeometry().center() - centre).manhattanLength(), 2);
  ExpectFileIconsAlongTheBottom();

  window->activateWindow();
  ASSERT_TRUE(QTest::qWaitFor([this] { return QApplication::activeWindow() == window.get(); }, 2000));
  QTest::keyClick(window.get(), Qt::Key_F3);
  EXPECT_TRUE(WaitClosed(1000));
}

class RestoreTest : public MainWindowTest {
 protected:
  RestoreTest() {
    SetGlobal("Intro=Yes\r\nDisplayStatus=No\r\n");
    // The restore script has run: two copies differ from the restored files, one does not.
    drive.temp.Write("WINDOWS/Win.tmk", "[windows]\r\nload=nag.exe\r\n");
    drive.temp.Write("WINDOWS/System.tmk", "[boot]\r\nshell=other.exe\r\n");
    drive.temp.Write("Config.tmk", drive.temp.Read("CONFIG.SYS"));
  }

  void ExpectDetected() {
    ASSERT_EQ(messages.Shown().size(), 1u);
    EXPECT_EQ(messages.Shown()[0].text, "A restore has been detected.  Would you like to view changes?");
    EXPECT_EQ(messages.Shown()[0].caption, "Tidemark Restore Detected");
    EXPECT_EQ(messages.Shown()[0].buttons, MessageButtons::kYesNo);
    EXPECT_EQ(messages.Shown()[0].icon, MessageIcon::kNone);
    EXPECT_TRUE(window->RestoreDetected());
    EXPECT_TRUE(drive.temp.Exists("WINDOWS/Win.tmk"));
    EXPECT_TRUE(drive.temp.Exists("WINDOWS/System.tmk"));
    EXPECT_FALSE(drive.temp.Exists("Config.tmk"));
    const QList<QMdiSubWindow*> compares = CompareWindows();
    ASSERT_EQ(compares.size(), 2);
    EXPECT_EQ(compares[0]->windowTitle(), "New:Win.Ini Old:Win.Tmk");
    EXPECT_EQ(compares[1]->windowTitle(), "New:System.Ini Old:System.Tmk");
    // Each belongs to the file status window of its file.
    EXPECT_EQ(window->FileWindow(0)->DiffWindow.data(), compares[0]->widget());
    EXPECT_EQ(window->FileWindow(1)->DiffWindow.data(), compares[1]->widget());
    EXPECT_TRUE(window->FileWindow(3)->DiffWindow.isNull()) << "the equal copy's window closed itself";
  }

  // Starts, answers Yes to viewing the changes, and waits until they are shown.
  void View() {
    messages.Answer(true);
    Start();
    ASSERT_TRUE(QTest::qWaitFor([this] { return window->isMaximized() && Viewport().width() > 600; }, 5000));
    QTest::qWait(50);
    ASSERT_EQ(CompareWindows().size(), 2);
  }

  // The compare window that the area's active child frames; nullptr for another child.
  TfDiff* ActiveCompare() const { return qobject_cast<TfDiff*>(Active()->widget()); }
  QMdiSubWindow* Active() const { return window->MdiArea().currentSubWindow(); }

  // The "Options" menu in the menu bar; nullptr when there is none.
  QMenu* MergedOptions() const {
    for (QAction* action : window->menuBar()->actions()) {
      if (action->text() == "Options") return action->menu();
    }
    return nullptr;
  }

  // The restored child in front of all others.
  QMdiSubWindow* FrontRestored() const {
    QMdiSubWindow* front = nullptr;
    for (QMdiSubWindow* sub : window->MdiArea().subWindowList(QMdiArea::StackingOrder)) {
      if (!sub->isHidden() && !sub->isMinimized()) front = sub;
    }
    return front;
  }
};

TEST_F(RestoreTest, ViewingShowsTheComparisonsTiledAboveTheIcons) {
  messages.Answer(true);
  Start();
  ASSERT_TRUE(QTest::qWaitFor([this] { return window->isMaximized() && Viewport().width() > 600; }, 5000));
  QTest::qWait(50);
  ExpectDetected();
  EXPECT_EQ(window->cursor().shape(), Qt::ArrowCursor);
  ExpectStacked(CompareWindows());
  ExpectFileIconsAlongTheBottom();

  // The active compare window's menu sits between File and Window.
  QMenuBar& bar = *window->menuBar();
  EXPECT_EQ(Titles(bar.actions()), (QStringList{"File", "Options", "Window", "&Help"}));

  // The close timer is off: the program stays open for the user.
  EXPECT_FALSE(CloseTimer().isActive());
  QTest::qWait(300);
  EXPECT_TRUE(window->isVisible());

  // The window list is made as the menu opens: the shown children in the order they
  // were made, numbered, the active one ticked.
  QMenu& windowMenu = *window->findChild<QMenu*>("Window1");
  windowMenu.popup(QPoint(0, 0));
  const QString date = QLocale::system().toString(QDate(2024, 3, 5), QLocale::ShortFormat);
  const QStringList list{"Tile",
                         "Cascade",
                         "Arrange Icons",
                         "",
                         "&1 Win.Ini " + date,
                         "&2 New:Win.Ini Old:Win.Tmk",
                         "&3 System.Ini " + date,
                         "&4 New:System.Ini Old:System.Tmk",
                         "&5 Autoexec.Bat " + date,
                         "&6 Config.Sys " + date};
  EXPECT_EQ(Titles(windowMenu.actions()), list);
  for (int i = 4; i < windowMenu.actions().size(); ++i) EXPECT_EQ(windowMenu.actions()[i]->isChecked(), i == 7) << i;
  windowMenu.hide();
  windowMenu.popup(QPoint(0, 0));
  EXPECT_EQ(windowMenu.actions().size(), list.size()) << "rebuilt, not added to";
  windowMenu.hide();

  windowMenu.findChild<QAction*>("Cascade1")->trigger();
  const QList<QMdiSubWindow*> compares = CompareWindows();
  const QPoint step = compares[1]->pos() - compares[0]->pos();
  EXPECT_GT(step.x(), 0);
  EXPECT_EQ(step.x(), step.y());
  EXPECT_EQ(compares[0]->size(), compares[1]->size());
  for (QMdiSubWindow* sub : compares) {
    EXPECT_TRUE(Viewport().contains(sub->geometry()));
    EXPECT_GT(sub->width(), Viewport().width() / 2);
  }
  ExpectFileIconsAlongTheBottom();
  windowMenu.findChild<QAction*>("Tile1")->trigger();
  ExpectStacked(CompareWindows());

  // Exit ends the program with the compare windows open.
  window->findChild<QAction*>("Exit1")->trigger();
  EXPECT_TRUE(WaitClosed(1000));
}

// After Cascade and Tile the child the user works in is still the active one, in front
// of the others, and the merged Options menu is its own: the menu acts on it.
TEST_F(RestoreTest, ArrangingKeepsTheActiveChildInFrontAndOptionsActsOnIt) {
  View();
  const QList<QMdiSubWindow*> compares = CompareWindows();
  for (const char* command : {"Cascade1", "Tile1"}) {
    for (QMdiSubWindow* chosen : compares) {
      SCOPED_TRACE(testing::Message() << command << " with " << chosen->windowTitle().toStdString() << " active");
      window->MdiArea().setActiveSubWindow(chosen);
      window->findChild<QAction*>(command)->trigger();
      ASSERT_EQ(Active(), chosen);
      EXPECT_EQ(FrontRestored(), chosen);
      ASSERT_NE(MergedOptions(), nullptr);
      auto* diff = qobject_cast<TfDiff*>(chosen->widget());
      ASSERT_EQ(MergedOptions(), diff->OptionsMenu());
      const bool wasSideBySide = diff->SideBySide1().isChecked();
      MergedOptions()->actions().at(1)->trigger();  // "Side By Side"
      EXPECT_NE(diff->SideBySide1().isChecked(), wasSideBySide);
      for (QMdiSubWindow* other : compares) {
        if (other != chosen) {
          EXPECT_TRUE(qobject_cast<TfDiff*>(other->widget())->SideBySide1().isChecked());
        }
      }
      MergedOptions()->actions().at(1)->trigger();
    }
  }
}

// Restoring the maximised frame keeps the children's size, as the MDI does; the scroll
// bars then reach every part of them, and tiling again fits them in without bars.
TEST_F(RestoreTest, ScrollBarsReachChildrenPastTheRestoredFrame) {
  View();
  QMdiArea& area = window->MdiArea();
  const int tiledWidth = CompareWindows()[0]->width();
  EXPECT_FALSE(area.horizontalScrollBar()->isVisible());
  EXPECT_FALSE(area.verticalScrollBar()->isVisible());
  window->showNormal();
  ASSERT_TRUE(QTest::qWaitFor([this] { return !window->isMaximized() && Viewport().width() < 500; }, 2000));
  QTest::qWait(50);
  for (QMdiSubWindow* sub : CompareWindows()) EXPECT_EQ(sub->width(), tiledWidth);
  ASSERT_TRUE(area.horizontalScrollBar()->isVisible());
  ASSERT_TRUE(area.verticalScrollBar()->isVisible());
  area.horizontalScrollBar()->setValue(area.horizontalScrollBar()->maximum());
  area.verticalScrollBar()->setValue(area.verticalScrollBar()->maximum());
  QRect reach;
  for (QMdiSubWindow* sub : CompareWindows()) reach |= sub->geometry();
  EXPECT_LE(reach.right(), Viewport().right());
  EXPECT_LE(reach.bottom(), Viewport().bottom());
  ExpectFileIconsAlongTheBottom();

  window->findChild<QAction*>("Tile1")->trigger();
  QTest::qWait(20);
  EXPECT_FALSE(area.horizontalScrollBar()->isVisible());
  EXPECT_FALSE(area.verticalScrollBar()->isVisible());
  ExpectStacked(CompareWindows());
}

// Minimising or closing the active compare window hands over to the child active before
// it, preferring one that can be worked in: a compare window while one is open, and its
// Options menu follows; a file window's icon made active takes the menu away, and activating a
// compare window brings it back.
TEST_F(RestoreTest, OptionsFollowsTheActiveCompareWindowAfterMinimiseAndClose) {
  View();
  const QList<QMdiSubWindow*> compares = CompareWindows();
  ASSERT_EQ(Active(), compares[1]);

  compares[1]->showMinimized();
  EXPECT_EQ(Active(), compares[0]) << "the restored compare window";
  EXPECT_EQ(MergedOptions(), qobject_cast<TfDiff*>(compares[0]->widget())->OptionsMenu());

  compares[0]->close();
  ProcessPendingEvents();
  ASSERT_EQ(CompareWindows().size(), 1);
  EXPECT_EQ(Active(), compares[1]) << "the compare window's icon, active after the file windows'";
  ASSERT_NE(ActiveCompare(), nullptr);
  EXPECT_EQ(MergedOptions(), ActiveCompare()->OptionsMenu());
  EXPECT_EQ(Titles(window->menuBar()->actions()), (QStringList{"File", "Options", "Window", "&Help"}));

  window->MdiArea().setActiveSubWindow(window->FileWindow(2)->SubWindow());
  EXPECT_EQ(MergedOptions(), nullptr);
  window->MdiArea().setActiveSubWindow(compares[1]);
  EXPECT_EQ(MergedOptions(), qobject_cast<TfDiff*>(compares[1]->widget())->OptionsMenu());
}

// Ctrl+F6 and Ctrl+Tab move to the next child at once, in the order the children were
// made, icons included, and round again; the menu follows.
TEST_F(RestoreTest, CtrlF6AndCtrlTabMoveToTheNextChild) {
  View();
  window->activateWindow();
  ASSERT_TRUE(QTest::qWaitFor([this] { return QApplication::activeWindow() == window.get(); }, 2000));
  const QList<QMdiSubWindow*> order = window->MdiArea().subWindowList(QMdiArea::CreationOrder);
  ASSERT_EQ(order.size(), 6);
  int at = static_cast<int>(order.indexOf(Active()));
  ASSERT_GE(at, 0);
  for (const Qt::Key key : {Qt::Key_F6, Qt::Key_Tab, Qt::Key_F6, Qt::Key_Tab, Qt::Key_F6, Qt::Key_Tab, Qt::Key_F6}) {
    SCOPED_TRACE(testing::Message() << (key == Qt::Key_F6 ? "Ctrl+F6" : "Ctrl+Tab") << " from " << at);
    QWidget* focus = QApplication::focusWidget();
    ASSERT_NE(focus, nullptr);
    QTest::keyClick(focus, key, Qt::ControlModifier);
    at = (at + 1) % static_cast<int>(order.size());
    ASSERT_EQ(Active(), order[at]);
    EXPECT_EQ(MergedOptions() != nullptr, ActiveCompare() != nullptr);
  }
}

// While it is open, the status dialog is owned by the main window whenever the main
// window is on the screen, so that a window manager keeps it above; never while the
// main window is minimised, so that it is not hidden with it.
TEST_F(RestoreTest, TheStatusDialogIsOwnedOnlyWhileTheMainWindowIsShown) {
  SetGlobal("Intro=Yes\r\n");
  auto owner = [this] { return window->StatusDlg()->windowHandle()->transientParent(); };
  View();
  TfStatus& status = *window->StatusDlg();
  ASSERT_TRUE(status.isVisible());
  EXPECT_EQ(owner(), window->windowHandle());
  window->showMinimized();
  ASSERT_TRUE(QTest::qWaitFor([this] { return window->isMinimized(); }, 2000));
  EXPECT_TRUE(status.isVisible());
  EXPECT_FALSE(status.isMinimized());
  EXPECT_EQ(owner(), nullptr);
  window->showNormal();
  EXPECT_TRUE(status.isVisible());
  EXPECT_EQ(owner(), window->windowHandle());
  status.close();
  window->showMinimized();
  EXPECT_FALSE(status.isVisible()) << "a closed dialog stays closed";
}

// The texts a widget draws, caught from its painting.
class TextRecorder final : public QPaintDevice {
 public:
  explicit TextRecorder(QSize size) : size_(size) {}
  QPaintEngine* paintEngine() const override { return &engine_; }
  const QStringList& Texts() const { return engine_.texts; }

 protected:
  int metric(PaintDeviceMetric metric) const override {
    switch (metric) {
      case PdmWidth:
        return size_.width();
      case PdmHeight:
        return size_.height();
      case PdmWidthMM:
        return size_.width() * 254 / 960;
      case PdmHeightMM:
        return size_.height() * 254 / 960;
      case PdmDpiX:
      case PdmDpiY:
      case PdmPhysicalDpiX:
      case PdmPhysicalDpiY:
        return 96;
      case PdmDevicePixelRatio:
        return 1;
      case PdmDevicePixelRatioScaled:
        return static_cast<int>(devicePixelRatioFScale());
      case PdmNumColors:
        return INT_MAX;
      case PdmDepth:
        return 32;
    }
    return 0;
  }

 private:
  class Engine final : public QPaintEngine {
   public:
    Engine() : QPaintEngine(QPaintEngine::AllFeatures) {}
    bool begin(QPaintDevice*) override { return true; }
    bool end() override { return true; }
    void updateState(const QPaintEngineState&) override {}
    void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override {}
    void drawPath(const QPainterPath&) override {}
    void drawPolygon(const QPointF*, int, PolygonDrawMode) override {}
    void drawTextItem(const QPointF&, const QTextItem& item) override { texts.push_back(item.text()); }
    Type type() const override { return QPaintEngine::User; }
    QStringList texts;
  };

  mutable Engine engine_;
  QSize size_;
};

// What an icon (a minimised child) writes in its title strip.
QStringList IconTexts(QMdiSubWindow& icon) {
  TextRecorder recorder(icon.size());
  icon.render(&recorder);
  return recorder.Texts();
}

// The icons show their whole captions, date and time included; each is as wide as its
// caption needs, they share rows where they fit, and none covers another; when a
// caption changes, they follow.
TEST_F(MainWindowTest, IconsShowTheirWholeCaptions) {
  std::string ini = "[Global]\r\nIntro=Yes\r\nDisplayStatus=No\r\n";
  for (const char* path : {"C:\\WINDOWS\\Win.Ini", "C:\\WINDOWS\\System.Ini", "C:\\Autoexec.Bat", "C:\\Config.Sys"}) {
    ini += std::string("[") + path + "]\r\nShowTime=Yes\r\n";
  }
  drive.temp.Write(drive.IniHostPath(), ini);
  // Stays open: the close timer is stopped once the run has armed it.
  Start();
  ASSERT_TRUE(QTest::qWaitFor([this] { return CloseTimer().isActive(); }, 5000));
  CloseTimer().stop();
  ProcessPendingEvents();

  // Returns the widest icon's width.
  auto expectWhole = [this] {
    int widest = 0;
    for (int i = 0; i < 4; ++i) {
      QMdiSubWindow& icon = *window->FileWindow(i)->SubWindow();
      SCOPED_TRACE(icon.windowTitle().toStdString());
      EXPECT_TRUE(IconTexts(icon).contains(icon.windowTitle())) << IconTexts(icon).join(" | ").toStdString();
      widest = std::max(widest, icon.width());
    }
    ExpectFileIconsAlongTheBottom();
    return widest;
  };
  const QString time = QLocale::system().toString(QTime(13, 45, 30), LongTimeFormat(QLocale::system()));
  ASSERT_TRUE(window->FileWindow(2)->SubWindow()->windowTitle().endsWith(time));
  const int withTime = expectWhole();

  // "Time" off in every file's system menu: shorter captions, narrower icons.
  for (int i = 0; i < 4; ++i) {
    for (QAction* item : window->FileWindow(i)->SubWindow()->systemMenu()->actions()) {
      if (item->text() == "Time") item->trigger();
    }
  }
  ASSERT_FALSE(window->FileWindow(2)->SubWindow()->windowTitle().endsWith(time));
  EXPECT_LT(expectWhole(), withTime);
  // Icons share a row where they fit, also in a frame that is not maximised.
  window->resize(std::max(window->FileWindow(0)->SubWindow()->width() + window->FileWindow(1)->SubWindow()->width() + 8,
                          window->width()),
                 window->height());
  ProcessPendingEvents();
  EXPECT_EQ(window->FileWindow(1)->SubWindow()->y(), window->FileWindow(0)->SubWindow()->y());
  expectWhole();
  // One caption grows again: every icon widens with it.
  for (QAction* item : window->FileWindow(2)->SubWindow()->systemMenu()->actions()) {
    if (item->text() == "Time") item->trigger();
  }
  EXPECT_EQ(expectWhole(), withTime);
}

TEST_F(RestoreTest, NotViewingEndsThroughTheCloseTimerWithTheComparisonsUnseen) {
  messages.Answer(false);
  Start();
  ASSERT_TRUE(WaitClosed());
  ExpectDetected();
  EXPECT_TRUE(window->isMinimized());
}

// One file's failure is reported once, with the file it concerns, and the other files
// are still guarded; the program then stays open, shown, as after any error.
TEST_F(MainWindowTest, AFailureInAFilesPartIsReportedAndTheRunGoesOn) {
  SetGlobal("Intro=Yes\r\nRestoreBatName=C:\\Winfix.Bat\r\nDisplayStatus=No\r\n");
  drive.files.Fail("Write", "SYSTEM.0");
  Start();
  ASSERT_TRUE(WaitShownAfterError());
  QTest::qWait(300);

  ASSERT_EQ(messages.Shown().size(), 1u);
  EXPECT_EQ(messages.Shown()[0].text, "C:\\WINDOWS\\System.Ini: Cannot write file C:\\WINDOWS\\SYSTEM.001.");
  EXPECT_EQ(messages.Shown()[0].icon, MessageIcon::kStop);
  for (int i = 0; i < 4; ++i) {
    ASSERT_NE(window->FileWindow(i), nullptr) << i;
    EXPECT_TRUE(window->FileWindow(i)->SubWindow()->isMinimized()) << i;
  }
  EXPECT_EQ(Colour(Light::kWinIni), LightColour::kGreen);
  EXPECT_EQ(Colour(Light::kSystemIni), LightColour::kYellow);
  EXPECT_EQ(Colour(Light::kAutoexecBat), LightColour::kGreen);
  EXPECT_EQ(Colour(Light::kConfigSys), LightColour::kGreen);
  EXPECT_EQ(Colour(Light::kWinFixBat), LightColour::kGreen);
  EXPECT_FALSE(drive.temp.Exists("WINDOWS/SYSTEM.001"));
  EXPECT_TRUE(drive.temp.Exists("CONFIG.001"));
  EXPECT_NE(drive.temp.Read("Winfix.Bat").find("Copy C:\\CONFIG.001 C:\\Config.Sys\r\n"), std::string::npos);
  EXPECT_FALSE(CloseTimer().isActive());
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(window->cursor().shape(), Qt::ArrowCursor);
}

// After an error the main window is where the user looks: not under the status dialog
// (on this 800x800 screen it cannot stand wholly beside it, so its title and menu show
// beside it), with a line that says what failed; closing the dialog brings it to the
// front.
TEST_F(MainWindowTest, AfterAnErrorTheMainWindowShowsBesideTheStatusDialogAndSaysWhatFailed) {
  SetGlobal("Intro=Yes\r\nRestoreBatName=C:\\Winfix.Bat\r\n");
  drive.files.Fail("Write", "SYSTEM.0");
  Start();
  ASSERT_TRUE(WaitShownAfterError());
  QTest::qWait(100);
  TfStatus& status = *window->StatusDlg();
  ASSERT_TRUE(status.isVisible());
  const QRect dialog = status.frameGeometry();
  const QRect frame = window->frameGeometry();
  EXPECT_FALSE(dialog.contains(frame));
  EXPECT_EQ(frame.size(), QSize(417, 395));
  EXPECT_TRUE(window->screen()->availableGeometry().contains(frame));
  QMenuBar& bar = *window->menuBar();
  const QRect file(bar.mapToGlobal(bar.actionGeometry(bar.actions()[0]).topLeft()),
                   bar.actionGeometry(bar.actions()[0]).size());
  EXPECT_FALSE(file.intersects(dialog)) << "File, Exit is within reach";

  auto* line = window->findChild<QLabel*>("ErrorLine");
  ASSERT_NE(line, nullptr);
  ASSERT_EQ(messages.Shown().size(), 1u);
  EXPECT_EQ(line->text().toStdString(), ErrorLineText(messages.Shown()[0].text));
  EXPECT_EQ(ErrorLineText("X."), "Stopped by an error: X.  File, Exit ends Tidemark.");
  EXPECT_TRUE(line->isVisible());

  QApplication::setActiveWindow(&status);
  Click(status, "BitBtn1");
  EXPECT_TRUE(QTest::qWaitFor([this] { return QApplication::activeWindow() == window.get(); }, 2000));
  EXPECT_TRUE(window->isVisible());
}

// A settings write that fails in a file's part ends the run there: that file's window,
// half made, is abandoned; the program stays open, shown.
TEST_F(MainWindowTest, AFailedSettingsWriteInAFilesPartAbandonsItsWindowAndEndsTheRun) {
  SetGlobal("Intro=Yes\r\nRestoreBatName=C:\\Winfix.Bat\r\nDisplayStatus=No\r\n");
  // WIN.INI's part makes three settings writes; SYSTEM.INI's first one fails.
  int writes = 0;
  drive.files.SetRule([&writes](const std::string& op, const std::string& path) {
    return op == "Replace" && path.ends_with("tidemark.ini") && ++writes == 4;
  });
  Start();
  ASSERT_TRUE(WaitShownAfterError());
  QTest::qWait(300);

  ASSERT_EQ(messages.Shown().size(), 1u);
  EXPECT_EQ(messages.Shown()[0].text, "Unable to write to tidemark.ini.");
  ASSERT_NE(window->FileWindow(0), nullptr);
  EXPECT_EQ(window->FileWindow(1), nullptr) << "abandoned and destroyed";
  EXPECT_EQ(window->FileWindow(2), nullptr);
  EXPECT_EQ(window->MdiArea().subWindowList().size(), 1);
  EXPECT_EQ(Colour(Light::kSystemIni), LightColour::kYellow);
  EXPECT_EQ(Colour(Light::kAutoexecBat), LightColour::kRed);
  EXPECT_EQ(Colour(Light::kWinFixBat), LightColour::kRed);
  EXPECT_FALSE(drive.temp.Exists("Winfix.Bat"));
  EXPECT_FALSE(CloseTimer().isActive());
  EXPECT_EQ(window->cursor().shape(), Qt::WaitCursor) << "the run ended before busy off";
}

// A later start with no script name stored and all four candidates the user's own asks
// for a name with the BAT-name dialog, as the first run does, and goes on with it.
TEST_F(MainWindowTest, ALaterStartWithoutAScriptNameAsksForOne) {
  SetGlobal("Intro=Yes\r\nDisplayStatus=No\r\n");
  for (const char* taken : {"WINFIX.BAT", "FIXWIN.BAT", "WINBACK.BAT", "BACKWIN.BAT"})
    drive.temp.Write(taken, "mine\r\n");
  dialogs.On("BatDlg", [](QDialog& dialog) {
    auto* field = dialog.findChild<QWidget*>("MaskEdit1");
    ASSERT_NE(field, nullptr);
    QTest::keyClicks(field, "myfix");
    Click(dialog, "Button1");
  });
  Start();
  ASSERT_TRUE(WaitClosed());
  EXPECT_EQ(dialogs.seen, std::vector<QString>{"BatDlg"});
  EXPECT_EQ(drive.settings.ReadValue("Global", "RestoreBatName", ""), "C:\\MYFIX.BAT");
  EXPECT_TRUE(drive.temp.Exists("MYFIX.BAT"));
  EXPECT_EQ(window->StatusDlg()->findChild<QLabel*>("Bat")->text(), "Myfix.Bat");
  for (const char* taken : {"WINFIX.BAT", "FIXWIN.BAT", "WINBACK.BAT", "BACKWIN.BAT"})
    EXPECT_EQ(drive.temp.Read(taken), "mine\r\n") << taken;
}

TEST_F(MainWindowTest, ShutdownInTheNameDialogOfALaterStartEndsWithTheNameUnset) {
  SetGlobal("Intro=Yes\r\n");
  for (const char* taken : {"WINFIX.BAT", "FIXWIN.BAT", "WINBACK.BAT", "BACKWIN.BAT"}) drive.temp.Write(taken, "");
  dialogs.On("BatDlg", [](QDialog& dialog) { Click(dialog, "BitBtn2"); });
  messages.Answer(true);  // "Shutdown Tidemark?"
  Start();
  ASSERT_TRUE(QTest::qWaitFor([] { return Terminated(); }, 5000));
  QTest::qWait(100);
  EXPECT_EQ(dialogs.seen, std::vector<QString>{"BatDlg"});
  EXPECT_EQ(window->StatusDlg(), nullptr);
  EXPECT_FALSE(drive.temp.Exists("WINDOWS/WIN.001"));
  EXPECT_EQ(drive.settings.ReadValue("Global", "RestoreBatName", "(none)"), "(none)");
}

// The exit status says whether the backups were taken: 0 exactly when every watched
// file was backed up or found unchanged and the restore script was written.
enum class StartKind { kAllBackedUp, kFirstStartWithoutIntroFile, kOneFileFailed, kShutdownInTheNameDialog };

class ExitStatusTest : public MainWindowTest, public testing::WithParamInterface<StartKind> {};

TEST_P(ExitStatusTest, SaysWhetherTheBackupsWereTaken) {
  ProgramState::Current().errorReported = false;
  int expected = 0;
  std::function<bool()> ended = [this] { return WaitClosed(); };
  switch (GetParam()) {
    case StartKind::kAllBackedUp:
      SetGlobal("Intro=Yes\r\nDisplayStatus=No\r\n");
      break;
    case StartKind::kFirstStartWithoutIntroFile:
      SetGlobal("DisplayStatus=No\r\n");
      dialogs.On("IntroDlg", [](QDialog& dialog) {
        // The text is loaded when the dialog becomes active.
        EXPECT_TRUE(
            QTest::qWaitFor([&dialog] { return MemoText(dialog) == QString::fromLatin1(kBuiltInIntro); }, 2000));
        Click(dialog, "OKButton");
      });
      dialogs.On("InfoDlg", [](QDialog& dialog) { Click(dialog, "BitBtn1"); });
      messages.Answer(false);  // "Add to StartUp group?"
      break;
    case StartKind::kOneFileFailed:
      SetGlobal("Intro=Yes\r\nDisplayStatus=No\r\n");
      drive.files.Fail("Write", "SYSTEM.0");
      ended = [this] { return WaitShownAfterError(); };
      expected = 1;
      break;
    case StartKind::kShutdownInTheNameDialog:
      SetGlobal("Intro=Yes\r\nDisplayStatus=No\r\n");
      for (const char* taken : {"WINFIX.BAT", "FIXWIN.BAT", "WINBACK.BAT", "BACKWIN.BAT"}) drive.temp.Write(taken, "");
      dialogs.On("BatDlg", [](QDialog& dialog) { Click(dialog, "BitBtn2"); });
      messages.Answer(true);  // "Shutdown Tidemark?"
      ended = [] { return QTest::qWaitFor([] { return Terminated(); }, 5000); };
      expected = 1;
      break;
  }
  Start();
  ASSERT_TRUE(ended());
  ProcessPendingEvents();
  EXPECT_EQ(window->ExitStatus(), expected);
  if (expected == 0) {
    for (const auto& shown : messages.Shown()) EXPECT_NE(shown.icon, MessageIcon::kStop) << shown.text;
  }
  ProgramState::Current().errorReported = false;
}

std::string StartKindName(const testing::TestParamInfo<StartKind>& info) {
  constexpr const char* kNames[] = {"AllBackedUp", "FirstStartWithoutIntroFile", "OneFileFailed",
                                    "ShutdownInTheNameDialog"};
  return kNames[static_cast<int>(info.param)];
}

INSTANTIATE_TEST_SUITE_P(Starts, ExitStatusTest,
                         testing::Values(StartKind::kAllBackedUp, StartKind::kFirstStartWithoutIntroFile,
                                         StartKind::kOneFileFailed, StartKind::kShutdownInTheNameDialog),
                         StartKindName);

// Restores an environment variable at the end of a test.
class SavedVariable {
 public:
  SavedVariable(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~SavedVariable() {
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// The window program started outside any drive (a desktop menu): it offers the drives
// it was started on before and those the user's DOSBox configurations mount as C:, and
// another folder or image; a pick that holds no drive is said and the list comes back.
TEST(DriveChooserTest, OffersTheKnownDrivesAndAsksAgainAfterAMistake) {
  namespace fs = std::filesystem;
  test::TempDrive home(false);
  const fs::path config = home.Host(".config");
  SavedVariable homeVariable("HOME", home.Root().string());
  SavedVariable configVariable("XDG_CONFIG_HOME", config.string());
  home.Write("dos/c/AUTOEXEC.BAT", "@ECHO OFF\r\n");
  home.Write("dos/win 31/CONFIG.SYS", "FILES=30\r\n");
  home.Write("images/win31.img", "not really an image");
  fs::create_directories(home.Host("Documents"));
  home.Write(".dosbox/dosbox-0.74.conf",
             "[sdl]\nfullscreen=false\n[autoexec]\n# mount c ~/commented\n"
             "mount c \"~/dos/win 31\"\nmount d ~/dos/c\nimgmount c " +
                 home.Host("images/win31.img").string() + " -size 512,63,16,130 -t hdd\nmount c ~/gone\n");
  XdgKnownDrives(config).Remember(home.Host("dos/c"));

  const auto offered =
      OfferedDrives(XdgKnownDrives().Remembered(), ConfiguredDrives(EmulatorPlaces::FromEnvironment()));
  EXPECT_EQ(offered, (std::vector<DriveOffer>{{home.Host("dos/c"), "", true},
                                              {home.Host("dos/win 31"), "DOSBox: dosbox-0.74"},
                                              {home.Host("images/win31.img"), "DOSBox: dosbox-0.74"}}));

  const auto listed = [](QDialog& dialog) {
    QStringList texts;
    auto* list = dialog.findChild<QListWidget*>("Drives");
    for (int row = 0; list != nullptr && row < list->count(); ++row) texts.push_back(list->item(row)->text());
    return texts;
  };
  const auto pickRow = [](QDialog& dialog, int row) {
    auto* list = dialog.findChild<QListWidget*>("Drives");
    ASSERT_NE(list, nullptr);
    list->setCurrentRow(row);
    Click(dialog, "OKButton");
  };
  std::vector<std::string> checked;
  const auto check = [&](const fs::path& pick) -> std::string {
    checked.push_back(pick.string());
    return Drive::Discover(pick) ? "" : Drive::NoDriveMessage(pick);
  };

  ProgramState::Current().errorReported = false;
  {
    test::MessageScript messages;
    DialogAnswerer dialogs;
    std::vector<QStringList> lists;
    int listShown = 0;
    dialogs.On("DriveDlg", [&](QDialog& dialog) {
      EXPECT_EQ(dialog.windowTitle(), "Choose the drive your emulator mounts as C:");
      lists.push_back(listed(dialog));
      // "Other folder..." first, then the second drive the list offers.
      pickRow(dialog, listShown++ == 0 ? 3 : 1);
    });
    dialogs.On("FolderDlg", [&](QDialog& dialog) {
      auto& chooser = dynamic_cast<QFileDialog&>(dialog);
      EXPECT_EQ(chooser.windowTitle(), "Choose the folder your emulator mounts as C:");
      EXPECT_EQ(fs::path(chooser.directory().absolutePath().toStdString()), home.Root());
      chooser.setDirectory(QString::fromStdString(home.Host("Documents").string()));
      dialog.accept();
    });
    const auto picked = ChooseDrive(offered, check);
    ASSERT_TRUE(picked);
    EXPECT_EQ(*picked, home.Host("dos/win 31"));
    EXPECT_EQ(dialogs.seen, (std::vector<QString>{"DriveDlg", "FolderDlg", "DriveDlg"}));
    ASSERT_EQ(lists.size(), 2u);
    EXPECT_EQ(lists[0], (QStringList{"~/dos/c  (remembered)", QStringLiteral("DOSBox: dosbox-0.74 \u2014 ~/dos/win 31"),
                                     QStringLiteral("DOSBox: dosbox-0.74 \u2014 ~/images/win31.img  (disk image)"),
                                     "Other folder...", "Other image..."}));
    EXPECT_EQ(checked, (std::vector<std::string>{home.Host("Documents").string(), home.Host("dos/win 31").string()}));
    // A wrong folder in the chooser is put right there: no error of the start.
    ASSERT_EQ(messages.Shown().size(), 1u);
    EXPECT_EQ(messages.Shown()[0].text, Drive::NoDriveMessage(home.Host("Documents")) + ".");
    EXPECT_EQ(messages.Shown()[0].icon, MessageIcon::kStop);
    EXPECT_FALSE(ErrorReported());
  }
  {
    // Cancel in the image chooser goes back to the list; Cancel there ends the choice.
    // What the search refused is said above the list, each time it shows.
    test::MessageScript messages;
    DialogAnswerer dialogs;
    int listShown = 0;
    const std::string why = "/home/ann looks like a DOS drive (backup\\WIN.INI), but the home folder is never taken";
    dialogs.On("DriveDlg", [&](QDialog& dialog) {
      auto* reason = dialog.findChild<QLabel*>("Why");
      EXPECT_TRUE(reason != nullptr && reason->text().toStdString() == why + ".");
      if (listShown++ == 0)
        pickRow(dialog, 4);
      else
        Click(dialog, "CancelButton");
    });
    dialogs.On("ImageDlg", [](QDialog& dialog) {
      EXPECT_EQ(dialog.windowTitle(), "Choose the disk image your emulator mounts as C:");
      dialog.reject();
    });
    EXPECT_FALSE(ChooseDrive(offered, check, why));
    EXPECT_EQ(dialogs.seen, (std::vector<QString>{"DriveDlg", "ImageDlg", "DriveDlg"}));
    EXPECT_TRUE(messages.Shown().empty());
  }
  // The file choosers kept their settings to themselves: the remembered list is all
  // there is in the configuration folder.
  std::vector<std::string> written;
  for (const auto& entry : fs::recursive_directory_iterator(config))
    if (entry.is_regular_file()) written.push_back(fs::relative(entry.path(), config).string());
  EXPECT_EQ(written, std::vector<std::string>{"tidemark/drives"});
}

// A machine's long name must not hide what its entry is: the chooser widens to its
// longest entry as far as the screen lets it, and the list needs no sideways scroll.
TEST(DriveChooserTest, ALongEntryIsReadWholeOnTheScreen) {
  namespace fs = std::filesystem;
  test::TempDrive home(false);
  SavedVariable homeVariable("HOME", home.Root().string());
  home.Write("Virtual Machines/Windows 3.11 for Workgroups/win311.img", "not really an image");
  const std::vector<DriveOffer> offered{{home.Host("Virtual Machines/Windows 3.11 for Workgroups/win311.img"),
                                         "86Box: Windows 3.11 for Workgroups with a rather long machine name"}};
  DialogAnswerer dialogs;
  bool looked = false;
  dialogs.On("DriveDlg", [&](QDialog& dialog) {
    auto* list = dialog.findChild<QListWidget*>("Drives");
    ASSERT_NE(list, nullptr);
    looked = true;
    EXPECT_TRUE(list->item(0)->text().endsWith("(disk image)"));
    // Whole, on one line where the screen is wide enough, else wrapped; never cut.
    const int room = list->viewport()->width();
    const QRect shown = list->visualItemRect(list->item(0));
    EXPECT_LE(shown.right(), room);
    const QRect needed =
        list->fontMetrics().boundingRect(QRect(0, 0, shown.width(), 10000), Qt::TextWordWrap, list->item(0)->text());
    EXPECT_LE(needed.width(), shown.width());
    EXPECT_LE(needed.height(), shown.height());
    EXPECT_TRUE(dialog.screen()->availableGeometry().contains(dialog.frameGeometry()));
    Click(dialog, "CancelButton");
  });
  EXPECT_FALSE(ChooseDrive(offered, [](const fs::path&) { return std::string(); }));
  EXPECT_TRUE(looked);
}

}  // namespace
}  // namespace tidemark
