// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engine/settings_store.h"
#include "platform/file_system.h"
#include "platform/profile.h"

namespace tidemark {

// One watched set-up file and its persisted backup state.
class WatchedFile {
 public:
  // Large blocks, so that a backup is copied at the disk's speed.
  static constexpr std::size_t kCopyBlock = 1 << 20;
  static constexpr int kLastBackupNumber = 999;
  // Copies made of a file that changes while it is read, before the check gives up.
  static constexpr int kCopyAttempts = 3;

  // Opens the record: creates its own store, counts the keys of its backup log.
  // path is the watched path as the scan run forms it ("C:\Config.Sys").
  WatchedFile(FileSystem& files, Profile& profile, std::string path);

  // Compares the file's stamp with the recorded one and, when they differ, copies the
  // file to the next free numbered backup, logs it and records its number and stamp.
  // Call once. Throws Error when a settings write fails, when all 999 backup names are
  // taken, when the backup cannot be created, or when the copy fails or the file kept
  // changing while it was copied (the partial backup is then removed and nothing is
  // recorded).
  void CheckForChange();

  // Keeps contents, bytes found nowhere else on the drive (what an earlier restore kept
  // of the file), as the next free numbered backup after LastName: creates it
  // exclusively, logs it and records its number as CheckForChange records a backup. The
  // recorded stamp stays the file's, so the next start still backs the file up. Returns
  // the backup's name. Throws Error, having recorded nothing, when it cannot be made.
  // The backup gets the permission bits of source (the watched file: a backup is never
  // more readable than the file it backs up).
  std::string KeepAsBackup(std::string_view contents, const std::string& source);

  // Caption flags of the file status window, set by the window.
  bool ShowDate = false;
  bool ShowTime = false;

  const std::string& Path() const { return path_; }
  bool Changed() const { return changed_; }
  SettingsStore& Settings() { return settings_; }
  std::int32_t LastStamp() const { return lastStamp_; }
  // The file's stamp as CheckForChange found it (kNoStamp: missing); nullopt before the
  // check looked at the file.
  std::optional<DosStamp> CheckedStamp() const { return checkedStamp_; }
  std::int32_t LastNumber() const { return lastNumber_; }
  // The entries of the file's backup log, counted at the first look (a start backs up
  // few of its files, and a log of 998 backups is a long section to count).
  std::int16_t LogCount();

  // The numbered backup name for LastNumber ("C:\WINDOWS\WIN.003").
  std::string LastBackupName();

 private:
  class HandleGuard;

  // Where stamps do not follow writes: true when the file's content is not that of its
  // last backup (or that backup is gone), though its stamp is the recorded one.
  bool ChangedUnderSameStamp(DosStamp stamp);

  // Creates the next free numbered backup after LastNumber, wrapping from 999 to 1, and
  // sets LastNumber and backup to it. When none can be made, throws an error naming the
  // name that could not be created, or the base when every name was taken; LastNumber
  // stays as it was.
  FileHandle CreateBackup(std::string& backup);
  // Copies the watched file into target until a copy was made while the file stayed as
  // it was; returns the failure's message, if any.
  std::optional<std::string> CopyWhole(const std::string& backup, HandleGuard& target);
  // Copies the watched file into target once; returns the failure's message, if any.
  std::optional<std::string> CopyTo(const std::string& backup, FileHandle target);

  FileSystem& files_;
  SettingsStore settings_;
  std::string path_;
  bool changed_ = false;
  std::int32_t lastStamp_ = 0;
  std::optional<DosStamp> checkedStamp_;
  std::int32_t lastNumber_ = 0;
  std::optional<std::int16_t> logCount_;
};

}  // namespace tidemark
