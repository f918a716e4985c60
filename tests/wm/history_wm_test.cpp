// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
// The History as a user works with it after a start, on a private Xvfb with a window
// manager (openbox, xfwm4, metacity; several screen sizes and scale 2): what the user
// opens stays open through the status dialog's time-out and an open question, and the
// History opened from the small frame takes the room the window manager gives, shows
// whole rows and keeps five of them above a comparison, or puts the comparison beside it.
#include <gtest/gtest.h>

#include <QAction>
#include <QHeaderView>
#include <QMdiSubWindow>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTreeWidget>
#include <QWindow>
#include <QtTest/QtTest>

#include <memory>
#include <string>

#include "platform/clock.h"
#include "tests/support/drive_fixture.h"
#include "tests/support/quiet_services.h"
#include "tests/wm/x_session.h"
#include "ui/application.h"
#include "ui/compare_window.h"
#include "ui/history_window.h"
#include "ui/main_window.h"
#include "ui/message_box.h"
#include "ui/program_state.h"

namespace tidemark {
namespace {

constexpr const char* kWinIni = "[windows]\r\nload=\r\n";
constexpr const char* kEdited = "[windows]\r\nload=nag.exe\r\n";

class HistoryWmTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!test::Session().Ready()) GTEST_SKIP() << test::Session().Why();
    test::WriteWatchedFiles(drive.temp);
    // The real questions, not a script.
    previous_ = SetMessageResponder({});
  }
  void TearDown() override {
    window.reset();
    ProcessPendingEvents();
    SetMessageResponder(std::move(previous_));
  }

  // A start of the window program, minimised as at login, until its scan run is over.
  void StartAndScan(const std::string& settings) {
    drive.temp.Write(drive.IniHostPath(), "[Global]\r\nIntro=Yes\r\n" + settings);
    window = std::make_unique<TTidemark>(drive.drive, drive.files, drive.profile, clock, beeper, programManager);
    window->showMinimized();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->BackupsTaken(); }, 15000));
  }

  // File, "History..." in the main window brought back from its icon, as the user does.
  HistoryWindow& OpenHistoryFromFile() {
    window->showNormal();
    EXPECT_TRUE(QTest::qWaitFor([&] { return test::Session().WmState(window->winId()) == "Normal"; }, 10000));
    window->findChild<QAction*>("HistoryAction")->trigger();
    EXPECT_NE(window->History(), nullptr);
    return *window->History();
  }

  void Click(QTreeWidgetItem& item) {
    QTreeWidget& list = window->History()->Versions();
    list.scrollToItem(&item);
    QTest::mouseClick(list.viewport(), Qt::LeftButton, Qt::NoModifier, list.visualItemRect(&item).center());
    ProcessPendingEvents();
  }

  test::DriveFixture drive;
  SteadyClock clock;
  test::SilentBeeper beeper;
  test::NoProgramManager programManager;
  std::unique_ptr<TTidemark> window;

 private:
  MessageResponder previous_;
};

// The status dialog's real five-second time-out passes with the History open and the
// restore question up: the dialog goes, the program stays, and Yes restores the file.
TEST_F(HistoryWmTest, ATimeOutWithTheHistoryOpenAndTheQuestionUpClosesOnlyTheStatusDialog) {
  StartAndScan("DisplayStatus=Yes\r\nTimeout=00:05\r\n");
  ASSERT_TRUE(window->StatusDlg() != nullptr && window->StatusDlg()->isVisible());
  drive.temp.Write("WINDOWS/WIN.INI", kEdited);
  HistoryWindow& history = OpenHistoryFromFile();
  QTreeWidgetItem* version = history.Row(0, 0);
  ASSERT_NE(version, nullptr);
  Click(*version);
  ASSERT_TRUE(history.RestoreButton().isEnabled());

  // In the question's own loop: wait out the time-out, then a few ticks of the close
  // timer, and answer Yes as the user finally does.
  bool asked = false;
  bool statusClosedWhileAsked = false;
  bool mainWindowStayed = false;
  QElapsedTimer sinceClosed;
  QTimer watcher;
  watcher.setInterval(50);
  QObject::connect(&watcher, &QTimer::timeout, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr || !box->isVisible()) return;
    asked = true;
    if (!window->StatusDlg()->StatusClosed()) return;
    if (!statusClosedWhileAsked) {
      statusClosedWhileAsked = true;
      sinceClosed.start();
    }
    if (sinceClosed.elapsed() < 1000) return;
    mainWindowStayed = window->isVisible();
    box->button(QMessageBox::Yes)->click();
  });
  watcher.start();
  QTest::mouseClick(&history.RestoreButton(), Qt::LeftButton);
  watcher.stop();
  EXPECT_TRUE(asked);
  EXPECT_TRUE(statusClosedWhileAsked) << "the time-out passed while the question was up";
  EXPECT_TRUE(mainWindowStayed);
  EXPECT_FALSE(window->StatusDlg()->isVisible());
  EXPECT_EQ(drive.temp.Read("WINDOWS/WIN.INI"), kWinIni);
  EXPECT_EQ(drive.temp.Read("WINDOWS/Win.tmk"), kEdited);
  // Still open after the answer, with the History: the user ends it.
  QTest::qWait(500);
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(history.StatusText(), "Win.Ini restored from WIN.001.");
  // Closing the last window of the user's lets the close timer end the program.
  window->History()->SubWindow()->close();
  EXPECT_TRUE(QTest::qWaitFor([&] { return !window->isVisible(); }, 5000));
}

