// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

#include "platform/file_system.h"

namespace tidemark {

// True when path names a file that Tidemark guards or keeps: one of the four watched
// files, the settings file, a numbered backup of a watched file (its base with .001 to
// .999, or .000 for a leftover copy the first run kept) or a pre-restore copy. Names are compared as DOS compares them
// (expanded, so regardless of case and cut to 8.3), and the places they lead to on the drive are compared too, so that
// no second name of one of these files gets past: a link, a directory's short alias, another spelling that resolves to
// the same host file. allowed, when given, is one of those names that path may be (a restore keeps the file as it was
// in its own pre-restore copy); a link or second name by which it leads to any other of them still counts.
bool IsGuardedFile(FileSystem& files, const std::string& path, const std::string& windowsDir,
                   const std::string& allowed = {});

// True when target, a BackupName set for the watched file path, names a file Tidemark
// guards or keeps, or the restore script script ("" when none is stored): a copy of the
// file there would overwrite it. The file's own pre-restore copy is what the value is for,
// unless it leads to one of those files.
bool NamesKeptFile(FileSystem& files, const std::string& target, const std::string& path, const std::string& windowsDir,
                   const std::string& script);

}  // namespace tidemark
