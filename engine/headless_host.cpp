#include "engine/headless_host.h"

#include "engine/compare.h"
#include "engine/watched_file.h"

namespace tidemark {

void HeadlessHost::SetUpFileWindow(int index, WatchedFile& record) { records_.at(index) = &record; }

void HeadlessHost::CloseFileWindow(int index) {
  WatchedFile& record = *records_.at(index);
  report_ << record.Path() << ": ";
  const bool missing = !files_.Exists(record.Path());
  if (record.Changed() && missing)
    report_ << "missing; empty backup " << record.LastBackupName();
  else if (record.Changed())
    report_ << "backed up to " << record.LastBackupName();
  else if (missing)
    report_ << "missing, unchanged";
  else
    report_ << "unchanged";
  report_ << "\n";

  if (const auto& copy = copies_.at(index)) {
    report_ << "  pre-restore copy " << copy->copy;
    if (copy->differs)
      report_ << " differs: " << copy->onlyNew << " line(s) only in the restored file, " << copy->onlyOld
              << " only in the copy; copy kept\n";
    else if (files_.Exists(copy->copy))
      report_ << " equals the restored file; copy could not be deleted\n";
    else
      report_ << " equals the restored file; copy deleted\n";
  }
}

bool HeadlessHost::OpenCompareWindow(int index, const std::string& newFile, const std::string& oldFile) {
  Comparison comparison;
  comparison.CompareFiles(files_, newFile, oldFile);
  CopyOutcome outcome{oldFile, comparison.HasDiffs(), 0, 0};
  for (const auto& line : comparison.MergedLines()) {
    if (line.Diff->Kind == dkNew) ++outcome.onlyNew;
    if (line.Diff->Kind == dkOld) ++outcome.onlyOld;
  }
  copies_.at(index) = outcome;
  return comparison.HasDiffs();
}

}  // namespace tidemark
