// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A start from a login entry whose drive has moved away, shown on the desktop: the
// error box offers to point the entry at the drive's new place.

#include <filesystem>
#include <optional>
#include <string>

namespace tidemark {

// Shows problem in the general error report's box (an Application must exist). When
// entry (the login entry that started this) is given, the box has the button "Make the
// login entry start this drive…", which opens the drive chooser; the drive picked there
// gets the login entry in the old one's place, which is said in a message box and on
// standard output. Returns the link the new entry starts its drive through, for the start
// to go on there; nullopt when the box was only closed, the chooser cancelled, or the
// entry could not be written (said in its own box).
std::optional<std::filesystem::path> ReportMovedDrive(const std::string& problem,
                                                      const std::optional<std::filesystem::path>& entry);

}  // namespace tidemark
