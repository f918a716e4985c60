// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/fnv_multicollision.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <random>
#include <stdexcept>
#include <utility>

namespace tidemark::test {

namespace {

constexpr std::uint64_t kPrime = 1099511628211ull;
constexpr int kBlock = 13;

__extension__ typedef __int128 Int;  // lattice rows reach 2^64
using Vector = std::array<Int, kBlock>;

// Printable, no lower-case letter: folding case leaves the blocks alone.
bool Allowed(int c) { return c >= 0x20 && c <= 0x7e && !(c >= 'a' && c <= 'z'); }

// One FNV-1a round is s' = (s ^ c) * p. The exclusive or only changes the low byte, so
// two messages whose states differ by D before a round differ by p (D + u) after it,
// where u is any small number that the two bytes of the round can make up. Thirteen
// rounds from equal states end equal when the sum of u_i p^(12-i) vanishes modulo 2^64:
// the short vectors of that lattice are the candidates.
std::vector<Vector> ShortVectors() {
  // Basis: e_i - p^(12-i) e_12 for i < 12, and 2^64 e_12.
  std::vector<Vector> basis(kBlock);
  std::uint64_t power = 1;
  std::array<std::uint64_t, kBlock> powers{};
  for (int i = kBlock - 1; i >= 0; --i) {
    powers[static_cast<std::size_t>(i)] = power;
    power *= kPrime;
  }
  for (int i = 0; i < kBlock - 1; ++i) {
    Vector& b = basis[static_cast<std::size_t>(i)];
    b.fill(0);
    b[static_cast<std::size_t>(i)] = 1;
    b[kBlock - 1] = -static_cast<Int>(static_cast<std::int64_t>(powers[static_cast<std::size_t>(i)]));
  }
  basis[kBlock - 1].fill(0);
  basis[kBlock - 1][kBlock - 1] = static_cast<Int>(1) << 64;

  // LLL with the basis kept exact and Gram-Schmidt in long double, recomputed after
  // every change: thirteen dimensions make that cheap, and exact row operations keep
  // every row in the lattice whatever the rounding does.
  using Real = long double;
  std::array<std::array<Real, kBlock>, kBlock> star{};
  std::array<std::array<Real, kBlock>, kBlock> mu{};
  std::array<Real, kBlock> norm{};
  const auto orthogonalise = [&] {
    for (int i = 0; i < kBlock; ++i) {
      for (int c = 0; c < kBlock; ++c) star[i][c] = static_cast<Real>(basis[static_cast<std::size_t>(i)][c]);
      for (int j = 0; j < i; ++j) {
        Real dot = 0;
        for (int c = 0; c < kBlock; ++c) dot += static_cast<Real>(basis[static_cast<std::size_t>(i)][c]) * star[j][c];
        mu[i][j] = dot / norm[j];
        for (int c = 0; c < kBlock; ++c) star[i][c] -= mu[i][j] * star[j][c];
      }
      norm[i] = 0;
      for (int c = 0; c < kBlock; ++c) norm[i] += star[i][c] * star[i][c];
    }
  };
  orthogonalise();
  for (int k = 1, steps = 0; k < kBlock && steps < 100000; ++steps) {
    for (int pass = 0; pass < 4; ++pass) {
      bool reduced = false;
      for (int j = k - 1; j >= 0; --j) {
        const Real q = std::round(mu[k][j]);
        if (q == 0) continue;
        const Int factor = static_cast<Int>(q);
        for (int c = 0; c < kBlock; ++c)
          basis[static_cast<std::size_t>(k)][c] -= factor * basis[static_cast<std::size_t>(j)][c];
        orthogonalise();
        reduced = true;
      }
      if (!reduced) break;
    }
    if (norm[k] >= (0.99L - mu[k][k - 1] * mu[k][k - 1]) * norm[k - 1]) {
      ++k;
    } else {
      std::swap(basis[static_cast<std::size_t>(k)], basis[static_cast<std::size_t>(k - 1)]);
      orthogonalise();
      k = std::max(k - 1, 1);
    }
  }

  // Short rows and their sums and differences, shortest first.
  std::vector<Vector> candidates = basis;
  for (std::size_t i = 0; i < basis.size(); ++i) {
    for (std::size_t j = i + 1; j < basis.size(); ++j) {
      Vector sum{};
      Vector difference{};
      for (int c = 0; c < kBlock; ++c) {
        sum[c] = basis[i][c] + basis[j][c];
        difference[c] = basis[i][c] - basis[j][c];
      }
      candidates.push_back(sum);
      candidates.push_back(difference);
    }
  }
  const auto largest = [](const Vector& v) {
    Int m = 0;
    for (const Int x : v) m = std::max(m, x < 0 ? -x : x);
    return m;
  };
  std::erase_if(candidates, [&](const Vector& v) { return largest(v) == 0 || largest(v) > 200; });
  std::stable_sort(candidates.begin(), candidates.end(),
                   [&](const Vector& a, const Vector& b) { return largest(a) < largest(b); });
  for (const Vector& v : candidates) {
    std::uint64_t sum = 0;
    for (int c = 0; c < kBlock; ++c) sum += static_cast<std::uint64_t>(v[c]) * powers[static_cast<std::size_t>(c)];
    if (sum != 0) throw std::logic_error("a reduced row left the lattice");
  }
  return candidates;
}

// Chooses the bytes of two blocks round by round so that their states differ as the
// vector u says, backtracking where a round's two bytes cannot make up its difference.
class Realisation {
 public:
  Realisation(const Vector& u, std::mt19937& random) : u_(u), random_(random) {}

