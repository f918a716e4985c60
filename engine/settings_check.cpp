// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/settings_check.h"

namespace tidemark {

std::optional<std::string> SettingsFileProblem(FileSystem& files, Profile& profile, const SettingsStore& settings,
                                               const std::string& windowsDir) {
  const std::string path = windowsDir + (windowsDir.ends_with('\\') ? "" : "\\") + settings.FileName();
  if (auto held = files.NameHeldElsewhere(path)) return held;
  const auto notText = [&](const std::string& why) {
    return path + " is not a settings file Tidemark can read (" + why + "); fix or remove it";
  };
  // Before any reading: every reading takes the file whole.
  if (const auto version = files.Version(path); version && version->size > kLargestSettingsSize)
    return notText("more than " + std::to_string(kLargestSettingsSize >> 20) + " MiB");
  // The profile's own reading, which the start's settings reads then share.
  const auto text = profile.ReadText(path);
  if (!text) {
    if (!files.Exists(path)) return std::nullopt;
    // The kept reading failed; a fresh attempt tells why.
    const std::string cause = files.WhyUnreadable(path);
    return path + " cannot be read" + (cause.empty() ? "" : ": " + cause);
  }
  if (text->starts_with("\xFF\xFE") || text->starts_with("\xFE\xFF")) return notText("UTF-16?");
  if (text->find('\0') != std::string::npos) return notText("it holds NUL bytes");
  return std::nullopt;
}

}  // namespace tidemark
