// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The application object and its message loop: modal runs, event processing, the posted
// user message, the request to end, and the system's beep.

#include <QApplication>
#include <QEvent>

#include "platform/beeper.h"
#include "ui/program_state.h"

class QDialog;
class QObject;

namespace tidemark {

// The application object. It owns the program's state (ProgramState::Current() while
// it lives), and its event notification is the last net for an Error that a handler
// did not catch itself: it goes to the general error report.
class Application : public QApplication {
 public:
  Application(int& argc, char** argv);
  bool notify(QObject* receiver, QEvent* event) override;

 private:
  ProgramState state_;
};

// Runs dialog modally; returns its result once it is hidden or done.
int RunModal(QDialog& dialog);

// Handles every event that is waiting (repaints, timer ticks, clicks), and frees the
// windows whose close action freed them, then returns.
void ProcessPendingEvents();

// The user message 1024 (both parameters 0), posted to a window to start the scan run.
inline constexpr QEvent::Type kUserMessage = static_cast<QEvent::Type>(QEvent::User + 24);

// Posts the user message to target; it is delivered once the message loop runs.
void PostUserMessage(QObject& target);

// Asks the application to end: marks it terminated and asks a running message loop to
// quit. A quit request made before the main loop runs is lost in Qt, so whoever would
// start the loop checks Terminated() first.
void Terminate();
bool Terminated();

// The system's beep (silent on platforms without one, such as offscreen).
class SystemBeeper final : public Beeper {
 public:
  void Beep() override;
};

}  // namespace tidemark
