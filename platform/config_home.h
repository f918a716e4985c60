// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The user's configuration folder, and the two ways Tidemark writes there (the
// autostart entries and the remembered drives): folders private to the user, files
// replaced whole.

#include <filesystem>
#include <string>

namespace tidemark {

// $XDG_CONFIG_HOME when it is set to an absolute path, else $HOME/.config; empty when
// neither is known.
std::filesystem::path DefaultConfigHome();

// $HOME; empty when it is not set.
std::filesystem::path HomeDirectory();

// Creates the missing folders of directory with mode 0700, as the base-directory rules
// ask. Returns whether directory is a folder afterwards.
bool MakePrivateDirectories(const std::filesystem::path& directory);

// Writes contents to target through a temporary beside it, flushed before the rename,
// so that a reader finds the old file or the new one, never a part. Returns false (and
// leaves no temporary) when any step fails.
bool ReplaceFileWhole(const std::filesystem::path& target, const std::string& contents);

}  // namespace tidemark
