// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/dosbox.h"

#include <gtest/gtest.h>

#include <fstream>

#include "tests/support/process.h"
#include "tests/support/temp_drive.h"

namespace tidemark::test {

std::string RunInDosBox(const std::string& mountC, const std::vector<std::string>& commands,
                        const std::vector<std::pair<std::string, std::string>>& scratchFiles) {
  EXPECT_TRUE(std::filesystem::exists("/usr/bin/dosbox")) << "dosbox is installed by scripts/install-deps.sh";
  const TempDrive scratch(false);
  for (const auto& [name, bytes] : scratchFiles) scratch.Write(name, bytes);
  std::ofstream conf(scratch.Host("dosbox.conf"));
  conf << "[sdl]\nfullscreen=false\n[dosbox]\nmachine=svga_s3\n[cpu]\ncycles=max\n"
       << "[mixer]\nnosound=true\n[speaker]\npcspeaker=false\ntandy=off\ndisney=false\n"
       << "[sblaster]\nsbtype=none\n[gus]\ngus=false\n[midi]\nmpu401=none\nmididevice=none\n"
       << "[autoexec]\n"
       << mountC << "\n"
       << "mount y \"" << scratch.Root().string() << "\"\n"
       << "c:\n";
  for (const auto& command : commands) conf << command << " >> Y:\\OUT.TXT\n";
  conf << "exit\n";
  conf.close();
  // DOSBox ignores SIGTERM while a batch runs, hence the kill after the grace period.
  const auto result = RunProcess(
      "/usr/bin/timeout", {"-k", "3", "60", "dosbox", "-conf", scratch.Host("dosbox.conf").string()}, scratch.Root(),
      {{"SDL_VIDEODRIVER", "dummy"}, {"SDL_AUDIODRIVER", "dummy"}, {"HOME", scratch.Root().string()}}, 90);
  EXPECT_EQ(result.exitCode, 0) << result.err;
  return scratch.Read("OUT.TXT");
}

}  // namespace tidemark::test
