// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/shown_text.h"

#include <algorithm>

namespace tidemark {

namespace {

bool IsControl(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }

void AppendEscaped(std::string& shown, char c) {
  static const char kDigits[] = "0123456789abcdef";
  if (c == '\n')
    shown += "\\n";
  else if (c == '\r')
    shown += "\\r";
  else if (c == '\t')
    shown += "\\t";
  else
    shown += std::string("\\x") + kDigits[(c >> 4) & 15] + kDigits[c & 15];
}

}  // namespace

std::string EscapeControls(std::string_view text) {
  if (std::none_of(text.begin(), text.end(), IsControl)) return std::string(text);
  std::string shown;
  for (const char c : text) {
    if (IsControl(c))
      AppendEscaped(shown, c);
    else
      shown += c;
  }
  return shown;
}

std::string ShownArgument(std::string_view argument) {
  if (std::none_of(argument.begin(), argument.end(), IsControl)) return std::string(argument);
  std::string shown = "'";
  for (const char c : argument) {
    if (IsControl(c))
      AppendEscaped(shown, c);
    else if (c == '\'' || c == '\\')
      shown += std::string("\\") + c;
    else
      shown += c;
  }
  return shown + "'";
}

std::string ErrorLine(std::string_view message) { return "Tidemark: " + EscapeControls(message) + "."; }

}  // namespace tidemark
