// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/drive.h"

#include <dirent.h>
#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <random>
#include <system_error>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/ascii.h"
#include "platform/dos_names.h"

namespace tidemark {

namespace fs = std::filesystem;

namespace {

bool IsDirectory(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

bool IsRegularFile(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

// A hash of name without its letter case, from a seed drawn once per process, so that
// no drive can hold names chosen in advance to collide.
std::uint64_t FoldedHash(std::string_view name) {
  static const std::uint64_t seed = [] {
    // Straight from the kernel: std::random_device first probes the processor, which a
    // virtual machine answers slowly (some 30 microseconds of every start).
    std::uint64_t drawn = 0;
    if (::getrandom(&drawn, sizeof drawn, 0) == static_cast<ssize_t>(sizeof drawn)) return drawn;
    std::random_device device;
    return (static_cast<std::uint64_t>(device()) << 32) ^ device();
  }();
  std::uint64_t hash = seed ^ 0xcbf29ce484222325u;
  for (const char c : name) {
    hash ^= static_cast<unsigned char>(UpperChar(c));
    hash *= 0x100000001b3u;
  }
  // The low bits pick the slot, so every bit of the hash goes into them.
  hash ^= hash >> 33;
  hash *= 0xff51afd7ed558ccdu;
  hash ^= hash >> 33;
  return hash;
}

// One entry of a host directory as its listing gave it.
struct HostEntry {
  std::string name;
  unsigned char type;  // DT_DIR, DT_REG, DT_LNK, ..., or DT_UNKNOWN when the listing did not tell
};

// Whether the entry of directory is a directory, links followed. The listing's type
// answers for anything but a link, so only links and untyped entries cost a stat.
bool IsDirectoryEntry(const fs::path& directory, const HostEntry& entry) {
  if (entry.type == DT_DIR) return true;
  if (entry.type != DT_LNK && entry.type != DT_UNKNOWN) return false;
  return IsDirectory(directory / entry.name);
}

bool IsRegularEntry(const fs::path& directory, const HostEntry& entry) {
  if (entry.type == DT_REG) return true;
  if (entry.type != DT_LNK && entry.type != DT_UNKNOWN) return false;
  return IsRegularFile(directory / entry.name);
}

// The entries of one host directory, in the order the host lists them, with what is
// looked up in them made once.
struct Listing {
  bool listed = false;  // false when the directory could not be listed; it then holds nothing
  int error = 0;        // why it could not be listed (errno of opendir)
  std::vector<HostEntry> entries;

  // The entries whose name equals name regardless of ASCII letter case, in listing order.
  std::vector<std::size_t> WithName(std::string_view name) {
    // A listing looked into once (the search's, for the Windows directory) is read
    // through: hashing a root of 2,000 backups costs more than one pass over it.
    if (slots_.empty() && !lookedInto_) {
      lookedInto_ = true;
      std::vector<std::size_t> found;
      for (std::size_t i = 0; i < entries.size(); ++i)
        if (EqualsNoCase(entries[i].name, name)) found.push_back(i);
      return found;
    }
    if (slots_.empty()) {
      // Open addressing, at most half full; a slot holds an entry's index plus one.
      std::size_t size = 16;
      while (size < 2 * entries.size()) size *= 2;
      slots_.assign(size, 0);
      for (std::size_t i = 0; i < entries.size(); ++i) Insert(i);
    }
    std::vector<std::size_t> found;
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t at = FoldedHash(name) & mask; slots_[at] != 0; at = (at + 1) & mask) {
      const std::size_t i = slots_[at] - 1;
      if (EqualsNoCase(entries[i].name, name)) found.push_back(i);
    }
    std::sort(found.begin(), found.end());
    return found;
  }

  // A name this process added, which the host may list anywhere: only for a name DOS
  // shows as it is, which takes no alias number and changes no other entry's DOS name.
  void AddShownAsItIs(const std::string& name, unsigned char type) {
    entries.push_back({name, type});
    if (2 * entries.size() > slots_.size())
      slots_.clear();  // made again, larger, on the next lookup
    else
      Insert(entries.size() - 1);
    if (dosNames_) dosNames_->push_back(UpperAscii(name));
  }

  const std::vector<std::string>& DosNamesOf() {
    if (!dosNames_) {
      std::vector<std::string> names;
      names.reserve(entries.size());
      for (const auto& entry : entries) names.push_back(entry.name);
      dosNames_ = DosNames(names);
    }
    return *dosNames_;
  }

 private:
  void Insert(std::size_t entry) {
    const std::size_t mask = slots_.size() - 1;
    std::size_t at = FoldedHash(entries[entry].name) & mask;
    while (slots_[at] != 0) at = (at + 1) & mask;
    slots_[at] = static_cast<std::uint32_t>(entry + 1);
  }

  std::vector<std::uint32_t> slots_;  // the entries by FoldedHash of their name
  bool lookedInto_ = false;           // a name was looked for once already
  std::optional<std::vector<std::string>> dosNames_;
};

}  // namespace

// The listings a drive has made; kept, with the paths resolved over them, once the
// drive keeps listings.
struct DriveListings {
  bool keep = false;
  std::size_t made = 0;
  std::uint64_t version = 0;  // KeptVersion
  // DOS paths as ExpandPath expanded them: the current directory never changes, so
  // neither does an expansion.
  std::unordered_map<std::string, std::string> expanded;
  std::optional<std::string> windows;  // WindowsDirectory, as of version windowsAt
  std::uint64_t windowsAt = 0;
  std::unordered_map<std::string, std::shared_ptr<Listing>> kept;              // by host directory
  std::unordered_map<std::string, std::optional<Drive::Resolution>> resolved;  // by DOS path

