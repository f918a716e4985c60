// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Text from outside the program (a name on the drive, an argument, a line of a
// configuration) as a terminal, the session journal or a message box is shown it: a
// control character in it could break the line, or rewrite it (a carriage return, an
// escape sequence), so each one is shown escaped.

#include <string>
#include <string_view>

namespace tidemark {

// text with each control character (below 0x20, and 0x7F) written as \n, \r, \t or
// \xNN, and every other byte as it is, so that a message keeps its words and its
// backslashed DOS paths.
std::string EscapeControls(std::string_view text);

// An argument as a usage error shows it: as typed, or, when it holds a control
// character, in quotes with each one escaped ('2\n'), a quote or backslash inside with a
// backslash before it.
std::string ShownArgument(std::string_view argument);

// The general error report's line for message: "Tidemark: " + message + ".", with its
// control characters escaped.
std::string ErrorLine(std::string_view message);

}  // namespace tidemark
