// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Lines that all share one 64-bit FNV-1a hash, the hash that the comparison once keyed
// its old lines by: K pairs of 13-byte blocks, each pair leading from the same hash
// state to the same next state, so that any choice of one block from every pair (2^K
// lines of 13 K bytes) ends in the same hash. The blocks hold printable characters
// without lower-case letters, so folding letter case leaves them as they are, and no
// line break, Ctrl-Z or NUL.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tidemark::test {

std::uint64_t Fnv1a64(std::string_view bytes, std::uint64_t state = 14695981039346656037ull);

struct FnvMultiCollision {
  std::vector<std::array<std::string, 2>> pairs;  // from the offset basis on
  std::uint64_t hash = 0;                         // of every line

  // The line that takes block (choice >> k) & 1 of pair k.
  std::string Line(std::uint64_t choice) const;
};

// Finds pairs colliding pairs (deterministic: the same blocks every time). Each pair is
// a short vector of a lattice (the additive differences that cancel after 13 rounds of
// FNV's multiplication), realised byte by byte under the hash's exclusive or.
FnvMultiCollision FindFnvMultiCollision(int pairs);

}  // namespace tidemark::test
