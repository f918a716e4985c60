// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <functional>
#include <string>

namespace tidemark {

struct MessageRequest;

// Answers a message box: returns true for Yes, or for the action button of an OK box that
// has one (the answer to a plain OK box is ignored).
using MessageResponder = std::function<bool(const MessageRequest&)>;

// What the program as a whole has come to, beyond any one window: whether it was asked
// to end, whether the general error report was shown and what it said last, and who
// answers its message boxes. The Application owns the state of the process: a state is
// the current one from its construction until its destruction, when the one current
// before it (if any) takes over again.
class ProgramState {
 public:
  ProgramState();
  ~ProgramState();
  ProgramState(const ProgramState&) = delete;
  ProgramState& operator=(const ProgramState&) = delete;

  // The current state. REQUIRES: an Application (or another state's owner) exists.
  static ProgramState& Current();

  // The program was asked to end (Terminate).
  bool terminated = false;
  // The general error report was shown, and the text it showed last (full stop included).
  bool errorReported = false;
  std::string lastErrorReport;
  // Who answers the message boxes; empty: the real, application-modal boxes.
  MessageResponder responder;

 private:
  ProgramState* previous_;
};

}  // namespace tidemark