// OK in the status dialog, with a file status window brought back from its icon, closes
// only the dialog; minimising the file window again ends the program.
TEST_F(HistoryWmTest, OkInTheStatusDialogClosesOnlyItWhileAFileWindowIsOpen) {
  StartAndScan("DisplayStatus=Yes\r\n");
  window->showNormal();
  TFileStatus* file = window->FileWindow(0);
  ASSERT_NE(file, nullptr);
  file->SubWindow()->showNormal();
  QTest::mouseClick(window->StatusDlg()->findChild<QPushButton*>("BitBtn1"), Qt::LeftButton);
  EXPECT_TRUE(window->StatusDlg()->StatusClosed());
  QTest::qWait(500);
  EXPECT_TRUE(window->isVisible());
  file->SubWindow()->showMinimized();
  EXPECT_TRUE(QTest::qWaitFor([&] { return !window->isVisible(); }, 5000));
}

// Opened from File in the small frame of a start, the History grows with the frame to
// what the window manager gives; it shows whole rows, and a comparison leaves it five
// of them or stands beside it.
TEST_F(HistoryWmTest, TheHistoryGrowsShowsWholeRowsAndKeepsFiveAboveAComparison) {
  // Eight versions of WIN.INI, each a little different, so that the list is long.
  for (int number = 1; number <= 8; ++number)
    drive.temp.Write("WINDOWS/WIN.00" + std::to_string(number),
                     "[windows]\r\nload=v" + std::to_string(number) + "\r\n");
  StartAndScan("DisplayStatus=Yes\r\n[C:\\WINDOWS\\Win.Ini]\r\nLastName=8\r\n");
  HistoryWindow& history = OpenHistoryFromFile();
  const QRect available = window->screen()->availableGeometry();
  const auto maximised = [&] { return window->isMaximized() && window->frameGeometry().height() > 395; };
  EXPECT_TRUE(QTest::qWaitFor(maximised, 10000)) << test::Session().WindowManager() << " " << test::Session().Screen();
  QWidget& viewport = *window->MdiArea().viewport();
  QTreeWidget& list = history.Versions();
  const int row = list.visualItemRect(list.topLevelItem(0)).height();
  ASSERT_GT(row, 0);
  const auto wholeRows = [&] { return list.viewport()->height() % row == 0; };
  const auto rowsShown = [&] { return list.viewport()->height() / row; };
  const auto inSight = [&](const QWidget& widget) {
    return viewport.rect().contains(QRect(widget.mapTo(&viewport, QPoint(0, 0)), widget.size()));
  };
  EXPECT_TRUE(QTest::qWaitFor([&] { return history.SubWindow()->width() == viewport.width(); }, 10000));
  ProcessPendingEvents();
  EXPECT_TRUE(wholeRows()) << list.viewport()->height() << " for rows of " << row;
  EXPECT_TRUE(inSight(history.RestoreButton()));
  EXPECT_LE(window->frameGeometry().width(), available.width());

  Click(*history.Row(0, 7));
  ASSERT_NE(history.CompareWindow(), nullptr);
  ProcessPendingEvents();
  const QRect compare = history.CompareWindow()->SubWindow()->geometry();
  const bool beside = compare.left() >= history.SubWindow()->geometry().right();
  EXPECT_TRUE(beside || rowsShown() >= 5) << rowsShown() << " rows above the comparison";
  EXPECT_TRUE(wholeRows()) << list.viewport()->height() << " for rows of " << row;
  EXPECT_TRUE(viewport.rect().contains(compare));
  EXPECT_FALSE(compare.intersects(history.SubWindow()->geometry()));
  EXPECT_TRUE(inSight(history.RestoreButton()));
  EXPECT_TRUE(history.CompareWindow()->windowTitle().endsWith(QString::fromUtf8(" \u2014 Win.Ini now")));
}

}  // namespace
}  // namespace tidemark
