// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
// The drive opener both programs share, in-process on real temporary drives and disk
// images: what each program's options open, each way an opening fails, and a start
// that cannot get the drive.
#include "app/open_drive.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/history_command.h"
#include "platform/image_file_system.h"
#include "tests/support/drive_fixture.h"
#include "tests/support/temp_drive.h"
#include "tests/support/temp_image.h"
#include "tests/support/tree_snapshot.h"

namespace tidemark {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Kind = OpenFailure::Kind;
using test::TempDrive;
using test::TempImage;

// What starts that died leave behind, in the root and in the Windows directory.
constexpr const char* kLeftovers[] = {".Winfix.Bat.4000002.tidemark-tmp", "WINDOWS/.tidemark.ini.4000001.tidemark-tmp"};

void WriteDrive(const TempDrive& drive) {
  test::WriteWatchedFiles(drive);
  fs::create_directories(drive.Host("UTIL"));
  for (const char* leftover : kLeftovers) drive.Write(leftover, "half written");
}

// Each program's options on a folder, started in one of its directories.
TEST(OpenDriveTest, EachProgramOpensAFolderAsItsOptionsSay) {
  const struct {
    const char* program;
    OpenOptions options;
  } cases[] = {
      {"tidemark-scan", {}},
      {"--list", {.readOnly = true}},
      {"tidemark", {.keepListings = false, .offersChooser = true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    TempDrive drive;
    WriteDrive(drive);
    const fs::path root = fs::canonical(drive.Root());
    const OpenedDrive opened = OpenDrive(drive.Host("UTIL"), c.options);
    ASSERT_TRUE(opened) << opened.failure->message;
    EXPECT_EQ(opened.drive->Root(), root);
    EXPECT_EQ(opened.drive->CurrentDirectory(), "C:\\UTIL");
    EXPECT_EQ(opened.start, root / "UTIL");
    EXPECT_EQ(opened.windowsDir, "C:\\WINDOWS");
    EXPECT_EQ(opened.notice, "");
    ASSERT_TRUE(opened.lock);
    EXPECT_TRUE(opened.lock->Held());
    EXPECT_TRUE(opened.HeldAlone());
    EXPECT_EQ(opened.drive->KeepsListings(), c.options.keepListings);
    for (const char* leftover : kLeftovers) EXPECT_EQ(drive.Exists(leftover), c.options.readOnly) << leftover;
    EXPECT_TRUE(opened.files->Exists("C:\\WINDOWS\\WIN.INI"));
  }
}

// An image is its drive: its root is the image file, its Windows directory is found
// inside it, and its file services hold its lock.
TEST(OpenDriveTest, AnImageOpensAsTheDriveInsideIt) {
  const TempImage image(16, TempImage::Layout::kPartitioned);
  image.Put("WIN31/WIN.INI", "[windows]\r\n");
  image.Put("WIN31/SYSTEM.INI", "[boot]\r\n");
  const OpenedDrive opened = OpenDrive(image.Path());
  ASSERT_TRUE(opened) << opened.failure->message;
  const fs::path file = fs::canonical(image.Path());
  EXPECT_EQ(opened.drive->Root(), file);
  EXPECT_EQ(opened.start, file);
  EXPECT_EQ(opened.drive->CurrentDirectory(), "C:\\");
  EXPECT_EQ(opened.windowsDir, "C:\\WIN31");
  EXPECT_EQ(opened.drive->WindowsDirectory(), "C:\\WIN31");
  EXPECT_FALSE(opened.lock);
  EXPECT_TRUE(opened.HeldAlone());
  EXPECT_TRUE(opened.files->Exists("C:\\WIN31\\SYSTEM.INI"));
  // Held: another start is told the image is in use.
  const OpenedDrive second = OpenDrive(image.Path(), {.lockWait = 0ms});
  ASSERT_FALSE(second);
  EXPECT_EQ(second.failure->kind, Kind::kImageInUse);
}

// A DRIVE that names no drive, or a drive that cannot be used: why, and nothing written,
// whichever program opens it.
TEST(OpenDriveTest, EachFailureSaysWhyAndWritesNothing) {
  TempDrive drive;
  WriteDrive(drive);
  drive.Write("bad.img", std::string(4096, 'x'));
  drive.Write("unusable/AUTOEXEC.BAT", "@ECHO OFF\r\n");  // a drive without Windows
  const struct {
    const char* label;
    fs::path start;
    Kind kind;
    std::string message;  // the whole message, or its start when it ends in ": "
  } cases[] = {
      {"missing", drive.Host("GONE"), Kind::kNotADrive, drive.Host("GONE").string() + ": no such directory"},
      {"a device", "/dev/null", Kind::kNotADrive, "/dev/null: images must be regular files"},
      {"no image", drive.Host("bad.img"), Kind::kNotADrive,
       "Cannot use disk image " + drive.Host("bad.img").string() + ": "},
      {"no Windows", drive.Host("unusable"), Kind::kUnusable,
       "No Windows directory on drive C: (no C:\\WINDOWS, and no folder holding both WIN.INI and SYSTEM.INI)"},
  };
  const auto before = test::Snapshot(drive.Root());
  for (const OpenOptions& options : {OpenOptions{}, OpenOptions{.keepListings = false, .offersChooser = true}}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.label) + (options.offersChooser ? " (tidemark)" : " (tidemark-scan)"));
      const OpenedDrive opened = OpenDrive(c.start, options);
      ASSERT_FALSE(opened);
      EXPECT_EQ(opened.failure->kind, c.kind);
      if (c.message.ends_with(": "))
        EXPECT_TRUE(opened.failure->message.starts_with(c.message)) << opened.failure->message;
      else
        EXPECT_EQ(opened.failure->message, c.message);
      EXPECT_FALSE(opened.failure->chooseAnother);
      EXPECT_FALSE(opened.drive || opened.lock || opened.files);
    }
  }
  EXPECT_EQ(test::Snapshot(drive.Root()), before);
}

