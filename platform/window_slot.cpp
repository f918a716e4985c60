// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/window_slot.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

namespace tidemark {

WindowSlot::WindowSlot(const std::string& kind) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime == nullptr || runtime[0] != '/') return;
  const std::filesystem::path folder = std::filesystem::path(runtime) / "tidemark";
  // The runtime folder is the user's own (0700): nobody else can hold a slot.
  ::mkdir(folder.c_str(), 0700);
  for (int index = 0; index < kMostSlots; ++index) {
    const std::filesystem::path file = folder / (kind + "-" + std::to_string(index) + ".lock");
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      index_ = index;
      fd_ = fd;
      return;
    }
    ::close(fd);
  }
}

WindowSlot::~WindowSlot() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace tidemark
