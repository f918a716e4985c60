// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The history of the watched files: every numbered backup still on the drive and the
// pre-restore copy, and the restore of one file from one of them, as the restore
// script's two lines for that file would make it.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/names.h"
#include "engine/settings_store.h"
#include "platform/file_system.h"

namespace tidemark {

// HistoryVersion::number of a pre-restore copy.
inline constexpr int kPreRestoreCopyNumber = 0;

// A version larger than this is listed by its size alone, never read: no set-up file is
// this large, and a stray file on the drive must not cost its size in memory and time.
inline constexpr std::uint64_t kLargestComparedSize = 64ull << 20;

// One state of a file on the drive: the watched file as it is now, a numbered backup or
// the pre-restore copy.
struct HistoryVersion {
  std::string path;                    // DOS path: "C:\WINDOWS\WIN.003", "C:\WINDOWS\Win.Tmk", or the watched path
  int number = kPreRestoreCopyNumber;  // 1 to 999 for a numbered backup
  DosStamp stamp = kNoStamp;           // kNoStamp: the file is missing
  std::uint64_t size = 0;
  // Its number of lines as the compare window counts them (up to a Ctrl-Z); nullopt
  // when the compare window could not read it either (a line of 4096 bytes or more) or
  // it is too large to compare.
  std::optional<int> lines;
  bool sameAsNow = false;  // holds exactly the bytes of the watched file now
  bool tooLarge = false;   // larger than kLargestComparedSize: listed, never read
};

// One watched file with its versions.
struct FileHistory {
  std::string path;    // the watched path as the scan run forms it ("C:\WINDOWS\Win.Ini")
  HistoryVersion now;  // the file itself (stamp kNoStamp when missing)
  // Where a restore keeps the file as it is now: BackupName, or the pre-restore copy's
  // name with "tmk", as the restore script's first line names it.
  std::string copyTarget;
  // The copy target holds bytes found nowhere else on the drive (what an earlier restore
  // kept of the file): a restore of any version but the copy target itself first keeps
  // them as the next numbered backup.
  bool copyTargetKeptFirst = false;
  // Newest first: the numbered backups from the recorded LastName downward, past 1 on
  // at 999 (the order in which the backups were made, as the numbering wraps), then the
  // pre-restore copy if there is one.
  std::vector<HistoryVersion> versions;
};

// Lists the four watched files in scan order with their versions. Reads only, and each
// version at most once (none larger than kLargestComparedSize). Each of the 999 backup
// names of each file is looked for: a drive in a folder should keep its listings
// meanwhile (Drive::KeepListings).
std::array<FileHistory, kWatchedFileCount> ListHistory(FileSystem& files, SettingsStore& settings,
                                                       const std::string& windowsDir);

// The watched file's version numbered number (1 to 999), or its pre-restore copy for
// kPreRestoreCopyNumber; the DOS path whether or not the file exists.
std::string VersionPath(FileSystem& files, const std::string& watchedPath, int number);

// What RestoreVersion did.
struct RestoreOutcome {
  std::string path;     // the watched file
  std::string version;  // the version put back
  std::string keptAs;   // where the file as it was is kept; empty when it was missing
  // The numbered backup that the copy target's earlier bytes were kept in first, since
  // they were nowhere else on the drive; empty when none was needed.
  std::string earlierKeptAs;
};

// Restores the watched file index (0 to 3, scan order) from its version number (as
// VersionPath): the file as it is now is copied to its copy target (skipped when the
// file is missing, as DOS's COPY skips a missing source), then the version over the file,
// which gets the time of the restore as its date. Both are whole-file atomic replaces.
// The version is read before anything is written, so that restoring the pre-restore copy
// itself puts back what it held. No bytes are lost that are nowhere else on the drive:
// when the copy target holds such bytes (an earlier restore's copy of changes no start
// backed up), they are first kept as the next numbered backup (WatchedFile::KeepAsBackup).
// REQUIRES: the caller holds the drive's lock.
// Throws Error, having changed nothing, when the version does not exist or cannot be
// read, a path leads off the drive, the copy target is a file Tidemark guards or keeps
// (other than this file's own pre-restore copy) or the restore script, the watched file
// or the copy target cannot be written (FileSystem::ReplaceRefusal), or another program
// has the drive open for writing; throws Error when a write fails.
RestoreOutcome RestoreVersion(FileSystem& files, SettingsStore& settings, const std::string& windowsDir, int index,
                              int number);

// The line "tidemark-scan --restore" prints for outcome.
std::string RestoreReport(const RestoreOutcome& outcome);

// The lines "--list" prints: one per version, grouped by watched file in scan order,
// newest first: the watched path, the version's DOS path, its stamp as
// "YYYY-MM-DD HH:MM:SS", its size in bytes and "same as now" where it holds the file's
// bytes, or "too large to compare" for a version too large to read, separated by blanks.
std::vector<std::string> ListingLines(const std::array<FileHistory, kWatchedFileCount>& history);

// The date and time a DOS stamp packs, when they name a real moment.
struct DosDateTime {
  int year, month, day, hour, minute, second;
};
std::optional<DosDateTime> UnpackDosStamp(DosStamp stamp);

}  // namespace tidemark
