// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/replace_journal.h"

#include <array>
#include <cstdio>
#include <sstream>
#include <vector>

namespace tidemark {

namespace {

const std::string kJournalHeader = "Tidemark replace journal";

}  // namespace

std::string JournalText(const ReplaceJournal& journal) {
  char crc[9];
  std::snprintf(crc, sizeof crc, "%08X", journal.crc);
  return kJournalHeader + "\r\n" + journal.temporary + "\r\n" + journal.target + "\r\n" + std::to_string(journal.size) +
         " " + crc + "\r\n" + (journal.purpose.empty() ? "" : journal.purpose + "\r\n");
}

std::optional<ReplaceJournal> ParseJournal(const std::string& text) {
  std::vector<std::string> lines;
  for (std::size_t at = 0, end; (end = text.find("\r\n", at)) != std::string::npos; at = end + 2)
    lines.push_back(text.substr(at, end - at));
  if (lines.size() < 4 || lines.size() > 5 || lines[0] != kJournalHeader) return std::nullopt;
  ReplaceJournal journal{lines[1], lines[2]};
  if (lines.size() == 5) journal.purpose = lines[4];
  std::istringstream numbers(lines[3]);
  numbers >> journal.size >> std::hex >> journal.crc;
  if (!numbers || !numbers.eof()) return std::nullopt;
  if (JournalText(journal) != text) return std::nullopt;
  return journal;
}

std::uint32_t Crc32(std::string_view bytes) {
  static const auto table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  std::uint32_t crc = 0xFFFFFFFFu;
  for (const char c : bytes) crc = table[(crc ^ static_cast<unsigned char>(c)) & 0xFF] ^ (crc >> 8);
  return crc ^ 0xFFFFFFFFu;
}

}  // namespace tidemark