// No drive from the start upward: the window program is sent to its chooser, the other
// is told where to start.
TEST(OpenDriveTest, NoDriveFoundSendsTheWindowProgramToItsChooser) {
  TempDrive home(false);
  fs::create_directories(home.Host("Documents"));
  // A folder that other tests beside this one leave in the temporary folder may make it
  // look like a drive, which the search then refuses rather than finding none.
  const auto above = Drive::Find(home.Root(), Drive::Start::kSearched, SearchGuards::FromEnvironment());
  if (above.drive || above.guarded) GTEST_SKIP() << "a directory above the temporary folder looks like a drive root";
  const fs::path documents = fs::canonical(home.Host("Documents"));
  const OpenedDrive scan = OpenDrive(documents);
  ASSERT_FALSE(scan);
  EXPECT_EQ(scan.failure->kind, Kind::kNoDrive);
  EXPECT_EQ(scan.failure->message,
            Drive::NoDriveMessage(documents) + ".  Start Tidemark in the folder your emulator mounts as C:");
  EXPECT_FALSE(scan.failure->chooseAnother);
  const OpenedDrive window = OpenDrive(documents, {.offersChooser = true});
  ASSERT_FALSE(window);
  EXPECT_EQ(window.failure->kind, Kind::kNoDrive);
  EXPECT_EQ(window.failure->message, Drive::NoDriveMessage(documents));
  EXPECT_TRUE(window.failure->chooseAnother);

  // Without DRIVE, from a current directory that was removed.
  const fs::path was = fs::current_path();
  fs::current_path(documents);
  fs::remove(documents);
  const OpenedDrive gone = OpenDrive(std::nullopt, {.offersChooser = true});
  fs::current_path(was);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.failure->kind, Kind::kUnusable);
  EXPECT_EQ(gone.failure->message, "Cannot find the current directory: No such file or directory");
  EXPECT_FALSE(gone.failure->chooseAnother);
}

