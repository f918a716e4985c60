// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/faulty_file_system.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <system_error>

namespace tidemark::test {

namespace {
// Stands between a test and a file system, so that the test can count calls, make them fail or end
// the process at a chosen point. The overrides defined here first go through Fails, which logs a
// step, may crash there, counts the call and then asks the failure rule. Steps inside a host or
// image Replace reach the same log through a hook, so one numbering covers both.
std::string Upper(std::string text) {
  // std::toupper is undefined for negative values other than EOF, hence the unsigned char
  // parameter.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return text;
}
}  // namespace

namespace fs = std::filesystem;

// The drive as a disk would hold it after a power cut: which inode each name of a
// directory leads to, and what each inode holds, as of the last sync of each.
struct FaultyFileSystem::Disk {
  struct Contents {
    std::string bytes;
    struct timespec modified {};
    mode_t mode = 0644;
  };
  std::map<fs::path, std::map<std::string, ino_t>> names;
  std::map<ino_t, Contents> contents;

  static std::optional<Contents> Read(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    Contents contents;
    struct stat info {};
    if (::fstat(fd, &info) == 0) {
      contents.modified = info.st_mtim;
      contents.mode = info.st_mode & 07777;
    }
    char buffer[65536];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
      contents.bytes.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
    return contents;
  }

  // The regular files of directory by name, with their inodes.
  static std::map<std::string, ino_t> Listing(const fs::path& directory) {
    std::map<std::string, ino_t> listing;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(directory, error)) {
      struct stat info {};
      if (::lstat(entry.path().c_str(), &info) == 0 && S_ISREG(info.st_mode))
        listing[entry.path().filename().string()] = info.st_ino;
    }
    return listing;
  }

  // fsync of the file at path: its bytes, date and mode are on the disk.
  void SyncFile(const fs::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return;
    if (auto read = Read(path)) contents[info.st_ino] = std::move(*read);
  }

  // fsync of directory: its names are on the disk; a file never synced holds nothing.
  void SyncDirectory(const fs::path& directory) {
    names[directory] = Listing(directory);
    for (const auto& [name, inode] : names[directory]) {
      if (contents.count(inode)) continue;
      Contents empty;
      struct stat info {};
      if (::stat((directory / name).c_str(), &info) == 0) empty.modified = info.st_mtim;
      contents[inode] = std::move(empty);
    }
  }

  // Puts every directory back to what the disk holds.
  void Restore() const {
    for (const auto& [directory, durable] : names) {
      for (const auto& [name, inode] : Listing(directory))
        if (!durable.count(name)) ::unlink((directory / name).c_str());
      for (const auto& [name, inode] : durable) {
        const fs::path path = directory / name;
        const Contents& want = contents.at(inode);
        struct stat info {};
        if (::lstat(path.c_str(), &info) == 0 && info.st_ino == inode) {
          const auto now = Read(path);
          if (now && now->bytes == want.bytes && now->modified.tv_sec == want.modified.tv_sec &&
              now->modified.tv_nsec == want.modified.tv_nsec && now->mode == want.mode)
            continue;
        }
        ::unlink(path.c_str());
        const int fd = ::open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
        if (fd < 0) continue;
        for (std::size_t done = 0; done < want.bytes.size();) {
          const ssize_t n = ::write(fd, want.bytes.data() + done, want.bytes.size() - done);
          if (n <= 0) break;
          done += static_cast<std::size_t>(n);
        }
        ::fchmod(fd, want.mode);
        const struct timespec times[2] = {want.modified, want.modified};
        ::futimens(fd, times);
        ::close(fd);
      }
    }
  }
};

FaultyFileSystem::FaultyFileSystem(FileSystem& real) : real_(real) {}

FaultyFileSystem::FaultyFileSystem(HostFileSystem& real) : real_(real), host_(&real) {
  host_->SetStepHook([this](std::string_view step) {
    // The step is about to run: before the rename, the temporary has been written and
    // fsynced, and its bytes are on the disk (its name is not, until the directory sync).
    if (disk_ && step == "rename")
      for (const auto& [name, inode] : Disk::Listing(replacingDirectory_))
        if (name.ends_with(".tidemark-tmp")) disk_->SyncFile(replacingDirectory_ / name);
    Step("Replace " + replacing_ + ": " + std::string(step));
  });
}

