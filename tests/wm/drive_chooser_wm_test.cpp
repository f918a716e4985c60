// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
// A menu start of the real window program on a private X display with a window
// manager, answered with keys as a user answers it: the chooser offers the drives the
// user's DOSBox configuration mounts as C:, a pick that holds no drive is said and the
// chooser comes back, and the exit status says whether the backups were taken.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/drive.h"
#include "platform/known_drives.h"
#include "platform/xdg_autostart.h"
#include "tests/support/process.h"
#include "tests/support/temp_drive.h"
#include "tests/support/temp_image.h"
#include "tests/support/tree_snapshot.h"
#include "tests/wm/x_session.h"

namespace tidemark {
namespace {

namespace fs = std::filesystem;

// What command prints, its last line break taken off.
std::string Output(const std::string& command) {
  std::string text;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) text += buffer;
    ::pclose(pipe);
  }
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

std::string Xdotool() { return "DISPLAY='" + test::Session().Display() + "' xdotool "; }

// The visible windows whose titles match title, one a line, waited for up to tries
// tenths of a second; "" when none came.
std::string VisibleWindows(const std::string& title, int tries = 300) {
  // Asked again and again rather than with --sync: on a busy machine a search that
  // waits by itself was seen to miss a window mapped while it waited, for good.
  std::string found;
  for (int tried = 0; tried < tries && found.empty(); ++tried) {
    if (tried > 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    found = Output(Xdotool() + "search --onlyvisible --name '" + title + "' 2>/dev/null");
  }
  return found;
}

// Waits for the visible window whose title matches title, has the window manager
// activate it, and once it has the focus types keys, as a user at the keyboard would.
// Returns "" when the keys were typed (and, unless the window stays for a question of
// its own, the window went), else what went wrong.
std::string Press(const std::string& title, const std::string& keys, bool endsTheWindow = true) {
  const std::string xdotool = Xdotool();
  const std::string found = VisibleWindows(title);
  // The newest window of that title is the one that came up.
  const std::string window = found.substr(found.find_last_of('\n') + 1);
  if (window.empty()) return "no window " + title;
  std::string active;
  for (int tries = 0; tries < 150 && active != window; ++tries) {
    if (tries % 10 == 0) std::system((xdotool + "windowactivate " + window + " >/dev/null 2>&1").c_str());
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    active = Output(xdotool + "getactivewindow 2>/dev/null");
  }
  if (active != window) return title + " (" + found + ") never became active (" + active + ")";
  // The toolkit takes the focus in a moment after the window manager gave it. Each
  // key's press and release go to the server together, so that a busy machine cannot
  // hold a key down long enough for the server to repeat it.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  if (std::system((xdotool + "key --clearmodifiers --delay 0 " + keys + " >/dev/null 2>&1").c_str()) != 0)
    return "no keys";
  if (!endsTheWindow) return "";
  // The keys end the window: it goes within moments.
  for (int tries = 0; tries < 100; ++tries) {
    const std::string shown = Output(xdotool + "search --onlyvisible --name '" + title + "' 2>/dev/null");
    if (("\n" + shown + "\n").find("\n" + window + "\n") == std::string::npos) return "";
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return title + " still open after " + keys;
}

class DriveChooserWmTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!test::Session().Ready()) GTEST_SKIP() << test::Session().Why();
    if (std::system("command -v xdotool >/dev/null 2>&1") != 0) GTEST_SKIP() << "no xdotool installed";
    home_.Write("dos/c/WINDOWS/WIN.INI", "[windows]\r\n");
    home_.Write("dos/c/WINDOWS/SYSTEM.INI", "[boot]\r\n");
    home_.Write("dos/c/AUTOEXEC.BAT", "@ECHO OFF\r\n");
    home_.Write("dos/c/CONFIG.SYS", "FILES=30\r\n");
    home_.Write("dos/c/WINDOWS/tidemark.ini", "[Global]\r\nIntro=Yes\r\nDisplayStatus=No\r\n");
    // The mistake is an image too short to hold a drive: a folder that holds none would
    // be looked for in the folders above it too, up to a temporary folder that other
    // tests running beside this one may make look like a drive.
    home_.Write("dos/bad.img", "not a disk");
    home_.Write(".dosbox/dosbox-0.74.conf", "[autoexec]\r\nimgmount c ~/dos/bad.img -t hdd\r\nmount c \"~/dos/c\"\r\n");
  }

