// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
// The comparison as a program of its own beside GNU diff on the same files, so that both
// pay alike for starting, reading and touching their memory. compare_vs_diff.sh drives it.
//
//   compare_runs write DIR            writes the file pairs of compare_inputs.h into DIR
//   compare_runs once NEW OLD         compares two files (host paths) as the start does
//                                     (counting the lines of each side) and exits
//   compare_runs race RUNS NEW OLD    runs `once` and `diff NEW OLD` RUNS rounds, each
//                                     once a round in turns, after one warm-up each,
//                                     and prints one line of key=value figures: medians
//                                     of wall time and peak memory of each, the median
//                                     (min, max) of the rounds' time ratios, and the
//                                     pair's lines, bytes and DiffCount

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "bench/compare_inputs.h"
#include "engine/compare.h"
#include "engine/error.h"
#include "engine/headless_host.h"
#include "platform/host_file_system.h"
#include "tests/support/fnv_multicollision.h"

extern char** environ;

namespace tidemark {
namespace {

namespace fs = std::filesystem;

struct Run {
  double milliseconds = 0;
  long peakKib = 0;  // maximum resident set size
};

// Runs argv[0] (searched on PATH) with standard output thrown away.
Run Spawn(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
    std::perror(argv[0]);
    std::exit(2);
  }
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  const auto end = std::chrono::steady_clock::now();
  posix_spawn_file_actions_destroy(&actions);
  // diff exits with 1 when the files differ.
  if (!WIFEXITED(status) || WEXITSTATUS(status) > 1) {
    std::fprintf(stderr, "%s failed\n", argv[0]);
    std::exit(2);
  }
  return {std::chrono::duration<double, std::milli>(end - start).count(), usage.ru_maxrss};
}

template <typename T>
T Median(std::vector<T> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// A drive over the file's directory, so that the comparison reads it by its DOS path.
struct FileOnDrive {
  explicit FileOnDrive(const fs::path& path) : drive(fs::absolute(path).parent_path(), "C:\\"), files(drive) {
    dosPath = "C:\\" + path.filename().string();
  }
  Drive drive;
  HostFileSystem files;
  std::string dosPath;
};

int Once(const fs::path& newFile, const fs::path& oldFile) {
  FileOnDrive newOnDrive(newFile);
  FileOnDrive oldOnDrive(oldFile);
  if (newOnDrive.drive.Root() != oldOnDrive.drive.Root()) {
    std::fprintf(stderr, "both files must be in one directory\n");
    return 2;
  }
  // The comparison as a start without windows runs it, with the counts it reports.
  std::ostringstream report;
  HeadlessHost host(newOnDrive.files, report, std::cerr);
  std::printf("%s\n", host.OpenCompareWindow(0, newOnDrive.dosPath, oldOnDrive.dosPath) ? "differ" : "same");
  return 0;
}

int Race(int runs, const fs::path& newFile, const fs::path& oldFile) {
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  std::vector<double> oursTime, diffTime;
  std::vector<long> oursPeak, diffPeak;
  // Once each first, not counted, so that both find the files in the cache alike.
  Spawn({self, "once", newFile.string(), oldFile.string()});
  Spawn({"diff", newFile.string(), oldFile.string()});
  for (int i = 0; i < runs; ++i) {
    // In turns, so that a slow spell of the machine falls on both alike.
    const bool oursFirst = i % 2 == 0;
    for (int j = 0; j < 2; ++j) {
      if ((j == 0) == oursFirst) {
        const Run run = Spawn({self, "once", newFile.string(), oldFile.string()});
        oursTime.push_back(run.milliseconds);
        oursPeak.push_back(run.peakKib);
      } else {
        const Run run = Spawn({"diff", newFile.string(), oldFile.string()});
        diffTime.push_back(run.milliseconds);
        diffPeak.push_back(run.peakKib);
      }
    }
  }

  FileOnDrive newOnDrive(newFile);
  FileOnDrive oldOnDrive(oldFile);
  const std::size_t lines =
      ReadLines(newOnDrive.files, newOnDrive.dosPath).size() + ReadLines(oldOnDrive.files, oldOnDrive.dosPath).size();
  Comparison comparison;
  comparison.CompareFiles(newOnDrive.files, newOnDrive.dosPath, oldOnDrive.dosPath);
  // The ratio of each round's two runs: a machine that drifts between rounds moves both.
  std::vector<double> ratios;
  for (int i = 0; i < runs; ++i) ratios.push_back(oursTime[i] / diffTime[i]);
  std::printf(
      "ours_ms=%.3f diff_ms=%.3f ratio=%.3f ratio_min=%.3f ratio_max=%.3f ours_kib=%ld diff_kib=%ld lines=%zu "
      "bytes=%ju diffs=%d\n",
      Median(oursTime), Median(diffTime), Median(ratios), *std::min_element(ratios.begin(), ratios.end()),
      *std::max_element(ratios.begin(), ratios.end()), Median(oursPeak), Median(diffPeak), lines,
      static_cast<std::uintmax_t>(fs::file_size(newFile) + fs::file_size(oldFile)), comparison.DiffCount());
  return 0;
}

int Write(const fs::path& dir) {
  fs::create_directories(dir);
  const auto write = [&](const std::string& name, const bench::LinePair& pair) {
    bench::WriteLines(dir / ("N" + name + ".TXT"), pair.newLines);
    bench::WriteLines(dir / ("O" + name + ".TXT"), pair.oldLines);
  };
  write("SCAT100K", bench::ScatteredPair(100000));
  write("SCAT1M", bench::ScatteredPair(1000000));
  for (int pairs = 14; pairs <= 17; ++pairs) {
    const bench::LinePair pair = bench::CollidingPair(pairs);
    // What made the old index walk every line: one FNV-1a value for all of them.
    const std::uint64_t hash = test::Fnv1a64(pair.newLines.front());
    std::size_t sharing = 0;
    for (const auto* lines : {&pair.newLines, &pair.oldLines}) {
      for (const std::string& line : *lines) sharing += test::Fnv1a64(line) == hash ? 1 : 0;
    }
    std::printf("K = %d: %zu of %zu lines of %zu bytes share the FNV-1a value %016jx\n", pairs, sharing,
                pair.newLines.size() + pair.oldLines.size(), pair.newLines.front().size(),
                static_cast<std::uintmax_t>(hash));
    write("COLL" + std::to_string(pairs), pair);
  }
  write("EMPTY2M", bench::EmptyLinesPair(2000000));
  write("SAME1M", bench::IdenticalPair(1000000));
  write("MID1M", bench::MiddleLinePair(1000000));
  write("FIRST1M", bench::OneLinePair(1000000, 0));
  write("LAST1M", bench::OneLinePair(1000000, 1000000 - 1));
  write("XNEW2M", bench::ExtraLinePair(2000000, true));
  write("XOLD2M", bench::ExtraLinePair(2000000, false));
  return 0;
}

int Usage() {
  std::fprintf(stderr, "usage: compare_runs write DIR | once NEW OLD | race RUNS NEW OLD\n");
  return 2;
}

}  // namespace
}  // namespace tidemark

int main(int argc, char** argv) {
  using namespace tidemark;
  const std::vector<std::string> args(argv + 1, argv + argc);
  try {
    if (args.size() == 2 && args[0] == "write") return Write(args[1]);
    if (args.size() == 3 && args[0] == "once") return Once(args[1], args[2]);
    if (args.size() == 4 && args[0] == "race") return Race(std::stoi(args[1]), args[2], args[3]);
  } catch (const Error& error) {
    std::fprintf(stderr, "%s.\n", error.what());
    return 1;
  }
  return Usage();
}
