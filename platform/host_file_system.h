// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <sys/stat.h>

#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/drive.h"
#include "platform/file_system.h"

namespace tidemark {

// The file services over a Drive, with POSIX calls underneath (no buffering of ours,
// so a crash loses nothing that a call reported written).
//
// Every path is resolved by the Drive and then used only where it really is: a file is
// read, stamped or located only when its real location (links followed) is inside the
// real drive root, and a name is created, renamed, deleted or replaced only in a
// directory whose real location is. The root itself may be a link.
//
// Replace writes a hidden temporary beside the file (".NAME.PID.tidemark-tmp", unique
// to this process) and renames it over the file; through a link to a file on the drive
// it replaces that file. The first Replace into a directory removes every temporary of
// ours found there: REQUIRES the caller to hold the drive's lock (DriveLock), since a
// temporary is then a leftover of a start that died.
class HostFileSystem final : public FileSystem {
 public:
  explicit HostFileSystem(const Drive& drive);
  ~HostFileSystem() override;
  HostFileSystem(const HostFileSystem&) = delete;
  HostFileSystem& operator=(const HostFileSystem&) = delete;

  DosStamp Stamp(const std::string& path) override;
  bool Exists(const std::string& path) override;
  CreateResult Create(const std::string& path) override;
  std::optional<FileHandle> OpenRead(const std::string& path) override;
  std::optional<FileVersion> Version(const std::string& path) override;
  std::optional<Location> Locate(const std::string& path) override;
  bool StaysOnDrive(const std::string& path) override;
  std::ptrdiff_t Read(FileHandle file, char* buffer, std::size_t size) override;
  Outcome Write(FileHandle file, const char* data, std::size_t size) override;
  Outcome Flush(FileHandle file) override;
  Outcome Close(FileHandle file) override;
  Outcome Rename(const std::string& from, const std::string& to) override;
  Outcome Delete(const std::string& path) override;
  std::string ExpandPath(const std::string& path) override;
  std::string CurrentDirectory() override;
  std::optional<std::string> ReadAll(const std::string& path) override;
  // One resolution and one open for the stamp, the size and the bytes.
  std::optional<StampedBytes> ReadStamped(const std::string& path, std::uint64_t largest) override;
  // The names in the host directory the DOS path resolves to, from the drive's listing.
  std::optional<std::vector<std::string>> NamesIn(const std::string& directory) override;
  std::string WhyUnreadable(const std::string& path) override;
  Replaced Replace(const std::string& path, std::string_view contents) override;
  Replaced ReplaceCopyOf(const std::string& path, std::string_view contents, const std::string& source) override;
  bool TakePermissions(FileHandle file, FileHandle source) override;
  // A file Replace keeps protected (not writable for this user), a directory, or a
  // directory or file system where the temporary cannot be made.
  std::string ReplaceRefusal(const std::string& path) override;

  // Removes the temporaries that starts which died left in the drive root and the
  // Windows directory, where the settings file and the restore script usually are.
  // REQUIRES: the drive's lock is held.
  void RemoveLeftoverTemporaries();

  // Called with a short name ("open", "chmod", "write", "fsync", "close", "rename",
  // "sync directory") before each system call that Replace makes, so that a test can
  // stop the process between the steps of a replace. None by default.
  using StepHook = std::function<void(std::string_view step)>;
  void SetStepHook(StepHook hook) { stepHook_ = std::move(hook); }

 private:
  struct Directory;
  struct Place;
  struct RegularFile;
  // The directory at host, opened, when its real location is inside the drive.
  std::optional<Directory> DirectoryAt(const std::filesystem::path& host);
  // The name host in a directory inside the drive; nullopt for the root itself.
  std::optional<Place> PlaceAt(const std::filesystem::path& host);
  std::optional<Place> PlaceOf(const std::string& path);
  // Where a write to path lands: the file a link leads to when that is on the drive.
  std::optional<Place> WritePlaceOf(const std::string& path);
  // What path leads to, links followed, when that is a regular file inside the drive.
  std::optional<RegularFile> RegularFileOf(const std::string& path);
  // Replace; the result gets the permission bits mode, or else keeps the old file's
  // (a new file gets the umask's).
  Replaced ReplaceWithMode(const std::string& path, std::string_view contents, std::optional<mode_t> mode);
  // OpenRead, with what fstat tells of the file opened.
  std::optional<FileHandle> OpenChecked(const std::string& path, struct stat& info);
  // The real drive root, resolved once it exists.
  const std::string& RealRoot();
  bool Inside(std::string_view realPath);
  // ReadAll, with why it failed.
  std::optional<std::string> ReadWhole(const std::string& path, std::string& failure);
  // The rest of the file opened, its size as fstat told it; nullopt when a read fails.
  std::optional<std::string> ReadOpened(FileHandle file, const struct stat& info);
  void RemoveTemporariesIn(const Directory& directory);

  void Step(std::string_view step) const {
    if (stepHook_) stepHook_(step);
  }

  // A directory found on the drive, kept open while the drive keeps listings.
  struct KeptDirectory {
    int fd;  // O_PATH
    std::string realPath;
  };

  const Drive& drive_;
  std::unordered_map<std::string, KeptDirectory> keptDirectories_;  // by host path
  // What Locate found, by DOS path, while the drive keeps listings: the guard of the
  // script's name asks for the same ten places at every file of a start.
  std::unordered_map<std::string, std::optional<Location>> located_;
  std::uint64_t locatedVersion_ = 0;  // the drive's KeptVersion they hold for
  std::string realRoot_;
  std::set<std::string> sweptDirectories_;
  StepHook stepHook_;
};

}  // namespace tidemark
