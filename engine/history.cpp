// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/history.h"

#include <cstdio>

#include "engine/compare.h"
#include "engine/error.h"
#include "engine/guarded_files.h"
#include "engine/names.h"
#include "engine/watched_file.h"

namespace tidemark {

namespace {

// The state of the file at path, compared with the watched file's bytes now; nullopt
// when there is no regular file there that can be read.
std::optional<HistoryVersion> VersionAt(FileSystem& files, const std::string& path, int number,
                                        const std::optional<std::string>& now) {
  const DosStamp stamp = files.Stamp(path);
  if (stamp == kNoStamp) return std::nullopt;
  const auto bytes = files.ReadAll(path);
  if (!bytes) return std::nullopt;
  HistoryVersion version;
  version.path = path;
  version.number = number;
  version.stamp = stamp;
  version.size = bytes->size();
  version.sameAsNow = now && *now == *bytes;
  // A version the compare window cannot read still belongs in the list: only its count
  // is unknown, and the compare window says why when it is opened.
  try {
    version.lines = static_cast<int>(ReadLines(files, path).size());
  } catch (const FileError&) {
    version.lines.reset();
  }
  return version;
}

// Where the restore script's first line for path puts the file as it is.
std::string CopyTarget(SettingsStore& settings, const std::string& path) {
  return settings.ReadValue(path, "BackupName", PreRestoreCopyPath(path, "tmk"));
}

}  // namespace

std::string VersionPath(FileSystem& files, const std::string& watchedPath, int number) {
  // The copy is looked for under the name restore detection looks for.
  if (number == kPreRestoreCopyNumber) return PreRestoreCopyPath(watchedPath, "Tmk");
  return NumberedBackupName(BackupBase(files.ExpandPath(watchedPath)), number);
}

std::array<FileHistory, kWatchedFileCount> ListHistory(FileSystem& files, SettingsStore& settings,
                                                       const std::string& windowsDir) {
  std::array<FileHistory, kWatchedFileCount> history;
  const auto paths = WatchedPaths(windowsDir);
  for (int i = 0; i < kWatchedFileCount; ++i) {
    FileHistory& file = history[static_cast<std::size_t>(i)];
    file.path = paths[static_cast<std::size_t>(i)];
    file.copyTarget = CopyTarget(settings, file.path);
    const auto now = files.ReadAll(file.path);
    if (auto state = VersionAt(files, file.path, kPreRestoreCopyNumber, now)) {
      file.now = *state;
      file.now.sameAsNow = true;
    } else {
      file.now.path = file.path;
    }

    // The numbering goes up from the recorded number and wraps from 999 to 1, so the
    // newest backup is the recorded one and the older ones lie below it, then down from 999.
    const int last = ParseIntOrZero(settings.ReadValue(file.path, "LastName", "0"));
    const int newest = last >= 1 && last <= WatchedFile::kLastBackupNumber ? last : WatchedFile::kLastBackupNumber;
    for (int step = 0; step < WatchedFile::kLastBackupNumber; ++step) {
      const int number = (newest - 1 - step + WatchedFile::kLastBackupNumber) % WatchedFile::kLastBackupNumber + 1;
      if (auto version = VersionAt(files, VersionPath(files, file.path, number), number, now))
        file.versions.push_back(std::move(*version));
    }
    if (auto copy = VersionAt(files, VersionPath(files, file.path, kPreRestoreCopyNumber), kPreRestoreCopyNumber, now))
      file.versions.push_back(std::move(*copy));
  }
  return history;
}

RestoreOutcome RestoreVersion(FileSystem& files, SettingsStore& settings, const std::string& windowsDir, int index,
                              int number) {
  const std::string path = WatchedPaths(windowsDir).at(static_cast<std::size_t>(index));
  const std::string version = VersionPath(files, path, number);
  const std::string target = CopyTarget(settings, path);

  // Every check before the first write, so that a refusal changes nothing.
  if (!files.Exists(version)) throw Error(FormatMessage("%s does not exist", version));
  // An emulator follows links, and so would the restore script: the window does what
  // the script would, and only where the script may.
  for (const std::string* named : {&path, &target, &version}) {
    if (!files.StaysOnDrive(*named)) throw Error(FormatMessage("%s leads off the drive; nothing was restored", *named));
  }
  // In an image, a name that another entry holds as its long name would send the write
  // to that entry; both writes are checked before the first, so that nothing is half done.
  for (const std::string* named : {&target, &path}) {
    if (auto held = files.NameHeldElsewhere(*named)) throw Error(*held);
  }
  // BackupName may name any file: it never takes the place of a backup, a watched file,
  // the settings or another file's pre-restore copy.
  if (IsGuardedFile(files, target, windowsDir, PreRestoreCopyPath(path, "tmk")))
    throw Error(FormatMessage("%s is a file Tidemark keeps; the file as it is now cannot be kept there", target));
  if (const std::string inUse = files.UsedElsewhere(); !inUse.empty()) throw Error(inUse);

  // Read first: when the version is the pre-restore copy, the first write replaces it.
  const auto restored = files.ReadAll(version);
  if (!restored) throw Error(FormatMessage("Cannot open file %s", version));
  const bool present = files.Exists(path);
  std::optional<std::string> current;
  if (present) {
    current = files.ReadAll(path);
    if (!current) throw Error(FormatMessage("Cannot open file %s", path));
  }

  // A file made from another gets that file's permission bits: the copy of the file as
  // it is, and the file itself when a version brings it back.
  const auto replace = [&files](const std::string& name, const std::string& contents, const std::string* source) {
    const Replaced replaced = source ? files.ReplaceCopyOf(name, contents, *source) : files.Replace(name, contents);
    switch (replaced.result) {
      case ReplaceResult::kOk:
      case ReplaceResult::kUnchanged:  // the same bytes: nothing to write, as good as a copy
        return;
      case ReplaceResult::kCannotCreate:
        throw Error(WithCause(FormatMessage("Cannot create file %s", name), replaced.failure));
      case ReplaceResult::kWriteFailed:
        throw Error(WithCause(FormatMessage("Cannot write file %s", name), replaced.failure));
    }
  };
  RestoreOutcome outcome{path, version, {}};
  // DOS's COPY of a missing file copies nothing and goes on with the next line.
  if (current) {
    replace(target, *current, &path);
    outcome.keptAs = target;
  }
  replace(path, *restored, present ? nullptr : &version);
  return outcome;
}

std::string RestoreReport(const RestoreOutcome& outcome) {
  std::string line = outcome.path + ": restored from " + outcome.version;
  if (outcome.keptAs.empty()) return line + "; there was no file to keep";
  return line + "; the file as it was is kept as " + outcome.keptAs;
}

std::optional<DosDateTime> UnpackDosStamp(DosStamp stamp) {
  if (stamp == kNoStamp) return std::nullopt;
  const auto bits = static_cast<std::uint32_t>(stamp);
  const DosDateTime unpacked{1980 + static_cast<int>(bits >> 25),  static_cast<int>((bits >> 21) & 0x0F),
                             static_cast<int>((bits >> 16) & 0x1F), static_cast<int>((bits >> 11) & 0x1F),
                             static_cast<int>((bits >> 5) & 0x3F),  static_cast<int>(bits & 0x1F) * 2};
  static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (unpacked.month < 1 || unpacked.month > 12 || unpacked.day < 1 || unpacked.day > kDays[unpacked.month - 1])
    return std::nullopt;
  const bool leap = unpacked.year % 4 == 0 && (unpacked.year % 100 != 0 || unpacked.year % 400 == 0);
  if (unpacked.month == 2 && unpacked.day == 29 && !leap) return std::nullopt;
  if (unpacked.hour > 23 || unpacked.minute > 59 || unpacked.second > 59) return std::nullopt;
  return unpacked;
}

std::vector<std::string> ListingLines(const std::array<FileHistory, kWatchedFileCount>& history) {
  std::vector<std::string> lines;
  for (const FileHistory& file : history) {
    for (const HistoryVersion& version : file.versions) {
      // A stamp that names no real moment (an emulator's zero date inside an image).
      char stamp[32] = "0000-00-00 00:00:00";
      if (const auto time = UnpackDosStamp(version.stamp))
        std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d", time->year, time->month, time->day,
                      time->hour, time->minute, time->second);
      std::string line = file.path + " " + version.path + " " + stamp + " " + std::to_string(version.size);
      if (version.sameAsNow) line += " same as now";
      lines.push_back(std::move(line));
    }
  }
  return lines;
}

}  // namespace tidemark
