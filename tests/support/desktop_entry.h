// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>
#include <vector>

namespace tidemark::test {

// The arguments of a desktop entry's Exec value whose string escapes are undone, as a
// desktop takes it apart: blanks separate arguments outside double quotes; inside them
// a backslash takes the next character as it is; "%%" is one "%".
std::vector<std::string> SplitExec(const std::string& exec);

// SplitExec, with a last argument that is a symbolic link (a login entry's link to its
// drive, there or dangling) replaced by what it points to.
std::vector<std::string> SplitExecFollowingLinks(const std::string& exec);

}  // namespace tidemark::test
