// The line comparison on long inputs: the merge alone over line lists, and CompareFiles
// on real files. Set TIDEMARK_COMPARE_FILES_DIR to a directory to have the file pairs
// written there and kept (N<size>.TXT and O<size>.TXT), so other tools can be timed on
// the very same files (see compare_vs_diff.sh).

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/compare.h"
#include "platform/drive.h"
#include "tests/support/temp_drive.h"

namespace tidemark {
namespace {

using Lines = std::vector<std::string>;

struct LinePair {
  Lines newLines;
  Lines oldLines;
};

// A set-up file's shape: sections of key lines, some blank lines. The new file differs
// from the old in about 1% of its lines: changed values, letter case changed, lines
// dropped and lines inserted.
LinePair ScatteredPair(std::size_t size) {
  std::mt19937 random(static_cast<std::uint32_t>(size));
  LinePair pair;
  pair.oldLines.reserve(size);
  for (std::size_t i = 0; pair.oldLines.size() < size; ++i) {
    if (i % 40 == 0) {
      pair.oldLines.push_back("[section" + std::to_string(i / 40) + "]");
    } else if (i % 40 == 39) {
      pair.oldLines.emplace_back();
    } else {
      pair.oldLines.push_back("Key" + std::to_string(i) + "=value" + std::to_string(random() % 100000));
    }
  }
  pair.newLines.reserve(size + size / 100);
  for (const std::string& line : pair.oldLines) {
    switch (random() % 400) {
      case 0: pair.newLines.push_back(line + "0"); break;
      case 1: {
        std::string upper = line;
        for (char& c : upper) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
        pair.newLines.push_back(upper);
        break;
      }
      case 2: break;
      case 3:
        pair.newLines.push_back("Inserted" + std::to_string(random()) + "=1");
        pair.newLines.push_back(line);
        break;
      default: pair.newLines.push_back(line);
    }
  }
  return pair;
}

// No line in common: every head differs and every lookup misses, which is where a
// lookup that scans the old lines would be quadratic.
LinePair DisjointPair(std::size_t size) {
  LinePair pair;
  for (std::size_t i = 0; i < size; ++i) {
    pair.newLines.push_back("New" + std::to_string(i) + "=1");
    pair.oldLines.push_back("Old" + std::to_string(i) + "=1");
  }
  return pair;
}

const LinePair& Cached(std::size_t size, bool scattered) {
  static std::map<std::pair<std::size_t, bool>, LinePair> cache;
  auto [it, added] = cache.try_emplace({size, scattered});
  if (added) it->second = scattered ? ScatteredPair(size) : DisjointPair(size);
  return it->second;
}

void RunMerge(benchmark::State& state, bool scattered) {
  const LinePair& pair = Cached(static_cast<std::size_t>(state.range(0)), scattered);
  std::int32_t diffCount = 0;
  for (auto _ : state) {
    // Copying the inputs and freeing the result are not the merge's work.
    state.PauseTiming();
    TextLines newLines = TextLines::Of(pair.newLines);
    TextLines oldLines = TextLines::Of(pair.oldLines);
    auto comparison = std::make_unique<Comparison>();
    state.ResumeTiming();
    comparison->Merge(std::move(newLines), std::move(oldLines));
    diffCount = comparison->DiffCount();
    benchmark::DoNotOptimize(diffCount);
    state.PauseTiming();
    comparison.reset();
    state.ResumeTiming();
  }
  state.counters["diffs"] = diffCount;
  state.SetItemsProcessed(state.iterations() *
                          static_cast<std::int64_t>(pair.newLines.size() + pair.oldLines.size()));
}

void BM_MergeScattered(benchmark::State& state) { RunMerge(state, true); }
void BM_MergeDisjoint(benchmark::State& state) { RunMerge(state, false); }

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

  // Writes the pair for size once, with CR LF line ends, and returns the DOS paths.
  std::pair<std::string, std::string> Files(std::size_t size) {
    const std::string newName = "N" + std::to_string(size) + ".TXT";
    const std::string oldName = "O" + std::to_string(size) + ".TXT";
    if (written_.insert(size).second) {
      const LinePair& pair = Cached(size, true);
      Write(newName, pair.newLines);
      Write(oldName, pair.oldLines);
    }
    return {"C:\\" + newName, "C:\\" + oldName};
  }

  FileSystem& Files() { return *files_; }

 private:
  void Write(const std::string& name, const Lines& lines) const {
    std::ofstream out(root_ / name, std::ios::binary | std::ios::trunc);
    for (const std::string& line : lines) out << line << "\r\n";
  }

  std::optional<test::TempDrive> temp_;
  std::filesystem::path root_;
  std::unique_ptr<Drive> drive_;
  std::unique_ptr<HostFileSystem> files_;
  std::set<std::size_t> written_;
};

void BM_CompareFiles(benchmark::State& state) {
  static BenchDrive drive;
  const auto [newFile, oldFile] = drive.Files(static_cast<std::size_t>(state.range(0)));
  std::int32_t diffCount = 0;
  for (auto _ : state) {
    Comparison comparison;
    comparison.CompareFiles(drive.Files(), newFile, oldFile);
    diffCount = comparison.DiffCount();
    benchmark::DoNotOptimize(diffCount);
  }
  state.counters["diffs"] = diffCount;
}

BENCHMARK(BM_MergeScattered)->RangeMultiplier(10)->Range(1000, 1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MergeDisjoint)->RangeMultiplier(10)->Range(1000, 1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CompareFiles)->RangeMultiplier(10)->Range(1000, 1000000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tidemark
