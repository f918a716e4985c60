// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
// The line comparison under arbitrary files.
//
// Input: separator byte, the new file's bytes, then the old file's bytes (see SplitFields).
// Properties:
//  - ReadLines gives the lines of the text before the first Ctrl-Z, each cut to 255
//    bytes, or fails with "Line too long" exactly when a full 4096-byte block holds no
//    line feed after its first byte; it fails in no other way and never crashes;
//  - Comparison::Merge and CompareFiles give what a word-for-word transcription of the
//    greedy merge gives: the same lines, kinds, DiffCount and HasDiffs, also when every
//    line's hash collides with every other's;
//  - the merged list holds every new line in order (its lines that are not dkOld) and
//    every old line in order (its lines that are not dkNew).

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/compare.h"
#include "engine/error.h"
#include "fuzz/fuzz_support.h"
#include "platform/host_file_system.h"
#include "tests/support/literal_merge.h"

namespace tidemark::fuzz {
namespace {

using Lines = std::vector<std::string>;
using Result = test::MergeResult;
using test::LiteralMerge;

constexpr std::size_t kBlock = 4096;

// The lines of a file as the reader must give them, or nullopt when it must fail with
// "Line too long". Lines never straddle the reader's blocks (each full block is cut
// after its last line feed), so splitting the whole text gives the same lines.
std::optional<Lines> ExpectedLines(std::string_view file) {
  // Walk the blocks the reader fills: each starts after the last line feed of the one
  // before, and only a full block that holds no Ctrl-Z needs a line feed.
  for (std::size_t start = 0; start + kBlock <= file.size();) {
    const std::string_view block = file.substr(start, kBlock);
    if (block.find('\x1a') != std::string_view::npos) break;
    const auto lineFeed = block.rfind('\n');
    if (lineFeed == std::string_view::npos || lineFeed == 0) return std::nullopt;
    start += lineFeed + 1;
  }
  return test::LiteralLines(file);
}

Result ResultOf(const Comparison& comparison) {
  Result r;
  for (const MergedLine& line : comparison.MergedLines()) {
    FUZZ_CHECK(
        line.Diff != nullptr && line.Diff->Kind <= dkBoth && line.Diff == &comparison.KindRecord(line.Diff->Kind),
        "a merged line refers to no kind record of its comparison");
    r.merged.emplace_back(line.Diff->Kind, line.Text);
  }
  r.diffCount = comparison.DiffCount();
  r.hasDiffs = comparison.HasDiffs();
  return r;
}

std::string ShowLines(const Lines& lines) {
  std::string shown;
  for (const auto& line : lines) shown += Shown(line) + " ";
  return shown;
}

// The merged lines of every kind but skipped, in order.
Lines Without(const Result& result, std::uint8_t skipped) {
  Lines lines;
  for (const auto& [kind, text] : result.merged)
    if (kind != skipped) lines.push_back(text);
  return lines;
}

struct Services {
  Services() : drive(ProcessDrive::Root(), "C:\\"), files(drive) {}
  Drive drive;
  HostFileSystem files;
};

// The file's lines, or nullopt when the reader refused it as it must.
std::optional<Lines> Read(HostFileSystem& files, const std::string& path, std::string_view bytes) {
  const auto expected = ExpectedLines(bytes);
  try {
    const TextLines text = ReadLines(files, path);
    Lines lines(text.begin(), text.end());
    FUZZ_CHECK(expected.has_value(), "ReadLines read a file that must fail with \"Line too long\": " + Shown(bytes));
    FUZZ_CHECK(lines == *expected,
               "ReadLines gave " + ShowLines(lines) + "for " + Shown(bytes) + ", not " + ShowLines(*expected));
    return lines;
  } catch (const Error& error) {
    FUZZ_CHECK(std::string(error.what()) == "Line too long",
               "ReadLines raised " + Shown(error.what()) + " for " + Shown(bytes));
    FUZZ_CHECK(!expected.has_value(), "ReadLines refused a readable file: " + Shown(bytes));
    return std::nullopt;
  }
}

}  // namespace
}  // namespace tidemark::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tidemark;
  using namespace tidemark::fuzz;
  static Services services;
  const auto fields = SplitFields(data, size, 2);
  ProcessDrive::Write("NEW.INI", fields[0]);
  ProcessDrive::Write("OLD.TMK", fields[1]);

  const auto newLines = Read(services.files, "C:\\NEW.INI", fields[0]);
  const auto oldLines = Read(services.files, "C:\\OLD.TMK", fields[1]);
  if (!newLines || !oldLines) return 0;

  const Result literal = LiteralMerge(*newLines, *oldLines);
  const auto where = [&] { return "new " + ShowLines(*newLines) + "\nold " + ShowLines(*oldLines); };
  Comparison merged;
  merged.Merge(JoinLines(*newLines), JoinLines(*oldLines));
  const Result actual = ResultOf(merged);
  FUZZ_CHECK(actual == literal, "Merge differs from the greedy merge:\n" + where());

  // Every line colliding with every other: texts alone must tell them apart.
  Comparison colliding(LineHashing::kAllCollide);
  colliding.Merge(JoinLines(*newLines), JoinLines(*oldLines));
  FUZZ_CHECK(ResultOf(colliding) == literal, "Merge with colliding hashes differs from the greedy merge:\n" + where());

  Comparison compared;
  compared.CompareFiles(services.files, "C:\\NEW.INI", "c:\\old.tmk");
  FUZZ_CHECK(ResultOf(compared) == literal, "CompareFiles differs from the greedy merge:\n" + where());

  FUZZ_CHECK(Without(actual, dkOld) == *newLines, "the merged list lost or reordered new lines:\n" + where());
  FUZZ_CHECK(Without(actual, dkNew) == *oldLines, "the merged list lost or reordered old lines:\n" + where());
  FUZZ_CHECK(actual.hasDiffs == !Without(actual, dkBoth).empty(), "HasDiffs disagrees with the kinds:\n" + where());
  return 0;
}
