// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tidemark {

// What a replace in a disk image records before it touches the old file: the temporary
// that holds the new contents whole, the file it replaces (both expanded DOS paths), and
// the new contents' length and CRC-32, so that the next start can tell a whole temporary
// from one a crash cut short.
struct ReplaceJournal {
  std::string temporary;
  std::string target;
  std::size_t size = 0;
  std::uint32_t crc = 0;
  // What the replace was part of, as the user hears of it ("a restore of
  // C:\WINDOWS\Win.Ini"); empty for a replace of the settings or the restore script.
  std::string purpose = {};
};

// The journal's bytes: a header line, then the temporary, the target, and the size and
// CRC (eight hex digits) on one line, and the purpose on a fifth when there is one, each
// line ended by CR LF.
std::string JournalText(const ReplaceJournal& journal);

// The journal that text holds; nullopt unless text is exactly what JournalText gives for
// it (a journal cut short, or not ours).
std::optional<ReplaceJournal> ParseJournal(const std::string& text);

// CRC-32 (the zlib polynomial) of bytes.
std::uint32_t Crc32(std::string_view bytes);

}  // namespace tidemark