  // Starts tidemark without a DRIVE in the home folder (or in folder), as a menu does,
  // or with args.
  std::future<test::ProcessResult> StartFromTheMenu(std::optional<fs::path> folder = std::nullopt,
                                                    std::vector<std::string> args = {}) {
    return std::async(std::launch::async, [this, folder, args] {
      return test::RunProcess(TIDEMARK_EXE, args, folder.value_or(home_.Root()),
                              {{"HOME", home_.Root().string()},
                               {"XDG_CONFIG_HOME", home_.Host(".config").string()},
                               {"XDG_DATA_HOME", home_.Host(".local/share").string()},
                               {"DISPLAY", test::Session().Display()},
                               {"QT_QPA_PLATFORM", "xcb"},
                               // On a display, Qt's D-Bus library keeps a buffer to the end,
                               // which a sanitizer build would count as the program's leak
                               // and end with status 1.
                               {"ASAN_OPTIONS", "detect_leaks=0"}},
                              60);
    });
  }

  // The files the start wrote in the home folder, outside the drive.
  std::vector<std::string> WrittenOutsideTheDrive() const {
    std::vector<std::string> written;
    for (const auto& entry : fs::recursive_directory_iterator(home_.Host(".config"))) {
      if (entry.is_regular_file()) written.push_back(fs::relative(entry.path(), home_.Root()).string());
    }
    return written;
  }

  test::TempDrive home_{false};
};

TEST_F(DriveChooserWmTest, AMistakeInTheChooserThenTheRightDriveEndsWithTheBackupsTaken) {
  fs::create_directories(home_.Host(".config"));
  auto started = StartFromTheMenu();
  // The first drive offered is no drive: said, and the chooser is back.
  EXPECT_EQ(Press("^Choose the drive", "Return"), "");
  EXPECT_EQ(Press("^Tidemark$", "Return"), "");
  EXPECT_EQ(Press("^Choose the drive", "Down Return"), "");
  const auto result = started.get();
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_NE(result.out.find("C:\\WINDOWS\\Win.Ini: backed up to C:\\WINDOWS\\WIN.001\n"), std::string::npos)
      << result.out;
  EXPECT_TRUE(home_.Exists("dos/c/WINDOWS/WIN.001"));
  EXPECT_EQ(XdgKnownDrives(home_.Host(".config")).Remembered(),
            std::vector<fs::path>{fs::canonical(home_.Host("dos/c"))});
  EXPECT_EQ(WrittenOutsideTheDrive(), std::vector<std::string>{".config/tidemark/drives"});
}

// A folder picked beside a stray folder that holds a WIN.INI and a SYSTEM.INI is the
// drive as picked: the folder above, which those make look like a drive, does not become
// C:; the pick is no drive, which is said, and the list comes back.
TEST_F(DriveChooserWmTest, AFolderPickedBesideAStrayWindowsFolderIsNoDriveAndTheListComesBack) {
  fs::create_directories(home_.Host(".config"));
  home_.Write("dos/stray/WIN.INI", "[windows]\r\n");
  home_.Write("dos/stray/SYSTEM.INI", "[boot]\r\n");
  fs::create_directories(home_.Host("dos/games"));
  home_.Write(".dosbox/dosbox-0.74.conf", "[autoexec]\r\nmount c \"~/dos/c\"\r\n");
  auto started = StartFromTheMenu();
  // "Other folder...", below the one drive offered; the folder typed into its chooser.
  EXPECT_EQ(Press("^Choose the drive", "Down Return"), "");
  EXPECT_EQ(Press("^Choose the folder", "ctrl+a", false), "");
  std::system((Xdotool() + "type --delay 5 '" + home_.Host("dos/games").string() + "' >/dev/null 2>&1").c_str());
  std::system((Xdotool() + "key --clearmodifiers Return >/dev/null 2>&1").c_str());
  EXPECT_EQ(Press("^Tidemark$", "Return"), "");
  EXPECT_EQ(Press("^Choose the drive", "Return"), "");
  const auto result = started.get();
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_TRUE(home_.Exists("dos/c/WINDOWS/WIN.001"));
  EXPECT_FALSE(home_.Exists("dos/stray/WIN.001"));
  EXPECT_FALSE(home_.Exists("dos/Winfix.Bat"));
}