// Another start holds the drive for longer than a start waits: each start gives up
// after its wait with the message, and changes nothing.
TEST(OpenDriveTest, AStartThatCannotGetTheDriveGivesUpAndChangesNothing) {
  constexpr auto kWait = 50ms;
  TempDrive drive;
  WriteDrive(drive);
  drive.Write("WINDOWS/WIN.001", "[windows]\r\nload=old.exe\r\n");
  const TempImage image(12, TempImage::Layout::kWhole);
  image.Put("WINDOWS/WIN.INI", "[windows]\r\n");
  image.Put("WINDOWS/SYSTEM.INI", "[boot]\r\n");
  const auto locked = [&](const fs::path& path) {
    std::optional<DriveLock> lock = DriveLock::Acquire(path, 0ms);
    EXPECT_TRUE(lock && lock->Held());
    return lock;
  };
  const auto history = [&](std::vector<const char*> args) {
    args.insert(args.begin(), "tidemark-scan");
    const CommandLine line = ParseCommandLine(static_cast<int>(args.size()), args.data(), Program::kScan);
    std::ostringstream out;
    std::ostringstream err;
    const int status = RunHistoryCommand(line, out, err, kWait);
    EXPECT_EQ(out.str(), "");
    return std::to_string(status) + " " + err.str();
  };
  const auto opening = [&](const fs::path& start, OpenOptions options) {
    options.lockWait = kWait;
    const OpenedDrive opened = OpenDrive(start, options);
    return opened ? std::string("opened") : opened.failure->message;
  };
  const std::string root = drive.Root().string();
  const std::string refused = "Tidemark: " + std::string(kDriveLockedMessage) + ".\n";
  const struct {
    const char* label;
    fs::path held;
    std::function<std::string()> start;
    std::string said;
  } cases[] = {
      {"a start", drive.Root(), [&] { return opening(drive.Host("UTIL"), {}); }, kDriveLockedMessage},
      {"a window start", drive.Root(), [&] { return opening(drive.Root(), {.offersChooser = true}); },
       kDriveLockedMessage},
      {"--list", drive.Root(),
       [&] {
         return history({"--list", root.c_str()});
       },
       "1 " + refused},
      {"--restore", drive.Root(),
       [&] {
         return history({"--restore", "WIN.INI", "1", root.c_str()});
       },
       "1 " + refused},
      {"an image start", image.Path(), [&] { return opening(image.Path(), {}); }, ImageInUseMessage(image.Path())},
  };
  const auto before = test::Snapshot(drive.Root());
  const auto imageBefore = image.List();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const auto lock = locked(c.held);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(c.start(), c.said);
    const auto waited = std::chrono::steady_clock::now() - started;
    EXPECT_GE(waited, kWait);
    EXPECT_LT(waited, DriveLock::kWait);  // the wait given, not the program's own
  }
  EXPECT_EQ(test::Snapshot(drive.Root()), before);
  EXPECT_EQ(image.List(), imageBefore);
  EXPECT_EQ(image.Get("WINDOWS/WIN.INI"), "[windows]\r\n");
}

}  // namespace
}  // namespace tidemark

namespace tidemark {
namespace {

// A folder picked in the chooser is the drive as picked: a stray folder beside it that
// holds a WIN.INI does not make the parent the drive, and a pick that is no usable drive
// is told with the folder named.
TEST(OpenDriveTest, APickIsTheDriveAsPickedAndAMistakeNamesTheFolder) {
  TempDrive parent(false);
  parent.Write("stray/WIN.INI", "[windows]\r\n");
  parent.Write("empty/README.TXT", "nothing here\r\n");
  parent.Write("nowin/AUTOEXEC.BAT", "@ECHO OFF\r\n");
  for (const char* file : {"good/WINDOWS/WIN.INI", "good/WINDOWS/SYSTEM.INI", "good/AUTOEXEC.BAT", "good/CONFIG.SYS"})
    parent.Write(file, "\r\n");
  const OpenOptions picked{.keepListings = false, .offersChooser = true, .asPicked = true};
  const struct {
    const char* label;
    fs::path pick;
    std::optional<Kind> kind;  // none: opened
    std::string message;
  } cases[] = {
      {"beside a stray WIN.INI", parent.Host("empty"), Kind::kNotADrive,
       parent.Host("empty").string() + " is no DOS drive (" + std::string(kDriveSigns) + ")"},
      {"without Windows", parent.Host("nowin"), Kind::kUnusable,
       parent.Host("nowin").string() + ": No Windows directory on drive C: (no C:\\WINDOWS, and no folder holding both "
                                       "WIN.INI and SYSTEM.INI)"},
      {"a drive", parent.Host("good"), std::nullopt, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const OpenedDrive opened = OpenDrive(c.pick, picked);
    ASSERT_EQ(opened.failure.has_value(), c.kind.has_value());
    if (c.kind) {
      EXPECT_EQ(opened.failure->kind, *c.kind);
      EXPECT_EQ(opened.failure->message, c.message);
    } else {
      EXPECT_EQ(opened.drive->Root(), parent.Host("good"));
    }
  }
  // Without the option the same folder is a directory in the drive above it, which the
  // stray WIN.INI makes one, and which has no Windows directory.
  const OpenedDrive searched = OpenDrive(parent.Host("empty"), {.keepListings = false});
  ASSERT_FALSE(searched);
  EXPECT_EQ(searched.failure->kind, Kind::kUnusable);
}

}  // namespace
}  // namespace tidemark
