// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/file_system.h"

namespace tidemark {

struct DriveListings;

// Drive C: as a host directory (the drive root). Other drive letters are not mapped.
// What tells a DOS drive, in the words a user is told when none is found: the same test
// holds for a drive kept in a folder and one kept in a disk image.
inline constexpr std::string_view kDriveSigns = "no AUTOEXEC.BAT, CONFIG.SYS, or folder holding WIN.INI or SYSTEM.INI";

class Drive {
 public:
  // The drive that holds the host directory start: the nearest directory from start
  // upward (start included) that holds AUTOEXEC.BAT, CONFIG.SYS, or a subdirectory
  // holding WIN.INI or SYSTEM.INI (any letter case); nullopt when none does. The DOS
  // current directory is start's place on that drive, named as DOS shows it.
  static std::optional<Drive> Discover(const std::filesystem::path& start);

  // What a user is told when Discover finds no drive from start.
  static std::string NoDriveMessage(const std::filesystem::path& start);

  // REQUIRES: currentDirectory is a full DOS path on drive C: ("C:\" or "C:\UTIL").
  // windowsDirectory, when given, is what WindowsDirectory reports: a drive in a disk
  // image, whose root is the image file and whose directories are no host directories.
  Drive(std::filesystem::path root, std::string currentDirectory,
        std::optional<std::string> windowsDirectory = std::nullopt);

  const std::filesystem::path& Root() const { return root_; }
  const std::string& CurrentDirectory() const { return currentDirectory_; }

  // The Windows directory, without a trailing backslash: the root's subdirectory
  // WINDOWS (any case); else the first subdirectory, in name order, that holds both
  // WIN.INI and SYSTEM.INI, by the name DOS shows for it (see DosNames); else C:\WINDOWS.
  std::string WindowsDirectory() const;

  // Why a start on this drive must end before it writes anything, or nullopt when
  // nothing does: the root or the Windows directory cannot be listed (a file in it would
  // be found only by the spelling the program uses, and taken for missing otherwise),
  // there is no Windows directory, or DOS cannot type its name in the restore script.
  // REQUIRES: a drive in a host directory (no windowsDirectory given).
  std::optional<std::string> StartProblem() const;

  // ExpandDosPath with this drive's current directory.
  std::string ExpandPath(std::string_view path) const;

  // The host path that the DOS path names. Each component matches the directory entry
  // of the same name regardless of ASCII case (an exact match wins, else the first in
  // byte order), or else the entry whose alias (see DosNames) it is; a directory
  // component matches directories only; a component that matches nothing keeps its case.
  // "." and ".." never climb above the root. Returns nullopt for a path on another
  // drive or one holding a NUL.
  std::optional<std::filesystem::path> Resolve(std::string_view path) const;

  // What Resolve gives, and what the kept listings tell of it (see KeepListings).
  struct Resolution {
    enum class Entry {
      kUnknown,  // listings are not kept, or a directory on the way could not be listed
      kFound,    // every component matched an entry
      kMissing,  // a component matched nothing in a directory that was listed
    };
    std::filesystem::path host;
    Entry entry = Entry::kUnknown;
    bool throughLinks = true;  // a directory on the way may be a link; false only when known
    bool linkAtEnd = true;     // the entry named may be a link; false only when known
  };
  std::optional<Resolution> ResolveEntry(std::string_view path) const;

  // From now on each directory is listed once and each DOS path resolved once, and what
  // was seen is trusted. REQUIRES: nothing changes the drive meanwhile but this process,
  // through HostFileSystem, which reports its own changes (Changed): the start holds the
  // drive's lock (DriveLock). Before this, every call looks at the drive afresh. Copies
  // of the drive share what is kept.
  void KeepListings() const;
  bool KeepsListings() const;
  // Back to looking at the drive afresh at every call, as before KeepListings: for a
  // program that stays open once its start is done, beside an emulator that changes the
  // drive.
  void ForgetListings() const;

  // This process made a new regular file name in the host directory: it is added to
  // what is kept, where that can be done without a new listing.
  void Added(const std::filesystem::path& directory, const std::string& name) const;

  // This process changed the names in the host directory otherwise: what was kept of
  // it, and every resolved path, is seen afresh.
  void Changed(const std::filesystem::path& directory) const;

  // How many directories this drive has listed so far.
  std::size_t ListingsMade() const;

  // The wanted names in the host directory, in the order the host lists them (as kept,
  // when listings are kept); none when it cannot be listed.
  std::vector<std::string> EntryNames(const std::filesystem::path& directory,
                                      const std::function<bool(std::string_view)>& wanted) const;

 private:
  std::filesystem::path root_;
  std::string currentDirectory_;
  std::optional<std::string> windowsDirectory_;
  std::shared_ptr<DriveListings> listings_;
};

// The names DOS shows, as DOSBox forms them, for the entries of one host directory, given
// in the order the host lists them (the order in which DOSBox numbers its aliases). A
// name that fits 8.3 is shown upper-cased as it is, even with characters DOS cannot
// type (WIN+311). Any other name, and one that an earlier entry already shows, gets an
// alias: its letters up to the first dot, blanks left out, cut so that "~" and a number
// follow within 8 characters, then the first three letters of its last extension
// (Windows311 as WINDOW~1, "Win 3" as WIN3~1, win.3111 as WIN~1.311). The number is one
// more than the highest of an earlier alias with the same letters before its "~".
std::vector<std::string> DosNames(const std::vector<std::string>& hostNames);

// Whether DOS takes name, as DosNames gives it, in a path typed at its prompt or in a
// batch file: a name of 1 to 8 characters, then at most a dot and 1 to 3 more, of the
// letters, digits and the marks ! # $ % & ' ( ) - @ ^ _ ` { } ~ only.
bool DosCanType(std::string_view name);

// Full DOS path of path relative to currentDirectory: drive and directory added, "."
// and ".." removed (never above the root), each name cut to 8 characters and its
// extension to 3, upper case. Both separators "\" and "/" are accepted.
std::string ExpandDosPath(std::string_view path, std::string_view currentDirectory);

// Packs a local broken-down time as a DOS stamp; before 1980 gives 1980-01-01 00:00:00,
// after 2107-12-31 23:59:58 gives that time.
DosStamp PackDosStamp(int year, int month, int day, int hour, int minute, int second);

// The DOS stamp of a host modification time, in local time.
DosStamp DosStampOf(std::filesystem::file_time_type time);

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
  bool Rename(const std::string& from, const std::string& to) override;
  bool Delete(const std::string& path) override;
  std::string ExpandPath(const std::string& path) override;
  std::string CurrentDirectory() override;
  std::optional<std::string> ReadAll(const std::string& path) override;
  std::string WhyUnreadable(const std::string& path) override;
  Replaced Replace(const std::string& path, std::string_view contents) override;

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
  // OpenRead, with what fstat tells of the file opened.
  std::optional<FileHandle> OpenChecked(const std::string& path, struct stat& info);
  // The real drive root, resolved once it exists.
  const std::string& RealRoot();
  bool Inside(std::string_view realPath);
  // ReadAll, with why it failed.
  std::optional<std::string> ReadWhole(const std::string& path, std::string& failure);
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
  std::string realRoot_;
  std::set<std::string> sweptDirectories_;
  StepHook stepHook_;
};

}  // namespace tidemark
