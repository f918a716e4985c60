// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/wm/x_session.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <sstream>
#include <thread>

#include "tests/support/process.h"

namespace tidemark::test {

// The program's path on PATH; empty when there is none.
std::string FindProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    const std::filesystem::path candidate = std::filesystem::path(dir) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
  }
  return {};
}

pid_t Spawn(const std::string& program, const std::vector<std::string>& args,
            const std::map<std::string, std::string>& env, int keepFd) {
  const pid_t pid = ::fork();
  if (pid != 0) {
    // Set on both sides, so that the group is there whichever runs first.
    if (pid > 0) ::setpgid(pid, pid);
    return pid;
  }
  ::setpgid(0, 0);
  const int null = ::open("/dev/null", O_RDWR);
  if (null >= 0) {
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
  }
  if (keepFd >= 0) ::fcntl(keepFd, F_SETFD, 0);
  for (const auto& [name, value] : env) ::setenv(name.c_str(), value.c_str(), 1);
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  ::execv(program.c_str(), argv.data());
  ::_exit(127);
}

void Stop(pid_t pid) {
  if (pid <= 0) return;
  ::kill(-pid, SIGTERM);
  ::kill(pid, SIGTERM);
  for (int waited = 0; waited < 2000; waited += 10) {
    if (::waitpid(pid, nullptr, WNOHANG) == pid) {
      ::kill(-pid, SIGKILL);
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(-pid, SIGKILL);
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

XSession::XSession() {
  const char* chosen = std::getenv("TIDEMARK_TEST_WM");
  windowManagerName_ = chosen != nullptr && *chosen != '\0' ? chosen : "openbox";
  const std::string xvfb = FindProgram("Xvfb");
  const std::string manager = FindProgram(windowManagerName_);
  // xfwm4 and metacity read their settings over a session bus, and start without one
  // only broken.
  const bool needsBus = windowManagerName_ == "xfwm4" || windowManagerName_ == "metacity";
  const std::string bus = needsBus ? FindProgram("dbus-run-session") : std::string("-");
  // The screen's size, as TIDEMARK_TEST_SCREEN names it ("800x600"), else 1280x1024.
  const char* screen = std::getenv("TIDEMARK_TEST_SCREEN");
  screen_ = screen != nullptr && *screen != '\0' ? screen : "1280x1024";
  if (xvfb.empty() || manager.empty() || bus.empty() || FindProgram("xprop").empty()) {
    why_ = "Xvfb, " + windowManagerName_ +
           ", dbus-run-session or xprop is not installed (scripts/install-deps.sh installs them)";
    return;
  }
  std::string home = (std::filesystem::temp_directory_path() / "tidemark-x-XXXXXX").string();
  if (::mkdtemp(home.data()) == nullptr) {
    why_ = "no temporary directory";
    return;
  }
  home_ = home;

  // Xvfb picks a free display and writes its number to the pipe once it accepts clients.
  int ready[2];
  if (::pipe2(ready, O_CLOEXEC) != 0) {
    why_ = "no pipe";
    return;
  }
  // No auto-repeat: on a busy machine a key typed by xdotool can be held down long enough
  // for the server to repeat it, and a repeated Return answers the next window too.
  server_ =
      Spawn(xvfb, {"-displayfd", std::to_string(ready[1]), "-screen", "0", screen_ + "x24", "-nolisten", "tcp", "-r"},
            {}, ready[1]);
  ::close(ready[1]);
  std::string number;
  pollfd wait{ready[0], POLLIN, 0};
  while (::poll(&wait, 1, 10000) > 0) {
    char c = 0;
    if (::read(ready[0], &c, 1) != 1 || c == '\n') break;
    number += c;
  }
  ::close(ready[0]);
  if (number.empty()) {
    why_ = "Xvfb did not start";
    return;
  }
  display_ = ":" + number;

  const std::map<std::string, std::string> env{{"DISPLAY", display_},
                                               {"HOME", home_.string()},
                                               {"XDG_CONFIG_HOME", (home_ / "config").string()},
                                               {"XDG_CACHE_HOME", (home_ / "cache").string()}};
  if (windowManagerName_ == "xfwm4") {
    windowManager_ = Spawn(bus, {"--", manager, "--compositor=off", "--sm-client-disable"}, env);
  } else if (windowManagerName_ == "metacity") {
    windowManager_ = Spawn(bus, {"--", manager, "--no-composite", "--sm-disable"}, env);
  } else {
    windowManager_ = Spawn(manager, {"--sm-disable"}, env);
  }
  for (int waited = 0; waited < 10000; waited += 50) {
    if (Xprop({"-root", "_NET_SUPPORTING_WM_CHECK"}).find("window id") != std::string::npos) {
      ready_ = true;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  why_ = windowManagerName_ + " did not start on Xvfb";
}

XSession::~XSession() {
  Stop(windowManager_);
  Stop(server_);
  std::error_code ignored;
  if (!home_.empty()) std::filesystem::remove_all(home_, ignored);
}

std::string XSession::Xprop(const std::vector<std::string>& args) const {
  std::vector<std::string> all{"-display", display_};
  all.insert(all.end(), args.begin(), args.end());
  const ProcessResult result = RunProcess(FindProgram("xprop"), all, home_, {}, 10);
  return result.exitCode == 0 ? result.out : std::string();
}

std::vector<unsigned long> XSession::Stacking() const {
  const std::string out = Xprop({"-root", "_NET_CLIENT_LIST_STACKING"});
  std::vector<unsigned long> windows;
  const auto hash = out.find('#');
  if (hash == std::string::npos) return windows;
  std::stringstream ids(out.substr(hash + 1));
  std::string id;
  // An empty list (no window managed yet) has no ids after the '#'.
  while (std::getline(ids, id, ',')) {
    if (id.find("0x") != std::string::npos) windows.push_back(std::stoul(id, nullptr, 16));
  }
  return windows;
}

std::string XSession::WmState(unsigned long window) const {
  const std::string out = Xprop({"-id", std::to_string(window), "WM_STATE"});
  const std::string key = "window state: ";
  const auto at = out.find(key);
  if (at == std::string::npos) return {};
  const auto end = out.find('\n', at);
  return out.substr(at + key.size(), end - at - key.size());
}

std::string XSession::NetWmState(unsigned long window) const {
  return Xprop({"-id", std::to_string(window), "_NET_WM_STATE"});
}

std::string XSession::Title(unsigned long window) const {
  // _NET_WM_NAME(UTF8_STRING) = "Tidemark"
  const std::string out = Xprop({"-id", std::to_string(window), "_NET_WM_NAME"});
  const auto open = out.find('"');
  const auto close = out.rfind('"');
  return open == std::string::npos || close == open ? std::string() : out.substr(open + 1, close - open - 1);
}

}  // namespace tidemark::test
