// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/mtools.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

extern char** environ;

namespace tidemark {

namespace {

// The image descriptor's number in an mtools child, which opens it as /dev/fd/3: the very
// file this start locked and checked, whatever happens to its name meanwhile.
constexpr int kChildImageFd = 3;
// The child's descriptor of Tidemark's own mtools configuration.
constexpr int kChildConfigFd = 4;

// The environment of every mtools command: images made by hand pass its geometry
// checks, no long names are made beside the 8.3 ones, and no configuration but
// Tidemark's own changes how names are matched. mtools reads ~/.mtoolsrc whatever
// MTOOLSRC says, so HOME names a file: nothing can be found "in" it. Its own file comes
// last, after /etc/mtools.conf, and sets every variable that changes names or checks.
const std::array<std::pair<const char*, const char*>, 4> kMtoolsEnvironment = {
    {{"MTOOLS_SKIP_CHECK", "1"}, {"MTOOLS_NO_VFAT", "1"}, {"MTOOLSRC", "/dev/fd/4"}, {"HOME", "/dev/fd/4"}}};
constexpr std::string_view kMtoolsConfiguration =
    "MTOOLS_SKIP_CHECK=1\nMTOOLS_NO_VFAT=1\nMTOOLS_LOWER_CASE=0\nMTOOLS_FAT_COMPATIBILITY=0\n"
    "MTOOLS_DOTTED_DIR=0\nMTOOLS_NAME_NUMERIC_TAIL=1\nMTOOLS_TWENTY_FOUR_HOUR_CLOCK=1\n";

// What a command may say that is kept; the rest of a longer text is dropped.
constexpr std::size_t kSaidKept = 64 * 1024;

// An fd holding bytes, for a child's standard input or output: no file on disk, no pipe
// to deadlock.
int MemoryFile(std::string_view bytes) {
  const int fd = static_cast<int>(::syscall(SYS_memfd_create, "tidemark", MFD_CLOEXEC));
  if (fd < 0) return -1;
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ::close(fd);
      return -1;
    }
    done += static_cast<std::size_t>(n);
  }
  ::lseek(fd, 0, SEEK_SET);
  return fd;
}

std::string ReadBack(int fd) {
  std::string text(kSaidKept, '\0');
  ssize_t n;
  do n = ::pread(fd, text.data(), text.size(), 0);
  while (n < 0 && errno == EINTR);
  text.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return text;
}

// The environment without anything that changes how mtools works, then Tidemark's own.
std::vector<std::string> MtoolsEnvironment() {
  std::vector<std::string> environment;
  for (char** e = environ; *e; ++e) {
    const std::string_view entry(*e);
    const bool ours = entry.starts_with("MTOOLS") ||
                      std::any_of(kMtoolsEnvironment.begin(), kMtoolsEnvironment.end(),
                                  [&](const auto& pair) { return entry.starts_with(std::string(pair.first) + "="); });
    if (!ours) environment.emplace_back(entry);
  }
  for (const auto& [name, value] : kMtoolsEnvironment) environment.push_back(std::string(name) + "=" + value);
  return environment;
}

// Waits until the child has ended, but no longer than timeout: past it the child is
// killed. Sets timedOut when it was.
int WaitFor(pid_t pid, std::chrono::milliseconds timeout, bool& timedOut) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (pidfd >= 0) {
    pollfd poll{pidfd, POLLIN, 0};
    int ready;
    do {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      ready = ::poll(&poll, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
    } while (ready < 0 && errno == EINTR);
    ::close(pidfd);
    timedOut = ready == 0;
  } else {
    // A kernel without pidfd: look again and again, a little longer each time, so that a
    // command that never ends is still killed at its time.
    std::chrono::microseconds pause{200};
    for (;;) {
      int status = 0;
      const pid_t ended = ::waitpid(pid, &status, WNOHANG);
      if (ended == pid) return status;
      if (ended < 0 && errno != EINTR) return -1;
      if (std::chrono::steady_clock::now() >= deadline) {
        timedOut = true;
        break;
      }
      const timespec nap{0, static_cast<long>(std::chrono::nanoseconds(pause).count())};
      ::nanosleep(&nap, nullptr);
      pause = std::min(pause * 2, std::chrono::microseconds{20000});
    }
  }
  if (timedOut) ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return -1;
  return status;
}