TEST_F(DriveChooserWmTest, CancelInTheChooserEndsBeforeTheBackups) {
  fs::create_directories(home_.Host(".config"));
  auto started = StartFromTheMenu();
  EXPECT_EQ(Press("^Choose the drive", "Escape"), "");
  const auto result = started.get();
  EXPECT_EQ(result.exitCode, 1) << result.err;
  EXPECT_FALSE(home_.Exists("dos/c/WINDOWS/WIN.001"));
  EXPECT_TRUE(WrittenOutsideTheDrive().empty());
}

// The login entry of a drive that has moved since: its error box offers to point the
// entry at the drive's new place through the chooser; the entry then names it, the old
// one is gone, and the start goes on there.
TEST_F(DriveChooserWmTest, AMovedDrivesBoxPointsItsLoginEntryAtThePickedDrive) {
  const fs::path config = home_.Host(".config");
  const fs::path now = fs::canonical(home_.Host("dos/c"));
  const fs::path before = home_.Root() / "olddos" / "c";
  fs::create_directories(before.parent_path());
  fs::rename(now, before);
  {
    const Drive drive(before, "C:\\");
    XdgAutostart(drive, before, TIDEMARK_EXE, config)
        .Execute("Progman", "", "[ShowGroup(StartUp,1)][AddItem(C:\\tidemark.exe,Tidemark)]");
  }
  fs::rename(before, now);
  const fs::path oldEntry = config / "autostart" / XdgAutostart::EntryFile("Tidemark", before);
  ASSERT_TRUE(fs::exists(oldEntry));

  // As the entry starts it: on the link, standard error read by nobody.
  auto started = std::async(std::launch::async, [&] {
    return test::RunProcess(TIDEMARK_EXE, {XdgAutostart::DriveLinkFor(before, config).string()}, home_.Root(),
                            {{"HOME", home_.Root().string()},
                             {"XDG_CONFIG_HOME", config.string()},
                             {"DISPLAY", test::Session().Display()},
                             {"QT_QPA_PLATFORM", "xcb"},
                             {"ASAN_OPTIONS", "detect_leaks=0"}},
                            60);
  });
  // OK has the focus; the button beside it comes next.
  EXPECT_EQ(Press("^Tidemark$", "Tab space"), "");
  EXPECT_EQ(Press("^Choose the drive", "Down Return"), "");
  EXPECT_EQ(Press("^Tidemark$", "Return"), "");  // what was written
  const auto result = started.get();
  EXPECT_EQ(result.exitCode, 0) << result.err;
  const fs::path newEntry = config / "autostart" / XdgAutostart::EntryFile("Tidemark", now);
  EXPECT_NE(result.out.find("Login entry written: "), std::string::npos) << result.out;
  EXPECT_FALSE(fs::exists(oldEntry));
  EXPECT_TRUE(fs::exists(newEntry));
  EXPECT_EQ(fs::read_symlink(XdgAutostart::DriveLinkFor(now, config)), now);
  EXPECT_TRUE(home_.Exists("dos/c/WINDOWS/WIN.001"));
}

