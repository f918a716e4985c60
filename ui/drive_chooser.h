#pragma once

#include <filesystem>
#include <optional>

#include "platform/drive.h"

namespace tidemark {

// The drive the window program works on: the one that holds the directory start, or,
// when there is none, the one the user picks with the desktop's folder chooser (form
// FolderDlg, "Choose the folder your emulator mounts as C:"), found from the picked
// folder as if the program had been started there. A folder that holds no drive is
// reported through the general error report and the chooser opens again. Returns
// nullopt when the user cancels the chooser. start becomes the picked folder, the
// directory the program now works as if started in.
std::optional<Drive> FindOrChooseDrive(std::filesystem::path& start);

}  // namespace tidemark
