// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <sys/types.h>

#include "platform/disk_image.h"
#include "platform/drive_lock.h"
#include "platform/file_system.h"
#include "platform/image_writers.h"
#include "platform/mtools.h"

namespace tidemark {

// The file services of drive C: kept in a raw hard-disk image (see LocateFatVolume).
//
// Reads come straight from the image file through FatReader; every change goes through
// one mtools command (mcopy, mdel, mren, mmove; see Mtools), after which the image is
// flushed to disk. A command that fails, does not end in time, or says anything at all
// while it claims success (they are silent when all goes well) is a failed write.
// Paths are DOS paths on drive C:, expanded and matched against the 8.3 names of the
// image, as DOS sees them; the DOS current directory is C:\. mtools finds entries by
// their long (VFAT) names as well, so a name that another entry holds as its long name
// is never written, renamed or deleted: a new file counts it taken, every other write
// fails.
//
// A written file reaches the image whole at Flush or Close, in one command, so a created
// name appears only then. Replace goes through a journal (TIDEMARK.JNL in the root): the
// journal names the target and the length and CRC-32 of the new contents, the contents go
// to TIDEMARK.$$$ beside the target, then the image is flushed, the old file deleted,
// flushed, and the temporary renamed, flushed. The journal of a finished replace names a
// temporary that is gone: the next replace writes its own over it, and it is deleted when
// the file services end. Opening the image finishes a replace that a crash interrupted
// (or deletes a finished one's journal) before anything is read.
//
// Stamps are the directory entry's own date and time, exactly. An entry whose date or
// time names no real moment (an emulator's copy may leave both zero) gets a stamp made
// from its contents instead: such stamps name no real date or time either, differ with
// the contents, and are never 0 (the stamp of "nothing recorded") or kNoStamp.
class ImageFileSystem final : public FileSystem {
 public:
  // What Open gives: the file services, or why there are none ("Cannot use disk image
  // X: ..." or "X is in use by another program; close the emulator first").
  struct Opened {
    std::unique_ptr<ImageFileSystem> files;
    std::string error;
    bool inUse = false;  // the error is the second one: the image itself may be fine
    // With files: what the open did that the user should hear of (a journal it dropped).
    std::string notice;
  };

  // Opens the image at path for this start: takes the drive lock on it (waiting up to
  // wait while another start holds it), refuses it while another process has it open
  // for writing, checks the whole file system (every name, every cluster chain) and
  // finishes an interrupted replace. A journal that names a file no replace writes (only
  // the settings file and .BAT restore scripts are), or one whose replace cannot be
  // finished before the old file is touched, is dropped and said so in notice. Nothing
  // is written when it fails. Every change goes through mtools.
  //
  // A fixed VHD is read as the raw image it is, its footer left out of every read and
  // write. Other formats are opened through their raw view (see QemuExport), with
  // exported naming the image itself and the daemons that serve it.
  struct Exported {
    std::filesystem::path image;
    std::vector<pid_t> daemons;  // they hold the image open for writing, as nobody else may
    // Whether another program writes the image was asked just before the export began
    // (as ImageWriters asks): that answer stands for the opening's own look, which,
    // without the lease the daemons now keep from it, would walk /proc.
    bool lookedAt = false;
  };
  //
  // Opened readOnly (--list, a login entry), it writes nothing at all, not even a repair:
  // an emulator may have the image open for reading. Lost clusters stay; an entry a
  // stopped start left half-written, or a replace whose temporary is still there, is
  // refused as the damage it is until a start that writes repairs it; every write fails.
  static Opened Open(const std::filesystem::path& path, std::chrono::milliseconds wait = DriveLock::kWait,
                     std::unique_ptr<Mtools> mtools = std::make_unique<SpawnedMtools>(),
                     std::optional<Exported> exported = std::nullopt, bool readOnly = false);

  ~ImageFileSystem() override;
  ImageFileSystem(const ImageFileSystem&) = delete;
  ImageFileSystem& operator=(const ImageFileSystem&) = delete;

