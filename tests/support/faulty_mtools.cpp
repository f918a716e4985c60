// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/faulty_mtools.h"

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <system_error>

namespace tidemark::test {

namespace fs = std::filesystem;

FaultyMtools::FaultyMtools(std::chrono::milliseconds hangBound) : bounded_(hangBound) {}

FaultyMtools::~FaultyMtools() {
  std::error_code ignored;
  if (!scratch_.empty()) fs::remove_all(scratch_, ignored);
}

void FaultyMtools::FailCommand(int n) {
  faults_.push_back({Kind::kFail, static_cast<int>(log_.size()) + n, "", kFailure, false});
}

void FaultyMtools::KillInside(int n, int write) {
  Fault fault{Kind::kKill, static_cast<int>(log_.size()) + n, "", "", false};
  fault.write = write;
  faults_.push_back(fault);
}

bool FaultyMtools::StraceRuns() { return std::system("strace -qq -o /dev/null /bin/true >/dev/null 2>&1") == 0; }

const fs::path& FaultyMtools::Scratch() {
  if (scratch_.empty()) {
    std::string pattern = (fs::temp_directory_path() / "tidemark-mtools-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    scratch_ = pattern;
  }
  return scratch_;
}

void FaultyMtools::Hang(const std::string& program) { faults_.push_back({Kind::kHang, 0, program, "", false}); }

void FaultyMtools::Say(const std::string& program, const std::string& said, bool runs) {
  faults_.push_back({Kind::kSay, 0, program, said, runs});
}

MtoolsOutcome FaultyMtools::Run(int image, std::uint64_t offset, const MtoolsCommand& command) {
  log_.push_back(command.program);
  const int number = static_cast<int>(log_.size());
  for (auto fault = faults_.begin(); fault != faults_.end(); ++fault) {
    if (fault->at != 0 ? fault->at != number : fault->program != command.program) continue;
    const Fault chosen = *fault;
    faults_.erase(fault);
    switch (chosen.kind) {
      case Kind::kFail:
        return {MtoolsOutcome::End::kExited, 1, "", chosen.said + "\n"};
      case Kind::kHang: {
        const fs::path hang = Scratch() / "hang";
        if (!fs::exists(hang)) {
          std::ofstream(hang) << "#!/bin/sh\nexec sleep 3600\n";
          fs::permissions(hang, fs::perms::owner_all);
        }
        return bounded_.Run(image, offset, {hang.string(), command.args, command.input});
      }
      case Kind::kKill: {
        // The image is the command's only file written with write(2): the count is its.
        const fs::path killer = Scratch() / ("kill-" + command.program);
        std::ofstream(killer, std::ios::trunc)
            << "#!/bin/sh\nexec strace -qq -o /dev/null -e trace=write -e inject=write:signal=SIGKILL:when="
            << chosen.write << " " << command.program << " \"$@\"\n";
        fs::permissions(killer, fs::perms::owner_all);
        const MtoolsOutcome outcome = real_.Run(image, offset, {killer.string(), command.args, command.input});
        if (outcome.end == MtoolsOutcome::End::kKilled) ::kill(::getpid(), SIGKILL);
        return outcome;
      }
      case Kind::kSay: {
        MtoolsOutcome outcome{MtoolsOutcome::End::kExited, 0, "", ""};
        if (chosen.runs) outcome = real_.Run(image, offset, command);
        outcome.error += chosen.said + "\n";
        return outcome;
      }
    }
  }
  return real_.Run(image, offset, command);
}

}  // namespace tidemark::test
