// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/drive.h"
#include "platform/program_manager.h"

namespace tidemark {

// The title the first run gives its start-up item; the entries are named after it.
inline constexpr const char* kEntryTitle = "Tidemark";

// The Program Manager request on a desktop that follows the XDG autostart rules.
// "[ShowGroup(StartUp,1)][AddItem(PATH,NAME)]" for service "Progman" (any case) and an
// empty topic becomes an application entry in the autostart folder that starts the
// executable on the host directory of PATH's DOS directory. The entry names that
// directory through a link of ours, CONFIG/tidemark/drives.d/HASH, so that its Exec
// holds no character a launcher could read otherwise, whatever the drive's name; the
// start resolves the link first (ResolveDriveLink). One entry per drive: its file name
// comes from NAME and the drive (the root folder, or the image file), so that each
// drive keeps its own and a second request for the same drive replaces that one only;
// its Name is "NAME: DRIVE" (the drive's path from "~" inside the home folder, bytes
// that are no UTF-8 shown as \xNN). It has TryExec naming the executable and no Path: a
// drive that has moved is the program's to report, which a launcher's change of
// directory would prevent. The entry is replaced whole or not at all.
// Commands are bracketed, "[Name(arg,...)]"; an argument may be double-quoted, with ""
// for a quote inside. A request that does not parse, an unknown command, an item
// outside the StartUp group, a PATH off drive C:, a value that a desktop entry cannot
// hold, or an entry the desktop could not start (no such directory, no executable
// program) writes nothing. Nothing is reported back and nothing throws; an entry that
// cannot be written (a full disk, a folder that is no folder) is said on standard error.
class XdgAutostart final : public ProgramManager {
 public:
  // drive maps PATH to its host directory and must outlive this object. startDirectory
  // is the host directory of the drive's current directory: a PATH in that DOS
  // directory is taken to mean it, whatever its host name holds (a "\" in it would
  // split it into two DOS names). For a drive in a disk image it is the image file: the
  // entry then starts the executable on the image. executable is the host path of the program the
  // entry starts. configHome replaces the user's configuration folder
  // ($XDG_CONFIG_HOME when set to an absolute path, else $HOME/.config); the entries
  // go to its subfolder "autostart".
  XdgAutostart(const Drive& drive, std::filesystem::path startDirectory, std::filesystem::path executable,
               std::optional<std::filesystem::path> configHome = std::nullopt);

  void Execute(const std::string& service, const std::string& topic, const std::string& command) override;

  // The folder the entries are written to; empty when no configuration folder is known.
  const std::filesystem::path& AutostartDirectory() const { return autostartDirectory_; }

  // The file name of the entry titled title for the drive at the absolute path drive.
  static std::filesystem::path EntryFile(const std::string& title, const std::filesystem::path& drive);

  // The path as the entry's Name shows it: from "~" inside the home folder.
  static std::string ShownPath(const std::filesystem::path& path);

  // text with the bytes that are no part of a UTF-8 character, and the control
  // characters other than line break, tab and carriage return, shown as "\xNN".
  static std::string ShownText(std::string_view text);

  // The folder of the links the entries start the program through.
  static std::filesystem::path DriveLinkFolder(const std::optional<std::filesystem::path>& configHome = std::nullopt);

  // The link the entries of the drive at the absolute path drive start it through.
  static std::filesystem::path DriveLinkFor(const std::filesystem::path& drive,
                                            const std::optional<std::filesystem::path>& configHome = std::nullopt);

  // The drive a link in DriveLinkFolder points to, when argument is one; else argument.
  static std::filesystem::path ResolveDriveLink(const std::filesystem::path& argument,
                                                const std::optional<std::filesystem::path>& configHome = std::nullopt);

  // Writes (or replaces) the entry titled title of the drive at the absolute path drive
  // (its root folder or image file), which starts executable on argument (a folder of
  // that drive, or the image) through the drive's link. Returns the entry's path;
  // nullopt when nothing could be written.
  static std::optional<std::filesystem::path> WriteEntry(
      const std::string& title, const std::filesystem::path& drive, const std::filesystem::path& argument,
      const std::filesystem::path& executable, const std::optional<std::filesystem::path>& configHome = std::nullopt);

  // Removes entry, and its drive's link unless another entry of the drive still uses it.
  // Returns whether the entry was there to remove.
  static bool RemoveEntry(const std::filesystem::path& entry,
                          const std::optional<std::filesystem::path>& configHome = std::nullopt);

  // The kEntryTitle entries that a drive of drive's folder name had before it moved:
  // another path, whose link points where nothing is any more. Sorted.
  static std::vector<std::filesystem::path> EntriesOfMovedDrive(
      const std::filesystem::path& drive, const std::optional<std::filesystem::path>& configHome = std::nullopt);

  // The entry of kEntryTitle (in configHome, as for the constructor) that names the drive
  // holding argument, the DRIVE a start was given: the first of argument and the folders
  // above it that has one. nullopt when none has. The drive need not exist.
  static std::optional<std::filesystem::path> EntryNaming(
      const std::filesystem::path& argument, const std::optional<std::filesystem::path>& configHome = std::nullopt);

 private:
  static std::filesystem::path AutostartFolder(const std::optional<std::filesystem::path>& configHome);
  // The drive's root folder or image file, absolute.
  std::filesystem::path DrivePath() const;
  void AddItem(const std::string& path, const std::string& name) const;

  // The host directory that PATH's DOS directory names.
  std::optional<std::filesystem::path> HostDirectory(std::string_view dosPath) const;

  const Drive& drive_;
  std::filesystem::path startDirectory_;
  std::filesystem::path executable_;
  std::filesystem::path autostartDirectory_;
};

}  // namespace tidemark
