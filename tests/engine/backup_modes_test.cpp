// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
// The permission bits of what Tidemark makes from a private set-up file, through a
// drive's life: a first start, a changed start, a restore detected, tidemark-scan
// --restore and a restore of the History window. Nothing it copies is ever more
// readable than the file it copies; its own files get the user's umask.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "engine/history.h"
#include "tests/support/drive_fixture.h"
#include "tests/support/process.h"

namespace tidemark {
namespace {

namespace fs = std::filesystem;
using test::RunProcess;
using test::TempDrive;

mode_t ModeOf(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// Restores the umask of the test process at the end, whatever fails.
struct Umask {
  explicit Umask(mode_t mask) : old(::umask(mask)) {}
  ~Umask() { ::umask(old); }
  mode_t old;
};

TEST(BackupModesTest, NothingMadeFromAPrivateFileIsMoreReadableThanIt) {
  // Children inherit it: a careless copy would come out at 0644.
  const Umask mask(022);
  TempDrive drive;
  test::WriteWatchedFiles(drive);
  for (const char* file : {"WINDOWS/WIN.INI", "WINDOWS/SYSTEM.INI", "AUTOEXEC.BAT", "CONFIG.SYS"})
    fs::permissions(drive.Host(file), fs::perms(0600));
  const auto scan = [&](const std::vector<std::string>& args) {
    const auto result = RunProcess(TIDEMARK_SCAN_EXE, args, drive.Root());
    EXPECT_EQ(result.exitCode, 0) << result.err;
    return result.out;
  };

  scan({});  // the first start: four backups, the settings, the restore script
  drive.Write("WINDOWS/WIN.INI", "[windows]\r\nload=tsr.exe\r\n");
  drive.SetTime("WINDOWS/WIN.INI", 2026, 12, 21, 9, 0, 0);
  EXPECT_NE(scan({}).find("WIN.002"), std::string::npos);
  // The restore script run in DOS, after a break: the broken file kept as Win.tmk, at
  // the bits an emulator gives a new file, the backup copied over the file.
  drive.Write("WINDOWS/Win.tmk", "[windows]\r\nbroken\r\n");
  fs::permissions(drive.Host("WINDOWS/Win.tmk"), fs::perms(0644));
  drive.Write("WINDOWS/WIN.INI", drive.Read("WINDOWS/WIN.002"));
  drive.SetTime("WINDOWS/WIN.INI", 2026, 12, 22, 9, 0, 0);
  EXPECT_NE(scan({}).find("A restore has been detected."), std::string::npos);
  // Win.tmk is replaced by the file as it is, at the file's bits.
  EXPECT_NE(scan({"--restore", "WIN.INI", "1"}).find("kept as C:\\WINDOWS\\Win.tmk"), std::string::npos);
  {
    // The History window's restore: a missing file comes back at its version's bits, and
    // a new pre-restore copy at its file's.
    test::DriveServices services(drive.Root());
    fs::remove(drive.Host("AUTOEXEC.BAT"));
    RestoreVersion(services.files, services.settings, services.windowsDir, 2, 1);
    RestoreVersion(services.files, services.settings, services.windowsDir, 3, 1);
  }

  for (const char* made : {"WINDOWS/WIN.001", "WINDOWS/WIN.002", "WINDOWS/WIN.003", "WINDOWS/SYSTEM.001",
                           "AUTOEXEC.001", "CONFIG.001", "WINDOWS/Win.tmk", "Autoexec.Bat", "Config.tmk"})
    EXPECT_TRUE(drive.Exists(made)) << made;
  for (const auto& entry : fs::recursive_directory_iterator(drive.Root())) {
    if (!entry.is_regular_file()) continue;
    const std::string name = fs::relative(entry.path(), drive.Root()).string();
    const bool own = name == "WINDOWS/tidemark.ini" || name == "Winfix.Bat";
    EXPECT_EQ(ModeOf(entry.path()), own ? 0644u : 0600u) << name;
  }
}

}  // namespace
}  // namespace tidemark
