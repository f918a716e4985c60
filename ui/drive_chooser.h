// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/known_drives.h"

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
// Each offered entry says where it came from: after the emulator and machine that mount
// it when one does, and "remembered" when the user started Tidemark on it; and "disk
// image" when it is a file: "86Box: win311 — ~/vm/win311/c.vhd  (disk image)",
// "~/dos/c  (remembered)", "DOSBox: dosbox-0.74 — ~/dos/c  (remembered)". The list's
// accessible name is "Drives".
//
// check is given each pick and returns why it holds no drive Tidemark can use, or ""
// when it does; a reason is shown in the general error report's box, as a mistake
// rather than an error of the start, and the chooser opens again. Returns the accepted
// pick, or nullopt when the user cancels. Nothing is written: Qt's own file dialog
// settings are kept off the disk. why, when not empty, is shown above the list (label
// "Why"): what the search for a drive found and refused.
std::optional<std::filesystem::path> ChooseDrive(const std::vector<DriveOffer>& offered,
                                                 const std::function<std::string(const std::filesystem::path&)>& check,
                                                 const std::string& why = {});

// The text of an offered entry in the chooser's list.
QString OfferedEntryText(const DriveOffer& offer);

}  // namespace tidemark
