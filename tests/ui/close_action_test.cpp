// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/close_action.h"

#include <gtest/gtest.h>

#include <QCloseEvent>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <QtTest/QtTest>

#include "ui/application.h"
#include "ui/look.h"

namespace tidemark {
namespace {

class ClosingWindow : public QWidget {
 public:
  explicit ClosingWindow(CloseAction action) : action_(action) { setWindowIcon(ProgramIcon()); }

 protected:
  void closeEvent(QCloseEvent* event) override { ApplyCloseAction(*this, *event, action_); }

 private:
  CloseAction action_;
};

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
  QObject context;
  QTimer::singleShot(0, &context, [&] {
    for (const Case& c : cases) {
      SCOPED_TRACE(static_cast<int>(c.action));
      QPointer<ClosingWindow> window = new ClosingWindow(c.action);
      window->show();
      window->close();
      ASSERT_FALSE(window.isNull()) << "freed before pending events were processed";
      ProcessPendingEvents();
      EXPECT_EQ(window.isNull(), c.freed);
      if (window.isNull()) continue;
      EXPECT_EQ(window->isVisible(), c.visible);
      EXPECT_EQ(window->isMinimized(), c.minimised);
      delete window.data();
    }
    ran = true;
  });
  for (int waited = 0; !ran && waited < 2000; waited += 5) QTest::qWait(5);
  EXPECT_TRUE(ran);
}

}  // namespace
}  // namespace tidemark
