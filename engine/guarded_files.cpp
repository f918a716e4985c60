// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/guarded_files.h"

#include <optional>
#include <vector>

#include "engine/names.h"
#include "engine/settings_store.h"

namespace tidemark {

namespace {

// The number of a numbered backup name of base ("NAME.001" to "NAME.999", and "NAME.000",
// which a leftover pre-restore copy became at the first run), if it is one.
// equal compares the part before the dot with base.
template <typename Equal>
std::optional<int> BackupNumber(const std::string& name, const std::string& base, Equal equal) {
  if (name.size() != base.size() + 4 || name[base.size()] != '.' || !equal(name.substr(0, base.size()), base))
    return std::nullopt;
  int number = 0;
  for (std::size_t i = base.size() + 1; i < name.size(); ++i) {
    if (name[i] < '0' || name[i] > '9') return std::nullopt;
    number = number * 10 + (name[i] - '0');
  }
  return number;
}

}  // namespace

bool IsGuardedFile(FileSystem& files, const std::string& path, const std::string& windowsDir,
                   const std::string& allowed) {
  const std::string separator = !windowsDir.empty() && windowsDir.back() == '\\' ? "" : "\\";
  std::vector<std::string> guarded = {windowsDir + separator + kSettingsFileName};
  std::vector<std::string> bases;
  for (const auto& watched : WatchedPaths(windowsDir)) {
    guarded.push_back(watched);
    guarded.push_back(PreRestoreCopyPath(watched, "tmk"));
    bases.push_back(BackupBase(files.ExpandPath(watched)));
  }

  // Each name expanded once: the guard runs for every file of a start.
  const std::string expanded = files.ExpandPath(path);
  const std::string allowedName = allowed.empty() ? std::string() : files.ExpandPath(allowed);
  bool named = false;
  std::erase_if(guarded, [&](const std::string& name) {
    const std::string expandedName = files.ExpandPath(name);
    if (!allowed.empty() && expandedName == allowedName) return true;
    named = named || expandedName == expanded;
    return false;
  });
  if (named) return true;
  const auto exact = [](const std::string& a, const std::string& b) { return a == b; };
  for (const auto& base : bases)
    if (BackupNumber(expanded, base, exact)) return true;

  // Where the name really leads: a file that a link leads to, or the same directory
  // under another name.
  const auto place = files.Locate(path);
  if (!place) return false;  // nothing on the drive can be written there
  for (const auto& name : guarded) {
    const auto other = files.Locate(name);
    if (other && SamePlace(*place, *other)) return true;
  }
  for (const auto& base : bases) {
    const std::string baseName = FileNamePart(base);
    const auto number = BackupNumber(place->name, baseName,
                                     [](const std::string& a, const std::string& b) { return EqualsNoCase(a, b); });
    if (!number) continue;
    const auto backup = files.Locate(NumberedBackupName(base, *number));
    if (backup && SamePlace(*place, *backup)) return true;
  }
  return false;
}

bool NamesKeptFile(FileSystem& files, const std::string& target, const std::string& path, const std::string& windowsDir,
                   const std::string& script) {
  const auto same = [&](const std::string& a, const std::string& b) {
    if (files.ExpandPath(a) == files.ExpandPath(b)) return true;
    const auto placeA = files.Locate(a), placeB = files.Locate(b);
    return placeA && placeB && SamePlace(*placeA, *placeB);
  };
  // The own copy is allowed by name only: a link by which it leads to a backup counts.
  return IsGuardedFile(files, target, windowsDir, PreRestoreCopyPath(path, "tmk")) ||
         (!script.empty() && same(target, script));
}

}  // namespace tidemark