  bool Run(std::uint64_t state) { return Round(0, state, state); }
  std::array<std::string, 2> Blocks() const { return {a_, b_}; }

 private:
  bool Round(int i, std::uint64_t s, std::uint64_t t) {
    if (i == kBlock) return s == t;
    if (++nodes_ > 200000) return false;
    const int lowS = static_cast<int>(s & 0xff);
    const int lowT = static_cast<int>(t & 0xff);
    // The low bytes after the exclusive or, l and l + r, must make up u_i.
    const int r = static_cast<int>(u_[static_cast<std::size_t>(i)]) + lowT - lowS;
    std::vector<int> choices;
    for (int l = std::max(0, -r); l <= std::min(255, 255 - r); ++l) {
      if (Allowed(l ^ lowS) && Allowed((l + r) ^ lowT)) choices.push_back(l);
    }
    std::shuffle(choices.begin(), choices.end(), random_);
    for (const int l : choices) {
      a_.resize(static_cast<std::size_t>(i));
      b_.resize(static_cast<std::size_t>(i));
      a_ += static_cast<char>(l ^ lowS);
      b_ += static_cast<char>((l + r) ^ lowT);
      const std::uint64_t x = (s & ~std::uint64_t{0xff}) | static_cast<std::uint64_t>(l);
      const std::uint64_t y = (t & ~std::uint64_t{0xff}) | static_cast<std::uint64_t>(l + r);
      if (Round(i + 1, x * kPrime, y * kPrime)) return true;
    }
    return false;
  }

  const Vector& u_;
  std::mt19937& random_;
  std::string a_;
  std::string b_;
  long nodes_ = 0;
};

}  // namespace

std::uint64_t Fnv1a64(std::string_view bytes, std::uint64_t state) {
  for (const char c : bytes) {
    state ^= static_cast<unsigned char>(c);
    state *= kPrime;
  }
  return state;
}

std::string FnvMultiCollision::Line(std::uint64_t choice) const {
  std::string line;
  for (std::size_t k = 0; k < pairs.size(); ++k) line += pairs[k][(choice >> k) & 1];
  return line;
}

FnvMultiCollision FindFnvMultiCollision(int pairs) {
  static const std::vector<Vector> vectors = ShortVectors();
  std::mt19937 random(20240601);
  FnvMultiCollision found;
  std::uint64_t state = Fnv1a64("");
  for (int k = 0; k < pairs; ++k) {
    bool done = false;
    for (const Vector& u : vectors) {
      Realisation realisation(u, random);
      if (!realisation.Run(state)) continue;
      auto blocks = realisation.Blocks();
      const std::uint64_t next = Fnv1a64(blocks[0], state);
      if (blocks[0] == blocks[1] || Fnv1a64(blocks[1], state) != next) throw std::logic_error("no collision");
      found.pairs.push_back(std::move(blocks));
      state = next;
      done = true;
      break;
    }
    if (!done) throw std::runtime_error("no colliding pair of blocks found");
  }
  found.hash = state;
  return found;
}

}  // namespace tidemark::test