// The file program names on PATH as execvp would take it: the first executable regular
// file; "" when there is none, or no PATH, and posix_spawnp is left to search and say why.
std::string FindOnPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  if (path == nullptr || program.empty() || program.find('/') != std::string::npos) return {};
  for (std::string_view rest = path;;) {
    const auto colon = rest.find(':');
    const std::string_view folder = rest.substr(0, colon);
    const std::string candidate = (folder.empty() ? std::string(".") : std::string(folder)) + "/" + program;
    struct stat status {};
    if (::stat(candidate.c_str(), &status) == 0 && S_ISREG(status.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
      return candidate;
    if (colon == std::string_view::npos) return {};
    rest.remove_prefix(colon + 1);
  }
}

}  // namespace

MtoolsOutcome SpawnedMtools::Run(int image, std::uint64_t offset, const MtoolsCommand& command) {
  MtoolsOutcome outcome;
  std::vector<std::string> argv{command.program, "-i",
                                "/dev/fd/" + std::to_string(kChildImageFd) + "@@" + std::to_string(offset)};
  argv.insert(argv.end(), command.args.begin(), command.args.end());
  std::vector<char*> argp;
  for (auto& arg : argv) argp.push_back(arg.data());
  argp.push_back(nullptr);
  std::vector<std::string> environment = MtoolsEnvironment();
  std::vector<char*> envp;
  for (auto& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);

  const int in = MemoryFile(command.input);
  const int out = MemoryFile("");
  const int said = MemoryFile("");
  const int configuration = MemoryFile(kMtoolsConfiguration);
  const auto closeAll = [&] {
    for (const int fd : {in, out, said, configuration})
      if (fd >= 0) ::close(fd);
  };
  if (in < 0 || out < 0 || said < 0 || configuration < 0) {
    outcome.error = command.program + ": " + std::strerror(errno);
    closeAll();
    return outcome;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in, STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, said, STDERR_FILENO);
  posix_spawn_file_actions_adddup2(&actions, image, kChildImageFd);
  posix_spawn_file_actions_adddup2(&actions, configuration, kChildConfigFd);
  pid_t pid = 0;
  auto found = found_.find(command.program);
  if (found == found_.end()) found = found_.emplace(command.program, FindOnPath(command.program)).first;
  int spawned = found->second.empty()
                    ? posix_spawnp(&pid, command.program.c_str(), &actions, nullptr, argp.data(), envp.data())
                    : posix_spawn(&pid, found->second.c_str(), &actions, nullptr, argp.data(), envp.data());
  if (spawned != 0 && !found->second.empty()) {
    // Gone since it was found: searched for again, and told as the search tells it.
    found_.erase(found);
    spawned = posix_spawnp(&pid, command.program.c_str(), &actions, nullptr, argp.data(), envp.data());
  }
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    outcome.error = command.program + ": " + std::strerror(spawned);
    closeAll();
    return outcome;
  }
  bool timedOut = false;
  const int status = WaitFor(pid, timeout_, timedOut);
  outcome.output = ReadBack(out);
  outcome.error = ReadBack(said);
  closeAll();
  if (timedOut) {
    outcome.end = MtoolsOutcome::End::kTimedOut;
  } else if (status >= 0 && WIFEXITED(status)) {
    outcome.end = MtoolsOutcome::End::kExited;
    outcome.status = WEXITSTATUS(status);
  } else {
    outcome.end = MtoolsOutcome::End::kKilled;
  }
  return outcome;
}

}  // namespace tidemark
