// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/image_writers.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/fsuid.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cerrno>
#include <fstream>
#include <optional>

namespace tidemark {

namespace fs = std::filesystem;

namespace {

// The first line of a small text file; empty when it cannot be read.
std::string FirstLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

// A loop device set up over the file (a host-side mount of the image): the kernel
// writes through it, and no process holds the file open. A read-only one counts as well:
// it can be switched to read-write without opening the file again.
bool LoopDeviceOver(const struct stat& target) {
  DIR* block = ::opendir("/sys/block");
  if (!block) return false;
  bool found = false;
  while (!found) {
    const dirent* device = ::readdir(block);
    if (!device) break;
    const std::string name = device->d_name;
    if (!name.starts_with("loop")) continue;
    std::string backing = FirstLine("/sys/block/" + name + "/loop/backing_file");
    if (backing.empty()) continue;  // not attached
    if (constexpr std::string_view deleted = " (deleted)"; backing.ends_with(deleted))
      backing.resize(backing.size() - deleted.size());
    struct stat over {};
    if (::stat(backing.c_str(), &over) != 0 || over.st_dev != target.st_dev || over.st_ino != target.st_ino) continue;
    found = true;
  }
  ::closedir(block);
  return found;
}

}  // namespace

OpenElsewhere OpenElsewhereNow(const struct stat& target, const std::vector<pid_t>& ours) {
  if (LoopDeviceOver(target)) return OpenElsewhere::kForWriting;
  bool reading = false;
  const std::string self = std::to_string(::getpid());
  DIR* proc = ::opendir("/proc");
  if (!proc) return OpenElsewhere::kForWriting;  // nothing can be told: assume the worst
  bool found = false;
  while (!found) {
    const dirent* process = ::readdir(proc);
    if (!process) break;
    const std::string pid = process->d_name;
    if (pid.empty() || !std::all_of(pid.begin(), pid.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
        pid == self || std::any_of(ours.begin(), ours.end(), [&](pid_t own) { return pid == std::to_string(own); }))
      continue;
    const std::string fdDir = "/proc/" + pid + "/fd";
    DIR* fds = ::opendir(fdDir.c_str());
    if (!fds) continue;  // gone, or another user's
    while (const dirent* fd = ::readdir(fds)) {
      if (fd->d_name[0] == '.') continue;
      struct stat open {};
      if (::stat((fdDir + "/" + fd->d_name).c_str(), &open) != 0) continue;
      if (open.st_dev != target.st_dev || open.st_ino != target.st_ino) continue;
      reading = true;
      std::ifstream info("/proc/" + pid + "/fdinfo/" + fd->d_name);
      std::string key;
      unsigned long flags = 0;
      while (info >> key)
        if (key == "flags:") {
          info >> std::oct >> flags;
          break;
        }
      const unsigned long access = flags & O_ACCMODE;
      if (access == O_WRONLY || access == O_RDWR) {
        found = true;
        break;
      }
    }
    ::closedir(fds);
  }
  ::closedir(proc);
  return found ? OpenElsewhere::kForWriting : reading ? OpenElsewhere::kForReading : OpenElsewhere::kNowhere;
}

bool OpenForWritingElsewhere(const fs::path& file) {
  struct stat target {};
  return ::stat(file.c_str(), &target) == 0 && OpenElsewhereNow(target) == OpenElsewhere::kForWriting;
}

std::string ImageInUseMessage(const fs::path& path) {
  return path.string() + " is in use by another program; close the emulator first";
}

namespace {

// The lease of a file another user owns, asked as its owner: the kernel grants a lease to
// the file's owner (by the file-system user id) or to a holder of CAP_LEASE, so root
// without CAP_LEASE, who may still change that id, asks as the owner would, and the answer
// counts every writer, of any user, with no walk of /proc. Only this thread's file-system
// id changes, and only for the two calls. nullopt when it cannot be changed (not root).
std::optional<bool> OpenForWritingByOwnersLease(int fd) {
  struct stat file {};
  if (::fstat(fd, &file) != 0) return std::nullopt;
  const auto before = static_cast<uid_t>(::setfsuid(file.st_uid));
  // setfsuid tells the id it leaves, never whether it changed it: an invalid id asks.
  const bool switched = static_cast<uid_t>(::setfsuid(static_cast<uid_t>(-1))) == file.st_uid;
  std::optional<bool> writing;
  if (switched) {
    if (::fcntl(fd, F_SETLEASE, F_RDLCK) == 0) {
      ::fcntl(fd, F_SETLEASE, F_UNLCK);
      writing = false;
    } else if (errno == EAGAIN) {
      writing = true;
    }
  }
  ::setfsuid(before);
  return writing;
}

// Whether any process has the file open for writing, as the kernel itself counts it (a
// loop device included): a read lease is granted only when none has. Taken and given back
// at once. nullopt when no lease can be had here (the file is another user's, leases are
// off, the file system has none).
std::optional<bool> OpenForWritingByLease(int fd) {
  // A lease broken in the instant it is held signals its holder with SIGIO, whose default
  // would end the program; nothing in Tidemark uses SIGIO otherwise.
  static const bool ignored = [] {
    struct sigaction now {};
    if (::sigaction(SIGIO, nullptr, &now) == 0 && now.sa_handler == SIG_DFL) ::signal(SIGIO, SIG_IGN);
    return true;
  }();
  static_cast<void>(ignored);
  if (::fcntl(fd, F_SETLEASE, F_RDLCK) == 0) {
    ::fcntl(fd, F_SETLEASE, F_UNLCK);
    return false;
  }
  if (errno == EAGAIN) return true;
  if (errno == EACCES) return OpenForWritingByOwnersLease(fd);
  return std::nullopt;
}

}  // namespace

ImageWriters::~ImageWriters() {
  if (watch_ >= 0) ::close(watch_);
}

void ImageWriters::Watch() {
  if (watchTried_) return;
  watchTried_ = true;
  watch_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (watch_ >= 0 && ::inotify_add_watch(watch_, ("/proc/self/fd/" + std::to_string(image_)).c_str(),
                                         IN_OPEN | IN_MODIFY | IN_CLOSE) < 0) {
    ::close(watch_);
    watch_ = -1;
  }
}

void ImageWriters::Settle(bool own) {
  if (watch_ < 0) {
    doubt_ = true;
    return;
  }
  // The kernel folds an event into the one before it when both are alike, so opens
  // cannot be counted across other programs' events: any event between two commands of
  // ours is another program's and calls for a walk. Inside one command's span, its own
  // open and close must pair up; anything else there is a doubt too.
  int open = 0;
  alignas(inotify_event) char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(watch_, buffer, sizeof buffer);
    if (n <= 0) break;
    for (ssize_t at = 0; at < n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      // The daemons of ours write the image whenever this process's writes reach them
      // (a flush included): only an open or close is another program's.
      const bool theirs = ours_.empty() || (event->mask & ~static_cast<std::uint32_t>(IN_MODIFY)) != 0;
      if (!own && theirs) doubt_ = true;
      if (event->mask & (IN_Q_OVERFLOW | IN_IGNORED)) doubt_ = true;
      if (event->mask & IN_OPEN) ++open;
      if (event->mask & IN_CLOSE) --open;
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
  if (open != 0) doubt_ = true;
}

std::string SharedImageMessage(const fs::path& path) {
  return path.string() +
         " is shared with other users, and Tidemark cannot see whether their programs use it; make it your own, "
         "writable by you alone (chown, chmod go-w), to use it here";
}

std::string ReadOnlyForUserMessage(const fs::path& path) { return path.string() + " is read-only for this user"; }

namespace {

// Whether another user's program could write the file (it is theirs, or open to their
// writes) while this process cannot look into other users' processes (it is not root).
bool OthersMayWriteUnseen(const struct stat& image) {
  if (::geteuid() == 0) return false;
  return image.st_uid != ::geteuid() || (image.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

}  // namespace

ImageWriters::Verdict ImageWriters::Check() {
  struct stat image {};
  if (::fstat(image_, &image) != 0) return Verdict::kAnother;
  // The kernel's lease knows nothing of loop devices that hold the image read-only.
  if (LoopDeviceOver(image)) return Verdict::kAnother;
  // No lease can be had while ours hold the image open for writing.
  if (ours_.empty()) {
    if (const auto writing = OpenForWritingByLease(image_)) return *writing ? Verdict::kAnother : Verdict::kNoOther;
  }
  // Without a lease, /proc shows only this user's processes: one of another user's
  // that has the image open cannot be seen, so a shared image cannot be vouched for.
  if (OthersMayWriteUnseen(image)) return Verdict::kCannotTell;
  // Without leases: one walk of /proc costs as much as the processes on the machine; the
  // watch on the image tells whether it is needed. Set up before a walk, it sees every
  // open after it: while it has seen nothing but this start's own commands since a walk
  // that found the image open nowhere else, nobody else has it open now. In any doubt
  // (another program's event, a queue that overflowed, a loop device that took the
  // file) it walks again. Ending a watch costs more than a walk (the kernel waits for a
  // grace period when it is closed), so the first look walks alone: a start that never
  // writes looks once, and one that writes sets the watch up at its second look.
  if (looked_) Watch();
  looked_ = true;
  if (watch_ >= 0) {
    Settle(false);
    if (!doubt_) return Verdict::kNoOther;
  }
  const OpenElsewhere found = OpenElsewhereNow(image, ours_);
  if (found == OpenElsewhere::kForWriting) return Verdict::kAnother;
  // A reader leaves the doubt in place: the next check walks again.
  if (found == OpenElsewhere::kForReading) return Verdict::kNoOther;
  if (watch_ >= 0) {
    // The watch vouches from here. What it saw during the walk is read now: anything at
    // all leaves the next check to walk again.
    doubt_ = false;
    Settle(false);
  }
  // What this process reads comes through ours, who alone write the image: nothing
  // read before can be stale.
  if (!ours_.empty()) return Verdict::kNoOther;
  return Verdict::kNoOtherNow;
}

}  // namespace tidemark
