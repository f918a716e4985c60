// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The guards of the search for drive C: upward from the current directory, as git
// guards its search for a repository: a folder is taken only when it is the user's own
// and nobody else may write it, never the home folder or one that holds it, and the
// search stays below the first mount point and below the folders the user names in
// TIDEMARK_CEILING_DIRECTORIES. Whatever a user names as DRIVE is theirs to choose and
// passes no guard; the drive chooser offers only what would pass them.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tidemark {

// A folder as the kernel knows it, whatever path leads there.
struct FolderIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  friend bool operator==(const FolderIdentity&, const FolderIdentity&) = default;
};

class SearchGuards {
 public:
  // The user running Tidemark (the effective one), the home folders ($HOME and the
  // user's entry in the password database: either may be wrong, as under sudo or with a
  // stale HOME, and neither is ever a drive by itself) and the absolute paths of
  // TIDEMARK_CEILING_DIRECTORIES (colon-separated; relative or missing ones are left
  // out, as git leaves them out of GIT_CEILING_DIRECTORIES).
  static SearchGuards FromEnvironment();

  SearchGuards(uid_t user, const std::filesystem::path& home, const std::vector<std::filesystem::path>& ceilings)
      : SearchGuards(user, std::vector<std::filesystem::path>{home}, ceilings) {}
  SearchGuards(uid_t user, const std::vector<std::filesystem::path>& homes,
               const std::vector<std::filesystem::path>& ceilings);

  // Why the search does not take folder, which looks like a drive root for sign
  // ("AUTOEXEC.BAT", "backup\WIN.INI"), as the user is told it: "FOLDER looks like a DOS
  // drive (SIGN), but REASON". windows is the host path of the Windows directory found in
  // it, when there is one. nullopt when the search may take it.
  std::optional<std::string> Refusal(const std::filesystem::path& folder, std::string_view sign,
                                     const std::optional<std::filesystem::path>& windows) const;

  // Whether the search must not look at folder at all: a ceiling (TIDEMARK_CEILING_DIRECTORIES).
  bool IsCeiling(const std::filesystem::path& folder) const;

  // Why the search goes no higher than folder, once folder has been looked at, as the
  // words that follow "any folder above it" ("up to the mount point /mnt/dos"), or "" at
  // the home folder and above it, where nothing higher is ever taken; nullopt when it
  // goes on to the parent. A mount point is a boundary the search does not cross.
  std::optional<std::string> StopAbove(const std::filesystem::path& folder) const;

  // Why the drive chooser does not offer path, a drive remembered or named in an
  // emulator's configuration; nullopt when it may. A folder passes what a searched one
  // passes and must look like a drive root; an image must be a regular file. Nothing in
  // or below /, the home folder or a folder that holds it (those themselves), /etc, /proc,
  // /sys or /dev is ever offered, by the path as written or where it leads. Looks at
  // directory listings only, never into a file.
  std::optional<std::string> OfferRefusal(const std::filesystem::path& path) const;

  // Whether folder is the home folder, / or a folder that holds the home folder.
  bool IsHomeOrAbove(const std::filesystem::path& folder) const;

 private:
  uid_t user_;
  std::vector<FolderIdentity> homes_;
  std::vector<FolderIdentity> aboveHome_;  // the folders that hold a home folder, / last
  std::vector<FolderIdentity> ceilings_;
};

// The host folder of the Windows directory that a drive rooted at root reports
// (Drive::WindowsDirectory), when it exists.
std::optional<std::filesystem::path> WindowsFolderOf(const std::filesystem::path& root);

// The lines a drive taken as named gets on standard error, one for its root and one for
// its Windows directory (windows, when there is one) where other users may write.
std::vector<std::string> WritableByOthersWarnings(const std::filesystem::path& root,
                                                  const std::optional<std::filesystem::path>& windows);

// What the user is told when the search from start found no drive because it stopped
// at a guard; stop says where, as StopAbove says it ("up to the mount point ...") or
// as the ceiling reached is named ("below ..., named in TIDEMARK_CEILING_DIRECTORIES").
std::string NoDriveBelowMessage(const std::filesystem::path& start, const std::string& stop);

}  // namespace tidemark
