#pragma once

#include <optional>
#include <string>
#include <vector>

#include "engine/host.h"
#include "engine/settings_store.h"
#include "platform/file_system.h"

namespace tidemark {

// The first start's preparation: marks itself done, shows the intro, chooses the
// restore script's name, offers the start-up entry and moves leftover pre-restore
// copies aside. Returns the report lines for the info dialog, or nullopt when the user
// chose to shut down (the caller then ends the program without a scan run).
// Throws Error when a settings write fails.
std::optional<std::vector<std::string>> PrepareFirstRun(SettingsStore& settings, FileSystem& files,
                                                        const std::string& windowsDir, Host& host);

// Moves the leftover copy at path to the first free numbered name (000 to 999) and adds
// its report line to infoLines when the rename succeeded.
void RenameOldCopy(FileSystem& files, const std::string& path, std::vector<std::string>& infoLines);

}  // namespace tidemark
