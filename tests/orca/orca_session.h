// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The Orca screen reader on the private X server of the window manager tests, with a
// private session bus and accessibility bus, speaking through speech-dispatcher's dummy
// module. What Orca says is read from its debug file, where it logs every utterance
// ("SPEECH OUTPUT: '...'") before it hands it to speech-dispatcher.
#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace tidemark::test {

class OrcaSession {
 public:
  // Starts the buses and Orca on display, and waits until Orca has said it is on; it
  // sets DBUS_SESSION_BUS_ADDRESS in this process, for the application made after it.
  // Ready() tells whether that worked; Why() says why not.
  explicit OrcaSession(const std::string& display);
  ~OrcaSession();
  OrcaSession(const OrcaSession&) = delete;
  OrcaSession& operator=(const OrcaSession&) = delete;

  bool Ready() const { return ready_; }
  const std::string& Why() const { return why_; }

  // Where the log stands now; what is said after it is SpokenSince(mark).
  std::size_t Mark() const;
  // Each utterance since mark, in order, as Orca logged it.
  std::vector<std::string> SpokenSince(std::size_t mark) const;
  // How many utterances since mark hold phrase.
  int Count(const std::string& phrase, std::size_t mark) const;
  // Writes what was said since mark to file, one utterance a line.
  void Keep(const std::filesystem::path& file, std::size_t mark) const;

 private:
  // What the log holds, read on only from where the last reading stopped: Orca logs a
  // lot, and the tests ask again and again while the application answers Orca.
  struct Utterance {
    std::size_t at;  // where its line starts in the log
    std::string text;
  };
  void ReadOn() const;

  mutable std::vector<Utterance> utterances_;
  mutable std::size_t read_ = 0;
  mutable std::string partial_;
  bool ready_ = false;
  std::string why_;
  std::filesystem::path home_;
  std::filesystem::path log_;
  pid_t bus_ = -1;
  pid_t accessibilityBus_ = -1;
  pid_t orca_ = -1;
};

// The session the Orca tests run in, made by their main before the application object.
OrcaSession& Orca();

}  // namespace tidemark::test