void FaultyFileSystem::DropUnflushedOnCrash(const fs::path& root) {
  disk_ = std::make_unique<Disk>();
  const fs::path real = fs::canonical(root);
  std::vector<fs::path> directories{real};
  for (const auto& entry : fs::recursive_directory_iterator(real))
    if (entry.is_directory() && !entry.is_symlink()) directories.push_back(entry.path());
  for (const auto& directory : directories) {
    for (const auto& [name, inode] : Disk::Listing(directory)) disk_->SyncFile(directory / name);
    disk_->SyncDirectory(directory);
  }
}

namespace {
// The host path of an open descriptor.
fs::path PathOfDescriptor(FileHandle file) {
  std::error_code error;
  return fs::read_symlink("/proc/self/fd/" + std::to_string(file), error);
}
}  // namespace

FaultyFileSystem::FaultyFileSystem(ImageFileSystem& real) : real_(real), image_(&real) {
  image_->SetStepHook([this](std::string_view step) { Step("Replace " + replacing_ + ": " + std::string(step)); });
}

// The hook captures this, so one left in place would call into a destroyed object at the next
// Replace.
FaultyFileSystem::~FaultyFileSystem() {
  if (host_) host_->SetStepHook(nullptr);
  if (image_) image_->SetStepHook(nullptr);
}

void FaultyFileSystem::CrashAt(int step) {
  // CrashAt(3) lets two steps happen and ends the process before the third.
  CrashWhen([step](int number, const std::string&) { return number == step; });
}

void FaultyFileSystem::Step(std::string label) {
  stepLog_.push_back(std::move(label));
  if (crashWhen_ && crashWhen_(Steps(), stepLog_.back())) {
    if (disk_) disk_->Restore();
    // As kill -9 leaves it: what the system calls so far have done, and nothing more.
    ::raise(SIGKILL);
    ::_exit(137);
  }
}

void FaultyFileSystem::Fail(const std::string& op, const std::string& pathPart) {
  // Both sides are upper-cased, so "win.ini" matches C:\WINDOWS\Win.Ini; op must match exactly,
  // and an empty pathPart matches every path.
  const std::string part = Upper(pathPart);
  failWhen_ = [op, part](const std::string& callOp, const std::string& path) {
    return callOp == op && Upper(path).find(part) != std::string::npos;
  };
}

int FaultyFileSystem::Calls(const std::string& op) const {
  const auto it = calls_.find(op);
  return it == calls_.end() ? 0 : it->second;
}

bool FaultyFileSystem::Fails(const std::string& op, const std::string& path) {
  Step(path.empty() ? op : op + " " + path);
  // Counted before the rule runs, and failed calls count too: a rule can pick the second write by
  // testing Calls("Write") == 2.
  ++calls_[op];
  ++total_;
  return failWhen_ && failWhen_(op, path);
}

std::string FaultyFileSystem::PathOf(FileHandle file) const {
  const auto it = openPaths_.find(file);
  return it == openPaths_.end() ? std::string() : it->second;
}

