// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "engine/first_run.h"
#include "engine/scan_run.h"
#include "engine/settings_store.h"
#include "platform/image_file_system.h"
#include "platform/ini_profile.h"
#include "tests/support/faulty_file_system.h"
#include "tests/support/recording_host.h"

namespace tidemark::test {

// The real services over a drive in a disk image, wired as tidemark-scan wires them, with
// the fault-injecting wrapper and a recording host. Opening fails the test's set-up
// with the image's error.
struct ImageServices {
  explicit ImageServices(const std::filesystem::path& image, std::unique_ptr<Mtools> mtools = nullptr)
      : image(OpenOrThrow(image, std::move(mtools))),
        files(*this->image),
        windowsDir(this->image->WindowsDirectory()),
        profile(files, windowsDir),
        settings(profile),
        host(files) {}

  static std::unique_ptr<ImageFileSystem> OpenOrThrow(const std::filesystem::path& path,
                                                      std::unique_ptr<Mtools> mtools = nullptr) {
    auto opened =
        mtools ? ImageFileSystem::Open(path, DriveLock::kWait, std::move(mtools)) : ImageFileSystem::Open(path);
    if (!opened.files) throw std::runtime_error(opened.error);
    return std::move(opened.files);
  }

  std::unique_ptr<ImageFileSystem> image;
  FaultyFileSystem files;
  std::string windowsDir;
  IniProfile profile;
  SettingsStore settings;
  RecordingHost host;
};

// tidemark-scan's start on the image: the first run when it is due, then the scan run.
// Returns whether the scan detected a restore.
inline bool StartUp(ImageServices& s) {
  if (s.settings.ReadValue("Global", "Intro", "").empty() &&
      !PrepareFirstRun(s.settings, s.files, s.windowsDir, s.host))
    return false;
  ScanRun run(s.files, s.profile, s.settings, s.windowsDir, s.host, s.host);
  run.Run();
  return run.RestoreDetected();
}

}  // namespace tidemark::test
