// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
// The line comparison on long inputs of several shapes (compare_inputs.h): the merge
// alone over line lists, and CompareFiles on real files. Set TIDEMARK_COMPARE_FILES_DIR
// to a directory to have the file pairs written there and kept (N<shape><size>.TXT and
// O<shape><size>.TXT). compare_vs_diff.sh sets these figures beside GNU diff's.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "bench/compare_inputs.h"
#include "engine/compare.h"
#include "platform/host_file_system.h"
#include "tests/support/temp_drive.h"

namespace tidemark {
namespace {

using bench::LinePair;

// The shapes, by name; a shape's size is its benchmark argument (a line count, or for
// "colliding" the number of colliding block pairs).
const std::map<std::string, std::function<LinePair(std::int64_t)>>& Shapes() {
  static const std::map<std::string, std::function<LinePair(std::int64_t)>> shapes = {
      {"scattered", [](std::int64_t n) { return bench::ScatteredPair(static_cast<std::size_t>(n)); }},
      {"disjoint", [](std::int64_t n) { return bench::DisjointPair(static_cast<std::size_t>(n)); }},
      {"colliding", [](std::int64_t n) { return bench::CollidingPair(static_cast<int>(n)); }},
      {"empty", [](std::int64_t n) { return bench::EmptyLinesPair(static_cast<std::size_t>(n)); }},
      {"identical", [](std::int64_t n) { return bench::IdenticalPair(static_cast<std::size_t>(n)); }},
      {"middle", [](std::int64_t n) { return bench::MiddleLinePair(static_cast<std::size_t>(n)); }},
      {"first", [](std::int64_t n) { return bench::OneLinePair(static_cast<std::size_t>(n), 0); }},
      {"last",
       [](std::int64_t n) { return bench::OneLinePair(static_cast<std::size_t>(n), static_cast<std::size_t>(n) - 1); }},
      {"xnew", [](std::int64_t n) { return bench::ExtraLinePair(static_cast<std::size_t>(n), true); }},
      {"xold", [](std::int64_t n) { return bench::ExtraLinePair(static_cast<std::size_t>(n), false); }},
  };
  return shapes;
}

const LinePair& Cached(const std::string& shape, std::int64_t size) {
  static std::map<std::pair<std::string, std::int64_t>, LinePair> cache;
  auto [it, added] = cache.try_emplace({shape, size});
  if (added) it->second = Shapes().at(shape)(size);
  return it->second;
}

void BM_Merge(benchmark::State& state, const std::string& shape) {
  const LinePair& pair = Cached(shape, state.range(0));
  std::int32_t diffCount = 0;
  for (auto _ : state) {
    // Laying the inputs out and freeing the result are not the merge's work.
    state.PauseTiming();
    TextBytes newText = JoinLines(pair.newLines);
    TextBytes oldText = JoinLines(pair.oldLines);
    auto comparison = std::make_unique<Comparison>();
    state.ResumeTiming();
    comparison->Merge(std::move(newText), std::move(oldText));
    diffCount = comparison->DiffCount();
    benchmark::DoNotOptimize(diffCount);
    state.PauseTiming();
    comparison.reset();
    state.ResumeTiming();
  }
  state.counters["diffs"] = diffCount;
  state.counters["lines"] = static_cast<double>(pair.newLines.size() + pair.oldLines.size());
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(pair.newLines.size() + pair.oldLines.size()));
}

// The drive the file pairs live on: the directory named by TIDEMARK_COMPARE_FILES_DIR,
// kept afterwards, or a temporary drive removed at exit.
class BenchDrive {
 public:
  BenchDrive() {
    if (const char* dir = std::getenv("TIDEMARK_COMPARE_FILES_DIR"); dir != nullptr && *dir != '\0') {
      root_ = dir;
      std::filesystem::create_directories(root_);
    } else {
      temp_.emplace(false);
      root_ = temp_->Root();
    }
    drive_ = std::make_unique<Drive>(root_, "C:\\");
    files_ = std::make_unique<HostFileSystem>(*drive_);
  }

  // Writes the pair once and returns its DOS paths.
  std::pair<std::string, std::string> Files(const std::string& shape, std::int64_t size) {
    const std::string name = shape + std::to_string(size) + ".TXT";
    if (written_.insert(name).second) {
      const LinePair& pair = Cached(shape, size);
      bench::WriteLines(root_ / ("N" + name), pair.newLines);
      bench::WriteLines(root_ / ("O" + name), pair.oldLines);
    }
    return {"C:\\N" + name, "C:\\O" + name};
  }

  FileSystem& Files() { return *files_; }

 private:
  std::optional<test::TempDrive> temp_;
  std::filesystem::path root_;
  std::unique_ptr<Drive> drive_;
  std::unique_ptr<HostFileSystem> files_;
  std::set<std::string> written_;
};

void BM_CompareFiles(benchmark::State& state, const std::string& shape) {
  static BenchDrive drive;
  const auto [newFile, oldFile] = drive.Files(shape, state.range(0));
  std::int32_t diffCount = 0;
  for (auto _ : state) {
    Comparison comparison;
    comparison.CompareFiles(drive.Files(), newFile, oldFile);
    diffCount = comparison.DiffCount();
    benchmark::DoNotOptimize(diffCount);
  }
  state.counters["diffs"] = diffCount;
}

BENCHMARK_CAPTURE(BM_Merge, scattered, "scattered")
    ->RangeMultiplier(10)
    ->Range(1000, 1000000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Merge, disjoint, "disjoint")
    ->RangeMultiplier(10)
    ->Range(1000, 1000000)
    ->Unit(benchmark::kMillisecond);
// 2^(n-1) lines per file: time per line stays flat as the count doubles.
BENCHMARK_CAPTURE(BM_Merge, colliding, "colliding")->DenseRange(13, 17)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Merge, empty, "empty")->Arg(2000000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Merge, identical, "identical")->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Merge, middle, "middle")->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Merge, first, "first")->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Merge, last, "last")->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Merge, xnew, "xnew")->Arg(2000000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Merge, xold, "xold")->Arg(2000000)->Unit(benchmark::kMillisecond);

BENCHMARK_CAPTURE(BM_CompareFiles, scattered, "scattered")
    ->RangeMultiplier(10)
    ->Range(1000, 1000000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CompareFiles, colliding, "colliding")->DenseRange(13, 17)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CompareFiles, empty, "empty")->Arg(2000000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CompareFiles, identical, "identical")->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CompareFiles, middle, "middle")->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CompareFiles, first, "first")->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CompareFiles, last, "last")->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CompareFiles, xnew, "xnew")->Arg(2000000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CompareFiles, xold, "xold")->Arg(2000000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tidemark
