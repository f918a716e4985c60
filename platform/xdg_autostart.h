#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/drive.h"
#include "platform/program_manager.h"

namespace tidemark {

// The Program Manager request on a desktop that follows the XDG autostart rules.
// "[ShowGroup(StartUp,1)][AddItem(PATH,NAME)]" for service "Progman" (any case) and an
// empty topic becomes NAME.desktop in the autostart folder: an application entry that
// starts the executable with the host directory of PATH's DOS directory as its one
// argument and as its working directory. The entry is replaced whole or not at all.
// Commands are bracketed, "[Name(arg,...)]"; an argument may be double-quoted, with ""
// for a quote inside. A request that does not parse, an unknown command, an item
// outside the StartUp group, a PATH off drive C:, a value that a desktop entry cannot
// hold, or an entry the desktop could not start (no such directory, no executable
// program) writes nothing. Nothing is reported, nothing throws.
class XdgAutostart final : public ProgramManager {
 public:
  // drive maps PATH to its host directory and must outlive this object. startDirectory
  // is the host directory of the drive's current directory: a PATH in that DOS
  // directory is taken to mean it, whatever its host name holds (a "\" in it would
  // split it into two DOS names). For a drive in a disk image it is the image file: the
  // entry then starts the executable on the image, in the folder that holds it. executable is the host path of the program the
  // entry starts. configHome replaces the user's configuration folder
  // ($XDG_CONFIG_HOME when set to an absolute path, else $HOME/.config); the entries
  // go to its subfolder "autostart".
  XdgAutostart(const Drive& drive, std::filesystem::path startDirectory, std::filesystem::path executable,
               std::optional<std::filesystem::path> configHome = std::nullopt);

  void Execute(const std::string& service, const std::string& topic, const std::string& command) override;

  // The folder the entries are written to; empty when no configuration folder is known.
  const std::filesystem::path& AutostartDirectory() const { return autostartDirectory_; }

 private:
  void AddItem(const std::string& path, const std::string& name) const;

  // The host directory that PATH's DOS directory names.
  std::optional<std::filesystem::path> HostDirectory(std::string_view dosPath) const;

  const Drive& drive_;
  std::filesystem::path startDirectory_;
  std::filesystem::path executable_;
  std::filesystem::path autostartDirectory_;
};

}  // namespace tidemark
