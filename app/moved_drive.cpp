// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/moved_drive.h"

#include <exception>
#include <iostream>
#include <sstream>

#include "app/login_entry_command.h"
#include "engine/error.h"
#include "platform/emulator_drives.h"
#include "platform/known_drives.h"
#include "platform/xdg_autostart.h"
#include "ui/drive_chooser.h"
#include "ui/message_box.h"

namespace tidemark {

namespace fs = std::filesystem;

std::optional<fs::path> ReportMovedDrive(const std::string& problem, const std::optional<fs::path>& entry) {
  if (!entry) {
    ReportMistake(Error(problem));
    return std::nullopt;
  }
  if (!ReportMistakeOffering(Error(problem), "Make the login entry start this drive\u2026")) return std::nullopt;
  std::optional<LoginEntryTarget> target;
  const auto offered =
      OfferedDrives(XdgKnownDrives().Remembered(), ConfiguredDrives(EmulatorPlaces::FromEnvironment(), &std::cerr));
  // Each pick is checked as --login-entry checks its DRIVE; a wrong one is said and the
  // chooser asks again.
  const auto picked = ChooseDrive(offered, [&target](const fs::path& pick) -> std::string {
    try {
      target = FindLoginEntryDrive(pick);
      return {};
    } catch (const std::exception& error) {
      return error.what();
    }
  });
  if (!picked || !target) return std::nullopt;
  try {
    std::ostringstream said;
    WriteLoginEntry(*target, {*entry}, fs::read_symlink("/proc/self/exe"), said);
    std::cout << said.str() << std::flush;
    ShowMessage(said.str(), "Tidemark");
  } catch (const std::exception& error) {
    ReportMistake(Error(error.what()));
    return std::nullopt;
  }
  return XdgAutostart::DriveLinkFor(target->drive);
}

}  // namespace tidemark
