// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace tidemark::test {

// Runs DOSBox without a display or sound: mountC is the autoexec line that makes drive C:
// ("mount c \"DIR\"" or "imgmount c \"IMAGE\" -size 512,63,16,N -t hdd"); each command then
// runs on C: with its output collected on a second mounted scratch folder, so it never
// lands on the drive; scratchFiles (name, bytes) are written to that folder (Y:) first.
// Returns that output; a failed run fails the calling test.
std::string RunInDosBox(const std::string& mountC, const std::vector<std::string>& commands,
                        const std::vector<std::pair<std::string, std::string>>& scratchFiles = {});

}  // namespace tidemark::test
