// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ascii.h"

namespace tidemark {

// A file's last-modification date and time packed as DOS packs it: the date in the
// high 16 bits ((year - 1980) * 512 + month * 32 + day), the time in the low 16 bits
// (hour * 2048 + minute * 32 + second / 2).
using DosStamp = std::int32_t;

// The stamp of a file that is not found.
inline constexpr DosStamp kNoStamp = -1;

// An open file. Valid from a successful Create or OpenRead until Close.
using FileHandle = int;

// What a call that can fail gives back: whether it did what was asked and, when not,
// why ("Read-only file system", "no space left on the drive"), or "" when nothing tells.
class Outcome {
 public:
  Outcome() = default;  // done
  static Outcome Failed(std::string reason = {}) {
    Outcome failed;
    failed.done_ = false;
    failed.reason_ = std::move(reason);
    return failed;
  }
  static Outcome Of(bool done, std::string reason = {}) { return done ? Outcome() : Failed(std::move(reason)); }
  explicit operator bool() const { return done_; }
  const std::string& Reason() const { return reason_; }

 private:
  bool done_ = true;
  std::string reason_;
};

// Outcome of FileSystem::Create.
struct CreateResult {
  std::optional<FileHandle> file;  // the new, empty file, open for writing
  bool taken = false;              // when there is no file: the name holds something already
  std::string failure = {};        // when there is neither: why, or "" when nothing tells
};

// One state of a file as the file system tells it. Two versions of one path are equal
// exactly when nothing wrote to the file, and no other file took its name, in between.
// A file system that cannot tell one of these leaves it 0.
struct FileVersion {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t modifiedNs = 0;  // last modification, nanoseconds since 1970-01-01 UTC
  std::int64_t changedNs = 0;   // last status change, likewise
  friend bool operator==(const FileVersion&, const FileVersion&) = default;
};

// Where on the drive a path leads: the directory that really holds it and its name
// there. Two paths lead to one place exactly when their directories are equal and
// their names equal regardless of ASCII letter case.
struct Location {
  std::string directory;  // only ever compared for equality
  std::string name;
};

inline bool SamePlace(const Location& a, const Location& b) {
  return a.directory == b.directory && EqualsNoCase(a.name, b.name);
}

// Outcome of FileSystem::Replace.
enum class ReplaceResult {
  kOk,
  kUnchanged,     // the file held exactly contents already, and was left as it was
  kCannotCreate,  // the file (or its temporary) could not be created or moved into place
  kWriteFailed,   // fewer bytes reached the disk than were given
};

// Why a write refuses a name that belongs to Tidemark's own files.
inline constexpr const char* kKeptFileCause = "it is one of the files Tidemark keeps";

// What FileSystem::Replace did and, when it failed, why ("" when nothing tells). Reads
// as its ReplaceResult, so that a caller may switch on it.
struct Replaced {
  Replaced(ReplaceResult result = ReplaceResult::kOk, std::string failure = {})
      : result(result), failure(std::move(failure)) {}
  operator ReplaceResult() const { return result; }
  ReplaceResult result;
  std::string failure;
};

// The DOS file services of drive C:. Every path is a DOS path as the program forms it
// ("C:\WINDOWS\Win.Ini", "c:\winfix.bat", or relative to the DOS current directory);
// letter case never matters when a path names an existing file.
//
// Nothing outside the drive is ever read or written: a path whose real location (links
// followed) is not inside the drive counts as missing for Stamp, Exists, OpenRead,
// Version, Locate and ReadAll, and every write to it fails.
class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // Returns the DOS stamp of the regular file at path, or kNoStamp when there is
  // none. Directories and anything else that is not a regular file count as missing.
  virtual DosStamp Stamp(const std::string& path) = 0;

  // Returns true iff Stamp(path) != kNoStamp.
  virtual bool Exists(const std::string& path) = 0;

  // Creates a new, empty file and opens it for writing, readable and writable by its
  // owner only until TakePermissions gives it a source's. Exclusive: a name that holds
  // anything at all (a file of any letter case, a directory, a link, even one that leads
  // nowhere) is left alone and reported taken. Any other failure (no write permission, a
  // read-only or full file system, a path off the drive) gives neither file nor taken.
  virtual CreateResult Create(const std::string& path) = 0;

  // Gives file (from Create, still open) the permission bits of the open file source,
  // exactly, so that a copy is never more readable than what it copies. Returns false
  // when that cannot be done; the file keeps its owner-only bits then. A file system
  // that keeps no permissions keeps the default.
  virtual bool TakePermissions(FileHandle file, FileHandle source) {
    static_cast<void>(file);
    static_cast<void>(source);
    return true;
  }

  // Opens an existing regular file read-only. Returns nullopt when that is not possible.
  virtual std::optional<FileHandle> OpenRead(const std::string& path) = 0;

  // The present version of the regular file at path, or nullopt when there is none.
  // Taken before and after reading a file, it tells whether the file changed meanwhile.
  virtual std::optional<FileVersion> Version(const std::string& path) = 0;

  // Where a write to path would land: links followed to an existing file, letter case
  // and directory aliases resolved; for a missing file, the place it would be created
  // at. nullopt when that place is not on the drive.
  virtual std::optional<Location> Locate(const std::string& path) = 0;

  // Reads up to size bytes. Returns the number read (0 at the end), or -1 on failure.
  virtual std::ptrdiff_t Read(FileHandle file, char* buffer, std::size_t size) = 0;

