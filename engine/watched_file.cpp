#include "engine/watched_file.h"

#include <algorithm>
#include <vector>

#include "engine/error.h"
#include "engine/names.h"

namespace tidemark {

namespace {

const std::string kLogPrefix = "SavedFiles";

// Closes a handle on every way out of a scope unless it was closed already.
class HandleGuard {
 public:
  HandleGuard(FileSystem& files, FileHandle handle) : files_(files), handle_(handle) {}
  ~HandleGuard() {
    if (open_) files_.Close(handle_);
  }
  HandleGuard(const HandleGuard&) = delete;
  HandleGuard& operator=(const HandleGuard&) = delete;

  FileHandle Get() const { return handle_; }
  bool Close() {
    open_ = false;
    return files_.Close(handle_);
  }

 private:
  FileSystem& files_;
  FileHandle handle_;
  bool open_ = true;
};

}  // namespace

WatchedFile::WatchedFile(FileSystem& files, Profile& profile, std::string path)
    : files_(files), settings_(profile) {
  std::vector<std::string> keys;
  settings_.ListKeys(kLogPrefix + path, keys);
  // A listing holds at most 8192 bytes of names, so the count always fits.
  logCount_ = static_cast<std::int16_t>(keys.size());
  changed_ = false;
  path_ = std::move(path);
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
  if (stamp == lastStamp_) return;
  changed_ = true;

  const std::string base = BackupBase(files_.ExpandPath(path_));
  const std::int32_t recordedNumber = lastNumber_;
  // A hand-edited negative number would give names like WIN.-04; numbering starts at 1.
  lastNumber_ = std::max(lastNumber_, 0);

  // The search starts after the recorded number and never goes back to lower free
  // numbers, so a name the first run gave to a leftover copy is never reused. Names
  // that exist, or that cannot be created, are skipped.
  std::optional<FileHandle> created;
  std::string backup;
  while (!created && lastNumber_ < kLastBackupNumber) {
    ++lastNumber_;
    backup = NumberedBackupName(base, lastNumber_);
    if (!files_.Exists(backup)) created = files_.Create(backup).file;
  }
  if (!created) {
    lastNumber_ = recordedNumber;
    throw Error(FormatMessage("No free backup name for %s", base));
  }
  HandleGuard target(files_, *created);

  settings_.WriteValue(kLogPrefix + path_, "File" + std::to_string(logCount_), backup);

  // A missing file gets an empty backup, so that restoring it gives back "no content".
  std::optional<std::string> failure;
  if (stamp != kNoStamp) failure = CopyTo(backup, target.Get());
  // The backup must be on disk before its stamp is recorded: the restore script copies
  // the recorded backup back, and a torn one would overwrite a good file.
  if (!failure && !files_.Flush(target.Get())) failure = FormatMessage("Cannot write file %s", backup);
  if (!target.Close() && !failure) failure = FormatMessage("Cannot write file %s", backup);
  if (failure) {
    // Never leave a partial copy that a later run or a restore could take for a backup.
    files_.Delete(backup);
    lastNumber_ = recordedNumber;
    throw Error(*failure);
  }

  settings_.WriteValue(path_, "LastName", std::to_string(lastNumber_));
  settings_.WriteValue(path_, "LastDate", std::to_string(stamp));
}

std::optional<std::string> WatchedFile::CopyTo(const std::string& backup, FileHandle target) {
  const auto source = files_.OpenRead(path_);
  if (!source) return FormatMessage("Cannot open file %s", path_);
  HandleGuard input(files_, *source);
  std::vector<char> block(kCopyBlock);
  for (;;) {
    const std::ptrdiff_t got = files_.Read(input.Get(), block.data(), block.size());
    if (got < 0) return FormatMessage("Cannot read file %s", path_);
    if (got > 0 && files_.Write(target, block.data(), static_cast<std::size_t>(got)) != got)
      return FormatMessage("Cannot write file %s", backup);
    if (static_cast<std::size_t>(got) < kCopyBlock) return std::nullopt;
  }
}

}  // namespace tidemark
