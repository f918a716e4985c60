// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

namespace tidemark {

// The Program Manager command interface: one execute request to a service and topic.
// Nothing is reported back, whatever happens.
class ProgramManager {
 public:
  virtual ~ProgramManager() = default;
  virtual void Execute(const std::string& service, const std::string& topic, const std::string& command) = 0;
};

}  // namespace tidemark