DosStamp FaultyFileSystem::Stamp(const std::string& path) {
  return Fails("Stamp", path) ? kNoStamp : real_.Stamp(path);
}
bool FaultyFileSystem::Exists(const std::string& path) { return !Fails("Exists", path) && real_.Exists(path); }
CreateResult FaultyFileSystem::Create(const std::string& path) {
  if (Fails("Create", path)) return {std::nullopt, false, failureReason};
  auto result = real_.Create(path);
  if (result.file) {
    openPaths_[*result.file] = path;
    // The host services sync the directory after a create.
    if (disk_ && host_) disk_->SyncDirectory(PathOfDescriptor(*result.file).parent_path());
  }
  return result;
}
std::optional<FileHandle> FaultyFileSystem::OpenRead(const std::string& path) {
  if (Fails("OpenRead", path)) return std::nullopt;
  auto handle = real_.OpenRead(path);
  if (handle) openPaths_[*handle] = path;
  return handle;
}
std::optional<FileVersion> FaultyFileSystem::Version(const std::string& path) {
  if (Fails("Version", path)) return std::nullopt;
  return real_.Version(path);
}
std::optional<Location> FaultyFileSystem::Locate(const std::string& path) {
  if (Fails("Locate", path)) return std::nullopt;
  return real_.Locate(path);
}
std::ptrdiff_t FaultyFileSystem::Read(FileHandle file, char* buffer, std::size_t size) {
  return Fails("Read", PathOf(file)) ? -1 : real_.Read(file, buffer, size);
}
Outcome FaultyFileSystem::Write(FileHandle file, const char* data, std::size_t size) {
  return Fails("Write", PathOf(file)) ? Outcome::Failed(failureReason) : real_.Write(file, data, size);
}
Outcome FaultyFileSystem::Flush(FileHandle file) {
  if (Fails("Flush", PathOf(file))) return Outcome::Failed(failureReason);
  Outcome flushed = real_.Flush(file);
  if (flushed && disk_ && host_) disk_->SyncFile(PathOfDescriptor(file));
  return flushed;
}
Outcome FaultyFileSystem::Close(FileHandle file) {
  const bool failed = Fails("Close", PathOf(file));
  openPaths_.erase(file);
  Outcome closed = real_.Close(file);  // the handle is released either way
  return failed ? Outcome::Failed(failureReason) : closed;
}
Outcome FaultyFileSystem::Rename(const std::string& from, const std::string& to) {
  if (Fails("Rename", from)) return Outcome::Failed(failureReason);
  const auto source = disk_ ? real_.Locate(from) : std::nullopt;
  const auto target = disk_ ? real_.Locate(to) : std::nullopt;
  Outcome renamed = real_.Rename(from, to);
  if (!renamed) return renamed;
  // The host services sync the directories of a rename and of a delete.
  for (const auto* place : {&source, &target})
    if (*place && host_) disk_->SyncDirectory((*place)->directory);
  return renamed;
}
Outcome FaultyFileSystem::Delete(const std::string& path) {
  if (Fails("Delete", path)) return Outcome::Failed(failureReason);
  const auto place = disk_ ? real_.Locate(path) : std::nullopt;
  Outcome deleted = real_.Delete(path);
  if (deleted && place && host_) disk_->SyncDirectory(place->directory);
  return deleted;
}
std::string FaultyFileSystem::ExpandPath(const std::string& path) {
  Fails("ExpandPath", path);
  return real_.ExpandPath(path);
}
std::string FaultyFileSystem::CurrentDirectory() {
  Fails("CurrentDirectory", "");
  return real_.CurrentDirectory();
}
std::optional<std::string> FaultyFileSystem::ReadAll(const std::string& path) {
  if (Fails("ReadAll", path)) return std::nullopt;
  return real_.ReadAll(path);
}
Replaced FaultyFileSystem::Replace(const std::string& path, std::string_view contents) {
  return Replacing(path, [&] { return real_.Replace(path, contents); });
}
// A replace all the same, for the rules, the steps and the disk.
Replaced FaultyFileSystem::ReplaceCopyOf(const std::string& path, std::string_view contents,
                                         const std::string& source) {
  return Replacing(path, [&] { return real_.ReplaceCopyOf(path, contents, source); });
}
Replaced FaultyFileSystem::Replacing(const std::string& path, const std::function<Replaced()>& replace) {
  if (Fails("Replace", path)) return {replaceFailure, failureReason};
  replacing_ = path;
  replacingDirectory_.clear();
  if (disk_) {
    if (const auto place = real_.Locate(path)) replacingDirectory_ = place->directory;
  }
  Replaced result = replace();
  // A replace that took its place ends with the sync of its directory.
  if (disk_ && result.result == ReplaceResult::kOk && !replacingDirectory_.empty())
    disk_->SyncDirectory(replacingDirectory_);
  replacing_.clear();
  return result;
}

}  // namespace tidemark::test
