// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/drive.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>
#include <system_error>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/ascii.h"

namespace tidemark {

namespace fs = std::filesystem;

namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// The name cut as DOS cuts it: the part before the first dot to 8 characters, the
// part after it (up to any further dot) to 3. A trailing dot goes, as in DOS.
std::string Cut83(std::string_view name) {
  const auto dot = name.find('.');
  std::string result(name.substr(0, std::min<std::size_t>(dot, 8)));
  if (dot == std::string_view::npos) return result;
  std::string_view extension = name.substr(dot + 1);
  extension = extension.substr(0, extension.find('.'));
  extension = extension.substr(0, 3);
  if (!extension.empty()) result += "." + std::string(extension);
  return result;
}

struct DosPathParts {
  std::optional<char> drive;  // upper case, when the path names one
  std::string_view rest;
};

DosPathParts SplitDrive(std::string_view path) {
  const bool letter = path.size() >= 2 && path[1] == ':' &&
                      ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
  if (!letter) return {std::nullopt, path};
  return {UpperChar(path[0]), path.substr(2)};
}

bool IsAbsoluteRest(std::string_view rest) { return !rest.empty() && IsSeparator(rest[0]); }

// Appends the components of text to parts, dropping "." and letting ".." take back
// one component, never more than there are: the root is as high as a path can go.
void PushComponents(std::vector<std::string>& parts, std::string_view text, bool cut) {
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = start;
    while (end < text.size() && !IsSeparator(text[end])) ++end;
    const std::string_view part = text.substr(start, end - start);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      std::string name = cut ? UpperAscii(Cut83(part)) : std::string(part);
      if (!name.empty()) parts.push_back(std::move(name));
    }
    start = end + 1;
  }
}

