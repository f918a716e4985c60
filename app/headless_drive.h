// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The drive as a start without windows opens it: from DRIVE (a directory in it, or a
// disk image) or the current directory, locked for the whole run.

#include <memory>
#include <optional>
#include <string>

#include "app/command_line.h"
#include "platform/drive.h"
#include "platform/drive_lock.h"
#include "platform/file_system.h"

namespace tidemark {

struct HeadlessDrive {
  std::unique_ptr<Drive> drive;  // none for a disk image
  std::optional<DriveLock> lock;
  std::unique_ptr<FileSystem> files;
  std::string windowsDir;
  std::string notice;  // what opening the image set right (a dropped journal), or ""
};

// Finds the drive as the command line says, takes its lock (waiting up to
// DriveLock::kWait), checks that it can be seen whole and, unless readOnly, removes the
// temporaries of starts that died. Listings are kept from then on. Throws Error, having
// written nothing, when there is no usable drive or its lock is held.
HeadlessDrive OpenHeadlessDrive(const CommandLine& line, bool readOnly);

}  // namespace tidemark