  const std::filesystem::path& ImagePath() const { return path_; }
  const FatVolume& Volume() const { return reader_.Volume(); }

  // The Windows directory, as Drive::WindowsDirectory finds it in a host directory: the
  // root's WINDOWS; else the first subdirectory, in name order, holding WIN.INI and
  // SYSTEM.INI; else C:\WINDOWS.
  std::string WindowsDirectory();
  // True when the root holds AUTOEXEC.BAT or CONFIG.SYS, or a directory holding WIN.INI or
  // SYSTEM.INI, as a drive kept in a folder must.
  bool LooksLikeDrive();

  DosStamp Stamp(const std::string& path) override;
  bool Exists(const std::string& path) override;
  CreateResult Create(const std::string& path) override;
  std::optional<FileHandle> OpenRead(const std::string& path) override;
  // The image file's device, inode and modification time with the entry's size, date and
  // time: any write to the image changes it.
  std::optional<FileVersion> Version(const std::string& path) override;
  // The expanded DOS directory and the 8.3 name: an image has no links or aliases.
  std::optional<Location> Locate(const std::string& path) override;
  // An emulator that rewrites a file inside the image may leave its old date and time.
  bool StampsFollowWrites() override { return false; }
  // The message Open gives for an image in use, while another program writes it.
  std::string UsedElsewhere() override;
  std::ptrdiff_t Read(FileHandle file, char* buffer, std::size_t size) override;
  Outcome Write(FileHandle file, const char* data, std::size_t size) override;
  Outcome Flush(FileHandle file) override;
  Outcome Close(FileHandle file) override;
  Outcome Rename(const std::string& from, const std::string& to) override;
  Outcome Delete(const std::string& path) override;
  std::string ExpandPath(const std::string& path) override;
  std::string CurrentDirectory() override;
  std::optional<std::string> ReadAll(const std::string& path) override;
  // The 8.3 names of the directory's entries.
  std::optional<std::vector<std::string>> NamesIn(const std::string& directory) override;
  Replaced Replace(const std::string& path, std::string_view contents) override;
  // A directory, a read-only, hidden or system file, a name another entry holds as its
  // long name, or a read-only image.
  std::string ReplaceRefusal(const std::string& path) override;
  // Kept in each replace's journal, which then goes as soon as the replace is done.
  void SetReplacePurpose(const std::string& purpose) override { purpose_ = purpose; }
  std::optional<std::string> NameHeldElsewhere(const std::string& path) override;

  // Called with a short name ("write journal", "write temporary", "flush", "move over
  // old", "rename", "delete journal") before each step of a replace, so that a test can stop
  // the process between them. None by default.
  using StepHook = std::function<void(std::string_view step)>;
  void SetStepHook(StepHook hook) { stepHook_ = std::move(hook); }

  // The mtools commands run so far.
  int CommandCount() const { return commands_; }

  // The names Replace uses; a path naming either is never replaced.
  static constexpr std::string_view kJournalPath = "C:\\TIDEMARK.JNL";
  static constexpr std::string_view kTemporaryName = "TIDEMARK.$$$";

 private:
  struct Located;
  struct OpenFile;

