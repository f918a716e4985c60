// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Pre-answered message boxes, for window programs only (through the windows' one
// responder).
#include <deque>
#include <utility>
#include <vector>

#include "ui/message_box.h"

namespace tidemark::test {

// Pre-answers message boxes while it lives: it takes the place of the responder, keeps
// every request in order, and answers from its queue (No once the queue is empty).
class MessageScript {
 public:
  explicit MessageScript(std::vector<bool> answers = {}) : answers_(answers.begin(), answers.end()) {
    previous_ = SetMessageResponder([this](const MessageRequest& request) {
      shown_.push_back(request);
      if (answers_.empty()) return false;
      const bool yes = answers_.front();
      answers_.pop_front();
      return yes;
    });
  }
  ~MessageScript() { SetMessageResponder(std::move(previous_)); }
  MessageScript(const MessageScript&) = delete;
  MessageScript& operator=(const MessageScript&) = delete;

  void Answer(bool yes) { answers_.push_back(yes); }
  const std::vector<MessageRequest>& Shown() const { return shown_; }
  void Clear() { shown_.clear(); }

 private:
  std::deque<bool> answers_;
  std::vector<MessageRequest> shown_;
  MessageResponder previous_;
};

}  // namespace tidemark::test
