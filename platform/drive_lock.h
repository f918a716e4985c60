#pragma once

#include <chrono>
#include <filesystem>
#include <optional>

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
  // other reason (path cannot be opened, the file system keeps no locks), returns a
  // lock that holds nothing: the start then goes on as it would have without locks,
  // and fails, if it must, with its own message.
  static std::optional<DriveLock> Acquire(const std::filesystem::path& path, std::chrono::milliseconds wait = kWait);

  DriveLock(DriveLock&& other) noexcept;
  DriveLock& operator=(DriveLock&& other) noexcept;
  DriveLock(const DriveLock&) = delete;
  DriveLock& operator=(const DriveLock&) = delete;
  ~DriveLock();

  // True when the lock is really held (see Acquire).
  bool Held() const { return fd_ >= 0; }

 private:
  explicit DriveLock(int fd) : fd_(fd) {}
  int fd_;
};

}  // namespace tidemark
