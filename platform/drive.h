// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos_names.h"
#include "platform/drive_search.h"
#include "platform/file_system.h"

namespace tidemark {

struct DriveListings;

// Drive C: as a host directory (the drive root). Other drive letters are not mapped.
// What tells a DOS drive, in the words a user is told when none is found: the same test
// holds for a drive kept in a folder and one kept in a disk image.
inline constexpr std::string_view kDriveSigns = "no AUTOEXEC.BAT, CONFIG.SYS, or folder holding WIN.INI or SYSTEM.INI";

class Drive {
 public:
  // Who chose the folder Find starts from: the search from the current directory takes
  // only what passes its guards; a folder the user named (DRIVE, a pick in the chooser)
  // is taken as named when it is a drive root itself.
  enum class Start { kSearched, kNamed };
  struct Found;

  // The drive that holds the host directory start: the nearest directory from start
  // upward (start included) that holds AUTOEXEC.BAT, CONFIG.SYS, or a subdirectory
  // holding WIN.INI or SYSTEM.INI (any letter case), when guards let the search take it
  // (see SearchGuards); the search ends at the first such directory, taken or not, and
  // at the guards' stops. The DOS current directory is start's place on that drive,
  // named as DOS shows it.
  static Found Find(const std::filesystem::path& start, Start how, const SearchGuards& guards);
  // Find from start as searched, with the guards of this process's environment.
  static std::optional<Drive> Discover(const std::filesystem::path& start);

  // What makes folder look like a drive root ("AUTOEXEC.BAT", "WINDOWS\WIN.INI", by the
  // host's names), or nullopt when nothing does.
  static std::optional<std::string> SignOf(const std::filesystem::path& folder);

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
  // A number that changes whenever what is kept changes (kept, forgotten, a name added
  // or changed): what was worked out from the kept listings holds while it stays.
  std::uint64_t KeptVersion() const;

  // The wanted names in the host directory, in the order the host lists them (as kept,
  // when listings are kept); none when it cannot be listed.
  std::vector<std::string> EntryNames(const std::filesystem::path& directory,
                                      const std::function<bool(std::string_view)>& wanted) const;
  // Every name in the host directory (as kept, when listings are kept); nullopt when it
  // cannot be listed.
  std::optional<std::vector<std::string>> ListedNames(const std::filesystem::path& directory) const;

 private:
  std::string FindWindowsDirectory() const;

  std::filesystem::path root_;
  std::string currentDirectory_;
  std::optional<std::string> windowsDirectory_;
  std::shared_ptr<DriveListings> listings_;
};

// What Drive::Find found.
struct Drive::Found {
  std::optional<Drive> drive;
  // Without a drive: why, as the user is told it. guarded: a folder that looks like a
  // drive was refused, or a guard stopped the search; naming the drive goes on.
  std::string problem;
  bool guarded = false;
  // With a drive taken as named: what standard error is told of it.
  std::vector<std::string> warnings;
};

}  // namespace tidemark
