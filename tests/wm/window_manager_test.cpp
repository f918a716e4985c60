// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
// What a window manager decides, checked on a private Xvfb with openbox (and again with
// xfwm4): the status dialog's place above the main window and on the screen while the
// main window is an icon, "view changes" ending maximised and tiled however the window
// manager times its answers, and outer sizes that include the frame it draws.
#include <gtest/gtest.h>

#include <QMessageBox>
#include <QScreen>
#include <QWindow>
#include <QtTest/QtTest>

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <sstream>

#include "platform/clock.h"
#include "tests/support/drive_fixture.h"
#include "tests/support/message_script.h"
#include "tests/support/quiet_services.h"
#include "tests/support/temp_drive.h"
#include "tests/wm/x_session.h"
#include "ui/application.h"
#include "ui/compare_window.h"
#include "ui/info_dialog.h"
#include "ui/main_window.h"

namespace tidemark {
namespace {

class WindowManagerTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!test::Session().Ready()) GTEST_SKIP() << test::Session().Why();
  }

  // The window's place in the stacking order, bottom 0; -1 when it is not there.
  static int StackingIndex(const QWidget& window) {
    const std::vector<unsigned long> stacking = test::Session().Stacking();
    const auto at = std::find(stacking.begin(), stacking.end(), static_cast<unsigned long>(window.winId()));
    return at == stacking.end() ? -1 : static_cast<int>(at - stacking.begin());
  }

  static bool Above(const QWidget& upper, const QWidget& lower) {
    const int lowerIndex = StackingIndex(lower);
    return lowerIndex >= 0 && StackingIndex(upper) > lowerIndex;
  }

  // A drive on which the restore script has run: WIN.INI's copy differs, so a start
  // detects a restore and asks to view the changes.
  static void WriteRestoredDrive(test::DriveFixture& drive) {
    drive.temp.Write("WINDOWS/WIN.INI", "[windows]\r\nload=\r\n");
    drive.temp.Write("WINDOWS/SYSTEM.INI", "[boot]\r\n");
    drive.temp.Write("AUTOEXEC.BAT", "@ECHO OFF\r\n");
    drive.temp.Write("CONFIG.SYS", "FILES=30\r\n");
    drive.temp.Write("WINDOWS/Win.tmk", "[windows]\r\nload=nag.exe\r\n");
    drive.temp.Write("WINDOWS/System.tmk", "[boot]\r\nshell=other.exe\r\n");
    drive.temp.Write(drive.IniHostPath(), "[Global]\r\nIntro=Yes\r\n");
  }

  static bool CentredOnScreen(const QWidget& window) {
    const QPoint centre = window.screen()->availableGeometry().center();
    return (window.frameGeometry().center() - centre).manhattanLength() <= 2;
  }
};

