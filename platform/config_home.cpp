// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/config_home.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace tidemark {

namespace fs = std::filesystem;

// Finds the user's configuration folder from the environment and writes into it. ReplaceFileWhole
// does not create folders, so the target's parent has to exist first, which MakePrivateDirectories
// can see to. Failures come back as an empty path or false, not as exceptions.
fs::path DefaultConfigHome() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  // A relative value is invalid and to be ignored.
  if (config != nullptr && config[0] == '/') return config;
  const fs::path home = HomeDirectory();
  return home.empty() ? fs::path() : home / ".config";
}

fs::path HomeDirectory() {
  const char* home = std::getenv("HOME");
  return home != nullptr && home[0] != '\0' ? fs::path(home) : fs::path();
}

bool MakePrivateDirectories(const fs::path& directory) {
  fs::path path;
  for (const auto& part : directory) {
    path /= part;
    // EEXIST also covers a plain file in the way, so the closing is_directory check decides the
    // result.
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  std::error_code ec;
  return fs::is_directory(directory, ec);
}

bool ReplaceFileWhole(const fs::path& target, const std::string& contents) {
  const fs::path temporary = target.parent_path() / ("." + target.filename().string() + ".tidemark-tmp");
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0644);
  if (fd < 0) return false;
  struct stat info {};
  bool good = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
  std::size_t done = 0;
  while (good && done < contents.size()) {
    const ssize_t n = ::write(fd, contents.data() + done, contents.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0)
      good = false;
    else
      done += static_cast<std::size_t>(n);
  }
  good = good && ::fsync(fd) == 0;
  good = ::close(fd) == 0 && good;
  if (!good || std::rename(temporary.c_str(), target.c_str()) != 0) {
    ::unlink(temporary.c_str());
    return false;
  }
  const int directory = ::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (directory >= 0) {
    ::fsync(directory);
    ::close(directory);
  }
  return true;
}

}  // namespace tidemark
