// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
// Login entries as the launchers of real sessions start them: gio (GNOME and the
// desktops on GLib) and dex (i3, sway and openbox sessions), for drive names that need
// quoting or are no UTF-8; and the entry of a moved drive, pointed at it again.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "platform/drive.h"
#include "platform/xdg_autostart.h"
#include "tests/support/file_bytes.h"
#include "tests/support/process.h"
#include "tests/support/temp_drive.h"

namespace tidemark {
namespace {

namespace fs = std::filesystem;
using test::RunProcess;
using test::TempDrive;

#ifdef TIDEMARK_EXE

// A drive whose first run is done and whose status dialog stays hidden, so that a start
// ends by itself.
void WriteDrive(const fs::path& root) {
  fs::create_directories(root / "WINDOWS");
  const std::map<std::string, std::string> files = {
      {"WINDOWS/WIN.INI", "[windows]\r\nload=\r\n"},
      {"WINDOWS/SYSTEM.INI", "[boot]\r\nshell=progman.exe\r\n"},
      {"AUTOEXEC.BAT", "@ECHO OFF\r\n"},
      {"WINDOWS/tidemark.ini", "[Global]\r\nIntro=Yes\r\nRestoreBatName=C:\\Winfix.Bat\r\nDisplayStatus=No\r\n"}};
  for (const auto& [name, bytes] : files) std::ofstream(root / name, std::ios::binary) << bytes;
}

bool Launchable(const char* launcher) {
  return std::system(("command -v " + std::string(launcher) + " >/dev/null 2>&1").c_str()) == 0;
}

// The session a launcher starts the entry in: the private configuration folder, no
// display, no entries of this machine.
std::map<std::string, std::string> Session(const fs::path& config, const fs::path& home) {
  return {{"XDG_CONFIG_HOME", config.string()},
          {"XDG_CONFIG_DIRS", (home / "no-system-entries").string()},
          {"HOME", home.string()},
          {"QT_QPA_PLATFORM", "offscreen"},
          {"DISPLAY", ""},
          {"WAYLAND_DISPLAY", ""}};
}

// Starts entry with launcher ("gio" or "dex"); true once the program has backed up the
// drive's WIN.INI (launchers do not wait for what they start).
bool StartedOn(const std::string& launcher, const fs::path& entry, const fs::path& root, const fs::path& config,
               const fs::path& home) {
  const std::vector<std::string> command = launcher == "gio" ? std::vector<std::string>{"gio", "launch", entry.string()}
                                                             : std::vector<std::string>{"dex", entry.string()};
  std::vector<std::string> args = {"-c", "exec \"$@\" >/dev/null 2>&1", "sh"};
  args.insert(args.end(), command.begin(), command.end());
  RunProcess("/bin/sh", args, home, Session(config, home), 30);
  for (int i = 0; i < 400; ++i) {
    std::error_code ec;
    if (fs::exists(root / "Winfix.Bat", ec) && fs::exists(root / "WINDOWS" / "WIN.001", ec)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// Every name gives an entry, and both launchers start the program on that very drive:
// its own files are backed up, and no other drive's.
TEST(LoginEntryTest, EveryLauncherStartsTheDriveWhateverItsName) {
  std::string longName;
  for (int i = 0; i < 8; ++i) longName += (i ? "/" : "") + std::string(250, static_cast<char>('a' + i));
  const std::pair<const char*, std::string> names[] = {
      {"double quote", "say \"C\""},
      {"dollar", "$HOME and ${PATH}"},
      {"backquote", "`id` run"},
      {"percent", "100% %u %f"},
      {"backslash", "back\\slash\\n"},
      {"single quote", "it's"},
      {"tab", "tab\there"},
      {"newline", "new\nline"},
      {"Latin-1", "caf\xe9"},
      {"2 KB", longName},
  };
  for (const char* launcher : {"gio", "dex"}) {
    if (!Launchable(launcher)) GTEST_SKIP() << launcher << " is not installed (scripts/install-deps.sh installs it)";
    for (const auto& [label, name] : names) {
      SCOPED_TRACE(std::string(launcher) + ", " + label);
      TempDrive base(false);
      const fs::path home = base.Host("home");
      fs::create_directories(home / "no-system-entries");
      const fs::path config = home / ".config";
      const fs::path root = base.Root() / "drives" / name;
      WriteDrive(root);
      // A look-alike beside it, which a wrong reading of the name could hit.
      const fs::path other = base.Root() / "drives" / "other";
      WriteDrive(other);
      const Drive drive(root, "C:\\");
      XdgAutostart(drive, root, TIDEMARK_EXE, config)
          .Execute("Progman", "", "[ShowGroup(StartUp,1)][AddItem(C:\\tidemark.exe,Tidemark)]");
      const fs::path entry = config / "autostart" / XdgAutostart::EntryFile("Tidemark", root);
      ASSERT_TRUE(fs::exists(entry));
      EXPECT_TRUE(StartedOn(launcher, entry, root, config, home));
      EXPECT_FALSE(fs::exists(other / "WINDOWS" / "WIN.001"));
    }
  }
}

// The week of a drive that moved: its old entry starts Tidemark, which names the entry;
// --login-entry on the drive's new place replaces that entry with one that starts it
// there, and --no-login-entry removes it. Each says what it wrote or removed.
TEST(LoginEntryTest, AMovedDrivesEntryIsPointedAtItAgain) {
  if (!Launchable("dex")) GTEST_SKIP() << "no dex installed";
  TempDrive base(false);
  const fs::path home = base.Host("home");
  fs::create_directories(home / "no-system-entries");
  const fs::path config = home / ".config";
  const fs::path root = base.Root() / "dos" / "c";
  WriteDrive(root);
  {
    const Drive drive(root, "C:\\");
    XdgAutostart(drive, root, TIDEMARK_EXE, config)
        .Execute("Progman", "", "[ShowGroup(StartUp,1)][AddItem(C:\\tidemark.exe,Tidemark)]");
  }
  const fs::path oldEntry = config / "autostart" / XdgAutostart::EntryFile("Tidemark", root);
  ASSERT_TRUE(fs::exists(oldEntry));

  const fs::path moved = base.Root() / "games" / "c";
  fs::create_directories(moved.parent_path());
  fs::rename(root, moved);
  const auto session = Session(config, home);
  const fs::path errors = home / "old.err";
  const auto old =
      RunProcess("/bin/sh", {"-c", "exec dex \"$0\" 2>\"$1\"", oldEntry.string(), errors.string()}, home, session, 30);
  const std::string expected = "Tidemark: " + root.string() +
                               ": no such directory.  Change or remove the login entry " + oldEntry.string() + ".\n";
  for (int i = 0; i < 400 && test::ReadBytes(errors).find(expected) == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_NE(test::ReadBytes(errors).find(expected), std::string::npos) << test::ReadBytes(errors) << old.err;

  const auto repoint = RunProcess(TIDEMARK_EXE, {"--login-entry", moved.string()}, home, session, 30);
  ASSERT_EQ(repoint.exitCode, 0) << repoint.err;
  const fs::path newEntry = config / "autostart" / XdgAutostart::EntryFile("Tidemark", moved);
  // Entries are shown from "~", as the user finds them.
  const std::string shownOld = "~/.config/autostart/" + oldEntry.filename().string();
  const std::string shownNew = "~/.config/autostart/" + newEntry.filename().string();
  EXPECT_EQ(repoint.out, "Login entry removed: " + shownOld + " (its drive has moved)\n" + "Login entry written: " +
                             shownNew + " starts Tidemark on " + moved.string() + " at every login\n");
  EXPECT_FALSE(fs::exists(oldEntry));
  EXPECT_TRUE(StartedOn("dex", newEntry, moved, config, home));

  const auto removed = RunProcess(TIDEMARK_EXE, {"--no-login-entry", moved.string()}, home, session, 30);
  EXPECT_EQ(removed.exitCode, 0) << removed.err;
  EXPECT_EQ(removed.out, "Login entry removed: " + shownNew + "\n");
  EXPECT_FALSE(fs::exists(newEntry));
  EXPECT_TRUE(fs::is_empty(config / "tidemark" / "drives.d"));
  const auto again = RunProcess(TIDEMARK_EXE, {"--no-login-entry", moved.string()}, home, session, 30);
  EXPECT_EQ(again.out, "No login entry starts Tidemark on " + moved.string() + ".\n");
}

#endif

}  // namespace
}  // namespace tidemark
