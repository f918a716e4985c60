// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/mtools.h"

namespace tidemark::test {

// The real mtools with the faults a test chooses, one line each:
//
//   mtools.FailCommand(3);                    // the 3rd command from now fails
//   mtools.Hang("mmove");                     // the next mmove never ends
//   mtools.Say("mmove", "Skipping \"X\"");    // the next mmove does nothing, yet exits 0
//                                             // and prints that
//   mtools.KillInside(4, 3);                  // the 4th command and this process die
//                                             // just before its 3rd write to the image
//
// Every other command reaches the real mtools. A command that hangs is a real process
// that never ends, run by the real implementation with a short bound, so its own
// time-out ends it.
class FaultyMtools final : public Mtools {
 public:
  // What a failing command prints on its standard error.
  static constexpr const char* kFailure = "injected failure";

  explicit FaultyMtools(std::chrono::milliseconds hangBound = std::chrono::milliseconds(300));
  ~FaultyMtools() override;
  FaultyMtools(const FaultyMtools&) = delete;
  FaultyMtools& operator=(const FaultyMtools&) = delete;

  // The n-th command from now (1 the next one) exits 1 and prints kFailure, changing nothing.
  void FailCommand(int n);
  // The next command of program never ends.
  void Hang(const std::string& program);
  // The next command of program exits 0 and prints said on its standard error; it runs
  // for real first when runs, else changes nothing.
  void Say(const std::string& program, const std::string& said, bool runs = false);

  // The n-th command from now runs for real under strace, which kills it with SIGKILL
  // just before its write-th write(2) is made; then this process ends with SIGKILL too,
  // as a kill of the whole process group (a logout) ends both. A command that makes
  // fewer writes runs whole, and nothing is killed. REQUIRES: StraceRuns().
  void KillInside(int n, int write);
  // Whether strace can stop a command here (installed, and ptrace allowed).
  static bool StraceRuns();

  // The programs of the commands run so far, in order.
  const std::vector<std::string>& Log() const { return log_; }

  MtoolsOutcome Run(int image, std::uint64_t offset, const MtoolsCommand& command) override;

 private:
  enum class Kind { kFail, kHang, kSay, kKill };
  struct Fault {
    Kind kind;
    int at = 0;           // the command's number, or 0 for the next of program
    std::string program;  // when at is 0
    std::string said;
    bool runs = false;
    int write = 0;  // kKill: the write it dies before
  };
  // A fresh folder of scripts, made once.
  const std::filesystem::path& Scratch();

  SpawnedMtools real_;
  SpawnedMtools bounded_;
  std::filesystem::path scratch_;
  std::vector<Fault> faults_;
  std::vector<std::string> log_;
};

}  // namespace tidemark::test
