// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/forms.h"

#include <gtest/gtest.h>

#include <QCloseEvent>
#include <QPointer>
#include <QScreen>
#include <QWidget>
#include <QtTest/QtTest>

namespace tidemark {
namespace {

TEST(MessageBoxes, GoThroughTheResponderWithTheirTextsAndAnswers) {
  // Two answers for three questions: once the script runs out, a question is answered No, as the
  // third call shows.
  MessageScript messages({true, false});
  EXPECT_TRUE(ShowMessage("Sure?", "Ask", MessageButtons::kYesNo));
  EXPECT_FALSE(ShowMessage("Really?", "Ask", MessageButtons::kYesNo));
  EXPECT_FALSE(ShowMessage("No answers left", "Ask", MessageButtons::kYesNo));
  ShowMessage("Done.", "Tell");
  // Guarded catches the Error, so the test goes on after it. The report is the error's text with a
  // full stop added, and it becomes the fifth message.
  Guarded([] {
    throw Error("Unable to write to tidemark.ini");
    ADD_FAILURE() << "the body went on after its error";
  });

  const auto& shown = messages.Shown();
  ASSERT_EQ(shown.size(), 5u);
  EXPECT_EQ(shown[0].text, "Sure?");
  EXPECT_EQ(shown[0].caption, "Ask");
  EXPECT_EQ(shown[0].buttons, MessageButtons::kYesNo);
  EXPECT_EQ(shown[0].icon, MessageIcon::kNone);
  // ShowMessage("Done.", "Tell") names neither buttons nor icon, so this pins the defaults: OK
  // only, and no icon.
  EXPECT_EQ(shown[3].buttons, MessageButtons::kOk);
  EXPECT_EQ(shown[3].icon, MessageIcon::kNone);
  // The general error report.
  EXPECT_EQ(shown[4].text, "Unable to write to tidemark.ini.");
  EXPECT_EQ(shown[4].caption, "Tidemark");
  EXPECT_EQ(shown[4].buttons, MessageButtons::kOk);
  EXPECT_EQ(shown[4].icon, MessageIcon::kStop);
}

// An Error that escapes a handler must not cross Qt's frames unreported.
TEST(Application, ReportsAnErrorThatEscapesAnEventHandler) {
  class Throwing : public QObject {
   public:
    bool event(QEvent* event) override {
      if (event->type() == kUserMessage) throw Error("Cannot open file C:\\X");
      return QObject::event(event);
    }
  } target;
  // The reporting depends on the application object being this class, so the test stops here if
  // the test program was started with another one.
  ASSERT_NE(dynamic_cast<Application*>(QCoreApplication::instance()), nullptr);
  MessageScript messages;
  // sendEvent delivers at once and does not take ownership, so the event may live on the stack. An
  // event given to postEvent would have to be on the heap.
  QEvent event(kUserMessage);
  QCoreApplication::sendEvent(&target, &event);
  ASSERT_EQ(messages.Shown().size(), 1u);
  EXPECT_EQ(messages.Shown()[0].text, "Cannot open file C:\\X.");
}

TEST(UserMessage, IsMessage1024AndArrivesOnlyWhenEventsAreProcessed) {
  class Receiver : public QObject {
   public:
    int received = 0;
    void customEvent(QEvent* event) override {
      // The number is written out instead of kUserMessage, so a change to the constant makes this
      // test fail. Qt passes event types from QEvent::User (1000) up to customEvent.
      if (event->type() == 1024) ++received;
    }
  } receiver;
  PostUserMessage(receiver);
  EXPECT_EQ(receiver.received, 0);
  ProcessPendingEvents();
  EXPECT_EQ(receiver.received, 1);
}

// The frame is known only once a window is shown, and a window that starts minimised
// takes its designed place when it is restored.
TEST(Placement, OuterSizeAndCentreApplyWhenShownOrFirstRestored) {
  for (const bool minimisedAtStart : {false, true}) {
    SCOPED_TRACE(minimisedAtStart);
    QWidget window;
    // Both calls come before show(), so the size and the position have to be kept until the
    // frame's measurements are known.
    SetOuterSize(window, QSize(417, 395));
    CentreOnScreenWhenShown(window);
    if (minimisedAtStart) {
      window.setWindowState(Qt::WindowMinimized);
      window.show();
      QTest::qWait(20);
      window.showNormal();
    } else {
      window.show();
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.isVisible() && !window.isMinimized(); }, 2000));
    QTest::qWait(20);
    EXPECT_EQ(window.frameGeometry().size(), QSize(417, 395));
    const QPoint centre = window.screen()->availableGeometry().center();
    EXPECT_LE((window.frameGeometry().center() - centre).manhattanLength(), 2);
  }
}

