// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tidemark {

// Qt's file dialogs save their state in the user's Qt settings whenever one closes;
// after this call every such save fails silently, so that Tidemark writes nothing
// outside a drive but its own lists and what the user saves.
void KeepFileDialogSettingsOffTheDisk();

// The drive chooser (form DriveDlg, "Choose the drive your emulator mounts as C:"), for
// a start that names no drive and is not inside one: a list of the offered drives (each
// a folder or a disk image, shown from "~" inside the home folder), then "Other
// folder..." and "Other image...", which ask with the desktop's file chooser (form
// FolderDlg, "Choose the folder your emulator mounts as C:", or ImageDlg, "Choose the
// disk image your emulator mounts as C:"), both opening at the home folder.
//
// Each offered entry says where it came from, "remembered" (in remembered, a drive the
// user started Tidemark on) or "DOSBox configuration", and "disk image" when it is a
// file: "~/dos/c  (remembered)", "~/c.img  (disk image, DOSBox configuration)". The
// list's accessible name is "Drives".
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
                                                 const std::vector<std::filesystem::path>& remembered,
                                                 const std::function<std::string(const std::filesystem::path&)>& check,
                                                 const std::string& why = {},
                                                 const std::map<std::filesystem::path, std::string>& emulators = {});

// The text of an offered entry in the chooser's list; emulator, when not empty, is the
// emulator and machine whose machine file names the drive ("86Box: Win 3.11").
QString OfferedEntryText(const std::filesystem::path& drive, bool remembered, const std::string& emulator = {});

}  // namespace tidemark
