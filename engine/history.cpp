// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/history.h"

#include <algorithm>
#include <cstdio>
#include <functional>

#include "engine/compare.h"
#include "engine/error.h"
#include "engine/guarded_files.h"
#include "engine/names.h"
#include "engine/watched_file.h"

namespace tidemark {

namespace {

// The state of the file at path, compared with the watched file's bytes now; nullopt
// when there is no regular file there that can be read. Reads the file once, and not at
// all when it is too large to compare; bytes, when given, gets what was read.
std::optional<HistoryVersion> VersionAt(FileSystem& files, const std::string& path, int number,
                                        const std::optional<std::string>& now,
                                        std::optional<std::string>* bytes = nullptr) {
  auto read = files.ReadStamped(path, kLargestComparedSize);
  if (!read) return std::nullopt;
  HistoryVersion version;
  version.path = path;
  version.number = number;
  version.stamp = read->stamp;
  if (!read->bytes && read->size > kLargestComparedSize) {
    version.size = read->size;
    version.tooLarge = true;
    return version;
  }
  if (!read->bytes) return std::nullopt;
  version.size = read->bytes->size();
  version.sameAsNow = now && *now == *read->bytes;
  // A version the compare window cannot read still belongs in the list: only its count
  // is unknown, and the compare window says why when it is opened.
  if (const auto lines = CountTextLines(*read->bytes)) version.lines = static_cast<int>(*lines);
  if (bytes) *bytes = std::move(read->bytes);
  return version;
}

// The numbers from 1 to 999 whose backup name base.NNN the directory of base may hold:
// those its listing names (any letter case), or every number when it cannot be listed.
std::vector<bool> NumbersPresent(FileSystem& files, const std::string& base) {
  const auto slash = base.rfind('\\');
  const std::string directory = base.substr(0, slash <= 2 ? 3 : slash);
  const std::string_view stem = std::string_view(base).substr(slash + 1);
  const auto names = files.NamesIn(directory);
  std::vector<bool> present(WatchedFile::kLastBackupNumber + 1, !names);
  if (!names) return present;
  for (const std::string& name : *names) {
    if (name.size() < stem.size() + 4 || name[stem.size()] != '.' ||
        !EqualsNoCase(std::string_view(name).substr(0, stem.size()), stem))
      continue;
    const std::string_view digits = std::string_view(name).substr(stem.size() + 1);
    int number = 0;
    bool valid = true;
    for (const char c : digits) {
      if (c < '0' || c > '9' || number > WatchedFile::kLastBackupNumber)
        valid = false;
      else
        number = number * 10 + (c - '0');
    }
    if (valid && number >= 1 && number <= WatchedFile::kLastBackupNumber)
      present[static_cast<std::size_t>(number)] = true;
  }
  return present;
}

bool SamePlace(FileSystem& files, const std::string& a, const std::string& b) {
  if (files.ExpandPath(a) == files.ExpandPath(b)) return true;
  const auto placeA = files.Locate(a), placeB = files.Locate(b);
  return placeA && placeB && SamePlace(*placeA, *placeB);
}

// True when bytes are those of the watched file's numbered backups (any of the 999).
bool HeldByABackup(FileSystem& files, const std::string& watchedPath, const std::string& bytes) {
  const std::string base = BackupBase(files.ExpandPath(watchedPath));
  const std::vector<bool> present = NumbersPresent(files, base);
  for (int number = 1; number <= WatchedFile::kLastBackupNumber; ++number) {
    if (!present[static_cast<std::size_t>(number)]) continue;
    const std::string backup = NumberedBackupName(base, number);
    const auto state = files.Version(backup);
    if (!state || state->size != bytes.size() || files.Stamp(backup) == kNoStamp) continue;
    if (files.ReadAll(backup) == bytes) return true;
  }
  return false;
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
    std::optional<std::string> now;
    if (auto state = VersionAt(files, file.path, kPreRestoreCopyNumber, std::nullopt, &now)) {
      file.now = *state;
      file.now.sameAsNow = true;
    } else {
      file.now.path = file.path;
    }
    // What each version holds, told by size and hash, to find bytes held nowhere else.
    std::vector<std::pair<std::string, std::pair<std::uint64_t, std::size_t>>> held;
    const auto hold = [&](const std::string& path, const std::optional<std::string>& bytes) {
      if (bytes) held.push_back({path, {bytes->size(), std::hash<std::string>{}(*bytes)}});
    };
    hold(file.path, now);

    // The numbering goes up from the recorded number and wraps from 999 to 1, so the
    // newest backup is the recorded one and the older ones lie below it, then down from 999.
    const int last = ParseIntOrZero(settings.ReadValue(file.path, "LastName", "0"));
    const int newest = last >= 1 && last <= WatchedFile::kLastBackupNumber ? last : WatchedFile::kLastBackupNumber;
    // Only the names the directory holds are looked for, each through every guard.
    // The base is the one VersionPath names each backup by, expanded once for all 999.
    const std::string base = BackupBase(files.ExpandPath(file.path));
    const std::vector<bool> present = NumbersPresent(files, base);
    for (int step = 0; step < WatchedFile::kLastBackupNumber; ++step) {
      const int number = (newest - 1 - step + WatchedFile::kLastBackupNumber) % WatchedFile::kLastBackupNumber + 1;
      if (!present[static_cast<std::size_t>(number)]) continue;
      std::optional<std::string> bytes;
      if (auto version = VersionAt(files, NumberedBackupName(base, number), number, now, &bytes)) {
        hold(version->path, bytes);
        file.versions.push_back(std::move(*version));
      }
    }
    const std::string copyPath = VersionPath(files, file.path, kPreRestoreCopyNumber);
    std::optional<std::string> copyBytes;
    if (auto copy = VersionAt(files, copyPath, kPreRestoreCopyNumber, now, &copyBytes)) {
      hold(copy->path, copyBytes);
      file.versions.push_back(std::move(*copy));
    }

    // A restore copies the file over its copy target: does that destroy the only copy?
    if (now && file.now.stamp != kNoStamp) {
      std::optional<std::string> targetBytes = std::move(copyBytes);
      if (!SamePlace(files, file.copyTarget, copyPath)) {
        targetBytes.reset();
        if (files.Exists(file.copyTarget) && !IsGuardedFile(files, file.copyTarget, windowsDir))
          VersionAt(files, file.copyTarget, kPreRestoreCopyNumber, now, &targetBytes);
      }
      if (targetBytes) {
        const std::pair<std::uint64_t, std::size_t> mark{targetBytes->size(), std::hash<std::string>{}(*targetBytes)};
        file.copyTargetKeptFirst = std::none_of(held.begin(), held.end(), [&](const auto& h) {
          return h.second == mark && !SamePlace(files, h.first, file.copyTarget);
        });
      }
    }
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
  // the settings, another file's pre-restore copy or the restore script, as the start
  // refuses it too.
  if (NamesKeptFile(files, target, path, windowsDir, settings.ReadValue("Global", "RestoreBatName", "")))
    throw Error(FormatMessage("%s is a file Tidemark keeps; the file as it is now cannot be kept there", target));
  if (const std::string inUse = files.UsedElsewhere(); !inUse.empty()) throw Error(inUse);
  // Both writes must be possible before the first is made: a read-only file, folder,
  // file system or image would otherwise fail the second after the first was done.
  for (const std::string* named : {&target, &path}) {
    if (const std::string why = files.ReplaceRefusal(*named); !why.empty())
      throw Error(WithCause(FormatMessage("Cannot create file %s", *named), why) + "; nothing was restored");
  }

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
  // A restore cut short is told as such at the next start, in an image's journal.
  struct Purpose {
    FileSystem& files;
    ~Purpose() { files.SetReplacePurpose({}); }
  } purpose{files};
  files.SetReplacePurpose("a restore of " + path);
  RestoreOutcome outcome{path, version, {}, {}};
  // DOS's COPY of a missing file copies nothing and goes on with the next line.
  if (current) {
    // What the copy target holds now may be the one copy of bytes no start backed up
    // (restore version 1, then version 2, with changes since the last start): they are
    // kept as the next numbered backup before the copy goes over them.
    if (files.Exists(target) && !SamePlace(files, target, version)) {
      const auto earlier = files.ReadAll(target);
      if (!earlier) throw Error(FormatMessage("Cannot open file %s", target));
      if (*earlier != *current && *earlier != *restored && !HeldByABackup(files, path, *earlier)) {
        WatchedFile record(files, settings.Service(), path);
        outcome.earlierKeptAs = record.KeepAsBackup(*earlier, path);
      }
    }
    replace(target, *current, &path);
    outcome.keptAs = target;
  }
  replace(path, *restored, present ? nullptr : &version);
  return outcome;
}

std::string RestoreReport(const RestoreOutcome& outcome) {
  std::string line = outcome.path + ": restored from " + outcome.version;
  if (!outcome.earlierKeptAs.empty())
    line += "; what " + outcome.keptAs + " held before is kept as " + outcome.earlierKeptAs;
  if (outcome.keptAs.empty()) return line + "; there was no file to keep";
  return line + "; the file as it was is kept as " + outcome.keptAs;
}

std::optional<DosDateTime> UnpackDosStamp(DosStamp stamp) {
  if (stamp == kNoStamp) return std::nullopt;
  const auto bits = static_cast<std::uint32_t>(stamp);
  const DosDateTime unpacked{1980 + static_cast<int>(bits >> 25),   static_cast<int>((bits >> 21) & 0x0F),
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
      char stamp[32] = "no date";
      if (const auto time = UnpackDosStamp(version.stamp))
        std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d", time->year, time->month, time->day,
                      time->hour, time->minute, time->second);
      std::string line = file.path + " " + version.path + " " + stamp + " " + std::to_string(version.size);
      if (version.sameAsNow) line += " same as now";
      if (version.tooLarge) line += " too large to compare";
      lines.push_back(std::move(line));
    }
  }
  return lines;
}

}  // namespace tidemark