  ImageFileSystem(std::filesystem::path path, int fd, FatVolume volume, DriveLock lock, std::unique_ptr<Mtools> mtools,
                  std::optional<Exported> exported);
  bool Pending(const std::string& expandedPath) const;
  static std::string LongNameProblem(const Located& found);
  // A file a start creates with one mtools command: the journal, a temporary, a numbered
  // backup of a watched file (windowsDirectory: the Windows directory).
  static bool IsOwnNewFile(const std::string& path, const std::string& windowsDirectory);
  // Marks entry deleted in the image itself, the FAT left as it is. REQUIRES: its
  // clusters are in use by no other file, or are another entry's that keeps them.
  bool DropEntry(const DirEntry& entry);
  // A start stopped inside a replace's mmove, between writing the target's new entry and
  // removing the temporary's, leaves both on one cluster chain. When the journal names
  // the two and the target holds exactly what it records, the temporary's entry is
  // dropped in place (its clusters stay the target's), and notice says so; anything else
  // is left for the check to refuse. False when the drop could not be written.
  bool DropRenamedTemporary(std::string& notice);
  // Marks clusters free in every FAT of the image itself. REQUIRES: no chain holds them.
  bool FreeClusters(const std::vector<std::uint32_t>& clusters);
  // Why Replace leaves the existing entry found names alone; nullptr when it may replace it.
  static const char* EntryRefusal(const Located& found);
  // Records why a write failed; always false.
  bool Fail(std::string reason);
  // True when a replace may have written target: the settings file or a restore script.
  // Replace's steps; failure_ says why one failed.
  ReplaceResult ReplaceThroughJournal(const std::string& path, std::string_view contents);
  // restore: the journal says the replace was part of a restore (a purpose is set).
  bool MayReplace(const Located& target, bool restore);

  std::optional<Located> Find(const std::string& path);
  // A directory's entries as read, with the look-ups a path's resolution makes.
  struct Listing {
    std::vector<DirEntry> entries;
    std::unordered_map<std::string, std::size_t> byName;                   // the first entry of an 8.3 name
    std::unordered_map<std::string, std::vector<std::size_t>> byLongName;  // by upper-case long name
  };
  // The entries of directory (the root for nullopt), read once until the next command;
  // nullptr when it cannot be read. Valid until the next command or a reset.
  const Listing* ListDirectory(const std::optional<DirEntry>& directory);
  std::optional<std::string> ReadEntry(const DirEntry& entry);
  // Runs one mtools command on the image, then forgets what was read. True on success;
  // refused, without running, while another program has the image open for writing.
  bool RunMtools(const std::string& program, std::vector<std::string> args, std::string_view input = {});
  bool FlushImage();
  // No other program writes the image (checked before each command): the window program
  // writes long after its start, and the user may have started the emulator meanwhile.
  // A replace stopped half-way is finished from the journal at the next start.
  bool SoleWriter();
  // Why the last SoleWriter said no: ImageInUseMessage or SharedImageMessage.
  std::string NotSoleWriter() const;
  bool WriteFile(const std::string& expandedPath, std::string_view contents);
  bool DeleteFile(const std::string& expandedPath);
  bool RenameFile(const std::string& fromExpanded, const std::string& toName);
  // Replaces the file toExpanded by fromExpanded, in the same directory, in one command.
  bool MoveOverFile(const std::string& fromExpanded, const std::string& toExpanded);
  std::string Recover(std::string& notice);
  // The interrupted replace a read-only open leaves for the next start: "" when the files
  // read right as they stand, else why they do not.
  std::string UnfinishedReplace();
  void Step(std::string_view step) const {
    if (stepHook_) stepHook_(step);
  }

  std::filesystem::path path_;
  int fd_;
  DriveLock lock_;
  FatReader reader_;
  std::map<std::uint32_t, Listing> directories_;  // by first cluster, 0 for the root
  std::map<FileHandle, OpenFile> files_;
  FileHandle nextHandle_ = 1;
  StepHook stepHook_;
  int commands_ = 0;
  bool journalLeft_ = false;  // a finished replace's journal is still in the image
  std::unique_ptr<Mtools> mtools_;
  ImageWriters writers_;
  std::string readOnly_;     // why no write can succeed, "" when they may
  std::string failure_;      // why the last command failed: the public calls return it
  std::string purpose_;      // what the replaces now are part of
  bool unknowable_ = false;  // the last SoleWriter could not tell (a shared image)
  std::optional<Exported> exported_;
  // For an exported image: the image file itself, and who else writes it.
  int imageFd_ = -1;
  std::unique_ptr<ImageWriters> imageWriters_;
};

}  // namespace tidemark
