// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

namespace tidemark {

// The system's beep. The host's one sounds through the window system, so it is made
// with the windows (SystemBeeper in ui/application.h); tests count or silence it.
class Beeper {
 public:
  virtual ~Beeper() = default;
  virtual void Beep() = 0;
};

}  // namespace tidemark
