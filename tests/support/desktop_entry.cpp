// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/desktop_entry.h"

#include <filesystem>
#include <system_error>

namespace tidemark::test {

// Builds one argument at a time in a single pass, with current holding its text and any telling
// whether it has begun.
std::vector<std::string> SplitExec(const std::string& exec) {
  std::vector<std::string> arguments;
  std::string current;
  bool quoted = false, any = false;
  for (std::size_t i = 0; i < exec.size(); ++i) {
    const char c = exec[i];
    if (quoted && c == '\\' && i + 1 < exec.size()) {
      current += exec[++i];
    } else if (c == '"') {
      quoted = !quoted;
      // Quotes alone begin an argument, so a "" b gives three, the middle one empty, while a run
      // of blanks adds none.
      any = true;
    } else if (c == '%' && i + 1 < exec.size() && exec[i + 1] == '%') {
      current += exec[++i];
    } else if (c == ' ' && !quoted) {
      if (any) arguments.push_back(current);
      current.clear();
      any = false;
    } else {
      current += c;
      any = true;
    }
  }
  if (any) arguments.push_back(current);
  return arguments;
}

std::vector<std::string> SplitExecFollowingLinks(const std::string& exec) {
  auto arguments = SplitExec(exec);
  std::error_code ec;
  if (!arguments.empty() && std::filesystem::is_symlink(arguments.back(), ec))
    arguments.back() = std::filesystem::read_symlink(arguments.back(), ec).string();
  return arguments;
}

}  // namespace tidemark::test
