// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/message_box.h"

#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QMessageBox>

#include <iostream>
#include <utility>

#include "platform/shown_text.h"
#include "ui/latin1.h"
#include "ui/look.h"

namespace tidemark {

namespace {

// A message box of the program. One that asks Yes or No has no answer but its buttons:
// Esc and the close box do nothing, as in a Windows 3.1 Yes/No message box (Qt would
// take them as No).
class ProgramMessageBox final : public QMessageBox {
 public:
  ProgramMessageBox(const MessageRequest& request, QWidget* parent)
      : QMessageBox(request.icon == MessageIcon::kStop ? QMessageBox::Critical : QMessageBox::NoIcon,
                    ToQt(request.caption), ToQt(request.text),
                    YesNo(request) ? (QMessageBox::Yes | QMessageBox::No) : QMessageBox::Ok, parent),
        buttonsOnly_(YesNo(request)) {}

 protected:
  void keyPressEvent(QKeyEvent* event) override {
    if (buttonsOnly_ && event->matches(QKeySequence::Cancel)) {
      event->accept();
      return;
    }
    QMessageBox::keyPressEvent(event);
  }

  void closeEvent(QCloseEvent* event) override {
    if (buttonsOnly_) {
      event->ignore();
      return;
    }
    QMessageBox::closeEvent(event);
  }

 private:
  static bool YesNo(const MessageRequest& request) { return request.buttons == MessageButtons::kYesNo; }

  bool buttonsOnly_;
};

bool RealMessageBox(const MessageRequest& request) {
  ProgramMessageBox box(request, QApplication::activeWindow());
  // Every window of the program stays disabled while a message is open.
  box.setWindowModality(Qt::ApplicationModal);
  box.setWindowIcon(ProgramIcon());
  box.setDefaultButton(request.buttons == MessageButtons::kYesNo ? QMessageBox::Yes : QMessageBox::Ok);
  QAbstractButton* action =
      request.action.empty() ? nullptr : box.addButton(ToQt(request.action), QMessageBox::ActionRole);
  const int answer = box.exec();
  return action != nullptr ? box.clickedButton() == action : answer == QMessageBox::Yes;
}

bool Ask(const MessageRequest& request) {
  // Copied, so that a responder that replaces itself while answering stays alive.
  const MessageResponder responder = ProgramState::Current().responder;
  return responder ? responder(request) : RealMessageBox(request);
}

}  // namespace

MessageResponder SetMessageResponder(MessageResponder responder) {
  MessageResponder& current = ProgramState::Current().responder;
  MessageResponder previous = std::move(current);
  current = std::move(responder);
  return previous;
}

bool ShowMessage(const std::string& text, const std::string& caption, MessageButtons buttons) {
  return Ask(MessageRequest{text, caption, buttons, MessageIcon::kNone, ""});
}

void ReportError(const Error& error) {
  ProgramState& state = ProgramState::Current();
  state.errorReported = true;
  state.lastErrorReport = EscapeControls(error.what()) + ".";
  std::cerr << ErrorLine(error.what()) << "\n" << std::flush;
  ReportMistake(error);
}

void ReportMistake(const Error& error) {
  Ask(MessageRequest{EscapeControls(error.what()) + ".", "Tidemark", MessageButtons::kOk, MessageIcon::kStop, ""});
}

bool ReportMistakeOffering(const Error& error, const std::string& action) {
  return Ask(
      MessageRequest{EscapeControls(error.what()) + ".", "Tidemark", MessageButtons::kOk, MessageIcon::kStop, action});
}

bool ErrorReported() { return ProgramState::Current().errorReported; }

const std::string& LastErrorReport() { return ProgramState::Current().lastErrorReport; }

}  // namespace tidemark
