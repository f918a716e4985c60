// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/application.h"

#include <QCoreApplication>
#include <QDialog>

#include <exception>

#include "engine/error.h"
#include "ui/look.h"
#include "ui/message_box.h"

namespace tidemark {

Application::Application(int& argc, char** argv) : QApplication(argc, argv) {
  setApplicationName("Tidemark");
  setWindowIcon(ProgramIcon());
}

bool Application::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (const std::exception& error) {  // Error, or any other
    ReportError(Error(error.what()));
    return false;
  }
}

int RunModal(QDialog& dialog) { return dialog.exec(); }

void ProcessPendingEvents() {
  QCoreApplication::processEvents(QEventLoop::AllEvents);
  // processEvents() leaves deferred deletions for the loop; a freed window must be gone
  // once the pending events have been handled.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void PostUserMessage(QObject& target) { QCoreApplication::postEvent(&target, new QEvent(kUserMessage)); }

void Terminate() {
  ProgramState::Current().terminated = true;
  QCoreApplication::quit();
}

bool Terminated() { return ProgramState::Current().terminated; }

void SystemBeeper::Beep() { QApplication::beep(); }

}  // namespace tidemark
