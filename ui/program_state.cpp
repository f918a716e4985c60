// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/program_state.h"

#include <cstdlib>
#include <iostream>

namespace tidemark {

namespace {

ProgramState* current = nullptr;

}  // namespace

ProgramState::ProgramState() : previous_(current) { current = this; }

ProgramState::~ProgramState() {
  if (current == this) current = previous_;
}

ProgramState& ProgramState::Current() {
  // A window, a message box or an error report without the application: a fault of the
  // program's own wiring, which must not pass as an answer No.
  if (current == nullptr) {
    std::cerr << "Tidemark: the program's state was used before its application was made.\n" << std::flush;
    std::abort();
  }
  return *current;
}

}  // namespace tidemark
