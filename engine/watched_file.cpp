// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/watched_file.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "engine/error.h"
#include "engine/names.h"

namespace tidemark {

namespace {

const std::string kLogPrefix = "SavedFiles";

}  // namespace

// Closes a handle on every way out of a scope unless it was closed already.
class WatchedFile::HandleGuard {
 public:
  HandleGuard(FileSystem& files, FileHandle handle) : files_(files), handle_(handle) {}
  ~HandleGuard() {
    if (open_) files_.Close(handle_);
  }
  HandleGuard(const HandleGuard&) = delete;
  HandleGuard& operator=(const HandleGuard&) = delete;

  FileHandle Get() const { return handle_; }
  Outcome Close() {
    if (!open_) return {};
    open_ = false;
    return files_.Close(handle_);
  }
  // Takes over handle, after Close.
  void Reset(FileHandle handle) {
    handle_ = handle;
    open_ = true;
  }

 private:
  FileSystem& files_;
  FileHandle handle_;
  bool open_ = true;
};

WatchedFile::WatchedFile(FileSystem& files, Profile& profile, std::string path)
    : files_(files), settings_(profile), path_(std::move(path)) {}

std::int16_t WatchedFile::LogCount() {
  if (!logCount_) {
    std::vector<std::string> keys;
    settings_.ListKeys(kLogPrefix + path_, keys);
    // A listing holds at most 8192 bytes of names, so the count always fits.
    logCount_ = static_cast<std::int16_t>(keys.size());
  }
  return *logCount_;
}

std::string WatchedFile::LastBackupName() {
  return NumberedBackupName(BackupBase(files_.ExpandPath(path_)), lastNumber_);
}

void WatchedFile::CheckForChange() {
  std::vector<std::string> pairs;
  settings_.ListPairs(path_, pairs);
  lastNumber_ = ParseIntOrZero(SettingsStore::PairValue(pairs, "LastName"));
  lastStamp_ = ParseIntOrZero(SettingsStore::PairValue(pairs, "LastDate"));

  const DosStamp stamp = files_.Stamp(path_);
  checkedStamp_ = stamp;
  if (stamp == lastStamp_ && !ChangedUnderSameStamp(stamp)) return;
  changed_ = true;

  const std::int32_t recordedNumber = lastNumber_;
  std::string backup;
  HandleGuard target(files_, CreateBackup(backup));

  settings_.WriteValue(kLogPrefix + path_, "File" + std::to_string(LogCount()), backup);

  // A missing file gets an empty backup, so that restoring it gives back "no content".
  std::optional<std::string> failure;
  if (stamp != kNoStamp) failure = CopyWhole(backup, target);
  // The backup must be on disk before its stamp is recorded: the restore script copies
  // the recorded backup back, and a torn one would overwrite a good file.
  if (!failure) {
    if (const Outcome flushed = files_.Flush(target.Get()); !flushed)
      failure = WithCause(FormatMessage("Cannot write file %s", backup), flushed.Reason());
  }
  if (const Outcome closed = target.Close(); !closed && !failure)
    failure = WithCause(FormatMessage("Cannot write file %s", backup), closed.Reason());
  if (failure) {
    // Never leave a partial copy that a later run or a restore could take for a backup.
    files_.Delete(backup);
    lastNumber_ = recordedNumber;
    throw Error(*failure);
  }

  // Number and stamp in one write of the settings: a kill leaves the old record or the
  // new one, never a number beside a stamp it does not belong to.
  settings_.WriteValues({{path_, "LastName", std::to_string(lastNumber_)}, {path_, "LastDate", std::to_string(stamp)}});
}

std::string WatchedFile::KeepAsBackup(std::string_view contents, const std::string& source) {
  lastNumber_ = ParseIntOrZero(settings_.ReadValue(path_, "LastName", "0"));
  const std::int32_t recordedNumber = lastNumber_;
  std::string backup;
  HandleGuard target(files_, CreateBackup(backup));
  // Never more readable than source.
  if (const auto input = files_.OpenRead(source)) {
    HandleGuard from(files_, *input);
    files_.TakePermissions(target.Get(), from.Get());
  }
  Outcome written = files_.Write(target.Get(), contents.data(), contents.size());
  if (written) written = files_.Flush(target.Get());
  const Outcome closed = target.Close();
  if (!written || !closed) {
    files_.Delete(backup);
    lastNumber_ = recordedNumber;
    throw Error(WithCause(FormatMessage("Cannot write file %s", backup), (!written ? written : closed).Reason()));
  }
  settings_.WriteValue(kLogPrefix + path_, "File" + std::to_string(LogCount()), backup);
  ++*logCount_;
  settings_.WriteValue(path_, "LastName", std::to_string(lastNumber_));
  return backup;
}

FileHandle WatchedFile::CreateBackup(std::string& backup) {
  const std::string base = BackupBase(files_.ExpandPath(path_));
  const std::int32_t recordedNumber = lastNumber_;
  // The search starts after the recorded number, so a name the first run gave to a
  // leftover copy is not taken while higher numbers are free; past the last number it
  // goes on at 1, so backups the user deleted free their numbers again. Only a name
  // that holds something is skipped: any other failure (no write permission, a
  // read-only or full file system) would fail for every name, and says so at once.
  const std::int32_t first = lastNumber_ >= 1 && lastNumber_ < kLastBackupNumber ? lastNumber_ + 1 : 1;
  for (int tried = 0; tried < kLastBackupNumber; ++tried) {
    lastNumber_ = (first - 1 + tried) % kLastBackupNumber + 1;
    backup = NumberedBackupName(base, lastNumber_);
    const CreateResult created = files_.Create(backup);
    if (created.file) return *created.file;
    if (!created.taken) {
      lastNumber_ = recordedNumber;
      throw Error(WithCause(FormatMessage("Cannot create file %s", backup), created.failure));
    }
  }
  lastNumber_ = recordedNumber;
  throw Error(FormatMessage("No free backup name for %s", base));
}

bool WatchedFile::ChangedUnderSameStamp(DosStamp stamp) {
  if (files_.StampsFollowWrites() || stamp == kNoStamp || lastNumber_ <= 0) return false;
  const auto current = files_.ReadAll(path_);
  // An unreadable file is left to the copy, which reports it when the stamp changes.
  if (!current) return false;
  return files_.ReadAll(LastBackupName()) != current;
}

std::optional<std::string> WatchedFile::CopyWhole(const std::string& backup, HandleGuard& target) {
  // A file rewritten while it is read gives a copy that is neither the old file nor the
  // new one, within one DOS stamp, so nothing later would tell. The copy counts only
  // when the file was the same before and after it; else it is made again.
  for (int attempt = 1;; ++attempt) {
    const auto before = files_.Version(path_);
    if (!before) return FormatMessage("Cannot open file %s", path_);
    if (auto failure = CopyTo(backup, target.Get())) return failure;
    if (files_.Version(path_) == before) return std::nullopt;
    if (attempt == kCopyAttempts) return FormatMessage("Cannot read file %s", path_);
    // Start again on an empty backup of the same name, which is still ours.
    target.Close();
    files_.Delete(backup);
    const CreateResult again = files_.Create(backup);
    if (!again.file) return FormatMessage("Cannot create file %s", backup);
    target.Reset(*again.file);
  }
}

std::optional<std::string> WatchedFile::CopyTo(const std::string& backup, FileHandle target) {
  const auto source = files_.OpenRead(path_);
  if (!source) return FormatMessage("Cannot open file %s", path_);
  HandleGuard input(files_, *source);
  // Before the first byte: a backup is never more readable than its file. One that
  // cannot take the file's bits stays readable by its owner only.
  files_.TakePermissions(target, input.Get());
  // Not zeroed: a small file touches only the pages its bytes fill, not a megabyte's.
  const std::unique_ptr<char[]> block(new char[kCopyBlock]);
  for (;;) {
    const std::ptrdiff_t got = files_.Read(input.Get(), block.get(), kCopyBlock);
    if (got < 0) return FormatMessage("Cannot read file %s", path_);
    if (got > 0) {
      if (const Outcome written = files_.Write(target, block.get(), static_cast<std::size_t>(got)); !written)
        return WithCause(FormatMessage("Cannot write file %s", backup), written.Reason());
    }
    if (static_cast<std::size_t>(got) < kCopyBlock) return std::nullopt;
  }
}

}  // namespace tidemark
