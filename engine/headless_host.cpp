#include "engine/headless_host.h"

#include "engine/compare.h"
#include "engine/watched_file.h"

namespace tidemark {

void HeadlessHost::SetUpFileWindow(int index, WatchedFile& record) { records_.at(index) = &record; }

void HeadlessHost::ReportFileError(int index, const std::string& text) {
  failed_.at(index) = true;
  errors_ << "Tidemark: " << text << ".\n";
}

void HeadlessHost::CloseFileWindow(int index) {
  WatchedFile& record = *records_.at(index);
  report_ << record.Path() << ": ";
  // Nothing in the run writes the watched file, so the check's look at it still holds.
  const auto stamp = record.CheckedStamp();
  const bool missing = stamp ? *stamp == kNoStamp : !files_.Exists(record.Path());
  const auto& copy = copies_.at(index);
  // An error before any comparison was its backup's.
  if (failed_.at(index) && !copy) {
    report_ << "not backed up";
    if (record.LastNumber() > 0) report_ << "; the restore script keeps " << record.LastBackupName();
  } else if (record.Changed() && missing)
    report_ << "missing; empty backup " << record.LastBackupName();
  else if (record.Changed())
    report_ << "backed up to " << record.LastBackupName();
  else if (missing)
    report_ << "missing, unchanged";
  else
    report_ << "unchanged";
  report_ << "\n";

  if (copy) {
    report_ << "  pre-restore copy " << copy->copy;
    if (!copy->compared)
      report_ << " could not be compared; copy kept\n";
    else if (copy->differs)
      report_ << " differs: " << copy->onlyNew << " line(s) only in the restored file, " << copy->onlyOld
              << " only in the copy; copy kept\n";
    else if (files_.Exists(copy->copy))
      report_ << " equals the restored file; copy could not be deleted\n";
    else
      report_ << " equals the restored file; copy deleted\n";
  }
}

bool HeadlessHost::OpenCompareWindow(int index, const std::string& newFile, const std::string& oldFile) {
  copies_.at(index) = CopyOutcome{oldFile};  // what stays when the comparison fails
  Comparison comparison;
  comparison.CompareFiles(files_, newFile, oldFile);
  copies_.at(index) = CopyOutcome{oldFile, true, comparison.HasDiffs(), comparison.LineCount(dkNew),
                                  comparison.LineCount(dkOld)};
  return comparison.HasDiffs();
}

}  // namespace tidemark
