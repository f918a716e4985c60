// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A place on the screen that one window of a kind holds among the starts that run at
// the same time: two drives started at a login show their status dialogs side by side,
// not one on the other. Each slot is a lock on a file in the user's runtime folder, held
// while the object lives and let go by the kernel when the process ends, however it
// ends.

#include <string>

namespace tidemark {

class WindowSlot {
 public:
  static constexpr int kMostSlots = 16;

  // Takes the lowest slot of kind that no other holder has. Slot 0 when no runtime folder
  // ($XDG_RUNTIME_DIR, absolute) is known, or all are taken.
  explicit WindowSlot(const std::string& kind);
  ~WindowSlot();
  WindowSlot(const WindowSlot&) = delete;
  WindowSlot& operator=(const WindowSlot&) = delete;

  int Index() const { return index_; }

 private:
  int index_ = 0;
  int fd_ = -1;
};

}  // namespace tidemark
