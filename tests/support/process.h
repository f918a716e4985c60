// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tidemark::test {

struct ProcessResult {
  int exitCode = -1;  // -1 when it did not exit normally
  std::string out;
  std::string err;
};

// Runs program with args in directory cwd, with extra environment variables, waits at
// most timeoutSeconds (then kills it), and returns what it printed.
ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& args,
                         const std::filesystem::path& cwd, const std::map<std::string, std::string>& env = {},
                         int timeoutSeconds = 60);

// Runs body in a forked child that, when the tests run as root, first becomes the user
// nobody, so that file permissions bind; returns what body returned. nullopt when the
// child could not give up root. Everything body touches must be open to that user.
std::optional<std::string> RunUnprivileged(const std::function<std::string()>& body);

// Makes root and everything below it (links not followed) the own of the user that
// RunUnprivileged runs as, as a drive unpacked from an archive by its user: the owner's
// permission bits are then the ones that bind. Nothing changes when the tests do not run
// as root; they own what they made already.
void GiveToUnprivileged(const std::filesystem::path& root);

// A copy of an executable, made for RunUnprivileged's user: the build tree may lie in a
// private folder (a home directory, /root, a mktemp -d folder) that this user cannot
// enter, so the copy goes to a fresh folder of the temporary directory open to everyone.
// Removed again with the object.
class ReachableCopy {
 public:
  explicit ReachableCopy(const std::filesystem::path& program);
  ~ReachableCopy();
  ReachableCopy(const ReachableCopy&) = delete;
  ReachableCopy& operator=(const ReachableCopy&) = delete;

  const std::string& Path() const { return path_; }
  // Whether the calling process may run the copy; false, in RunUnprivileged's body,
  // when the temporary directory itself is closed to that user.
  bool Runnable() const;

 private:
  std::filesystem::path dir_;
  std::string path_;
};

}  // namespace tidemark::test
