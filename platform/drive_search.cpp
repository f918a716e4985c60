// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/drive_search.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string_view>

#include "platform/config_home.h"
#include "platform/drive.h"

namespace tidemark {

namespace fs = std::filesystem;

namespace {

std::optional<struct stat> StatOf(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return info;
}

std::optional<FolderIdentity> IdentityOf(const fs::path& path) {
  const auto info = StatOf(path);
  if (!info || !S_ISDIR(info->st_mode)) return std::nullopt;
  return FolderIdentity{info->st_dev, info->st_ino};
}

bool Among(const std::vector<FolderIdentity>& folders, const std::optional<FolderIdentity>& folder) {
  return folder && std::find(folders.begin(), folders.end(), *folder) != folders.end();
}

std::string UserName(uid_t user) {
  if (const struct passwd* entry = ::getpwuid(user); entry != nullptr && entry->pw_name != nullptr)
    return entry->pw_name;
  return "uid " + std::to_string(user);
}

// Why one folder the search would write in is not the user's alone; named is how the
// message names it ("it", "its Windows directory WINDOWS").
std::optional<std::string> NotOwnAlone(const struct stat& info, uid_t user, const std::string& named) {
  if (info.st_uid != user) return named + " belongs to another user (" + UserName(info.st_uid) + ")";
  // Sticky or not: another user could plant a file there (a link to the user's private
  // file, which a backup would copy out at the backup's mode).
  if ((info.st_mode & S_IWOTH) != 0) return "other users may write to " + named;
  return std::nullopt;
}

// Whether folder is where a mount is attached: the search does not cross it, as git's
// discovery stops at a file-system boundary. A bind mount of a folder of the same file
// system counts too, where the kernel tells (statx); else a change of device does.
bool IsMountPoint(const fs::path& folder) {
  struct statx info {};
  if (::statx(AT_FDCWD, folder.c_str(), AT_NO_AUTOMOUNT, STATX_BASIC_STATS, &info) == 0 &&
      (info.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0)
    return (info.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
  const auto here = StatOf(folder);
  const auto above = StatOf(folder.parent_path());
  return here && above && here->st_dev != above->st_dev;
}

// Whether path, as written, lies in or below one of the system's own trees.
bool InSystemTree(const fs::path& path) {
  static constexpr std::string_view kTrees[] = {"/etc", "/proc", "/sys", "/dev"};
  const std::string text = path.lexically_normal().string();
  return std::any_of(std::begin(kTrees), std::end(kTrees), [&](std::string_view tree) {
    return text.starts_with(tree) && (text.size() == tree.size() || text[tree.size()] == '/');
  });
}

}  // namespace

std::optional<fs::path> WindowsFolderOf(const fs::path& root) {
  std::error_code ec;
  // The usual spelling is the one the drive resolves to whenever it is a directory (an
  // exact name wins over other letter cases), so the root of 2,000 backups is not listed.
  if (fs::path usual = root / "WINDOWS"; fs::is_directory(usual, ec)) return usual;
  const Drive drive(root, "C:\\");
  // For this one look: the root is listed once, for the Windows directory and its name.
  drive.KeepListings();
  const auto host = drive.Resolve(drive.WindowsDirectory());
  if (!host || !fs::is_directory(*host, ec)) return std::nullopt;
  return host;
}

SearchGuards SearchGuards::FromEnvironment() {
  std::vector<fs::path> homes{HomeDirectory()};
  if (const struct passwd* entry = ::getpwuid(::geteuid()); entry != nullptr && entry->pw_dir != nullptr)
    homes.emplace_back(entry->pw_dir);
  std::vector<fs::path> ceilings;
  if (const char* value = std::getenv("TIDEMARK_CEILING_DIRECTORIES")) {
    std::string_view rest = value;
    while (!rest.empty()) {
      const auto colon = rest.find(':');
      const fs::path entry(std::string(rest.substr(0, colon)));
      if (entry.is_absolute()) ceilings.push_back(entry);
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  return SearchGuards(::geteuid(), homes, ceilings);
}

SearchGuards::SearchGuards(uid_t user, const std::vector<fs::path>& homes, const std::vector<fs::path>& ceilings)
    : user_(user) {
  for (std::size_t i = 0; i < homes.size(); ++i) {
    const fs::path& home = homes[i];
    std::error_code ec;
    // HOME and the account's entry name the same folder as a rule: looked at once.
    if (home.empty() || std::find(homes.begin(), homes.begin() + static_cast<std::ptrdiff_t>(i), home) !=
                            homes.begin() + static_cast<std::ptrdiff_t>(i))
      continue;
    const fs::path real = fs::canonical(home, ec);
    const auto identity = ec ? std::nullopt : IdentityOf(real);
    if (!identity) continue;
    homes_.push_back(*identity);
    for (fs::path above = real; above != above.parent_path();) {
      above = above.parent_path();
      if (const auto holder = IdentityOf(above); holder && !Among(aboveHome_, holder)) aboveHome_.push_back(*holder);
    }
  }
  // / last, and never taken, with or without a home folder.
  if (const auto root = IdentityOf("/")) {
    std::erase(aboveHome_, *root);
    aboveHome_.push_back(*root);
  }
  for (const fs::path& ceiling : ceilings)
    if (const auto identity = IdentityOf(ceiling)) ceilings_.push_back(*identity);
}

bool SearchGuards::IsHomeOrAbove(const fs::path& folder) const {
  const auto identity = IdentityOf(folder);
  return Among(homes_, identity) || Among(aboveHome_, identity);
}

std::optional<std::string> SearchGuards::Refusal(const fs::path& folder, std::string_view sign,
                                                 const std::optional<fs::path>& windows) const {
  const auto because = [&](const std::string& reason) {
    return folder.string() + " looks like a DOS drive (" + std::string(sign) + "), but " + reason;
  };
  // One look at the folder, for what it is and whose.
  const auto info = StatOf(folder);
  const auto identity =
      info && S_ISDIR(info->st_mode) ? std::optional(FolderIdentity{info->st_dev, info->st_ino}) : std::nullopt;
  if (Among(homes_, identity)) return because("the home folder is never taken as a drive by itself");
  if (identity && !aboveHome_.empty() && identity == aboveHome_.back())
    return because("the root folder is never taken as a drive by itself");
  if (Among(aboveHome_, identity))
    return because("a folder that holds the home folder is never taken as a drive by itself");
  if (!info) return because("it cannot be looked at");
  if (auto problem = NotOwnAlone(*info, user_, "it")) return because(*problem);
  if (windows) {
    const auto windowsInfo = StatOf(*windows);
    const std::string named = "its Windows directory " + windows->filename().string();
    if (!windowsInfo) return because(named + " cannot be looked at");
    if (auto problem = NotOwnAlone(*windowsInfo, user_, named)) return because(*problem);
  }
  return std::nullopt;
}

bool SearchGuards::IsCeiling(const fs::path& folder) const {
  // No ceiling named, no look at the folder.
  return !ceilings_.empty() && Among(ceilings_, IdentityOf(folder));
}

std::optional<std::string> SearchGuards::StopAbove(const fs::path& folder) const {
  if (IsHomeOrAbove(folder)) return "";
  if (IsMountPoint(folder)) return "up to the mount point " + folder.string();
  return std::nullopt;
}

std::optional<std::string> SearchGuards::OfferRefusal(const fs::path& path) const {
  std::error_code ec;
  const fs::path real = fs::canonical(path, ec);
  if (ec) return path.string() + " is not there";
  if (InSystemTree(path) || InSystemTree(real)) return path.string() + " is a folder of the system";
  const auto info = StatOf(real);
  if (!info) return path.string() + " cannot be looked at";
  if (S_ISREG(info->st_mode)) return std::nullopt;
  if (!S_ISDIR(info->st_mode)) return path.string() + ": images must be regular files";
  if (IsHomeOrAbove(real)) return path.string() + " is the home folder or holds it";
  const auto sign = Drive::SignOf(real);
  if (!sign) return path.string() + " holds no DOS drive";
  return Refusal(real, *sign, WindowsFolderOf(real));
}

std::vector<std::string> WritableByOthersWarnings(const fs::path& root, const std::optional<fs::path>& windows) {
  std::vector<std::string> warnings;
  for (const fs::path* folder : {&root, windows ? &*windows : nullptr}) {
    if (folder == nullptr) continue;
    const auto info = StatOf(*folder);
    if (info && (info->st_mode & S_IWOTH) != 0)
      warnings.push_back(folder->string() +
                         " is writable by other users; anyone who can write there can change what Tidemark backs up");
  }
  return warnings;
}

std::string NoDriveBelowMessage(const fs::path& start, const std::string& stop) {
  return "No DOS drive found in " + start.string() + " or any folder above it " + stop + ", where the search stops (" +
         std::string(kDriveSigns) + ")";
}

}  // namespace tidemark