bool IsDirectory(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

bool IsRegularFile(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

// Whether DOSBox numbers a new alias for name (upper case, blanks gone) after the alias
// made before: their letters before the "~" agree, as many as the new alias keeps
// beside a number of that alias's length, and at least all the old alias has.
bool SharesAliasPrefix(std::string_view name, std::string_view alias) {
  const auto tilde = alias.find('~');
  if (tilde == std::string_view::npos) return name == alias;
  const auto numberEnd = alias.find('.', tilde);
  const auto numberSize = static_cast<std::ptrdiff_t>((numberEnd == std::string_view::npos ? alias.size() : numberEnd) - tilde);
  const auto nameLength = static_cast<std::ptrdiff_t>(std::min<std::size_t>(std::min(name.find('.'), name.size()), 8));
  const auto count = static_cast<std::size_t>(std::max(static_cast<std::ptrdiff_t>(tilde), nameLength - numberSize));
  return name.substr(0, count) == alias.substr(0, count);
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
    if (2 * entries.size() > slots_.size()) slots_.clear();  // made again, larger, on the next lookup
    else Insert(entries.size() - 1);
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
  std::optional<std::vector<std::string>> dosNames_;
};

}  // namespace

// The listings a drive has made; kept, with the paths resolved over them, once the
// drive keeps listings.
struct DriveListings {
  bool keep = false;
  std::size_t made = 0;
  std::unordered_map<std::string, std::shared_ptr<Listing>> kept;  // by host directory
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

bool IsDriveRoot(Listings& listings, const fs::path& directory) {
  // The usual spelling first: a root full of backups is then told without a listing.
  for (const char* mark : {"AUTOEXEC.BAT", "CONFIG.SYS"})
    if (IsRegularFile(directory / mark)) return true;
  const auto listing = listings.Of(directory);
  // The names before the types, so that not every entry's type is looked at.
  for (const auto& entry : listing->entries) {
    if ((EqualsNoCase(entry.name, "AUTOEXEC.BAT") || EqualsNoCase(entry.name, "CONFIG.SYS")) &&
        IsRegularEntry(directory, entry))
      return true;
  }
  for (const auto& entry : listing->entries) {
    if (!IsDirectoryEntry(directory, entry)) continue;
    const fs::path path = directory / entry.name;
    if (HoldsFile(listings, path, "WIN.INI") || HoldsFile(listings, path, "SYSTEM.INI")) return true;
  }
  return false;
}

constexpr DosStamp kFirstStamp = (1 * 32 + 1) << 16;  // 1980-01-01 00:00:00

DosStamp StampOfTime(std::time_t time) {
  std::tm local{};
  if (localtime_r(&time, &local) == nullptr) return time < 0 ? kFirstStamp : PackDosStamp(9999, 1, 1, 0, 0, 0);
  return PackDosStamp(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                      std::min(local.tm_sec, 59));
}

}  // namespace

// ---------------------------------------------------------------------------------------
// DOS names

std::vector<std::string> DosNames(const std::vector<std::string>& hostNames) {
  std::vector<std::string> names;
  names.reserve(hostNames.size());
  std::vector<std::pair<std::string, int>> aliases;  // made so far, with their numbers
  for (const auto& host : hostNames) {
    std::string name = UpperAscii(host);
    const auto blanks = std::remove(name.begin(), name.end(), ' ');
    bool alias = blanks != name.end();
    name.erase(blanks, name.end());
    std::string_view rest = name;
    auto dot = rest.find('.');
    if (dot != std::string_view::npos && rest.size() - dot > 4) {
      // An extension longer than three letters; leading dots (".hidden") go with it.
      alias = true;
      while (!rest.empty() && rest.front() == '.') rest.remove_prefix(1);
      dot = rest.find('.');
    }
    const std::size_t length = std::min(dot, rest.size());
    // A name that an earlier entry already shows is taken: this one gets an alias.
    alias = alias || length > 8 || std::find(names.begin(), names.end(), rest) != names.end();
    if (!alias) {
      names.emplace_back(rest);
      continue;
    }

    int number = 1;
    for (const auto& [made, madeNumber] : aliases)
      if (SharesAliasPrefix(rest, made)) number = std::max(number, madeNumber + 1);
    const std::string digits = std::to_string(number);
    const std::size_t room = digits.size() < 7 ? 7 - digits.size() : 0;
    std::string shown = std::string(rest.substr(0, std::min(length, room))) + "~" + digits;
    if (dot != std::string_view::npos) shown += rest.substr(rest.rfind('.'), 4);
    names.push_back(shown);
    aliases.emplace_back(std::move(shown), number);
  }
  return names;
}

bool DosCanType(std::string_view name) {
  constexpr std::string_view kMarks = "!#$%&'()-@^_`{}~";
  const auto dot = name.find('.');
  const std::string_view base = name.substr(0, dot);
  const std::string_view extension = dot == std::string_view::npos ? "" : name.substr(dot + 1);
  if (base.empty() || base.size() > 8 || extension.size() > 3 || (dot != std::string_view::npos && extension.empty()))
    return false;
  const auto typeable = [&](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           kMarks.find(c) != std::string_view::npos;
  };
  return std::all_of(base.begin(), base.end(), typeable) && std::all_of(extension.begin(), extension.end(), typeable);
}

// ---------------------------------------------------------------------------------------
// Drive

Drive::Drive(fs::path root, std::string currentDirectory, std::optional<std::string> windowsDirectory)
    : root_(std::move(root)),
      currentDirectory_(std::move(currentDirectory)),
      windowsDirectory_(std::move(windowsDirectory)),
      listings_(std::make_shared<DriveListings>()) {}

std::optional<Drive> Drive::Discover(const fs::path& start) {
  std::error_code ec;
  fs::path here = fs::absolute(start, ec);
  if (ec) here = start;
  here = here.lexically_normal();
  if (!here.has_filename() && here != here.root_path()) here = here.parent_path();

  // Nothing is locked yet, so nothing seen here is kept.
  DriveListings listings;
  std::optional<fs::path> root;
  for (fs::path candidate = here;; candidate = candidate.parent_path()) {
    if (IsDriveRoot(listings, candidate)) {
      root = candidate;
      break;
    }
    if (candidate == candidate.parent_path()) break;
  }
  if (!root) return std::nullopt;

  // DOS knows the directories on the way by the names it shows for them.
  std::string current = "C:";
  fs::path at = *root;
  for (const auto& part : here.lexically_relative(*root)) {
    if (part == ".") continue;
    current += "\\" + DosNameIn(listings, at, part.string());
    at /= part;
  }
  if (current == "C:") current = "C:\\";
  return Drive(*root, current);
}

std::string Drive::NoDriveMessage(const fs::path& start) {
  return "No DOS drive found in " + start.string() + " or any folder above it (" + std::string(kDriveSigns) + ")";
}

std::string Drive::WindowsDirectory() const {
  if (windowsDirectory_) return *windowsDirectory_;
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

std::string Drive::ExpandPath(std::string_view path) const { return ExpandDosPath(path, currentDirectory_); }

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
  const auto parts = SplitDrive(path);
  if (path.find('\0') == std::string_view::npos && (!parts.drive || *parts.drive == 'C')) {
    std::vector<std::string> components;
    if (!IsAbsoluteRest(parts.rest)) PushComponents(components, SplitDrive(currentDirectory_).rest, false);
    PushComponents(components, parts.rest, false);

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

void Drive::KeepListings() const { listings_->keep = true; }

bool Drive::KeepsListings() const { return listings_->keep; }

void Drive::ForgetListings() const {
  DriveListings& listings = *listings_;
  listings.keep = false;
  listings.kept.clear();
  listings.resolved.clear();
}

void Drive::Added(const fs::path& directory, const std::string& name) const {
  DriveListings& listings = *listings_;
  if (!listings.keep) return;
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
  // A directory kept under another spelling of its path is forgotten too.
  if (listings.kept.erase(DriveListings::Key(directory)) == 0) listings.kept.clear();
  listings.resolved.clear();
}

std::size_t Drive::ListingsMade() const { return listings_->made; }

std::vector<std::string> Drive::EntryNames(const fs::path& directory,
                                           const std::function<bool(std::string_view)>& wanted) const {
  std::vector<std::string> names;
  const auto listing = listings_->Of(directory);
  for (const auto& entry : listing->entries)
    if (wanted(entry.name)) names.push_back(entry.name);
  return names;
}

std::string ExpandDosPath(std::string_view path, std::string_view currentDirectory) {
  const auto current = SplitDrive(currentDirectory);
  const char currentDrive = current.drive.value_or('C');
  const auto parts = SplitDrive(path);
  const char drive = parts.drive.value_or(currentDrive);

  std::vector<std::string> components;
  // Another drive's current directory is unknown here; its root is the best guess.
  if (!IsAbsoluteRest(parts.rest) && drive == currentDrive) PushComponents(components, current.rest, true);
  PushComponents(components, parts.rest, true);

  std::string result{drive, ':', '\\'};
  for (std::size_t i = 0; i < components.size(); ++i) {
    if (i > 0) result += '\\';
    result += components[i];
  }
  return result;
}

DosStamp PackDosStamp(int year, int month, int day, int hour, int minute, int second) {
  if (year < 1980) return kFirstStamp;
  const auto late = std::tie(year, month, day, hour, minute, second);
  const int lastYear = 2107, lastMonth = 12, lastDay = 31, lastHour = 23, lastMinute = 59, lastSecond = 58;
  if (late > std::tie(lastYear, lastMonth, lastDay, lastHour, lastMinute, lastSecond))
    return PackDosStamp(lastYear, lastMonth, lastDay, lastHour, lastMinute, lastSecond);
  const auto date = static_cast<std::uint32_t>((year - 1980) * 512 + month * 32 + day);
  const auto time = static_cast<std::uint32_t>(hour * 2048 + minute * 32 + second / 2);
  // From 2044 on the date's top bit is set and the stamp is negative, as DOS has it.
  return static_cast<DosStamp>((date << 16) | (time & 0xFFFF));
}

DosStamp DosStampOf(fs::file_time_type time) {
  using namespace std::chrono;
  const auto seconds = floor<std::chrono::seconds>(file_clock::to_sys(time)).time_since_epoch().count();
  return StampOfTime(static_cast<std::time_t>(seconds));
}

// ---------------------------------------------------------------------------------------
// HostFileSystem

namespace {

constexpr std::string_view kTemporarySuffix = ".tidemark-tmp";

// A descriptor closed on every way out of a scope, unless it is borrowed.
class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  // One that its owner keeps open.
  static Descriptor Borrowed(int fd) {
    Descriptor borrowed(fd);
    borrowed.owned_ = false;
    return borrowed;
  }
  Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)), owned_(other.owned_) {}
  Descriptor& operator=(Descriptor&& other) noexcept {
    std::swap(fd_, other.fd_);
    std::swap(owned_, other.owned_);
    return *this;
  }
  ~Descriptor() {
    if (fd_ >= 0 && owned_) ::close(fd_);
  }
  int Get() const { return fd_; }
  bool Valid() const { return fd_ >= 0; }
  int Release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
  bool owned_ = true;
};

// Where the open descriptor fd really is. The kernel's own name for it cannot be fooled
// by a link swapped in after the open; without /proc, the path it was opened by is
// resolved instead.
std::optional<std::string> RealPathOf(int fd, const fs::path& openedAs) {
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char real[PATH_MAX];
  const ssize_t n = ::readlink(link, real, sizeof real);
  if (n > 0 && static_cast<std::size_t>(n) < sizeof real) return std::string(real, static_cast<std::size_t>(n));
  char* resolved = ::realpath(openedAs.c_str(), nullptr);
  if (resolved == nullptr) return std::nullopt;
  std::string path = resolved;
  std::free(resolved);
  return path;
}

bool IsTemporaryName(std::string_view name) {
  return name.size() > kTemporarySuffix.size() + 1 && name.front() == '.' && name.ends_with(kTemporarySuffix);
}

// The temporary beside a file named name: hidden, never shaped like a DOS name, and
// this process's own, so two processes never write one temporary.
std::string TemporaryFor(const std::string& name) {
  const std::string tail = "." + std::to_string(::getpid()) + std::string(kTemporarySuffix);
  std::string kept = name;
  const std::size_t room = NAME_MAX - 1 - tail.size();
  if (kept.size() > room) kept.resize(room);
  return "." + kept + tail;
}

std::ptrdiff_t WriteAll(int fd, const char* data, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::write(fd, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  return static_cast<std::ptrdiff_t>(done);
}

bool EntryExists(int directory, const std::string& name) {
  struct stat info {};
  return ::fstatat(directory, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
}

// Rename that never replaces an existing to.
bool RenameNoReplace(int fromDir, const std::string& from, int toDir, const std::string& to) {
  if (::renameat2(fromDir, from.c_str(), toDir, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return false;
  // The file system cannot rename without replacing: a hard link refuses an existing
  // name just as well.
  if (::linkat(fromDir, from.c_str(), toDir, to.c_str(), 0) == 0) {
    if (::unlinkat(fromDir, from.c_str(), 0) == 0) return true;
    ::unlinkat(toDir, to.c_str(), 0);
    return false;
  }
  if (errno == EEXIST) return false;
  // No hard links either (FAT and some network file systems): check, then rename.
  if (EntryExists(toDir, to)) return false;
  return ::renameat(fromDir, from.c_str(), toDir, to.c_str()) == 0;
}

void SyncDirectory(int directory) {
  const Descriptor fd(::openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // Some file systems refuse fsync on a directory; the change has happened either way.
  if (fd.Valid()) ::fsync(fd.Get());
}

FileVersion VersionOf(const struct stat& info) {
  constexpr std::int64_t kBillion = 1000000000;
  return {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino),
          static_cast<std::uint64_t>(info.st_size), info.st_mtim.tv_sec * kBillion + info.st_mtim.tv_nsec,
          info.st_ctim.tv_sec * kBillion + info.st_ctim.tv_nsec};
}

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Whether the regular file name of directory, the very file that old describes, holds
// exactly contents. Stops reading at the first difference.
bool Holds(int directory, const char* name, const struct stat& old, std::string_view contents) {
  const Descriptor fd(::openat(directory, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  struct stat info {};
  if (!fd.Valid() || ::fstat(fd.Get(), &info) != 0 || !S_ISREG(info.st_mode) || !SameFile(info, old) ||
      static_cast<std::uint64_t>(info.st_size) != contents.size())
    return false;
  char block[16384];
  std::size_t compared = 0;
  for (;;) {
    const ssize_t n = ::read(fd.Get(), block, sizeof block);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    const auto got = static_cast<std::size_t>(n);
    // A file that grew meanwhile has more than contents.
    if (got > contents.size() - compared || contents.compare(compared, got, block, got) != 0) return false;
    compared += got;
  }
  return compared == contents.size();
}

}  // namespace

// An open directory inside the drive.
struct HostFileSystem::Directory {
  Descriptor fd;  // O_PATH: for looking names up, not for reading
  std::string realPath;
  fs::path host;  // the path it was opened by, for telling the drive what changed in it
};

// A name in a directory inside the drive.
struct HostFileSystem::Place {
  Directory directory;
  std::string name;
};

// What a path leads to, links followed, when that is a regular file inside the drive.
struct HostFileSystem::RegularFile {
  Descriptor file;  // O_PATH; none when place holds the file
  std::string realPath;
  struct stat info {};
  std::optional<Place> place;  // the file as no link, in a directory on the drive
};

HostFileSystem::HostFileSystem(const Drive& drive) : drive_(drive) { RealRoot(); }

HostFileSystem::~HostFileSystem() {
  for (const auto& [host, directory] : keptDirectories_) ::close(directory.fd);
}

const std::string& HostFileSystem::RealRoot() {
  if (realRoot_.empty()) {
    if (char* real = ::realpath(drive_.Root().c_str(), nullptr)) {
      realRoot_ = real;
      std::free(real);
    }
  }
  return realRoot_;
}

bool HostFileSystem::Inside(std::string_view realPath) {
  const std::string& root = RealRoot();
  if (root.empty()) return false;  // no drive, so nothing is on it
  if (root == "/") return true;
  return realPath.starts_with(root) && (realPath.size() == root.size() || realPath[root.size()] == '/');
}

std::optional<HostFileSystem::Directory> HostFileSystem::DirectoryAt(const fs::path& host) {
  const bool keep = drive_.KeepsListings();
  if (!keep && !keptDirectories_.empty()) {  // the drive forgot its listings
    for (const auto& [path, directory] : keptDirectories_) ::close(directory.fd);
    keptDirectories_.clear();
  }
  if (keep) {
    if (const auto kept = keptDirectories_.find(host.native()); kept != keptDirectories_.end()) {
      // Kept open, but checked at every use: the kernel's name for it must still be the
      // one found on the drive.
      const auto real = RealPathOf(kept->second.fd, host);
      if (real && *real == kept->second.realPath)
        return Directory{Descriptor::Borrowed(kept->second.fd), kept->second.realPath, host};
      ::close(kept->second.fd);
      keptDirectories_.erase(kept);
    }
  }
  Directory directory;
  directory.fd = Descriptor(::open(host.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!directory.fd.Valid()) return std::nullopt;
  auto real = RealPathOf(directory.fd.Get(), host);
  if (!real || !Inside(*real)) return std::nullopt;
  directory.realPath = std::move(*real);
  directory.host = host;
  if (keep) {
    const int fd = directory.fd.Release();
    keptDirectories_.emplace(host.native(), KeptDirectory{fd, directory.realPath});
    directory.fd = Descriptor::Borrowed(fd);
  }
  return directory;
}

std::optional<HostFileSystem::Place> HostFileSystem::PlaceAt(const fs::path& host) {
  // The root itself is no name in a directory of the drive.
  if (host == drive_.Root() || !host.has_parent_path()) return std::nullopt;
  auto directory = DirectoryAt(host.parent_path());
  if (!directory) return std::nullopt;
  return Place{std::move(*directory), host.filename().string()};
}

std::optional<HostFileSystem::Place> HostFileSystem::PlaceOf(const std::string& path) {
  const auto host = drive_.Resolve(path);
  if (!host) return std::nullopt;
  return PlaceAt(*host);
}

std::optional<HostFileSystem::RegularFile> HostFileSystem::RegularFileOf(const std::string& path) {
  const auto resolution = drive_.ResolveEntry(path);
  // What the kept listings do not show is not there: no system call finds it.
  if (!resolution || resolution->entry == Drive::Resolution::Entry::kMissing) return std::nullopt;
  const fs::path* host = &resolution->host;
  RegularFile found;
  // With directories kept open, a file that is no link is looked at in its directory,
  // which is on the drive; a link is followed and checked as below.
  if (drive_.KeepsListings()) {
    if (auto place = PlaceAt(*host)) {
      if (::fstatat(place->directory.fd.Get(), place->name.c_str(), &found.info, AT_SYMLINK_NOFOLLOW) != 0)
        return std::nullopt;
      if (!S_ISLNK(found.info.st_mode)) {
        if (!S_ISREG(found.info.st_mode)) return std::nullopt;
        const std::string& directory = place->directory.realPath;
        found.realPath = directory + (directory.ends_with('/') ? "" : "/") + place->name;
        found.place = std::move(*place);
        return found;
      }
    }
  }
  found.file = Descriptor(::open(host->c_str(), O_PATH | O_CLOEXEC));
  if (!found.file.Valid() || ::fstat(found.file.Get(), &found.info) != 0 || !S_ISREG(found.info.st_mode))
    return std::nullopt;
  auto real = RealPathOf(found.file.Get(), *host);
  if (!real || !Inside(*real)) return std::nullopt;
  found.realPath = std::move(*real);
  return found;
}

DosStamp HostFileSystem::Stamp(const std::string& path) {
  const auto file = RegularFileOf(path);
  return file ? StampOfTime(file->info.st_mtime) : kNoStamp;
}

bool HostFileSystem::Exists(const std::string& path) { return Stamp(path) != kNoStamp; }

CreateResult HostFileSystem::Create(const std::string& path) {
  const auto resolution = drive_.ResolveEntry(path);
  if (!resolution) return {};
  // A name the kept listings show in a directory on the drive (no link on the way) is
  // taken, as the exclusive create would find: the name search of a drive full of
  // backups costs no system call per name.
  if (resolution->entry == Drive::Resolution::Entry::kFound && !resolution->throughLinks &&
      resolution->host != drive_.Root())
    return {std::nullopt, true};
  const auto place = PlaceAt(resolution->host);
  if (!place) return {};
  const int directory = place->directory.fd.Get();
  // O_EXCL with O_NOFOLLOW: whatever holds the name, a link leading anywhere included,
  // makes the name taken, and nothing is ever opened through it.
  const int fd = ::openat(directory, place->name.c_str(), O_CREAT | O_EXCL | O_NOFOLLOW | O_WRONLY | O_CLOEXEC | O_NOCTTY,
                          0644);
  if (fd < 0) return {std::nullopt, errno == EEXIST, errno == EEXIST ? "" : std::strerror(errno)};
  drive_.Added(place->directory.host, place->name);
  // A new name must survive a power cut as well as its contents will after Flush: a
  // backup whose number gets recorded has to be findable.
  SyncDirectory(directory);
  return {fd, false};
}

std::optional<FileHandle> HostFileSystem::OpenRead(const std::string& path) {
  struct stat info {};
  return OpenChecked(path, info);
}

std::optional<FileHandle> HostFileSystem::OpenChecked(const std::string& path, struct stat& info) {
  const auto checked = RegularFileOf(path);
  if (!checked) return std::nullopt;
  // Opened for reading only once it is known to be a regular file on the drive, so no
  // device or FIFO anywhere is opened; O_NONBLOCK covers one swapped in meanwhile, and
  // the file opened must be the one checked.
  constexpr int kFlags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  Descriptor fd;
  if (checked->place) {
    fd = Descriptor(::openat(checked->place->directory.fd.Get(), checked->place->name.c_str(), kFlags | O_NOFOLLOW));
  } else {
    char reopen[64];
    std::snprintf(reopen, sizeof reopen, "/proc/self/fd/%d", checked->file.Get());
    fd = Descriptor(::open(reopen, kFlags));
    if (!fd.Valid()) fd = Descriptor(::open(checked->realPath.c_str(), kFlags));
  }
  if (!fd.Valid() || ::fstat(fd.Get(), &info) != 0 || !SameFile(info, checked->info)) return std::nullopt;
  // Of the flags F_SETFL changes, the open set only O_NONBLOCK.
  ::fcntl(fd.Get(), F_SETFL, 0);
  return fd.Release();
}

std::optional<FileVersion> HostFileSystem::Version(const std::string& path) {
  const auto file = RegularFileOf(path);
  if (!file) return std::nullopt;
  return VersionOf(file->info);
}

std::optional<HostFileSystem::Place> HostFileSystem::WritePlaceOf(const std::string& path) {
  const auto resolution = drive_.ResolveEntry(path);
  if (!resolution) return std::nullopt;
  auto place = PlaceAt(resolution->host);
  if (!place) return std::nullopt;
  // What the kept listings show as no link, or as not there, is written in place, with
  // no look at the name: the guard of the script's name locates nine of them.
  using Entry = Drive::Resolution::Entry;
  if (resolution->entry != Entry::kUnknown && !resolution->linkAtEnd) return place;
  const int directory = place->directory.fd.Get();
  struct stat info {};
  if (::fstatat(directory, place->name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(info.st_mode)) return place;
  // A link that leads nowhere is replaced itself.
  const Descriptor target(::openat(directory, place->name.c_str(), O_PATH | O_CLOEXEC));
  if (!target.Valid()) return place;
  const auto real = RealPathOf(target.Get(), place->directory.realPath + "/" + place->name);
  if (!real || !Inside(*real)) return std::nullopt;
  return PlaceAt(*real);
}

std::optional<Location> HostFileSystem::Locate(const std::string& path) {
  auto place = WritePlaceOf(path);
  if (!place) return std::nullopt;
  return Location{std::move(place->directory.realPath), std::move(place->name)};
}

bool HostFileSystem::StaysOnDrive(const std::string& path) {
  // Another drive's paths, and the root, which names no file, are not for this drive to
  // judge: the emulator maps other letters, and a copy into the root keeps its name.
  const std::string expanded = ExpandPath(path);
  if (!expanded.starts_with("C:") || expanded == "C:\\") return true;
  const auto resolution = drive_.ResolveEntry(path);
  if (!resolution) return true;  // no name DOS could reach
  // What the kept listings show, a file or a free name with no link on the way or at the
  // end, needs no system call.
  if (resolution->entry != Drive::Resolution::Entry::kUnknown && !resolution->throughLinks && !resolution->linkAtEnd)
    return true;
  const fs::path* host = &resolution->host;
  const auto place = PlaceAt(*host);  // its directory, links followed, is on the drive
  if (!place) {
    // A directory that is not there stops DOS as well; one that is there lies off the drive.
    struct stat directory {};
    return ::stat(host->parent_path().c_str(), &directory) != 0 && (errno == ENOENT || errno == ENOTDIR);
  }
  const int directory = place->directory.fd.Get();
  struct stat info {};
  if (::fstatat(directory, place->name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
  if (!S_ISLNK(info.st_mode)) return true;
  const Descriptor target(::openat(directory, place->name.c_str(), O_PATH | O_CLOEXEC));
  if (!target.Valid()) return false;
  const auto real = RealPathOf(target.Get(), place->directory.realPath + "/" + place->name);
  return real && Inside(*real);
}

std::ptrdiff_t HostFileSystem::Read(FileHandle file, char* buffer, std::size_t size) {
  // The caller takes a short block for the end of the file, so fill it whole.
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::read(file, buffer + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return static_cast<std::ptrdiff_t>(done);
}

Outcome HostFileSystem::Write(FileHandle file, const char* data, std::size_t size) {
  if (WriteAll(file, data, size) == static_cast<std::ptrdiff_t>(size)) return {};
  return Outcome::Failed(std::strerror(errno));
}

Outcome HostFileSystem::Flush(FileHandle file) {
  if (::fsync(file) == 0) return {};
  return Outcome::Failed(std::strerror(errno));
}

Outcome HostFileSystem::Close(FileHandle file) {
  // Linux releases the descriptor even when close reports an error, so never retry.
  if (::close(file) == 0) return {};
  return Outcome::Failed(std::strerror(errno));
}

bool HostFileSystem::Rename(const std::string& from, const std::string& to) {
  if (!Exists(from)) return false;
  const auto source = PlaceOf(from);
  const auto target = PlaceOf(to);
  if (!source || !target) return false;
  if (!RenameNoReplace(source->directory.fd.Get(), source->name, target->directory.fd.Get(), target->name))
    return false;
  drive_.Changed(source->directory.host);
  drive_.Changed(target->directory.host);
  // Durable before anything is recorded after it: a first run marked done whose moves a
  // power cut undid would leave old copies where the next start takes them for a restore.
  SyncDirectory(target->directory.fd.Get());
  if (source->directory.realPath != target->directory.realPath) SyncDirectory(source->directory.fd.Get());
  return true;
}

bool HostFileSystem::Delete(const std::string& path) {
  if (!Exists(path)) return false;
  const auto place = PlaceOf(path);
  if (!place || ::unlinkat(place->directory.fd.Get(), place->name.c_str(), 0) != 0) return false;
  drive_.Changed(place->directory.host);
  SyncDirectory(place->directory.fd.Get());
  return true;
}

std::string HostFileSystem::ExpandPath(const std::string& path) { return drive_.ExpandPath(path); }

std::string HostFileSystem::CurrentDirectory() { return drive_.CurrentDirectory(); }

std::optional<std::string> HostFileSystem::ReadAll(const std::string& path) {
  std::string failure;
  return ReadWhole(path, failure);
}

std::string HostFileSystem::WhyUnreadable(const std::string& path) {
  std::string failure;
  return ReadWhole(path, failure) ? "" : failure;
}

std::optional<std::string> HostFileSystem::ReadWhole(const std::string& path, std::string& failure) {
  struct stat info {};
  const auto opened = OpenChecked(path, info);
  if (!opened) {
    failure = std::strerror(errno);
    return std::nullopt;
  }
  const Descriptor file(*opened);
  // Read straight into the result, one byte more than the file holds so that its end
  // is seen at once, and more room while it still grows.
  std::size_t room = info.st_size > 0 ? static_cast<std::size_t>(info.st_size) : 0;
  std::string contents;
  std::size_t used = 0;
  for (;;) {
    room = std::max<std::size_t>(room + 1, 4096);
    contents.resize(used + room);
    const auto n = Read(file.Get(), contents.data() + used, room);
    if (n < 0) {
      failure = std::strerror(errno);
      return std::nullopt;
    }
    used += static_cast<std::size_t>(n);
    if (static_cast<std::size_t>(n) < room) break;
    room = used;
  }
  contents.resize(used);
  return contents;
}

void HostFileSystem::RemoveTemporariesIn(const Directory& directory) {
  if (!sweptDirectories_.insert(directory.realPath).second) return;
  bool removed = false;
  for (const auto& name : drive_.EntryNames(directory.host, IsTemporaryName))
    if (::unlinkat(directory.fd.Get(), name.c_str(), 0) == 0) removed = true;
  if (removed) drive_.Changed(directory.host);
}

void HostFileSystem::RemoveLeftoverTemporaries() {
  for (const std::string& dosDirectory : {std::string("C:\\"), drive_.WindowsDirectory()}) {
    const auto host = drive_.Resolve(dosDirectory);
    if (!host) continue;
    if (const auto directory = DirectoryAt(*host)) RemoveTemporariesIn(*directory);
  }
}

Replaced HostFileSystem::Replace(const std::string& path, std::string_view contents) {
  const auto place = WritePlaceOf(path);
  if (!place) return ReplaceResult::kCannotCreate;
  const int directory = place->directory.fd.Get();
  const char* name = place->name.c_str();

  struct stat old {};
  const bool hadFile = ::fstatat(directory, name, &old, AT_SYMLINK_NOFOLLOW) == 0;
  // A directory or the like stays as it is; a link that leads nowhere is replaced by
  // the file.
  if (hadFile && !S_ISREG(old.st_mode) && !S_ISLNK(old.st_mode)) return ReplaceResult::kCannotCreate;
  const bool keepMode = hadFile && S_ISREG(old.st_mode);
  // A rename needs only the directory to be writable; a file the user protected stays
  // protected, as it would be against writing it in place.
  if (keepMode && ::faccessat(directory, name, W_OK, 0) != 0) return {ReplaceResult::kCannotCreate, std::strerror(errno)};

  RemoveTemporariesIn(place->directory);
  // A file that holds these very bytes already is left alone: an unchanged restore
  // script costs a start no new file, no rename and no sync. Not even a sync of the file
  // itself: what a Replace wrote was synced before it took the name, and what a crash
  // undid the next start sees and writes again.
  if (keepMode && static_cast<std::uint64_t>(old.st_size) == contents.size() && Holds(directory, name, old, contents))
    return ReplaceResult::kUnchanged;
  const std::string temporary = TemporaryFor(place->name);
  constexpr int kFlags = O_CREAT | O_EXCL | O_NOFOLLOW | O_WRONLY | O_CLOEXEC | O_NOCTTY;
  Step("open");
  int fd = ::openat(directory, temporary.c_str(), kFlags, 0644);
  // Our own name left by a process of the same number, which is gone, then.
  if (fd < 0 && errno == EEXIST && ::unlinkat(directory, temporary.c_str(), 0) == 0)
    fd = ::openat(directory, temporary.c_str(), kFlags, 0644);
  if (fd < 0) return {ReplaceResult::kCannotCreate, std::strerror(errno)};
  // fchmod is not subject to the umask, so the old bits come back exactly.
  if (keepMode) {
    Step("chmod");
    ::fchmod(fd, old.st_mode & 0777);
  }

  Step("write");
  const bool written = WriteAll(fd, contents.data(), contents.size()) == static_cast<std::ptrdiff_t>(contents.size());
  if (written) Step("fsync");
  const bool synced = written && ::fsync(fd) == 0;
  Step("close");
  const bool closed = ::close(fd) == 0;
  if (!written || !synced || !closed) {
    const std::string failure = std::strerror(errno);
    ::unlinkat(directory, temporary.c_str(), 0);
    return {ReplaceResult::kWriteFailed, failure};
  }
  Step("rename");
  if (::renameat(directory, temporary.c_str(), directory, name) != 0) {
    const std::string failure = std::strerror(errno);
    ::unlinkat(directory, temporary.c_str(), 0);
    return {ReplaceResult::kCannotCreate, failure};
  }
  Step("sync directory");
  SyncDirectory(directory);
  if (!hadFile) drive_.Added(place->directory.host, place->name);
  // A file where a link was.
  else if (!keepMode) drive_.Changed(place->directory.host);
  return ReplaceResult::kOk;
}

}  // namespace tidemark
