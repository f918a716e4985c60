// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace tidemark::test {

// A fresh drive root in a temporary directory, removed again at the end of the test.
// Holds an empty WINDOWS directory unless told otherwise.
class TempDrive {
 public:
  explicit TempDrive(bool withWindowsDir = true);
  ~TempDrive();
  TempDrive(const TempDrive&) = delete;
  TempDrive& operator=(const TempDrive&) = delete;

  const std::filesystem::path& Root() const { return root_; }
  std::filesystem::path Host(std::string_view relative) const { return root_ / relative; }

  // Writes bytes to the host file root/relative, creating its directories.
  void Write(std::string_view relative, std::string_view bytes) const;
  // The bytes of root/relative; "" when it cannot be read.
  std::string Read(std::string_view relative) const;
  bool Exists(std::string_view relative) const;
  // Sets the modification time of root/relative to the local time given.
  void SetTime(std::string_view relative, int year, int month, int day, int hour, int minute, int second) const;

 private:
  std::filesystem::path root_;
};

}  // namespace tidemark::test