// A saved copy of the set-up files in ~/backup makes the home folder look like a drive;
// started on the desktop, the program finds it, refuses it and asks, writing nothing
// before the answer, and nothing at all when the answer is Cancel.
TEST_F(DriveChooserWmTest, ASavedCopyInTheHomeFolderBringsTheChooserFirstWithNothingWritten) {
  home_.Write("backup/WIN.INI", "[windows]\r\n");
  home_.Write("backup/SYSTEM.INI", "[boot]\r\n");
  fs::create_directories(home_.Host("Desktop"));
  fs::create_directories(home_.Host(".config"));
  const test::Tree before = test::Snapshot(home_.Root());
  auto started = StartFromTheMenu(home_.Host("Desktop"));
  EXPECT_NE(VisibleWindows("^Choose the drive"), "");
  // The chooser is the first window: no main window, and not a byte written yet.
  EXPECT_EQ(VisibleWindows("^Tidemark$", 1), "");
  EXPECT_EQ(test::Snapshot(home_.Root()), before);
  EXPECT_EQ(Press("^Choose the drive", "Escape"), "");
  const auto result = started.get();
  EXPECT_EQ(result.exitCode, 1) << result.err;
  EXPECT_EQ(test::Snapshot(home_.Root()), before);
}

// A start broken off in its first run (Shutdown instead of a restore script name) leaves
// no drive the user keeps: the chooser of a later menu start does not offer it.
TEST_F(DriveChooserWmTest, ADriveIsRememberedOnlyOnceAStartGotPastItsFirstRun) {
  fs::create_directories(home_.Host(".config"));
  test::TempDrive fresh(false);
  fresh.Write("WINDOWS/WIN.INI", "[windows]\r\n");
  fresh.Write("WINDOWS/SYSTEM.INI", "[boot]\r\n");
  fresh.Write("AUTOEXEC.BAT", "@ECHO OFF\r\n");
  // Every name the first run would give the restore script is taken, so it asks.
  for (const char* taken : {"Winfix.Bat", "Fixwin.Bat", "Winback.Bat", "Backwin.Bat"})
    fresh.Write(taken, "REM mine\r\n");
  auto started = StartFromTheMenu(std::nullopt, {fresh.Root().string()});
  EXPECT_EQ(Press("^About Tidemark$", "Return"), "");
  // Cancel is next after the name field; the question then is answered Yes.
  EXPECT_EQ(Press("^Select Restore BAT", "Tab space", false), "");
  EXPECT_EQ(Press("^BAT FileName$", "Return"), "");
  const auto result = started.get();
  EXPECT_EQ(result.exitCode, 1) << result.err;
  EXPECT_TRUE(XdgKnownDrives(home_.Host(".config")).Remembered().empty());
  EXPECT_TRUE(WrittenOutsideTheDrive().empty());
}

// An 86Box machine's first hard disk, a raw image, is offered after the DOSBox ones; picked,
// it is the drive of the start, and remembered as the image.
TEST_F(DriveChooserWmTest, AnEmulatorsMachineIsOfferedAndItsImageIsTheDrive) {
  fs::create_directories(home_.Host(".config"));
  test::TempImage image(16, test::TempImage::Layout::kPartitioned);
  image.Put("WINDOWS/WIN.INI", "[windows]\r\n");
  image.Put("WINDOWS/SYSTEM.INI", "[boot]\r\n");
  image.Put("WINDOWS/TIDEMARK.INI", "[Global]\r\nIntro=Yes\r\nDisplayStatus=No\r\n");
  home_.Write(".local/share/86Box/Virtual Machines/Win 3.11/86box.cfg",
              "[Hard disks]\nhdd_01_parameters = 63, 16, " + std::to_string(image.Cylinders()) +
                  ", 0, ide\nhdd_01_fn = " + image.Path().string() + "\n");
  auto started = StartFromTheMenu();
  EXPECT_EQ(Press("^Choose the drive", "Down Down Return"), "");
  const auto result = started.get();
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_TRUE(image.Get("WINDOWS/WIN.001").has_value()) << result.out;
  EXPECT_EQ(XdgKnownDrives(home_.Host(".config")).Remembered(), std::vector<fs::path>{image.Path()});
}

}  // namespace
}  // namespace tidemark
