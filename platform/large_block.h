// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <utility>

namespace tidemark {

// The size of a large page, where the system has them.
inline constexpr std::size_t kLargePage = std::size_t{1} << 21;

// A block of at least size bytes in pages of its own, zero and kLargePage-aligned, in
// large pages where the system has them, and its length; nullptr where pages cannot be
// had this way. Given back by UnmapLargeBlock.
std::pair<char*, std::size_t> MapLargeBlock(std::size_t size);

// Gives back a block MapLargeBlock made (block and the length it gave).
void UnmapLargeBlock(char* block, std::size_t length);

// Makes the pages of block from byte from up to byte to at once, rather than by one fault
// each as they are written; does nothing where the system cannot.
void PrepareLargeBlock(char* block, std::size_t from, std::size_t to);

}  // namespace tidemark
