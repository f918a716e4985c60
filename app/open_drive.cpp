// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/open_drive.h"

#include <fcntl.h>
#include <unistd.h>

#include <system_error>
#include <utility>

#include "app/command_line.h"
#include "platform/host_file_system.h"
#include "platform/image_file_system.h"
#include "platform/image_format.h"
#include "platform/image_writers.h"

namespace tidemark {

namespace fs = std::filesystem;

namespace {

using Kind = OpenFailure::Kind;

OpenedDrive Failed(Kind kind, std::string message, bool chooseAnother = false) {
  OpenedDrive failed;
  failed.failure = OpenFailure{kind, std::move(message), chooseAnother};
  return failed;
}

// Why another program keeps the image from being guarded, as ImageWriters tells it (a
// lease where one can be had), or "" when none does.
std::string ImageWrittenElsewhere(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return "";  // the export says why it cannot be read
  const auto verdict = ImageWriters(fd).Check();
  ::close(fd);
  if (verdict == ImageWriters::Verdict::kAnother)
    return QemuExport::LockedByQemu(path) ? QemuInUseMessage(path) : ImageInUseMessage(path);
  if (verdict != ImageWriters::Verdict::kCannotTell) return "";
  return ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0 ? ReadOnlyForUserMessage(path)
                                                                    : SharedImageMessage(path);
}

// The drive inside an opened image (or why it could not be opened): its root is the
// image file itself, as the user named it.
OpenedDrive FromImage(const fs::path& path, ImageFileSystem::Opened image) {
  if (!image.files) return Failed(image.inUse ? Kind::kImageInUse : Kind::kNotADrive, std::move(image.error));
  OpenedDrive opened;
  std::error_code noPath;
  opened.start = fs::canonical(path, noPath);
  if (noPath) opened.start = fs::absolute(path, noPath);
  opened.windowsDir = image.files->WindowsDirectory();
  opened.drive = std::make_unique<Drive>(opened.start, "C:\\", opened.windowsDir);
  opened.notice = std::move(image.notice);
  opened.files = std::move(image.files);
  return opened;
}

// An image in a format QEMU reads: shown as a raw image for this start, after its lock
// is held and what a killed start left of its export is closed.
OpenedDrive OpenExportedImage(const fs::path& path, const ImageKind& kind, const OpenOptions& options) {
  if (!kind.refusal.empty()) return Failed(Kind::kNotADrive, path.string() + " " + kind.refusal);
  auto lock = DriveLock::Acquire(path, options.lockWait);
  if (!lock) return Failed(Kind::kImageInUse, ImageInUseMessage(path));
  std::string notice = QemuExport::CloseLeftovers(path, kind);
  // An emulator that takes no QEMU lock (86Box, PCem, DOSBox-X, VirtualBox) has it open.
  // Asked of the image before the export holds it open (no lease can be had after), this
  // is the file services' first look at it; each write looks again.
  if (std::string inUse = ImageWrittenElsewhere(path); !inUse.empty())
    return Failed(Kind::kImageInUse, std::move(inUse));
  auto started = QemuExport::Start(path, kind, std::move(*lock));
  if (!started.exported) {
    using Export = QemuExport::Failure;
    if (started.failure == Export::kInUse) return Failed(Kind::kImageInUse, std::move(started.message));
    if (started.failure == Export::kRefused) return Failed(Kind::kNotADrive, std::move(started.message));
    return Failed(Kind::kNotADrive, "Cannot use disk image " + path.string() + ": " + started.message);
  }
  const QemuExport& view = *started.exported;
  auto image = ImageFileSystem::Open(view.View(), options.lockWait, std::make_unique<SpawnedMtools>(),
                                     ImageFileSystem::Exported{path, view.Daemons(), true}, options.readOnly);
  if (!image.notice.empty()) notice += (notice.empty() ? "" : "\n") + image.notice;
  image.notice = std::move(notice);
  OpenedDrive opened = FromImage(path, std::move(image));
  if (opened) opened.exported = std::move(started.exported);
  return opened;
}

// A hard-disk image: drive C: is inside it, and it stays locked until the end.
OpenedDrive OpenImage(const fs::path& path, const OpenOptions& options) {
  if (const auto kind = DetectImageFormat(path); kind && kind->NeedsExport())
    return OpenExportedImage(path, *kind, options);
  auto image = ImageFileSystem::Open(path, options.lockWait, std::make_unique<SpawnedMtools>(), std::nullopt,
                                     options.readOnly);
  return FromImage(path, std::move(image));
}

OpenedDrive OpenFolder(const std::optional<fs::path>& named, const OpenOptions& options) {
  OpenedDrive opened;
  if (named) {
    std::string problem;
    const auto directory = DriveDirectory(*named, problem);
    if (!directory) return Failed(Kind::kNotADrive, std::move(problem));
    opened.start = *directory;
  } else {
    std::error_code gone;
    opened.start = fs::current_path(gone);
    if (gone) return Failed(Kind::kUnusable, "Cannot find the current directory: " + gone.message());
  }
  // A folder named is the user's choice; any other is a guess, which the guards check.
  auto found = Drive::Find(opened.start, named ? Drive::Start::kNamed : Drive::Start::kSearched,
                           SearchGuards::FromEnvironment());
  if (options.asPicked && (!found.drive || found.drive->CurrentDirectory() != "C:\\"))
    return Failed(Kind::kNotADrive, opened.start.string() + " is no DOS drive (" + std::string(kDriveSigns) + ")");
  // Nothing is written anywhere without a drive: a guessed root would only gather files.
  if (!found.drive) {
    std::string message = std::move(found.problem);
    // What the search refused only a named drive gets past.
    if (found.guarded)
      message += options.offersChooser ? "; choose the drive below, or name it: tidemark DRIVE"
                                       : "; name the drive: tidemark-scan DRIVE";
    else if (!options.offersChooser)
      message += ".  Start Tidemark in the folder your emulator mounts as C:";
    OpenedDrive failed = Failed(Kind::kNoDrive, std::move(message), options.offersChooser);
    failed.failure->refused = found.guarded;
    return failed;
  }
  opened.warnings = std::move(found.warnings);
  opened.drive = std::make_unique<Drive>(std::move(*found.drive));
  // One start per drive at a time, from before the first settings read to the end.
  opened.lock = DriveLock::Acquire(opened.drive->Root(), options.lockWait);
  if (!opened.lock) return Failed(Kind::kLocked, kDriveLockedMessage);
  // Held, the lock keeps other starts off the drive: what is seen of it now stays true.
  if (options.keepListings && opened.lock->Held()) opened.drive->KeepListings();
  // Before anything is written: a drive seen in part, or run by two starts, is guarded wrongly.
  if (auto problem = opened.drive->StartProblem()) {
    // Picked in the chooser, the folder is named: the user may have picked the wrong one.
    if (options.asPicked) *problem = opened.start.string() + ": " + *problem;
    return Failed(Kind::kUnusable, std::move(*problem));
  }
  if (!opened.lock->Problem().empty()) return Failed(Kind::kUnusable, opened.lock->Problem());
  auto host = std::make_unique<HostFileSystem>(*opened.drive);
  if (!options.readOnly) host->RemoveLeftoverTemporaries();
  opened.windowsDir = opened.drive->WindowsDirectory();
  opened.files = std::move(host);
  return opened;
}

}  // namespace

OpenedDrive OpenDrive(const std::optional<fs::path>& start, const OpenOptions& options) {
  std::error_code notAFile;
  if (start && fs::is_regular_file(*start, notAFile)) return OpenImage(*start, options);
  return OpenFolder(start, options);
}

}  // namespace tidemark