// After "Yes" to viewing the changes, the maximised main window does not cover the
// status dialog, whoever brings it to the front; minimised, it does not take the dialog
// with it; restored, it has its designed outer size, centred, with the dialog above.
TEST_F(WindowManagerTest, TheStatusDialogStaysAboveTheMainWindowAndOnTheScreenWhenItIsAnIcon) {
  test::DriveFixture drive;
  WriteRestoredDrive(drive);
  SteadyClock clock;
  test::SilentBeeper beeper;
  test::NoProgramManager programManager;
  test::MessageScript messages({true});  // view the changes
  auto window = std::make_unique<TTidemark>(drive.drive, drive.files, drive.profile, clock, beeper, programManager);
  window->showMinimized();
  ASSERT_TRUE(QTest::qWaitFor([&] { return window->isMaximized() && !messages.Shown().empty(); }, 10000));
  TfStatus& status = *window->StatusDlg();
  ASSERT_TRUE(status.isVisible());
  EXPECT_TRUE(QTest::qWaitFor([&] { return Above(status, *window); }, 10000)) << "after the question";

  // The window manager decides whether an activation asked for by the program happens
  // at once; the dialog must be above either way.
  window->activateWindow();
  static_cast<void>(QTest::qWaitFor([&] { return QApplication::activeWindow() == window.get(); }, 2000));
  QTest::qWait(200);
  EXPECT_TRUE(Above(status, *window)) << "main window activated";
  window->raise();
  QTest::qWait(300);
  EXPECT_TRUE(Above(status, *window)) << "main window raised";

  window->showMinimized();
  ASSERT_TRUE(QTest::qWaitFor([&] { return test::Session().WmState(window->winId()) == "Iconic"; }, 10000));
  QTest::qWait(300);
  EXPECT_EQ(test::Session().WmState(status.winId()), "Normal");
  EXPECT_TRUE(status.isVisible());
  EXPECT_FALSE(status.isMinimized());

  // Restored, it has its outer size and stands beside the dialog, not wholly under it.
  window->showNormal();
  ASSERT_TRUE(QTest::qWaitFor([&] { return test::Session().WmState(window->winId()) == "Normal"; }, 10000));
  // On the way the window manager may report passing places, off the screen too.
  const auto text = [](const QRect& r) {
    return std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) + "x" +
           std::to_string(r.height());
  };
  EXPECT_TRUE(QTest::qWaitFor(
      [&] {
        const QRect frame = window->frameGeometry();
        return frame.size() == QSize(417, 395) && window->screen()->availableGeometry().contains(frame) &&
               !frame.intersects(status.frameGeometry());
      },
      10000))
      << text(window->frameGeometry()) << " beside " << text(status.frameGeometry());
  EXPECT_TRUE(QTest::qWaitFor([&] { return Above(status, *window); }, 10000)) << "restored";
  window.reset();
}

// "Yes" to viewing the changes ends with the frame maximised (as the window manager
// holds it, not only as Qt asked) and the compare windows tiled at its full size, every
// time: whether the answer comes at once, while the window manager is still making
// the main window an icon, or later.
TEST_F(WindowManagerTest, ViewingTheChangesEndsMaximisedAndTiledEveryTime) {
  const int delaysMs[] = {0, 0, 0, 100, 100, 400, 400, 1500};
  int run = 0;
  for (const int delayMs : delaysMs) {
    SCOPED_TRACE("run " + std::to_string(++run) + ", answered after " + std::to_string(delayMs) + " ms");
    test::DriveFixture drive;
    WriteRestoredDrive(drive);
    SteadyClock clock;
    test::SilentBeeper beeper;
    test::NoProgramManager programManager;
    // The real question, a window of its own the window manager maps, answered by a
    // click on Yes once it has been shown for the delay.
    int asked = 0;
    QTimer answerer;
    QPointer<QMessageBox> question;
    QElapsedTimer shownFor;
    answerer.setInterval(10);
    QObject::connect(&answerer, &QTimer::timeout, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (box == nullptr || !box->isVisible()) return;
      if (box != question.data()) {
        question = box;
        ++asked;
        shownFor.start();
      }
      if (shownFor.elapsed() < delayMs) return;
      if (QAbstractButton* yes = box->button(QMessageBox::Yes)) QTest::mouseClick(yes, Qt::LeftButton);
    });
    answerer.start();
    auto window = std::make_unique<TTidemark>(drive.drive, drive.files, drive.profile, clock, beeper, programManager);
    window->showMinimized();

    const auto compares = [&] {
      QList<QMdiSubWindow*> found;
      for (QMdiSubWindow* sub : window->MdiArea().subWindowList(QMdiArea::CreationOrder)) {
        if (!sub->isHidden() && qobject_cast<TfDiff*>(sub->widget()) != nullptr) found.push_back(sub);
      }
      return found;
    };
    const auto maximised = [&] {
      const std::string state = test::Session().NetWmState(window->winId());
      return window->isMaximized() && test::Session().WmState(window->winId()) == "Normal" &&
             state.find("_NET_WM_STATE_MAXIMIZED_VERT") != std::string::npos &&
             state.find("_NET_WM_STATE_MAXIMIZED_HORZ") != std::string::npos &&
             // The native window's frame: the widget keeps the frame it saw before the
             // maximise until its own size or place changes again.
             window->windowHandle()->frameGeometry().size() == window->screen()->availableGeometry().size();
    };
    // Stacked at the full width of the area, from its top down to the icons.
    const auto tiled = [&] {
      const QList<QMdiSubWindow*> children = compares();
      const QRect area = window->MdiArea().viewport()->rect();
      if (children.size() != 2 || area.width() < 1000) return false;
      int top = 0;
      for (const QMdiSubWindow* sub : children) {
        if (sub->x() != 0 || sub->width() != area.width() || sub->y() != top) return false;
        top = sub->geometry().bottom() + 1;
      }
      int iconsTop = area.height();
      for (int i = 0; i < 4; ++i) iconsTop = std::min(iconsTop, window->FileWindow(i)->SubWindow()->y());
      return top <= iconsTop && top > iconsTop - 2;
    };
    const bool ended = QTest::qWaitFor([&] { return asked == 1 && maximised() && tiled(); }, 15000);
    EXPECT_TRUE(ended) << "asked " << asked << ", Qt maximised " << window->isMaximized() << ", window manager "
                       << test::Session().WmState(window->winId()) << " " << test::Session().NetWmState(window->winId())
                       << ", frame " << window->windowHandle()->frameGeometry().width() << "x"
                       << window->windowHandle()->frameGeometry().height();
    if (ended) {
      // And it stays so: no late answer of the window manager undoes it.
      QTest::qWait(300);
      EXPECT_TRUE(maximised());
      EXPECT_TRUE(tiled());
      EXPECT_TRUE(QTest::qWaitFor([&] { return Above(*window->StatusDlg(), *window); }, 10000));
    }
    answerer.stop();
    window.reset();
    ProcessPendingEvents();
  }
}

