// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/settings_store.h"
#include "engine/user_questions.h"
#include "platform/file_system.h"

namespace tidemark {

// The first start's preparation: marks itself done, shows the intro, chooses the
// restore script's name, offers the start-up entry and moves leftover pre-restore
// copies aside. Returns the report lines for the info dialog, or nullopt when the user
// chose to shut down (the caller then ends the program without a scan run).
// Throws Error when a settings write fails.
std::optional<std::vector<std::string>> PrepareFirstRun(SettingsStore& settings, FileSystem& files,
                                                        const std::string& windowsDir, UserQuestions& questions);

// The restore script's name by the first run's rule: the first of C:\Winfix.Bat,
// C:\Fixwin.Bat, C:\Winback.Bat and C:\Backwin.Bat that is free, a candidate that holds
// a restore script of ours counting as free; when all four are taken, "C:\" + the name
// the user enters + ".BAT", or nullopt when the user chose to shut down instead.
std::optional<std::string> ChooseRestoreScriptName(FileSystem& files, UserQuestions& questions);

// True when text is a restore script as this program writes them: eight lines, each
// "Copy " and two names, each ending with CR LF.
bool IsRestoreScript(std::string_view text);

// Moves the leftover copy at path to the first free numbered name (000 to 999) and adds
// its report line to infoLines when the rename succeeded.
void RenameOldCopy(FileSystem& files, const std::string& path, std::vector<std::string>& infoLines);

}  // namespace tidemark
