// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/host_file_system.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "platform/dos_names.h"

namespace tidemark {

namespace fs = std::filesystem;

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
    // The kernel's name for the opened root: one look, however deep the root lies, and
    // the directory is kept for the look-ups in it.
    const fs::path& root = drive_.Root();
    Descriptor fd(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (auto real = fd.Valid() ? RealPathOf(fd.Get(), root) : std::nullopt) {
      realRoot_ = std::move(*real);
      if (drive_.KeepsListings()) keptDirectories_.emplace(root.native(), KeptDirectory{fd.Release(), realRoot_});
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
    // Checked once, when it was opened: while the drive keeps its listings nothing but
    // this process changes the drive (its lock is held), so the directory stays where it
    // was found, as every name in it does.
    if (const auto kept = keptDirectories_.find(host.native()); kept != keptDirectories_.end())
      return Directory{Descriptor::Borrowed(kept->second.fd), kept->second.realPath, host};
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
  return file ? DosStampOfTime(file->info.st_mtime) : kNoStamp;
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
  // Owner-only until it is known whose bits it gets: a wider file could be opened by
  // another user before a chmod narrowed it, and keep what it read.
  const int fd =
      ::openat(directory, place->name.c_str(), O_CREAT | O_EXCL | O_NOFOLLOW | O_WRONLY | O_CLOEXEC | O_NOCTTY, 0600);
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
  if (::fstatat(directory, place->name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(info.st_mode))
    return place;
  // A link that leads nowhere is replaced itself.
  const Descriptor target(::openat(directory, place->name.c_str(), O_PATH | O_CLOEXEC));
  if (!target.Valid()) return place;
  const auto real = RealPathOf(target.Get(), place->directory.realPath + "/" + place->name);
  if (!real || !Inside(*real)) return std::nullopt;
  return PlaceAt(*real);
}

std::optional<Location> HostFileSystem::Locate(const std::string& path) {
  const bool keep = drive_.KeepsListings();
  if (!keep || locatedVersion_ != drive_.KeptVersion()) {
    located_.clear();
    locatedVersion_ = drive_.KeptVersion();
  }
  if (keep) {
    if (const auto found = located_.find(path); found != located_.end()) return found->second;
  }
  std::optional<Location> location;
  if (auto place = WritePlaceOf(path))
    location = Location{std::move(place->directory.realPath), std::move(place->name)};
  if (keep) located_.emplace(path, location);
  return location;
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

Outcome HostFileSystem::Rename(const std::string& from, const std::string& to) {
  if (!Exists(from)) return Outcome::Failed();
  const auto source = PlaceOf(from);
  const auto target = PlaceOf(to);
  if (!source || !target) return Outcome::Failed();
  if (!RenameNoReplace(source->directory.fd.Get(), source->name, target->directory.fd.Get(), target->name))
    return Outcome::Failed(std::strerror(errno));
  drive_.Changed(source->directory.host);
  drive_.Changed(target->directory.host);
  // Durable before anything is recorded after it: a first run marked done whose moves a
  // power cut undid would leave old copies where the next start takes them for a restore.
  SyncDirectory(target->directory.fd.Get());
  if (source->directory.realPath != target->directory.realPath) SyncDirectory(source->directory.fd.Get());
  return {};
}

Outcome HostFileSystem::Delete(const std::string& path) {
  if (!Exists(path)) return Outcome::Failed();
  const auto place = PlaceOf(path);
  if (!place) return Outcome::Failed();
  if (::unlinkat(place->directory.fd.Get(), place->name.c_str(), 0) != 0) return Outcome::Failed(std::strerror(errno));
  drive_.Changed(place->directory.host);
  SyncDirectory(place->directory.fd.Get());
  return {};
}

std::string HostFileSystem::ExpandPath(const std::string& path) { return drive_.ExpandPath(path); }

std::string HostFileSystem::CurrentDirectory() { return drive_.CurrentDirectory(); }

std::optional<std::vector<std::string>> HostFileSystem::NamesIn(const std::string& directory) {
  const auto host = drive_.Resolve(directory);
  if (!host) return std::nullopt;
  return drive_.ListedNames(*host);
}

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
  auto contents = ReadOpened(file.Get(), info);
  if (!contents) failure = std::strerror(errno);
  return contents;
}

std::optional<FileSystem::StampedBytes> HostFileSystem::ReadStamped(const std::string& path, std::uint64_t largest) {
  struct stat info {};
  const auto opened = OpenChecked(path, info);
  // A file there that cannot be opened still has its stamp and size: told as they are.
  if (!opened) return FileSystem::ReadStamped(path, largest);
  const Descriptor file(*opened);
  StampedBytes read;
  read.stamp = DosStampOfTime(info.st_mtime);
  read.size = static_cast<std::uint64_t>(info.st_size);
  if (read.size > largest) return read;
  read.bytes = ReadOpened(file.Get(), info);
  if (read.bytes) read.size = read.bytes->size();
  return read;
}

std::optional<std::string> HostFileSystem::ReadOpened(FileHandle file, const struct stat& info) {
  // Read straight into the result, one byte more than the file holds so that its end
  // is seen at once, and more room while it still grows.
  std::size_t room = info.st_size > 0 ? static_cast<std::size_t>(info.st_size) : 0;
  std::string contents;
  std::size_t used = 0;
  for (;;) {
    // The first read asks for no more than that byte beyond the size: a small file costs
    // no page of zeros and no second read.
    room = used == 0 && room > 0 ? room + 1 : std::max<std::size_t>(room + 1, 4096);
    contents.resize(used + room);
    const auto n = Read(file, contents.data() + used, room);
    if (n < 0) return std::nullopt;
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

std::string HostFileSystem::ReplaceRefusal(const std::string& path) {
  const auto place = WritePlaceOf(path);
  if (!place) return "no such directory";
  const int directory = place->directory.fd.Get();
  struct stat old {};
  if (::fstatat(directory, place->name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISDIR(old.st_mode)) return "it is a directory";
    // The same test as Replace's own, before it writes anything.
    if (S_ISREG(old.st_mode) && ::faccessat(directory, place->name.c_str(), W_OK, 0) != 0) return std::strerror(errno);
  }
  // The temporary and the rename need a directory this user may write, on a file system
  // mounted for writing (a read-only bind mount says so here, too).
  if (::faccessat(directory, ".", W_OK, 0) != 0) return std::strerror(errno);
  struct statvfs mount {};
  if (::fstatvfs(directory, &mount) == 0 && (mount.f_flag & ST_RDONLY)) return std::strerror(EROFS);
  return "";
}

bool HostFileSystem::TakePermissions(FileHandle file, FileHandle source) {
  struct stat info {};
  // fchmod is not subject to the umask, so the source's bits come over exactly.
  return ::fstat(source, &info) == 0 && ::fchmod(file, info.st_mode & 0777) == 0;
}

Replaced HostFileSystem::Replace(const std::string& path, std::string_view contents) {
  return ReplaceWithMode(path, contents, std::nullopt);
}

Replaced HostFileSystem::ReplaceCopyOf(const std::string& path, std::string_view contents, const std::string& source) {
  const auto file = RegularFileOf(source);
  return ReplaceWithMode(path, contents, file ? file->info.st_mode & 0777 : 0600);
}

Replaced HostFileSystem::ReplaceWithMode(const std::string& path, std::string_view contents,
                                         std::optional<mode_t> mode) {
  const auto place = WritePlaceOf(path);
  if (!place) return ReplaceResult::kCannotCreate;
  const int directory = place->directory.fd.Get();
  const char* name = place->name.c_str();

  struct stat old {};
  const bool hadFile = ::fstatat(directory, name, &old, AT_SYMLINK_NOFOLLOW) == 0;
  // A directory or the like stays as it is; a link that leads nowhere is replaced by
  // the file.
  if (hadFile && !S_ISREG(old.st_mode) && !S_ISLNK(old.st_mode))
    return {ReplaceResult::kCannotCreate, S_ISDIR(old.st_mode) ? "it is a directory" : "it is not a regular file"};
  const bool keepMode = hadFile && S_ISREG(old.st_mode);
  // A rename needs only the directory to be writable; a file the user protected stays
  // protected, as it would be against writing it in place.
  if (keepMode && ::faccessat(directory, name, W_OK, 0) != 0)
    return {ReplaceResult::kCannotCreate, std::strerror(errno)};

  RemoveTemporariesIn(place->directory);
  // A file that holds these very bytes already is left alone: an unchanged restore
  // script costs a start no new file, no rename and no sync. Not even a sync of the file
  // itself: what a Replace wrote was synced before it took the name, and what a crash
  // undid the next start sees and writes again.
  if (!mode && keepMode) mode = old.st_mode & 0777;
  // The same bytes at wider bits are no copy to leave alone.
  if (keepMode && *mode == (old.st_mode & 0777) && static_cast<std::uint64_t>(old.st_size) == contents.size() &&
      Holds(directory, name, old, contents))
    return ReplaceResult::kUnchanged;
  const std::string temporary = TemporaryFor(place->name);
  constexpr int kFlags = O_CREAT | O_EXCL | O_NOFOLLOW | O_WRONLY | O_CLOEXEC | O_NOCTTY;
  // Owner-only until the chmod when the bits are known; a new file of no source gets
  // what the user's umask leaves, as any program's new file does.
  const mode_t createMode = mode ? 0600 : 0666;
  Step("open");
  int fd = ::openat(directory, temporary.c_str(), kFlags, createMode);
  // Our own name left by a process of the same number, which is gone, then.
  if (fd < 0 && errno == EEXIST && ::unlinkat(directory, temporary.c_str(), 0) == 0)
    fd = ::openat(directory, temporary.c_str(), kFlags, createMode);
  if (fd < 0) return {ReplaceResult::kCannotCreate, std::strerror(errno)};
  // fchmod is not subject to the umask, so the old bits come back exactly.
  if (mode) {
    Step("chmod");
    ::fchmod(fd, *mode);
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
  else if (!keepMode)
    drive_.Changed(place->directory.host);
  return ReplaceResult::kOk;
}

}  // namespace tidemark
