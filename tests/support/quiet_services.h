// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Services that do nothing, for windows that run where nothing may reach the desktop:
// no start-up entry is written and no beep sounds.
#include <string>

#include "platform/beeper.h"
#include "platform/program_manager.h"

namespace tidemark::test {

class NoProgramManager final : public ProgramManager {
 public:
  void Execute(const std::string&, const std::string&, const std::string&) override {}
};

class SilentBeeper final : public Beeper {
 public:
  void Beep() override {}
};

}  // namespace tidemark::test
