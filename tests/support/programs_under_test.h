// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The two programs as the command-line tests run them: tidemark-scan always, tidemark
// where the window program is built (TIDEMARK_EXE).
#include <string>
#include <vector>

namespace tidemark::test {

struct ProgramUnderTest {
  std::string name;
  std::string executable;
};

inline std::vector<ProgramUnderTest> Programs() {
  std::vector<ProgramUnderTest> programs{{"tidemark-scan", TIDEMARK_SCAN_EXE}};
#ifdef TIDEMARK_EXE
  programs.push_back({"tidemark", TIDEMARK_EXE});
#endif
  return programs;
}

}  // namespace tidemark::test
