// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/orca/orca_session.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "tests/wm/x_session.h"

namespace tidemark::test {

namespace fs = std::filesystem;

namespace {

constexpr const char* kSpeech = "SPEECH OUTPUT: ";
constexpr const char* kBusLauncher = "/usr/libexec/at-spi-bus-launcher";

// speech-dispatcher's dummy module, its sound sent nowhere: ALSA's null device.
constexpr const char* kSpeechSettings =
    "AddModule \"dummy\" \"sd_dummy\" \"\"\n"
    "DefaultModule dummy\n"
    "AudioOutputMethod \"alsa\"\n"
    "AudioALSADevice \"null\"\n";

std::string ReadFrom(const fs::path& file, std::size_t offset) {
  std::ifstream in(file, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(offset));
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

OrcaSession::OrcaSession(const std::string& display) {
  const std::string python = "/usr/bin/python3";
  const std::string bus = FindProgram("dbus-daemon");
  if (::access("/usr/bin/orca", X_OK) != 0 || ::access(kBusLauncher, X_OK) != 0 || bus.empty() ||
      FindProgram("speech-dispatcher").empty()) {
    why_ =
        "orca, at-spi2-core, speech-dispatcher or dbus-daemon is not installed (scripts/install-deps.sh installs them)";
    return;
  }
  std::string home = (fs::temp_directory_path() / "tidemark-orca-XXXXXX").string();
  if (::mkdtemp(home.data()) == nullptr) {
    why_ = "no temporary directory";
    return;
  }
  home_ = home;
  for (const char* dir : {"config/speech-dispatcher", "data", "runtime", "prefs"}) fs::create_directories(home_ / dir);
  ::chmod((home_ / "runtime").c_str(), 0700);
  std::ofstream(home_ / "config/speech-dispatcher/speechd.conf") << kSpeechSettings;
  log_ = home_ / "orca.log";

  // A session bus of its own, which tells its address once it takes clients.
  int ready[2];
  if (::pipe2(ready, O_CLOEXEC) != 0) {
    why_ = "no pipe";
    return;
  }
  bus_ =
      Spawn(bus, {"--session", "--nofork", "--nopidfile", "--print-address=" + std::to_string(ready[1])}, {}, ready[1]);
  ::close(ready[1]);
  std::string address;
  pollfd wait{ready[0], POLLIN, 0};
  while (::poll(&wait, 1, 10000) > 0) {
    char c = 0;
    if (::read(ready[0], &c, 1) != 1 || c == '\n') break;
    address += c;
  }
  ::close(ready[0]);
  if (address.empty()) {
    why_ = "the session bus did not start";
    return;
  }
  ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);

  const std::map<std::string, std::string> env{{"DISPLAY", display},
                                               {"DBUS_SESSION_BUS_ADDRESS", address},
                                               {"HOME", home_.string()},
                                               {"XDG_CONFIG_HOME", (home_ / "config").string()},
                                               {"XDG_DATA_HOME", (home_ / "data").string()},
                                               {"XDG_CACHE_HOME", (home_ / "cache").string()},
                                               {"XDG_RUNTIME_DIR", (home_ / "runtime").string()}};
  accessibilityBus_ = Spawn(kBusLauncher, {"--launch-immediately"}, env);
  // No braille display: Orca would wait for one at every utterance.
  orca_ = Spawn(python,
                {TIDEMARK_ORCA_WRAPPER, "--disable=braille", "--disable=braille-monitor",
                 "--user-prefs=" + (home_ / "prefs").string(), "--debug-file=" + log_.string()},
                env);
  for (int waited = 0; waited < 30000; waited += 100) {
    if (Count("Screen reader on", 0) > 0) {
      ready_ = true;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  const std::string said = ReadFrom(log_, 0);
  why_ = "Orca did not start speaking within 30 s; its log ends: " +
         said.substr(said.size() > 2000 ? said.size() - 2000 : 0);
}

OrcaSession::~OrcaSession() {
  Stop(orca_);
  Stop(accessibilityBus_);
  Stop(bus_);
  std::error_code ignored;
  if (!home_.empty()) fs::remove_all(home_, ignored);
}

std::size_t OrcaSession::Mark() const {
  std::error_code none;
  const auto size = fs::file_size(log_, none);
  return none ? 0 : static_cast<std::size_t>(size);
}

void OrcaSession::ReadOn() const {
  const std::string more = ReadFrom(log_, read_);
  std::size_t lineStart = read_ - partial_.size();
  read_ += more.size();
  partial_ += more;
  std::size_t from = 0;
  for (std::size_t end = partial_.find('\n'); end != std::string::npos; end = partial_.find('\n', from)) {
    const std::string_view line(partial_.data() + from, end - from);
    const auto at = line.find(kSpeech);
    if (at != std::string_view::npos)
      utterances_.push_back({lineStart + from, std::string(line.substr(at + std::string_view(kSpeech).size()))});
    from = end + 1;
  }
  partial_.erase(0, from);
}

std::vector<std::string> OrcaSession::SpokenSince(std::size_t mark) const {
  ReadOn();
  std::vector<std::string> spoken;
  for (const Utterance& utterance : utterances_)
    if (utterance.at >= mark) spoken.push_back(utterance.text);
  return spoken;
}

int OrcaSession::Count(const std::string& phrase, std::size_t mark) const {
  int count = 0;
  for (const std::string& said : SpokenSince(mark))
    if (said.find(phrase) != std::string::npos) ++count;
  return count;
}

void OrcaSession::Keep(const fs::path& file, std::size_t mark) const {
  std::error_code ignored;
  fs::create_directories(file.parent_path(), ignored);
  std::ofstream out(file);
  for (const std::string& said : SpokenSince(mark)) out << said << "\n";
}

}  // namespace tidemark::test
