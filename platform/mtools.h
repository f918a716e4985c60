// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tidemark {

// One GNU mtools command on a FAT volume inside an image file.
struct MtoolsCommand {
  std::string program;            // "mcopy", "mdel", "mren", "mmove"
  std::vector<std::string> args;  // after the image's own: {"-o", "-", "::/WIN.INI"}
  std::string_view input;         // its standard input
};

// What the command said.
struct MtoolsOutcome {
  enum class End {
    kExited,      // status holds its exit status
    kNotStarted,  // error holds why ("mcopy: No such file or directory")
    kTimedOut,    // it did not end in time and was killed
    kKilled,      // a signal ended it
  };
  End end = End::kNotStarted;
  int status = -1;
  std::string output;  // its standard output
  std::string error;   // its standard error
  bool Succeeded() const { return end == End::kExited && status == 0; }
};

// Runs mtools commands, one at a time, and waits for each to end.
class Mtools {
 public:
  virtual ~Mtools() = default;

  // Runs command on the volume that starts offset bytes into the image file open as
  // image (a descriptor this process keeps open; never closed here), and returns what
  // it said once it has ended. Returns within a bounded time whatever the command does.
  virtual MtoolsOutcome Run(int image, std::uint64_t offset, const MtoolsCommand& command) = 0;
};

// The real mtools, found on PATH. Each command runs with Tidemark's own configuration
// (no long names made, no user's settings, no geometry checks), sees the very image
// file behind image whatever happens to its name, reads input from memory, and is
// killed when it has not ended after timeout.
class SpawnedMtools final : public Mtools {
 public:
  // No command takes long on a drive of a few hundred megabytes; one that does has met
  // something it cannot handle, and a start must not hang on it.
  static constexpr std::chrono::milliseconds kTimeout{60000};

  explicit SpawnedMtools(std::chrono::milliseconds timeout = kTimeout) : timeout_(timeout) {}
  MtoolsOutcome Run(int image, std::uint64_t offset, const MtoolsCommand& command) override;

 private:
  std::chrono::milliseconds timeout_;
  // Where each program was found on PATH, looked for once: a changed start runs a dozen
  // commands, and each search tries every folder of PATH before mtools's own.
  std::map<std::string, std::string> found_;
};

}  // namespace tidemark
