// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/process.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#include "tests/support/file_bytes.h"

namespace tidemark::test {

ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& args,
                         const std::filesystem::path& cwd, const std::map<std::string, std::string>& env,
                         int timeoutSeconds) {
  std::string dir = (std::filesystem::temp_directory_path() / "tidemark-proc-XXXXXX").string();
  if (mkdtemp(dir.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  const auto outPath = std::filesystem::path(dir) / "out";
  const auto errPath = std::filesystem::path(dir) / "err";

  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0 || chdir(cwd.c_str()) != 0) _exit(126);
    for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }

  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ProcessResult result;
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.out = ReadBytes(outPath);
  result.err = ReadBytes(errPath);
  std::filesystem::remove_all(dir);
  return result;
}

namespace {
constexpr uid_t kNobody = 65534;
}  // namespace

void GiveToUnprivileged(const std::filesystem::path& root) {
  if (::geteuid() != 0) return;
  ::lchown(root.c_str(), kNobody, kNobody);
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
    ::lchown(entry.path().c_str(), kNobody, kNobody);
}

std::optional<std::string> RunUnprivileged(const std::function<std::string()>& body) {
  int pipeEnds[2];
  if (::pipe(pipeEnds) != 0) return std::nullopt;
  const pid_t pid = fork();
  if (pid < 0) return std::nullopt;
  if (pid == 0) {
    ::close(pipeEnds[0]);
    // The user id goes last: once it is given up, the process may no longer change its groups.
    if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0))
      _exit(77);
    const std::string text = body();
    const ssize_t written = ::write(pipeEnds[1], text.data(), text.size());
    _exit(written == static_cast<ssize_t>(text.size()) ? 0 : 1);
  }
  ::close(pipeEnds[1]);
  std::string text;
  char block[512];
  // Reading comes before waitpid, since a text larger than the pipe's buffer keeps the child in
  // write until someone reads. The loop ends only because the parent has closed its own writing
  // end.
  for (ssize_t n; (n = ::read(pipeEnds[0], block, sizeof block)) > 0;) text.append(block, static_cast<std::size_t>(n));
  ::close(pipeEnds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return text;
}

ReachableCopy::ReachableCopy(const std::filesystem::path& program) {
  std::string dir = (std::filesystem::temp_directory_path() / "tidemark-exe-XXXXXX").string();
  if (mkdtemp(dir.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  dir_ = dir;
  namespace fs = std::filesystem;
  // mkdtemp makes the folder for its owner alone (0700).
  fs::permissions(dir_, fs::perms(0755));
  const fs::path copy = dir_ / program.filename();
  fs::copy_file(program, copy);
  fs::permissions(copy, fs::perms(0755));
  path_ = copy.string();
}

ReachableCopy::~ReachableCopy() {
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

// access goes by the real user id, which setuid changes too when root calls it.
bool ReachableCopy::Runnable() const { return ::access(path_.c_str(), X_OK) == 0; }

}  // namespace tidemark::test
