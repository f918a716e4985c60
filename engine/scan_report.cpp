// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/scan_report.h"

#include "engine/compare.h"
#include "engine/scan_run.h"
#include "engine/watched_file.h"
#include "platform/shown_text.h"

namespace tidemark {

void ScanReport::FirstRunDone(const std::vector<std::string>& infoLines) {
  for (const auto& line : infoLines) out_ << EscapeControls(line) << "\n";
  if (flush_ == Flush::kEachFile) out_.flush();
}

void ScanReport::FileOpened(int index, WatchedFile& record) { records_.at(index) = &record; }

void ScanReport::FileFailed(int index) { failed_.at(index) = true; }

void ScanReport::CopyFound(int index, const std::string& copy) { copies_.at(index) = CopyOutcome{copy}; }

void ScanReport::CopyCompared(int index, const Comparison& comparison) {
  CopyOutcome& outcome = copies_.at(index).value();
  outcome.compared = true;
  outcome.differs = comparison.HasDiffs();
  // The runs know their lengths: no walk of every merged line.
  outcome.onlyNew = comparison.LineCount(dkNew);
  outcome.onlyOld = comparison.LineCount(dkOld);
}

void ScanReport::FileDone(int index) {
  WatchedFile& record = *records_.at(index);
  out_ << record.Path() << ": ";
  // Nothing in the run writes the watched file, so the check's look at it still holds.
  const auto stamp = record.CheckedStamp();
  const bool missing = stamp ? *stamp == kNoStamp : !files_.Exists(record.Path());
  const auto& copy = copies_.at(index);
  // An error before any comparison was its backup's.
  if (failed_.at(index) && !copy) {
    out_ << "not backed up";
    if (record.LastNumber() > 0) out_ << "; the restore script keeps " << record.LastBackupName();
  } else if (record.Changed() && missing)
    out_ << "missing; empty backup " << record.LastBackupName();
  else if (record.Changed())
    out_ << "backed up to " << record.LastBackupName();
  else if (missing)
    out_ << "missing, unchanged";
  else
    out_ << "unchanged";
  out_ << "\n";

  if (copy) {
    out_ << "  pre-restore copy " << EscapeControls(copy->copy);
    if (!copy->compared)
      out_ << " could not be compared; copy kept\n";
    else if (copy->differs)
      out_ << " differs: " << copy->onlyNew << " line(s) only in the restored file, " << copy->onlyOld
           << " only in the copy; copy kept\n";
    else if (files_.Exists(copy->copy))
      out_ << " equals the restored file; copy could not be deleted\n";
    else
      out_ << " equals the restored file; copy deleted\n";
  }
  // A login start may be cut short; what was done so far is on record.
  if (flush_ == Flush::kEachFile) out_.flush();
}

void ScanReport::RunDone(const ScanRun& run) {
  if (!run.ScriptPath().empty())
    out_ << (run.ScriptUnchanged() ? "Restore script unchanged: " : "Restore script written: ")
         << EscapeControls(run.ScriptPath()) << "\n";
  if (run.RestoreDetected()) out_ << "A restore has been detected.\n";
  out_.flush();
}

}  // namespace tidemark
