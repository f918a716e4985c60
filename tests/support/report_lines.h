// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A start's report as the tests compare it: the line naming the drive, which every
// start's report begins with, and the lines after it.
#include <string>

namespace tidemark::test {

// out without its first line when that is the drive's line ("Tidemark: DRIVE").
inline std::string AfterDriveLine(const std::string& out) {
  if (!out.starts_with("Tidemark: ")) return out;
  const auto end = out.find('\n');
  return end == std::string::npos ? std::string() : out.substr(end + 1);
}

}  // namespace tidemark::test
