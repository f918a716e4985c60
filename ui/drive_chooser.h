// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tidemark {

// The drive chooser (form DriveDlg, "Choose the drive your emulator mounts as C:"), for
// a start that names no drive and is not inside one: a list of the offered drives (each
// a folder or a disk image, shown from "~" inside the home folder), then "Other
// folder..." and "Other image...", which ask with the desktop's file chooser (form
// FolderDlg, "Choose the folder your emulator mounts as C:", or ImageDlg, "Choose the
// disk image your emulator mounts as C:"), both opening at the home folder.
//
// check is given each pick and returns why it holds no drive Tidemark can use, or ""
// when it does; a reason is shown in the general error report's box, as a mistake
// rather than an error of the start, and the chooser opens again. Returns the accepted
// pick, or nullopt when the user cancels. Nothing is written: Qt's own file dialog
// settings are kept off the disk. why, when not empty, is shown above the list (label
// "Why"): what the search for a drive found and refused. emulators names, for a drive
// that an emulator's machine file names, that emulator and machine, shown before it
// ("86Box: Win 3.11 — ~/86box/win311/win311.vhd").
std::optional<std::filesystem::path> ChooseDrive(const std::vector<std::filesystem::path>& offered,
                                                 const std::function<std::string(const std::filesystem::path&)>& check,
                                                 const std::string& why = {},
                                                 const std::map<std::filesystem::path, std::string>& emulators = {});

}  // namespace tidemark
