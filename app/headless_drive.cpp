// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/headless_drive.h"

#include <filesystem>
#include <system_error>

#include "engine/error.h"
#include "platform/host_file_system.h"
#include "platform/image_file_system.h"

namespace tidemark {

HeadlessDrive OpenHeadlessDrive(const CommandLine& line, bool readOnly) {
  HeadlessDrive opened;
  std::error_code notAFile;
  if (line.drive && std::filesystem::is_regular_file(*line.drive, notAFile)) {
    // A hard-disk image: drive C: is inside it, and it stays locked until the end.
    auto image = ImageFileSystem::Open(*line.drive);
    if (!image.files) throw Error(image.error);
    opened.windowsDir = image.files->WindowsDirectory();
    opened.notice = std::move(image.notice);
    opened.files = std::move(image.files);
    return opened;
  }
  std::filesystem::path start;
  if (line.drive) {
    std::string problem;
    const auto directory = DriveDirectory(*line.drive, problem);
    if (!directory) throw Error(problem);
    start = *directory;
  } else {
    start = std::filesystem::current_path();
  }
  auto drive = Drive::Discover(start);
  // Nothing is written anywhere without a drive: a guessed root would only gather files.
  if (!drive) throw Error(Drive::NoDriveMessage(start) + ".  Start Tidemark in the folder your emulator mounts as C:");
  opened.drive = std::make_unique<Drive>(std::move(*drive));
  // One start per drive at a time, from before the first settings read to the end.
  opened.lock = DriveLock::Acquire(opened.drive->Root());
  if (!opened.lock) throw Error(kDriveLockedMessage);
  // Held, the lock keeps other starts off the drive: what is seen of it now stays true.
  if (opened.lock->Held()) opened.drive->KeepListings();
  // Before anything is written: a drive seen in part, or run by two starts, is guarded wrongly.
  if (const auto problem = opened.drive->StartProblem()) throw Error(*problem);
  if (!opened.lock->Problem().empty()) throw Error(opened.lock->Problem());
  auto host = std::make_unique<HostFileSystem>(*opened.drive);
  if (!readOnly) host->RemoveLeftoverTemporaries();
  opened.windowsDir = opened.drive->WindowsDirectory();
  opened.files = std::move(host);
  return opened;
}

}  // namespace tidemark
