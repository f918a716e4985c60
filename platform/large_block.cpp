// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/large_block.h"

#include <cstdint>

#ifdef __linux__
#include <sys/mman.h>
#endif

namespace tidemark {

std::pair<char*, std::size_t> MapLargeBlock(std::size_t size) {
#ifdef __linux__
  const std::size_t length = (size + kLargePage - 1) & ~(kLargePage - 1);
  void* mapped = ::mmap(nullptr, length + kLargePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) return {nullptr, 0};
  // Large pages need aligned addresses: the mapping is one page longer, cut to fit.
  const auto base = reinterpret_cast<std::uintptr_t>(mapped);
  const std::uintptr_t aligned = (base + kLargePage - 1) & ~std::uintptr_t{kLargePage - 1};
  if (aligned > base) ::munmap(mapped, aligned - base);
  if (const std::size_t tail = kLargePage - (aligned - base); tail > 0) {
    ::munmap(reinterpret_cast<void*>(aligned + length), tail);
  }
  static_cast<void>(::madvise(reinterpret_cast<void*>(aligned), length, MADV_HUGEPAGE));
  return {reinterpret_cast<char*>(aligned), length};
#else
  static_cast<void>(size);
  return {nullptr, 0};
#endif
}

void UnmapLargeBlock(char* block, std::size_t length) {
#ifdef __linux__
  ::munmap(block, length);
#else
  static_cast<void>(block);
  static_cast<void>(length);
#endif
}

void PrepareLargeBlock(char* block, std::size_t from, std::size_t to) {
#ifdef MADV_POPULATE_WRITE
  if (to > from) static_cast<void>(::madvise(block + from, to - from, MADV_POPULATE_WRITE));
#else
  static_cast<void>(block);
  static_cast<void>(from);
  static_cast<void>(to);
#endif
}

}  // namespace tidemark
