// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/drive_lock.h"
#include "platform/image_format.h"

namespace tidemark {

// What a start is told when QEMU holds the image at path.
std::string QemuInUseMessage(const std::filesystem::path& image);

// A disk image in a format other than raw (qcow2, VHD, VHDX, VDI, VMDK), shown as a raw
// image file for the length of one start through QEMU's block layer: qemu-nbd serves
// the image, nbdfuse shows what it serves as the file View() in a private mount point
// ($XDG_RUNTIME_DIR/tidemark/, mode 700). The image file services open that file as
// they open a raw image; mtools and the reader run on it unchanged. The two talk over
// a socket made and connected before either starts, whose name is gone at once: a
// killed export leaves nothing in /tmp.
//
// The format is always given to QEMU, for the image and every backing file below it:
// QEMU never guesses one. A flush of the view (fsync) reaches the image file before it
// returns, and lazy refcounts are off. QEMU's own lock on the image keeps QEMU (and
// virt-manager, GNOME Boxes) off it while the export lives, and the export fails to
// start while one of them has it.
//
// Stop, the destructor, and SIGTERM, SIGINT or SIGHUP (while their handling is the
// default) all flush, unmount, wait for both daemons and remove the mount point. The
// daemons end by themselves when the process that started them dies; what a killed
// start leaves behind is found and closed by CloseLeftovers at the next start on it.
class QemuExport {
 public:
  enum class Failure {
    kInUse,    // QEMU's lock is held by another program: message says so
    kRefused,  // the image, or its backing chain, cannot be guarded
    kNoTools,  // a tool or FUSE is missing: message names the package
    kFailed,   // the daemons did not start or the view did not appear
  };
  struct Started {
    std::unique_ptr<QemuExport> exported;
    Failure failure = Failure::kFailed;
    std::string message;  // with no export: why, said after "Cannot use disk image X: " unless kInUse
  };

  // Exports image (of kind, which needs an export) whose lock the caller holds and
  // hands over. Read-only when the image cannot be written.
  static Started Start(const std::filesystem::path& image, const ImageKind& kind, DriveLock lock);

  ~QemuExport();
  QemuExport(const QemuExport&) = delete;
  QemuExport& operator=(const QemuExport&) = delete;

  // The raw view of the image.
  const std::filesystem::path& View() const { return view_; }
  // The processes that serve the export (nbdfuse, qemu-nbd): they hold the image open
  // for writing, as no other program may.
  const std::vector<pid_t>& Daemons() const { return daemons_; }
  bool ReadOnly() const { return readOnly_; }

  // Flushes the view, unmounts it, waits for the daemons to end and removes the mount
  // point. Returns what went wrong, "" when nothing did. Once only; later calls do nothing.
  std::string Stop();

  // The leftovers of a start on image that was killed: a mount point, with a daemon
  // still serving it or a dead mount, closed and removed. Returns what the user should
  // hear of it, "" when there was none. REQUIRES: the caller holds the image's lock, so
  // that no running start's export is taken for a leftover.
  static std::string CloseLeftovers(const std::filesystem::path& image, const ImageKind& kind);

  // True when a QEMU process (QEMU itself, virt-manager's, GNOME Boxes', a qemu-nbd) holds
  // its lock on the image: the byte-range locks its block layer takes.
  static bool LockedByQemu(const std::filesystem::path& image);

  // The folder that holds the exports' mount points, made private to this user.
  static std::optional<std::filesystem::path> RuntimeFolder(std::string& problem);

 private:
  QemuExport() = default;

  std::filesystem::path image_;
  std::filesystem::path folder_;  // the mount point's own folder, removed at the end
  std::filesystem::path mount_;
  std::filesystem::path view_;
  std::filesystem::path pidFile_;
  pid_t nbdfuse_ = -1;
  pid_t qemuNbd_ = -1;
  pid_t group_ = -1;  // nbdfuse's process group, which qemu-nbd joins
  std::vector<pid_t> daemons_;
  bool readOnly_ = false;
  bool stopped_ = false;
  int slot_ = -1;  // in the table the signal handler reads
  std::optional<DriveLock> lock_;
};

}  // namespace tidemark