  // Writes all size bytes; fewer is a failure.
  virtual Outcome Write(FileHandle file, const char* data, std::size_t size) = 0;

  // Makes everything written to file durable.
  virtual Outcome Flush(FileHandle file) = 0;

  // Closes file; fails when the close reported a failure. The handle is released either way.
  virtual Outcome Close(FileHandle file) = 0;

  // Renames from to to; fails when to exists. Succeeds once the change is durable.
  virtual Outcome Rename(const std::string& from, const std::string& to) = 0;

  // Deletes the regular file at path. Succeeds once the change is durable.
  virtual Outcome Delete(const std::string& path) = 0;

  // The full DOS path: drive and current directory added, "." and ".." removed,
  // names cut to 8.3, upper case. A pure function of path and the current directory.
  virtual std::string ExpandPath(const std::string& path) = 0;

  // The DOS current directory of drive C: ("C:\" at the root, "C:\UTIL" below it).
  virtual std::string CurrentDirectory() = 0;

  // Reads the whole regular file at path. Returns nullopt when it cannot be read.
  virtual std::optional<std::string> ReadAll(const std::string& path) = 0;

  // What Stamp, Version and then ReadAll tell of the regular file at path, in one look-up
  // where the file system can: bytes is nullopt when the file holds more than largest
  // bytes (it is not read) or cannot be read. nullopt when there is no such file.
  struct StampedBytes {
    DosStamp stamp = kNoStamp;
    std::uint64_t size = 0;
    std::optional<std::string> bytes;
  };
  virtual std::optional<StampedBytes> ReadStamped(const std::string& path, std::uint64_t largest) {
    StampedBytes read;
    read.stamp = Stamp(path);
    if (read.stamp == kNoStamp) return std::nullopt;
    const auto version = Version(path);
    if (version) read.size = version->size;
    if (version && version->size > largest) return read;
    read.bytes = ReadAll(path);
    if (read.bytes) read.size = read.bytes->size();
    return read;
  }

  // The names of the entries in the DOS directory, letter case as the drive holds them,
  // for a caller that would otherwise look for many names of which few exist: a name not
  // listed is missing, and one listed may still count as missing (a directory, a link off
  // the drive). nullopt when the file system cannot tell; the caller then looks for
  // every name.
  virtual std::optional<std::vector<std::string>> NamesIn(const std::string& directory) {
    static_cast<void>(directory);
    return std::nullopt;
  }

  // Why ReadAll(path) fails now ("Permission denied"), or "" when it does not or nothing
  // tells.
  virtual std::string WhyUnreadable(const std::string& path) {
    static_cast<void>(path);
    return "";
  }

  // Replaces the file at path by contents atomically: afterwards the file holds either
  // its old contents or all of contents, whatever happens meanwhile (a crash, a full
  // disk). An existing file keeps its permissions. A link to a file on the drive is
  // replaced at the file it leads to; a link that leads off the drive is never written
  // through (kCannotCreate). A file that holds contents already may be left untouched
  // (kUnchanged) once it has passed every check a write would make.
  virtual Replaced Replace(const std::string& path, std::string_view contents) = 0;

  // Replace, but the file gets the permission bits of the regular file at source (links
  // followed; owner-only when it is not there) rather than keeping its own: a copy made
  // of a guarded file, never more readable than that file, at no moment of the replace.
  // A file system that keeps no permissions keeps the default.
  virtual Replaced ReplaceCopyOf(const std::string& path, std::string_view contents, const std::string& source) {
    static_cast<void>(source);
    return Replace(path, contents);
  }

  // Why a Replace of path would fail before it changed anything (a read-only file,
  // directory, file system or image), or "" when nothing tells that it would. Lets a
  // change of two files refuse before the first is written. The default tells nothing.
  virtual std::string ReplaceRefusal(const std::string& path) {
    static_cast<void>(path);
    return {};
  }

  // Names what the Replace calls from now on are part of ("a restore of
  // C:\WINDOWS\Win.Ini"), "" for none, so that a file system that finishes or undoes an
  // interrupted replace at its next start can say what was cut short. The default keeps
  // nothing.
  virtual void SetReplacePurpose(const std::string& purpose) { static_cast<void>(purpose); }

  // When a write to path could reach another file than the one path names (a disk image
  // whose writer also finds entries by their long names), what is in the way; else nullopt.
  virtual std::optional<std::string> NameHeldElsewhere(const std::string& path) {
    static_cast<void>(path);
    return std::nullopt;
  }

  // False where a file can be rewritten and keep its old stamp (an emulator writing
  // inside a disk image may keep a file's date), so that a change must be told by content.
  virtual bool StampsFollowWrites() { return true; }

  // Why no write can be made now because another program writes the drive (an emulator
  // started since the drive was opened), or empty when none does, as far as the file
  // system can tell. A drive in a folder cannot tell: the default.
  virtual std::string UsedElsewhere() { return {}; }

  // Whether a program that follows links, as an emulator does on a drive kept in a
  // folder, stays on the drive when it reads or writes path: false when path, or a
  // directory on its way, is a link that leads off the drive or to nothing (a write
  // would create its target, wherever that is). A missing name in a directory on the
  // drive stays on it. The restore script names only such paths. A file system without
  // links (a disk image) keeps the default.
  virtual bool StaysOnDrive(const std::string& path) {
    static_cast<void>(path);
    return true;
  }
};

}  // namespace tidemark
