// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/drive_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <utility>

namespace tidemark {

std::optional<DriveLock> DriveLock::Acquire(const std::filesystem::path& path, std::chrono::milliseconds wait) {
  const auto none = [&](int error) {
    return DriveLock(-1, "Cannot lock the drive in " + path.string() + ": " + std::strerror(error));
  };
  // Read-only, and O_NONBLOCK so that an image path that names a FIFO cannot hang here.
  // flock needs a handle open for reading or writing (one of O_PATH locks nothing), and
  // a directory opens for reading only: one without read permission cannot be locked.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return none(errno);
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return DriveLock(fd);
    const int error = errno;
    if (error == EINTR) continue;
    if (error != EWOULDBLOCK) {
      ::close(fd);
      // A file system that keeps no such locks (some network ones refuse them on a
      // handle open for reading): the start goes on as it did before locks, rather than
      // never running there.
      if (error == ENOLCK || error == EOPNOTSUPP || error == EBADF || error == EINVAL) return DriveLock(-1);
      return none(error);
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      ::close(fd);
      return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

DriveLock::DriveLock(DriveLock&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), problem_(std::move(other.problem_)) {}

DriveLock& DriveLock::operator=(DriveLock&& other) noexcept {
  std::swap(fd_, other.fd_);
  std::swap(problem_, other.problem_);
  return *this;
}

DriveLock::~DriveLock() {
  if (fd_ >= 0) ::close(fd_);  // closing the last handle releases the lock
}

}  // namespace tidemark
