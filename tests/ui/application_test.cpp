// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/application.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>
#include <QObject>

#include "tests/support/message_script.h"
#include "ui/message_box.h"
#include "ui/program_state.h"

namespace tidemark {
namespace {

// An Error that escapes a handler must not cross Qt's frames unreported, and the start
// that saw it must end as failed.
TEST(Application, ReportsAnErrorThatEscapesAnEventHandler) {
  class Throwing : public QObject {
   public:
    bool event(QEvent* event) override {
      if (event->type() == kUserMessage) throw Error("Cannot open file C:\\X");
      return QObject::event(event);
    }
  } target;
  ASSERT_NE(dynamic_cast<Application*>(QCoreApplication::instance()), nullptr);
  test::MessageScript messages;
  QEvent event(kUserMessage);
  QCoreApplication::sendEvent(&target, &event);
  ASSERT_EQ(messages.Shown().size(), 1u);
  EXPECT_EQ(messages.Shown()[0].text, "Cannot open file C:\\X.");
  EXPECT_TRUE(ErrorReported());
  EXPECT_EQ(LastErrorReport(), "Cannot open file C:\\X.");
  ProgramState::Current().errorReported = false;
}

TEST(UserMessage, IsMessage1024AndArrivesOnlyWhenEventsAreProcessed) {
  class Receiver : public QObject {
   public:
    int received = 0;
    void customEvent(QEvent* event) override {
      if (event->type() == 1024) ++received;
    }
  } receiver;
  PostUserMessage(receiver);
  EXPECT_EQ(receiver.received, 0);
  ProcessPendingEvents();
  EXPECT_EQ(receiver.received, 1);
}

}  // namespace
}  // namespace tidemark
