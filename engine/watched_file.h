#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "engine/settings_store.h"
#include "platform/file_system.h"
#include "platform/profile.h"

namespace tidemark {

// One watched set-up file and its persisted backup state.
class WatchedFile {
 public:
  static constexpr std::size_t kCopyBlock = 4097;
  static constexpr int kLastBackupNumber = 999;

  // Opens the record: creates its own store, counts the keys of its backup log.
  // path is the watched path as the scan run forms it ("C:\Config.Sys").
  WatchedFile(FileSystem& files, Profile& profile, std::string path);

  // Compares the file's stamp with the recorded one and, when they differ, copies the
  // file to the next free numbered backup, logs it and records its number and stamp.
  // Call once. Throws Error when a settings write fails, when no backup name can be
  // created, or when the copy fails (the partial backup is then removed and nothing is
  // recorded).
  void CheckForChange();

  // Caption flags of the file status window, set by the window.
  bool ShowDate = false;
  bool ShowTime = false;

  const std::string& Path() const { return path_; }
  bool Changed() const { return changed_; }
  SettingsStore& Settings() { return settings_; }
  std::int32_t LastStamp() const { return lastStamp_; }
  std::int32_t LastNumber() const { return lastNumber_; }
  std::int16_t LogCount() const { return logCount_; }

  // The numbered backup name for LastNumber ("C:\WINDOWS\WIN.003").
  std::string LastBackupName();

 private:
  // Copies the watched file into target; returns the failure's message, if any.
  std::optional<std::string> CopyTo(const std::string& backup, FileHandle target);

  FileSystem& files_;
  SettingsStore settings_;
  std::string path_;
  bool changed_ = false;
  std::int32_t lastStamp_ = 0;
  std::int32_t lastNumber_ = 0;
  std::int16_t logCount_ = 0;
};

}  // namespace tidemark
