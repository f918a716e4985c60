// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/temp_drive.h"

#include <sys/stat.h>
#include <utime.h>

#include <cstdlib>
#include <ctime>
#include <stdexcept>

#include "tests/support/file_bytes.h"

namespace tidemark::test {

// Gives each test a directory of its own to serve as a drive, fills it with files and sets their
// times. Every path is resolved below the root that the constructor makes, and the destructor
// deletes the whole tree. Failing to make the root, to write or to set a time throws, while
// reading a missing file gives an empty string.
TempDrive::TempDrive(bool withWindowsDir) {
  std::string pattern = (std::filesystem::temp_directory_path() / "tidemark-drive-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  root_ = pattern;
  if (withWindowsDir) std::filesystem::create_directory(root_ / "WINDOWS");
}

TempDrive::~TempDrive() {
  std::error_code ignored;
  // Tests may leave read-only directories behind; give them back their rights first.
  for (auto it = std::filesystem::recursive_directory_iterator(root_, ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
    if (it->is_directory(ignored) && !it->is_symlink(ignored))
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                   ignored);
  }
  std::filesystem::permissions(root_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ignored);
  std::filesystem::remove_all(root_, ignored);
}

void TempDrive::Write(std::string_view relative, std::string_view bytes) const { WriteBytes(Host(relative), bytes); }

std::string TempDrive::Read(std::string_view relative) const { return ReadBytes(Host(relative)); }

bool TempDrive::Exists(std::string_view relative) const { return std::filesystem::exists(Host(relative)); }

void TempDrive::SetTime(std::string_view relative, int year, int month, int day, int hour, int minute,
                        int second) const {
  std::tm local{};
  local.tm_year = year - 1900;
  local.tm_mon = month - 1;
  local.tm_mday = day;
  local.tm_hour = hour;
  local.tm_min = minute;
  local.tm_sec = second;
  local.tm_isdst = -1;
  const std::time_t when = std::mktime(&local);
  struct utimbuf times {
    when, when
  };
  if (utime(Host(relative).c_str(), &times) != 0) throw std::runtime_error("utime failed");
}

}  // namespace tidemark::test
