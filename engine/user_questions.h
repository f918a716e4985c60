// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <optional>
#include <string>

namespace tidemark {

// What the first run and the scan run ask of the user, and the start-up entry the first
// run offers. The window program asks in dialogs and message boxes; tidemark-scan has
// no one to ask and answers No. Each operation returns once it is answered; none of
// them opens a window that stays.
class UserQuestions {
 public:
  virtual ~UserQuestions() = default;

  // A plain message box with Yes and No; returns true for Yes.
  virtual bool AskYesNo(const std::string& text, const std::string& caption) = 0;
  // The intro of the first run, closed by the user before it returns.
  virtual void ShowIntro() = 0;
  // The restore script name the user entered (one to eight capital letters or digits),
  // or nullopt when the user chose to shut down instead.
  virtual std::optional<std::string> AskRestoreScriptName() = 0;
  // The start-up entry: a request to the Program Manager, which reports nothing back.
  virtual void SendProgramManagerCommand(const std::string& service, const std::string& topic,
                                         const std::string& command) = 0;
};

}  // namespace tidemark