class ClosingWindow : public QWidget {
 public:
  explicit ClosingWindow(CloseAction action) : action_(action) { setWindowIcon(ProgramIcon()); }

 protected:
  void closeEvent(QCloseEvent* event) override { ApplyCloseAction(*this, *event, action_); }

 private:
  CloseAction action_;
};

// The main window (417x395 with its frame) against the status dialog's frame centred
// on screens from small to large.
TEST(Placement, ClearOfAnotherWindowBesideItOrWithItsCornerInView) {
  const QSize window(417, 395);
  // Worked through for the first case: the other window starts at x = (1280 - 429) / 2 = 425, so
  // the 417 wide window fits to its left at 425 - 417 = 8 and keeps its centred y of 314. On the
  // 1024 wide screen only 297 pixels are free there, so it goes to x = 0. On the 800x800 screen
  // there are 194 pixels above the other window against 186 beside it, and the top is expected.
  const struct {
    const char* name;
    QSize screen;
    QSize other;
    QPoint expected;
  } cases[] = {
      {"fits to the left", {1280, 1024}, {429, 435}, {8, 314}},
      {"fits to the left, wide screen", {2560, 1600}, {429, 435}, {648, 602}},
      {"only in part: at the left edge", {1024, 768}, {429, 435}, {0, 186}},
      {"only in part: at the top, the corner in view", {800, 800}, {427, 411}, {191, 0}},
      {"already clear", {1280, 1024}, {0, 0}, {431, 314}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QRect area(QPoint(0, 0), c.screen);
    const QRect centred(QPoint((c.screen.width() - window.width()) / 2, (c.screen.height() - window.height()) / 2),
                        window);
    const QRect other(QPoint((c.screen.width() - c.other.width()) / 2, (c.screen.height() - c.other.height()) / 2),
                      c.other);
    const QPoint placed = PlaceClearOf(area, centred, other);
    EXPECT_EQ(placed, c.expected);
    EXPECT_TRUE(area.contains(QRect(placed, window)));
    // Overlap is allowed as long as the top left 96x48 pixels of the window stay uncovered.
    EXPECT_FALSE(QRect(placed, QSize(96, 48)).intersects(other)) << "the corner in view";
  }
}

TEST(CloseActions, DecideWhatClosingDoes) {
  struct Case {
    CloseAction action;
    bool visible;
    bool minimised;
    bool freed;
  };
  const Case cases[] = {
      {CloseAction::kNone, true, false, false},
      {CloseAction::kHide, false, false, false},
      {CloseAction::kFree, false, false, true},
      {CloseAction::kMinimise, true, true, false},
  };
  // Inside an event handler, where the windows close: a freed window must be gone once
  // the handler has processed pending events, not only back in the loop.
  bool ran = false;
  // Declared after the variables the lambda refers to, so it is destroyed before them and takes a
  // pending timer call with it.
  QObject context;
  QTimer::singleShot(0, &context, [&] {
    for (const Case& c : cases) {
      SCOPED_TRACE(static_cast<int>(c.action));
      // On the heap because kFree makes the window delete itself. The QPointer turns null when
      // that happens, which is how the test sees it.
      QPointer<ClosingWindow> window = new ClosingWindow(c.action);
      window->show();
      window->close();
      // Deletion must not happen inside close(), while the window's own event handler is still on
      // the stack. A failure leaves the lambda early, so ran stays false as well.
      ASSERT_FALSE(window.isNull()) << "freed before pending events were processed";
      ProcessPendingEvents();
      EXPECT_EQ(window.isNull(), c.freed);
      if (window.isNull()) continue;
      EXPECT_EQ(window->isVisible(), c.visible);
      EXPECT_EQ(window->isMinimized(), c.minimised);
      // The other three actions leave the window alive, so the test has to delete it.
      delete window.data();
    }
    ran = true;
  });
  for (int waited = 0; !ran && waited < 2000; waited += 5) QTest::qWait(5);
  EXPECT_TRUE(ran);
}

}  // namespace
}  // namespace tidemark
