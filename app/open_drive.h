// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The one way a start opens its drive, for both programs and every mode: from DRIVE (a
// directory in it, or a disk image) or the current directory, locked for the whole run
// and checked before anything is written. What the programs open differently is said in
// OpenOptions.

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/drive.h"
#include "platform/drive_lock.h"
#include "platform/file_system.h"
#include "platform/qemu_export.h"

namespace tidemark {

struct OpenOptions {
  // The start writes nothing (--list): the temporaries of starts that died stay for the
  // next start that writes. An image is not written at all, not even repaired (an
  // emulator may be reading it): one that a stopped start left needing a repair is
  // refused until a start that writes has made it.
  bool readOnly = false;
  // A folder's listings are kept from the opening to the end while its lock is held
  // (Drive::KeepListings): for a start that ends once its work is done. The window
  // program stays open beside the emulator, which the lock does not keep off the drive,
  // so it keeps them for its scan run only.
  bool keepListings = true;
  // The program can offer the drive chooser (the window program): a start that finds no
  // drive is told to show it rather than end, and the chooser's picks are opened with
  // this too. Without it, the message says where to start instead.
  bool offersChooser = false;
  // The folder named is the drive's root itself, with no search upward: a folder picked
  // in the chooser is the drive as picked, so that a stray folder holding a WIN.INI
  // beside it never makes its parent count as C:.
  bool asPicked = false;
  // How long the drive's lock is waited for while another start holds it.
  std::chrono::milliseconds lockWait = DriveLock::kWait;
};

// Why no drive was opened.
struct OpenFailure {
  enum class Kind {
    kNoDrive,     // no folder from the start upward holds a drive
    kNotADrive,   // DRIVE is missing, no directory, or a file that holds no usable drive
    kImageInUse,  // another start or program holds the image
    kLocked,      // another start held the folder's lock for all of OpenOptions::lockWait
    kUnusable,    // the drive cannot be seen whole or locked, or the current directory is gone
  };
  Kind kind;
  // As the general error report shows it, without "Tidemark: " or a full stop.
  std::string message;
  // The window program shows the drive chooser instead of reporting this (decided
  // here, so that every reason for it is in one place).
  bool chooseAnother = false;
  // kNoDrive: the search met a folder that looks like a drive, or a boundary, and its
  // guards refused to go on; message says which, and how to name the drive instead.
  bool refused = false;
};

// An opened drive, or why there is none (failure set, everything else empty).
struct OpenedDrive {
  // For an image, the drive whose root is the image file.
  std::unique_ptr<Drive> drive;
  // None for an image: its file services hold its lock.
  std::optional<DriveLock> lock;
  // For an image in a format other than raw: its raw view, which files reads and
  // writes, shown until this ends (after files).
  std::unique_ptr<QemuExport> exported;
  std::unique_ptr<FileSystem> files;
  // The host directory the start is in (the DOS current directory's place), or the
  // image file.
  std::filesystem::path start;
  std::string windowsDir;
  // What opening an image set right that the user should hear of (a dropped journal), or "".
  std::string notice;
  // What standard error is told of a drive taken as named (others may write to it), one
  // line each, without "Tidemark: " or a full stop.
  std::vector<std::string> warnings;
  std::optional<OpenFailure> failure;

  explicit operator bool() const { return !failure; }
  // No other start can change the drive while this one runs: its lock is held, or it
  // is an image, held from its opening.
  bool HeldAlone() const { return !lock || lock->Held(); }
};

// Finds the drive that start names (nullopt: the current directory) as the command line
// would: a regular file is a disk image, anything else a directory in the drive. Takes
// its lock, waiting up to options.lockWait; checks that it can be seen whole; then
// removes the temporaries of starts that died (unless options.readOnly). Writes nothing
// when it fails.
OpenedDrive OpenDrive(const std::optional<std::filesystem::path>& start, const OpenOptions& options = {});

}  // namespace tidemark