  static std::string Key(const fs::path& directory) {
    std::string key = directory.native();
    while (key.size() > 1 && key.back() == '/') key.pop_back();
    return key;
  }

  std::shared_ptr<Listing> Of(const fs::path& directory) {
    if (keep) {
      if (const auto found = kept.find(Key(directory)); found != kept.end()) return found->second;
    }
    auto listing = std::make_shared<Listing>();
    ++made;
    if (DIR* stream = ::opendir(directory.c_str())) {
      listing->listed = true;
      while (const dirent* entry = ::readdir(stream)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") listing->entries.push_back({std::string(name), entry->d_type});
      }
      ::closedir(stream);
    } else {
      listing->error = errno;
    }
    if (keep) kept.emplace(Key(directory), listing);
    return listing;
  }
};

namespace {

using Listings = DriveListings;

// The entry of directory that the DOS component name names, if any: the host name in
// any letter case, or the alias DOS shows for it. A directory component only ever
// matches directories: a file of that name cannot be stepped into.
const HostEntry* MatchEntry(Listing& listing, const fs::path& directory, std::string_view name, bool directoryOnly) {
  const HostEntry* caseMatch = nullptr;
  for (const std::size_t i : listing.WithName(name)) {
    const HostEntry& entry = listing.entries[i];
    if (directoryOnly && !IsDirectoryEntry(directory, entry)) continue;
    if (entry.name == name) return &entry;
    if (caseMatch == nullptr || entry.name < caseMatch->name) caseMatch = &entry;
  }
  // Every alias holds a "~"; any other DOS name is the host name in upper case.
  if (caseMatch != nullptr || name.find('~') == std::string_view::npos) return caseMatch;
  const std::vector<std::string>& dosNames = listing.DosNamesOf();
  for (std::size_t i = 0; i < listing.entries.size(); ++i) {
    const HostEntry& entry = listing.entries[i];
    if (EqualsNoCase(dosNames[i], name) && (!directoryOnly || IsDirectoryEntry(directory, entry))) return &entry;
  }
  return nullptr;
}

std::optional<std::string> MatchEntry(Listings& listings, const fs::path& directory, std::string_view name,
                                      bool directoryOnly) {
  const auto listing = listings.Of(directory);
  const HostEntry* entry = MatchEntry(*listing, directory, name, directoryOnly);
  if (entry == nullptr) return std::nullopt;
  return entry->name;
}

// The name DOS shows for the entry of directory; the entry itself when the directory
// cannot be listed.
std::string DosNameIn(Listings& listings, const fs::path& directory, const std::string& entry) {
  const auto listing = listings.Of(directory);
  for (std::size_t i = 0; i < listing->entries.size(); ++i)
    if (listing->entries[i].name == entry) return listing->DosNamesOf()[i];
  return entry;
}

bool HoldsFile(Listings& listings, const fs::path& directory, std::string_view name) {
  const auto listing = listings.Of(directory);
  for (const std::size_t i : listing->WithName(name))
    if (IsRegularEntry(directory, listing->entries[i])) return true;
  return false;
}

// What makes directory a drive root, by the host's names ("AUTOEXEC.BAT",
// "backup\WIN.INI"), so that a user is told what was taken for a drive.
std::optional<std::string> DriveRootSign(Listings& listings, const fs::path& directory) {
  // The usual spelling first: a root full of backups is then told without a listing.
  for (const char* mark : {"AUTOEXEC.BAT", "CONFIG.SYS"})
    if (IsRegularFile(directory / mark)) return mark;
  const auto listing = listings.Of(directory);
  // The names before the types, so that not every entry's type is looked at.
  for (const auto& entry : listing->entries) {
    if ((EqualsNoCase(entry.name, "AUTOEXEC.BAT") || EqualsNoCase(entry.name, "CONFIG.SYS")) &&
        IsRegularEntry(directory, entry))
      return entry.name;
  }
  for (const auto& entry : listing->entries) {
    if (!IsDirectoryEntry(directory, entry)) continue;
    const fs::path path = directory / entry.name;
    for (const char* name : {"WIN.INI", "SYSTEM.INI"}) {
      const auto inside = listings.Of(path);
      for (const std::size_t i : inside->WithName(name))
        if (IsRegularEntry(path, inside->entries[i])) return entry.name + "\\" + inside->entries[i].name;
    }
  }
  return std::nullopt;
}
}  // namespace

Drive::Drive(fs::path root, std::string currentDirectory, std::optional<std::string> windowsDirectory)
    : root_(std::move(root)),
      currentDirectory_(std::move(currentDirectory)),
      windowsDirectory_(std::move(windowsDirectory)),
      listings_(std::make_shared<DriveListings>()) {}

std::optional<Drive> Drive::Discover(const fs::path& start) {
  return Find(start, Start::kSearched, SearchGuards::FromEnvironment()).drive;
}

std::optional<std::string> Drive::SignOf(const fs::path& folder) {
  DriveListings listings;
  return DriveRootSign(listings, folder);
}

Drive::Found Drive::Find(const fs::path& start, Start how, const SearchGuards& guards) {
  std::error_code ec;
  fs::path here = fs::absolute(start, ec);
  if (ec) here = start;
  here = here.lexically_normal();
  if (!here.has_filename() && here != here.root_path()) here = here.parent_path();

  // Nothing is locked yet, so nothing seen here is kept.
  DriveListings listings;
  Found found;
  std::optional<fs::path> root;
  std::optional<std::string> stop;
  for (fs::path candidate = here;; candidate = candidate.parent_path()) {
    // The folder named is the user's choice; every folder above it is a guess.
    const bool named = how == Start::kNamed && candidate == here;
    if (!named && guards.IsCeiling(candidate)) {
      if (candidate == here) {
        found.problem = "No DOS drive is looked for in " + here.string() + ", which TIDEMARK_CEILING_DIRECTORIES names";
        found.guarded = true;
        return found;
      }
      stop = "below " + candidate.string() + ", named in TIDEMARK_CEILING_DIRECTORIES";
      break;
    }
    if (const auto sign = DriveRootSign(listings, candidate)) {
      const auto windows = WindowsFolderOf(candidate);
      if (named) {
        found.warnings = WritableByOthersWarnings(candidate, windows);
      } else if (auto refusal = guards.Refusal(candidate, *sign, windows)) {
        found.problem = std::move(*refusal);
        found.guarded = true;
        return found;
      }
      root = candidate;
      break;
    }
    if (candidate == candidate.parent_path()) break;
    if ((stop = guards.StopAbove(candidate))) break;
  }
  if (!root) {
    found.guarded = stop && !stop->empty();
    found.problem = found.guarded ? NoDriveBelowMessage(here, *stop) : NoDriveMessage(here);
    return found;
  }

  // DOS knows the directories on the way by the names it shows for them.
  std::string current = "C:";
  fs::path at = *root;
  for (const auto& part : here.lexically_relative(*root)) {
    if (part == ".") continue;
    current += "\\" + DosNameIn(listings, at, part.string());
    at /= part;
  }
  if (current == "C:") current = "C:\\";
  found.drive = Drive(*root, current);
  return found;
}

std::string Drive::NoDriveMessage(const fs::path& start) {
  return "No DOS drive found in " + start.string() + " or any folder above it (" + std::string(kDriveSigns) + ")";
}

std::string Drive::WindowsDirectory() const {
  if (windowsDirectory_) return *windowsDirectory_;
  // Worked out from the kept listings, it holds while they stay: a start asks four times.
  DriveListings& listings = *listings_;
  if (listings.keep && listings.windowsAt == listings.version && listings.windows) return *listings.windows;
  std::string found = FindWindowsDirectory();
  if (listings.keep) {
    listings.windows = found;
    listings.windowsAt = listings.version;
  }
  return found;
}

std::string Drive::FindWindowsDirectory() const {
  std::vector<std::string> directories;
  const auto listing = listings_->Of(root_);
  for (const auto& entry : listing->entries)
    if (IsDirectoryEntry(root_, entry)) directories.push_back(entry.name);
  std::sort(directories.begin(), directories.end());

  for (const auto& name : directories)
    if (EqualsNoCase(name, "WINDOWS")) return "C:\\WINDOWS";
  for (const auto& name : directories) {
    const fs::path path = root_ / name;
    if (!HoldsFile(*listings_, path, "WIN.INI") || !HoldsFile(*listings_, path, "SYSTEM.INI")) continue;
    // Reported by the name DOS shows for it, so that the restore script reaches it; a
    // name that would lead elsewhere, or nowhere, is no use to anybody.
    const std::string dosName = DosNameIn(*listings_, root_, name);
    if (dosName.empty() || MatchEntry(*listings_, root_, dosName, true) != name) continue;
    return "C:\\" + dosName;
  }
  return "C:\\WINDOWS";
}

std::optional<std::string> Drive::StartProblem() const {
  const auto unreadable = [](const std::string& directory, int error) {
    return "Cannot read directory " + directory + ": " + std::strerror(error);
  };
  const auto root = listings_->Of(root_);
  if (!root->listed) return unreadable("C:\\", root->error);
  const std::string windows = WindowsDirectory();
  const auto listing = listings_->Of(Resolve(windows).value_or(root_ / "WINDOWS"));
  if (!listing->listed) {
    if (listing->error != ENOENT && listing->error != ENOTDIR) return unreadable(windows, listing->error);
    // None found: a directory that cannot be looked into may be the one.
    for (std::size_t i = 0; i < root->entries.size(); ++i) {
      if (!IsDirectoryEntry(root_, root->entries[i])) continue;
      const auto inside = listings_->Of(root_ / root->entries[i].name);
      if (!inside->listed) return unreadable("C:\\" + root->DosNamesOf()[i], inside->error);
    }
    return "No Windows directory on drive C: (no " + windows + ", and no folder holding both WIN.INI and SYSTEM.INI)";
  }
  // The restore script's lines for WIN.INI and SYSTEM.INI would fail in DOS ("Illegal Path").
  if (!DosCanType(windows.substr(3)))
    return windows + ": DOS cannot use this directory name in the restore script; rename the directory";
  return std::nullopt;
}

std::string Drive::ExpandPath(std::string_view path) const {
  auto& expanded = listings_->expanded;
  const std::string key(path);
  if (const auto found = expanded.find(key); found != expanded.end()) return found->second;
  std::string result = ExpandDosPath(path, currentDirectory_);
  // A program that stays open expands the names of every version it shows: kept few.
  if (expanded.size() >= 4096) expanded.clear();
  expanded.emplace(key, result);
  return result;
}

std::optional<fs::path> Drive::Resolve(std::string_view path) const {
  auto resolution = ResolveEntry(path);
  if (!resolution) return std::nullopt;
  return std::move(resolution->host);
}

std::optional<Drive::Resolution> Drive::ResolveEntry(std::string_view path) const {
  DriveListings& listings = *listings_;
  if (listings.keep) {
    if (const auto found = listings.resolved.find(std::string(path)); found != listings.resolved.end())
      return found->second;
  }

  std::optional<Resolution> result;
  // A NUL would silently end the name at the system call.
  const auto drive = DosDriveOf(path);
  if (path.find('\0') == std::string_view::npos && (!drive || *drive == 'C')) {
    const std::vector<std::string> components = DosPathComponents(path, currentDirectory_);

    result.emplace();
    fs::path host = root_;
    bool found = true;
    bool listed = true;
    bool throughLinks = false;
    bool linkAtEnd = false;
    for (std::size_t i = 0; i < components.size(); ++i) {
      std::shared_ptr<Listing> listing;  // holds entry
      const HostEntry* entry = nullptr;
      if (found) {
        listing = listings.Of(host);
        const bool directory = i + 1 < components.size();
        entry = MatchEntry(*listing, host, components[i], directory);
        listed = listing->listed;
        if (entry != nullptr && directory && entry->type != DT_DIR) throughLinks = true;
        linkAtEnd = entry != nullptr && !directory && entry->type != DT_REG && entry->type != DT_DIR;
      }
      found = entry != nullptr;
      host /= found ? entry->name : components[i];
    }
    result->host = std::move(host);
    if (listings.keep) {
      using Entry = Resolution::Entry;
      result->entry = found ? Entry::kFound : listed ? Entry::kMissing : Entry::kUnknown;
      result->throughLinks = throughLinks;
      result->linkAtEnd = linkAtEnd;
    }
  }
  if (listings.keep) listings.resolved.emplace(std::string(path), result);
  return result;
}

void Drive::KeepListings() const {
  listings_->keep = true;
  ++listings_->version;
}

bool Drive::KeepsListings() const { return listings_->keep; }

void Drive::ForgetListings() const {
  DriveListings& listings = *listings_;
  listings.keep = false;
  ++listings.version;
  listings.kept.clear();
  listings.resolved.clear();
}

void Drive::Added(const fs::path& directory, const std::string& name) const {
  DriveListings& listings = *listings_;
  if (!listings.keep) return;
  ++listings.version;
  listings.resolved.clear();
  const auto kept = listings.kept.find(DriveListings::Key(directory));
  if (kept != listings.kept.end() && DosNames({name}).front() == UpperAscii(name)) {
    kept->second->AddShownAsItIs(name, DT_REG);
    return;
  }
  Changed(directory);
}

void Drive::Changed(const fs::path& directory) const {
  DriveListings& listings = *listings_;
  if (!listings.keep) return;
  ++listings.version;
  // A directory kept under another spelling of its path is forgotten too.
  if (listings.kept.erase(DriveListings::Key(directory)) == 0) listings.kept.clear();
  listings.resolved.clear();
}

std::size_t Drive::ListingsMade() const { return listings_->made; }

std::uint64_t Drive::KeptVersion() const { return listings_->version; }

std::vector<std::string> Drive::EntryNames(const fs::path& directory,
                                           const std::function<bool(std::string_view)>& wanted) const {
  std::vector<std::string> names;
  const auto listing = listings_->Of(directory);
  for (const auto& entry : listing->entries)
    if (wanted(entry.name)) names.push_back(entry.name);
  return names;
}

std::optional<std::vector<std::string>> Drive::ListedNames(const fs::path& directory) const {
  const auto listing = listings_->Of(directory);
  if (!listing->listed) return std::nullopt;
  std::vector<std::string> names;
  names.reserve(listing->entries.size());
  for (const auto& entry : listing->entries) names.push_back(entry.name);
  return names;
}

}  // namespace tidemark
