#pragma once

#include <string>

#include "platform/file_system.h"

namespace tidemark {

// True when path names a file that Tidemark guards or keeps: one of the four watched
// files, the settings file, a numbered backup of a watched file (its base with .001 to
// .999, or .000 for a leftover copy the first run kept) or a pre-restore copy. Names are compared as DOS compares them (expanded, so
// regardless of case and cut to 8.3), and the places they lead to on the drive are
// compared too, so that no second name of one of these files gets past: a link, a
// directory's short alias, another spelling that resolves to the same host file.
bool IsGuardedFile(FileSystem& files, const std::string& path, const std::string& windowsDir);

}  // namespace tidemark
