// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "engine/settings_store.h"
#include "platform/file_system.h"
#include "platform/profile.h"

namespace tidemark {

// Far more than Tidemark ever writes (its backup logs stay below a few MiB): a larger
// settings file is refused unread.
inline constexpr std::uint64_t kLargestSettingsSize = 64ull << 20;

// Why a start must end before it writes anything because of its settings file; nullopt
// when it may go on. A settings file that exists but reads as missing would run the
// first run again (leftover copies renamed, new script names taken, empty backups), so
// one that cannot be read, or that is plainly no profile text (a UTF-16 byte-order mark,
// NUL bytes), ends the start: "C:\WINDOWS\tidemark.ini cannot be read: Permission
// denied". So does a settings file name that a write could not reach without reaching
// another file (FileSystem::NameHeldElsewhere). Only a missing file, or one whose Intro
// reads empty, is a first run. The file is read through profile, the service the
// settings are read by, so that a start that keeps its readings reads it once.
std::optional<std::string> SettingsFileProblem(FileSystem& files, Profile& profile, const SettingsStore& settings,
                                               const std::string& windowsDir);

}  // namespace tidemark
