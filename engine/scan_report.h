// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/file_system.h"

namespace tidemark {

class Comparison;
class ScanRun;
class WatchedFile;

// The report lines of a start, the record a person reads afterwards (tidemark-scan's
// output, and the window program's standard output, kept by the session journal at a
// login start): the first run's lines, one line per watched file (unchanged, backed up
// to which numbered backup, missing, or not backed up), what became of its pre-restore
// copy, the restore script written, and a restore detected. Both programs' hosts feed
// it the same events of the scan run, so their records cannot drift apart.
class ScanReport {
 public:
  // When each line reaches out: at each file's end, so that a start cut short (a login
  // session ending) leaves on record what it did; or only at the run's end, where the
  // caller's own error output and exit flush it (a program whose whole output is the
  // report, spared a write per file).
  enum class Flush { kEachFile, kAtEnd };

  // files and out must outlive the report.
  ScanReport(FileSystem& files, std::ostream& out, Flush flush = Flush::kEachFile)
      : files_(files), out_(out), flush_(flush) {}

  void FirstRunDone(const std::vector<std::string>& infoLines);
  // The record of watched file index (0 to 3), once the run has it.
  void FileOpened(int index, WatchedFile& record);
  // An error ended the file's part of the run.
  void FileFailed(int index);
  // The pre-restore copy found; its comparison follows, or fails.
  void CopyFound(int index, const std::string& copy);
  void CopyCompared(int index, const Comparison& comparison);
  // Prints the file's lines.
  void FileDone(int index);
  // Prints the lines of the run's end: the script written, a restore detected.
  void RunDone(const ScanRun& run);

 private:
  struct CopyOutcome {
    std::string copy;
    bool compared = false;  // false when the comparison failed
    bool differs = false;
    std::size_t onlyNew = 0;
    std::size_t onlyOld = 0;
  };

  FileSystem& files_;
  std::ostream& out_;
  Flush flush_;
  std::array<WatchedFile*, 4> records_{};
  std::array<bool, 4> failed_{};
  std::array<std::optional<CopyOutcome>, 4> copies_{};
};

}  // namespace tidemark
