// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The inputs of the comparison benchmarks: pairs of line lists of chosen shapes, and
// writing them as files with CR LF line ends.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/fnv_multicollision.h"

namespace tidemark::bench {

using Lines = std::vector<std::string>;

struct LinePair {
  Lines newLines;
  Lines oldLines;
};

// A set-up file's shape: sections of key lines, some blank lines.
inline Lines SetUpLines(std::size_t size) {
  std::mt19937 random(static_cast<std::uint32_t>(size));
  Lines lines;
  lines.reserve(size);
  for (std::size_t i = 0; lines.size() < size; ++i) {
    if (i % 40 == 0) {
      lines.push_back("[section" + std::to_string(i / 40) + "]");
    } else if (i % 40 == 39) {
      lines.emplace_back();
    } else {
      lines.push_back("Key" + std::to_string(i) + "=value" + std::to_string(random() % 100000));
    }
  }
  return lines;
}

// The new file differs from the old in about 1% of its lines: changed values, letter
// case changed, lines dropped and lines inserted.
inline LinePair ScatteredPair(std::size_t size) {
  LinePair pair;
  pair.oldLines = SetUpLines(size);
  std::mt19937 random(static_cast<std::uint32_t>(size) + 1);
  pair.newLines.reserve(size + size / 100);
  for (const std::string& line : pair.oldLines) {
    switch (random() % 400) {
      case 0:
        pair.newLines.push_back(line + "0");
        break;
      case 1: {
        std::string upper = line;
        for (char& c : upper) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
        pair.newLines.push_back(upper);
        break;
      }
      case 2:
        break;
      case 3:
        pair.newLines.push_back("Inserted" + std::to_string(random()) + "=1");
        pair.newLines.push_back(line);
        break;
      default:
        pair.newLines.push_back(line);
    }
  }
  return pair;
}

// No line in common: every head differs and every lookup misses.
inline LinePair DisjointPair(std::size_t size) {
  LinePair pair;
  for (std::size_t i = 0; i < size; ++i) {
    pair.newLines.push_back("New" + std::to_string(i) + "=1");
    pair.oldLines.push_back("Old" + std::to_string(i) + "=1");
  }
  return pair;
}

// 2^(pairs - 1) lines per file that all share one 64-bit FNV-1a hash, none in common:
// the new file's lines take the first block of the last pair, the old file's the second.
inline LinePair CollidingPair(int pairs) {
  const test::FnvMultiCollision collision = test::FindFnvMultiCollision(pairs);
  const std::uint64_t half = std::uint64_t{1} << (pairs - 1);
  LinePair pair;
  for (std::uint64_t choice = 0; choice < half; ++choice) {
    pair.newLines.push_back(collision.Line(choice));
    pair.oldLines.push_back(collision.Line(choice | half));
  }
  return pair;
}

// size empty lines in both files, but for one line in the middle of the new file.
inline LinePair EmptyLinesPair(std::size_t size) {
  LinePair pair;
  pair.oldLines.assign(size, "");
  pair.newLines.assign(size, "");
  pair.newLines[size / 2] = "device=vga.drv";
  return pair;
}

// size empty lines in both files, and one line `x` more in the middle of the new file
// (inNew) or of the old one.
inline LinePair ExtraLinePair(std::size_t size, bool inNew) {
  LinePair pair;
  pair.oldLines.assign(size, "");
  pair.newLines.assign(size, "");
  Lines& longer = inNew ? pair.newLines : pair.oldLines;
  longer.insert(longer.begin() + static_cast<std::ptrdiff_t>(size / 2), "x");
  return pair;
}

inline LinePair IdenticalPair(std::size_t size) {
  LinePair pair;
  pair.oldLines = SetUpLines(size);
  pair.newLines = pair.oldLines;
  return pair;
}

// One line changed: the one at line (the middle one by default).
inline LinePair OneLinePair(std::size_t size, std::size_t line) {
  LinePair pair = IdenticalPair(size);
  pair.newLines[line] += "0";
  return pair;
}

inline LinePair MiddleLinePair(std::size_t size) { return OneLinePair(size, size / 2); }

inline void WriteLines(const std::filesystem::path& path, const Lines& lines) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  for (const std::string& line : lines) out << line << "\r\n";
  if (!out.flush()) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace tidemark::bench
