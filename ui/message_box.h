// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The program's message boxes and its general error report. Every box goes through one
// responder, the seam through which tests answer them; without one, the boxes are real.

#include <exception>
#include <string>

#include "engine/error.h"
#include "ui/program_state.h"

namespace tidemark {

enum class MessageButtons { kOk, kYesNo };
enum class MessageIcon { kNone, kStop };

struct MessageRequest {
  std::string text;
  std::string caption;
  MessageButtons buttons = MessageButtons::kOk;
  MessageIcon icon = MessageIcon::kNone;
  // A button beside OK that does something about the message, or "": the answer is
  // then whether it was pressed.
  std::string action;
};

// Replaces the responder that every message box goes through and returns the previous
// one. An empty responder restores the real, application-modal message boxes.
MessageResponder SetMessageResponder(MessageResponder responder);

// A plain message box (no icon) with OK, or with Yes and No. Returns true iff Yes. A box
// with Yes and No has no answer for Esc or its close box: only Yes or No ends it.
bool ShowMessage(const std::string& text, const std::string& caption, MessageButtons buttons = MessageButtons::kOk);

// The general error report: the error's message followed by a full stop, caption
// "Tidemark", a stop icon and OK. The same text goes to standard error as
// "Tidemark: " + message + ".", so that a start nobody watched leaves its record.
void ReportError(const Error& error);
// True once the general error report was shown: the program then ends with status 1, so
// that a launcher line "tidemark DRIVE && emulator" does not go on after a failed start.
bool ErrorReported();
// The text of the latest general error report (its full stop included); empty before.
const std::string& LastErrorReport();
// The general error report's box for a mistake the user puts right at once (a folder
// picked in the drive chooser that holds no drive): it looks the same, but it is no
// error of the start and leaves ErrorReported() as it was.
void ReportMistake(const Error& error);
// ReportMistake's box with a second button, action, beside OK: returns whether that was
// pressed.
bool ReportMistakeOffering(const Error& error, const std::string& action);

// Runs body; an Error it raises ends it and goes to the general error report. Every
// event handler of the windows runs inside this, so no exception crosses a Qt frame:
// any other exception (out of memory on a huge file) is reported the same way.
template <typename Body>
void Guarded(Body&& body) {
  try {
    body();
  } catch (const std::exception& error) {  // Error, or any other
    ReportError(Error(error.what()));
  }
}

// A slot that runs handler guarded, for connecting a signal to an event handler.
template <typename Handler>
auto GuardedSlot(Handler handler) {
  return [handler]() { Guarded(handler); };
}

}  // namespace tidemark