// The frame that the window manager reports only after the show counts in the outer size.
TEST_F(WindowManagerTest, TheInfoDialogsOuterSizeIncludesTheFrame) {
  TInfoDlg dialog(nullptr);
  dialog.show();
  // Until the window manager has told the frame, the frame is the window's own size.
  EXPECT_TRUE(QTest::qWaitFor(
      [&] { return dialog.frameGeometry().size() == QSize(469, 331) && dialog.size() != QSize(469, 331); }, 10000))
      << "outer " << dialog.frameGeometry().width() << "x" << dialog.frameGeometry().height() << ", inner "
      << dialog.width() << "x" << dialog.height();
  // Centred again once the frame is known, which some window managers report before
  // the move that follows it.
  EXPECT_TRUE(QTest::qWaitFor([&] { return CentredOnScreen(dialog); }, 10000))
      << dialog.frameGeometry().x() << "," << dialog.frameGeometry().y();
}

// Started from the desktop (standard error no terminal), the window program says a
// missing DRIVE in an error box as well: an autostart entry whose drive was moved away
// would otherwise leave the drive unguarded at every login without a word.
TEST_F(WindowManagerTest, AMissingDriveIsShownOnTheDesktopWhenNoTerminalReadsIt) {
  test::TempDrive temp(false);
  const std::string missing = temp.Host("MOVED").string();
  const std::string errors = temp.Host("stderr.txt").string();
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int err = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (err >= 0) ::dup2(err, 2);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    ::execl(TIDEMARK_EXE, TIDEMARK_EXE, missing.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ASSERT_GT(pid, 0);
  const auto boxShown = [&] {
    for (const unsigned long window : test::Session().Stacking()) {
      if (test::Session().Title(window) == "Tidemark") return true;
    }
    return false;
  };
  EXPECT_TRUE(QTest::qWaitFor(boxShown, 20000));
  int status = 0;
  EXPECT_EQ(::waitpid(pid, &status, WNOHANG), 0) << "the program ended without waiting for the box";
  ::kill(pid, SIGTERM);
  ::waitpid(pid, &status, 0);
  std::stringstream said;
  said << std::ifstream(errors).rdbuf();
  EXPECT_EQ(said.str(), "Tidemark: " + missing + ": no such directory.\n");
}

}  // namespace
}  // namespace tidemark
