// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The program's real message boxes, answered as a user would answer them: while a
// RealQuestions lives, every message box of the program is a real one; each that comes
// up is first given Esc and a close request, and then its scripted button is clicked.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <QtTest/QtTest>

#include <deque>
#include <vector>

#include "ui/message_box.h"

namespace tidemark::test {

class RealQuestions {
 public:
  struct Asked {
    QString text;
    bool openAfterEscAndClose = false;
  };

  // answers: Yes (true) or No for the boxes with Yes and No, in order; OK boxes get OK.
  explicit RealQuestions(std::vector<bool> answers) : answers_(answers.begin(), answers.end()) {
    previous_ = SetMessageResponder({});
    timer_.setInterval(10);
    QObject::connect(&timer_, &QTimer::timeout, [this] { Poll(); });
    timer_.start();
  }
  ~RealQuestions() { SetMessageResponder(std::move(previous_)); }
  RealQuestions(const RealQuestions&) = delete;
  RealQuestions& operator=(const RealQuestions&) = delete;

  std::vector<Asked> asked;

 private:
  void Poll() {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr || box == answered_.data() || !box->isVisible()) return;
    answered_ = box;
    QWidget* focus = box->focusWidget() != nullptr ? box->focusWidget() : box;
    QTest::keyClick(focus, Qt::Key_Escape);
    box->close();
    asked.push_back({box->text(), box->isVisible()});
    QAbstractButton* button = box->button(QMessageBox::Ok);
    if (button == nullptr) {
      const bool yes = !answers_.empty() && answers_.front();
      if (!answers_.empty()) answers_.pop_front();
      button = box->button(yes ? QMessageBox::Yes : QMessageBox::No);
    }
    if (button == nullptr) {
      ADD_FAILURE() << "no button to answer " << box->text().toStdString();
      box->done(QMessageBox::No);
      return;
    }
    button->click();
  }

  std::deque<bool> answers_;
  MessageResponder previous_;
  QTimer timer_;
  QPointer<QMessageBox> answered_;
};

}  // namespace tidemark::test
