// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

namespace tidemark {

// What a start says when another start holds its drive's lock for too long.
inline constexpr const char* kDriveLockedMessage = "Tidemark is already running on this drive";

// One start per drive at a time: an exclusive lock (flock) on an open handle of the
// drive's root directory, or of the disk image file that holds the drive. It writes
// nothing into the drive, and it goes with the handle: released when the lock is
// destroyed or the process ends, however it ends.
class DriveLock {
 public:
  static constexpr std::chrono::milliseconds kWait{10000};

  // Locks the directory or file at path, waiting up to wait while another holder keeps
  // it. Returns nullopt when it is still held then. When no lock can be taken for any
  // other reason, returns a lock that holds nothing. When path cannot be opened for
  // reading (a directory without read permission) or the lock fails otherwise, Problem
  // says why, and a start on a folder ends, since another could run with it. When the
  // file system keeps no locks, Problem is empty and the start goes on unlocked.
  static std::optional<DriveLock> Acquire(const std::filesystem::path& path, std::chrono::milliseconds wait = kWait);

  DriveLock(DriveLock&& other) noexcept;
  DriveLock& operator=(DriveLock&& other) noexcept;
  DriveLock(const DriveLock&) = delete;
  DriveLock& operator=(const DriveLock&) = delete;
  ~DriveLock();

  // True when the lock is really held (see Acquire).
  bool Held() const { return fd_ >= 0; }

  // Why no lock is held ("Cannot lock the drive in PATH: REASON"); empty when it is.
  const std::string& Problem() const { return problem_; }

 private:
  explicit DriveLock(int fd, std::string problem = {}) : fd_(fd), problem_(std::move(problem)) {}
  int fd_;
  std::string problem_;
};

}  // namespace tidemark
