// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

namespace tidemark {

// Who else has a file open, as /proc and /sys/block tell it (a loop device set up over
// it, read-only or not, counts as open for writing); the processes in ours count as this
// one.
enum class OpenElsewhere { kNowhere, kForReading, kForWriting };
OpenElsewhere OpenElsewhereNow(const struct stat& file, const std::vector<pid_t>& ours = {});

// True iff a process other than this one holds the file open for writing (as far as
// /proc lets this user see), or a loop device is set up over it (read-only or not).
bool OpenForWritingElsewhere(const std::filesystem::path& file);

// What a start is told when another program writes the image at path.
std::string ImageInUseMessage(const std::filesystem::path& path);
// What it is told when the image at path may be written by another user's program that
// this process cannot see.
std::string SharedImageMessage(const std::filesystem::path& path);
// What it is told instead when, besides, this user may not write the image at all:
// sharing is not what stands in the way.
std::string ReadOnlyForUserMessage(const std::filesystem::path& path);

// Tells, before each write of this process, whether another program writes one image
// file (an emulator started since the image was opened). A loop device set up over the
// image counts as such a program. The kernel answers through a read lease where one can
// be had (root without CAP_LEASE asks as the image's owner); elsewhere a walk of /proc
// does, and a watch on the image says when a walk is due: since a walk that found the
// image open nowhere else, every open of it shows on the watch before the opener can
// write, and this process's own mtools commands are told apart by when they run. The walk
// sees only this user's processes (all of them for root): an image that another user's
// program could write, without a lease, cannot be told about at all.
class ImageWriters {
 public:
  // image: the image file, open; it stays open, and is not closed here. ours: processes
  // that write the image for this one (an export's daemons): their opens and writes are
  // this process's own, and no lease can be had while they hold it.
  explicit ImageWriters(int image, std::vector<pid_t> ours = {}) : image_(image), ours_(std::move(ours)) {}
  ~ImageWriters();
  ImageWriters(const ImageWriters&) = delete;
  ImageWriters& operator=(const ImageWriters&) = delete;

  enum class Verdict {
    kNoOther,     // nobody else writes the image
    kNoOtherNow,  // nobody else has it open now, but another program may have written it
                  // since the last look: what was read of it before may be stale
    kAnother,     // another program has it open for writing, or a loop device over it
    kCannotTell,  // no lease, and another user's program could have it open unseen
  };
  Verdict Check();

  // This process's own command has opened and written the image, and ended: no sign of
  // another writer.
  void OwnCommandEnded() { Settle(true); }

 private:
  // Sets up the watch, once, at the second look, before its walk, so that no open after
  // that walk goes unseen.
  void Watch();
  // Reads the watch's events; own when one of this process's commands ran since.
  void Settle(bool own);

  int image_;
  std::vector<pid_t> ours_;
  int watch_ = -1;  // inotify on the image, -1 when there is none
  bool watchTried_ = false;
  bool looked_ = false;  // a check was made
  bool doubt_ = true;    // a walk is due: none yet, or the watch cannot vouch
};

}  // namespace tidemark
