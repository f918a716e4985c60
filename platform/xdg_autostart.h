#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "platform/drive.h"
#include "platform/program_manager.h"

namespace tidemark {

// The Program Manager request on a desktop that follows the XDG autostart rules.
// "[ShowGroup(StartUp,1)][AddItem(PATH,NAME)]" for service "Progman" (any case) and an
// empty topic becomes NAME.desktop in the autostart folder: an application entry that
// starts the executable in the host directory of PATH's DOS directory. The entry is
// replaced whole or not at all. Commands are bracketed, "[Name(arg,...)]"; an argument
// may be double-quoted, with "" for a quote inside. A request that does not parse, an
// unknown command, an item outside the StartUp group, a PATH off drive C: or a value
// that a desktop entry cannot hold writes nothing. Nothing is reported, nothing throws.
class XdgAutostart final : public ProgramManager {
 public:
  // drive maps PATH to its host directory and must outlive this object; executable is
  // the host path of the program the entry starts. configHome replaces the user's
  // configuration folder ($XDG_CONFIG_HOME when set to an absolute path, else
  // $HOME/.config); the entries go to its subfolder "autostart".
  XdgAutostart(const Drive& drive, std::filesystem::path executable,
               std::optional<std::filesystem::path> configHome = std::nullopt);

  void Execute(const std::string& service, const std::string& topic, const std::string& command) override;

  // The folder the entries are written to; empty when no configuration folder is known.
  const std::filesystem::path& AutostartDirectory() const { return autostartDirectory_; }

 private:
  void AddItem(const std::string& path, const std::string& name) const;

  const Drive& drive_;
  std::filesystem::path executable_;
  std::filesystem::path autostartDirectory_;
};

}  // namespace tidemark
