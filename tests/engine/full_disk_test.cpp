// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
// A drive that fills up or is write-protected mid-start: every failure is reported with
// its message, nothing recorded changes, and nothing already on the drive is lost.
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "engine/error.h"
#include "engine/first_run.h"
#include "engine/names.h"
#include "engine/scan_run.h"
#include "engine/settings_store.h"
#include "platform/drive.h"
#include "platform/ini_profile.h"
#include "tests/support/drive_fixture.h"
#include "tests/support/faulty_file_system.h"
#include "tests/support/process.h"
#include "tests/support/recording_host.h"
#include "tests/support/temp_drive.h"

namespace tidemark {
namespace {

namespace fs = std::filesystem;
using test::FaultyFileSystem;
using test::RecordingHost;
using test::TempDrive;

const std::string kWindowsDir = "C:\\WINDOWS";
constexpr std::size_t kPage = 4096;
constexpr const char* kFill = "FILL";  // what takes up the room; not part of the drive

using Services = test::DriveServices;

// tidemark-scan's start; returns the errors of the files it reported and the error that
// ended it, in order and joined by "; ", or "" when it ran to its end without one.
std::string StartUp(Services& s) {
  std::string messages;
  try {
    if (s.settings.ReadValue("Global", "Intro", "").empty() &&
        !PrepareFirstRun(s.settings, s.files, kWindowsDir, s.host))
      return "shut down";
    ScanRun(s.files, s.profile, s.settings, kWindowsDir, s.host, s.host).Run();
  } catch (const Error& error) {
    messages = error.what();
  }
  for (auto call = s.host.calls.rbegin(); call != s.host.calls.rend(); ++call) {
    // "FileError <index> <text>"
    if (call->starts_with("FileError ")) messages = call->substr(12) + (messages.empty() ? "" : "; " + messages);
  }
  return messages;
}

using Files = std::map<std::string, std::string>;

// The drive's files by host path below the root (the filler apart); temporaries too.
Files AllFiles(const fs::path& root) {
  Files files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string relative = entry.path().lexically_relative(root).string();
    if (!entry.is_regular_file() || relative.starts_with(kFill)) continue;
    std::string bytes;
    if (const int fd = ::open(entry.path().c_str(), O_RDONLY); fd >= 0) {
      char block[kPage];
      for (ssize_t n; (n = ::read(fd, block, sizeof block)) > 0;) bytes.append(block, static_cast<std::size_t>(n));
      ::close(fd);
    }
    files[relative] = bytes;
  }
  return files;
}

// CONFIG.SYS spans three copy blocks, so its backup can be cut short halfway.
std::string BigConfig() {
  std::string text;
  for (int i = 0; text.size() < 2 * WatchedFile::kCopyBlock + 10000; ++i)
    text += "DEVICE=C:\\DRV\\D" + std::to_string(i) + ".SYS\r\n";
  return text;
}

// A drive after an earlier start: the four files, their first backups recorded, the
// restore script. With configChanged, CONFIG.SYS has changed since.
void SetUpDrive(const TempDrive& drive, bool configChanged) {
  test::WriteWatchedFiles(drive);
  drive.Write("WINDOWS/WIN.001", "[windows]\r\nload=\r\n");
  drive.Write("WINDOWS/SYSTEM.001", "[boot]\r\nshell=progman.exe\r\n");
  drive.Write("AUTOEXEC.001", "@ECHO OFF\r\n");
  drive.Write("CONFIG.001", "FILES=40\r\n");
  drive.Write("Winfix.Bat", "Copy C:\\CONFIG.001 C:\\Config.Sys\r\n");
  Services s(drive.Root());
  s.settings.WriteValue("Global", "Intro", "Yes");
  s.settings.WriteValue("Global", "RestoreBatName", "C:\\Winfix.Bat");
  for (const auto& path : WatchedPaths(kWindowsDir)) {
    s.settings.WriteValue("SavedFiles" + path, "File0", "backup");
    s.settings.WriteValue(path, "LastName", "1");
    s.settings.WriteValue(path, "LastDate", std::to_string(s.real.Stamp(path)));
  }
  if (configChanged) {
    drive.Write("CONFIG.SYS", BigConfig());
    drive.SetTime("CONFIG.SYS", 2024, 2, 3, 4, 5, 6);
  }
}

// What one failing start may change on the drive, given the files before it.
using Changes = std::function<void(Files&)>;
const Changes kNoChange = [](Files&) {};

struct DiskCase {
  const char* name;
  bool configChanged;
  const char* message;
  Changes changes;
};

// The log entry is written before the copy, so a copy that fails leaves it behind
// (naming no file); the backup itself is gone and LastName and LastDate are as they were.
void LogEntryForConfig(Files& files) {
  auto& ini = files.at("WINDOWS/tidemark.ini");
  ini = ini::Set(ini, "SavedFilesC:\\Config.Sys", "File1", "C:\\CONFIG.002");
}

const DiskCase kSettingsWriteFails{"settings write", true, "Unable to write to tidemark.ini: No space left on device",
                                   // The empty backup that the failed log write was for stays, unrecorded.
                                   [](Files& files) { files["CONFIG.002"] = ""; }};
// The other files are guarded all the same: the script is written, naming CONFIG.SYS's
// last good backup.
const DiskCase kBackupCutShort{"backup cut short", true,
                               "C:\\Config.Sys: Cannot write file C:\\CONFIG.002: No space left on device",
                               [](Files& files) {
                                 LogEntryForConfig(files);
                                 files["Winfix.Bat"] = test::kScriptOfFirstBackups;
                               }};
const DiskCase kScriptCannotBeCreated{"script creation", false,
                                      "Cannot create file C:\\Winfix.Bat: No space left on device", kNoChange};
const DiskCase kScriptCutShort{"script cut short", false, "Stream write error: No space left on device", kNoChange};

// After the failure: the message, and the drive as it was but for what the case allows.
// Then, with the room back, the next start ends well.
void CheckFailedStart(const DiskCase& c, const fs::path& root, const Files& before, const std::string& message,
                      const std::function<void()>& makeRoom) {
  EXPECT_EQ(message, c.message) << c.name;
  Files expected = before;
  c.changes(expected);
  EXPECT_EQ(AllFiles(root), expected) << c.name;  // no temporary either

  makeRoom();
  Services s(root);
  EXPECT_EQ(StartUp(s), "") << c.name;
  const int number = std::stoi(s.settings.ReadValue("C:\\Config.Sys", "LastName", "0"));
  EXPECT_EQ(s.real.ReadAll(NumberedBackupName("C:\\CONFIG", number)), s.real.ReadAll("C:\\Config.Sys")) << c.name;
}

// ---------------------------------------------------------------------------------------
// The real thing: the drive on a small tmpfs of its own.

class TmpfsDrive {
 public:
  // Mounts a tmpfs of pages pages and inodes inodes over a fresh temporary directory.
  TmpfsDrive(std::size_t pages, int inodes) : temp_(false) {
    const std::string options =
        "size=" + std::to_string(pages * kPage) + ",nr_inodes=" + std::to_string(inodes) + ",mode=0755";
    mounted_ = ::mount("tmpfs", temp_.Root().c_str(), "tmpfs", 0, options.c_str()) == 0;
    if (!mounted_) error_ = std::strerror(errno);
    if (mounted_) fs::create_directory(temp_.Root() / "WINDOWS");
  }
  ~TmpfsDrive() {
    if (mounted_ && ::umount(temp_.Root().c_str()) != 0) ::umount2(temp_.Root().c_str(), MNT_DETACH);
  }
  TmpfsDrive(const TmpfsDrive&) = delete;
  TmpfsDrive& operator=(const TmpfsDrive&) = delete;

  bool Mounted() const { return mounted_; }
  const std::string& Error() const { return error_; }
  const TempDrive& Drive() const { return temp_; }

  // Takes all the room but pagesLeft pages.
  void FillBlocks(std::size_t pagesLeft) {
    fs::create_directories(temp_.Root() / kFill);
    const fs::path filler = temp_.Root() / kFill / "blocks";
    const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    const std::string page(kPage, 'x');
    off_t size = 0;
    for (ssize_t n; (n = ::write(fd, page.data(), page.size())) > 0;) size += n;
    ASSERT_EQ(errno, ENOSPC);
    ASSERT_GE(size, static_cast<off_t>(pagesLeft * kPage));
    ASSERT_EQ(::ftruncate(fd, size - static_cast<off_t>(pagesLeft * kPage)), 0);
    ::close(fd);
  }
  // Takes every inode: no file can be created, though there is room for data.
  void FillInodes() {
    fs::create_directories(temp_.Root() / kFill);
    for (int i = 0;; ++i) {
      const fs::path path = temp_.Root() / kFill / std::to_string(i);
      const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT, 0644);
      if (fd < 0) {
        ASSERT_EQ(errno, ENOSPC);
        return;
      }
      ::close(fd);
    }
  }
  void MakeRoom() { fs::remove_all(temp_.Root() / kFill); }

 private:
  TempDrive temp_;  // the mount point
  bool mounted_ = false;
  std::string error_;
};

TEST(FullDiskTest, RealSmallDriveThatFillsUp) {
  enum class Fill { kBlocks, kInodes };
  const struct {
    const DiskCase& c;
    Fill fill;
    std::size_t pagesLeft;
  } cases[] = {
      {kSettingsWriteFails, Fill::kBlocks, 0},
      // One page: the settings file's temporary fits, the three-block backup does not.
      {kBackupCutShort, Fill::kBlocks, 1},
      {kScriptCannotBeCreated, Fill::kInodes, 0},
      {kScriptCutShort, Fill::kBlocks, 0},
  };
  for (const auto& each : cases) {
    TmpfsDrive tmpfs(2048, 64);
    if (!tmpfs.Mounted())
      GTEST_SKIP() << "cannot mount a tmpfs here (" << tmpfs.Error() << "); "
                   << "FullDiskTest.SimulatedFullDisk covers the cases";
    SetUpDrive(tmpfs.Drive(), each.c.configChanged);
    const Files before = AllFiles(tmpfs.Drive().Root());
    if (each.fill == Fill::kBlocks)
      tmpfs.FillBlocks(each.pagesLeft);
    else
      tmpfs.FillInodes();
    ASSERT_FALSE(testing::Test::HasFatalFailure());

    Services s(tmpfs.Drive().Root());
    const std::string message = StartUp(s);
    CheckFailedStart(each.c, tmpfs.Drive().Root(), before, message, [&] { tmpfs.MakeRoom(); });
  }
}

// The same cases with the failures injected as a full disk reports them: a write falls
// short, a replace cannot write its temporary or cannot create it.
TEST(FullDiskTest, SimulatedFullDisk) {
  const struct {
    const DiskCase& c;
    const char* op;
    const char* pathPart;
    ReplaceResult replaceFailure;
    int firstFailingCall;  // of op on that path
  } cases[] = {
      {kSettingsWriteFails, "Replace", "TIDEMARK.INI", ReplaceResult::kWriteFailed, 1},
      {kBackupCutShort, "Write", "CONFIG.002", ReplaceResult::kWriteFailed, 2},
      {kScriptCannotBeCreated, "Replace", "WINFIX.BAT", ReplaceResult::kCannotCreate, 1},
      {kScriptCutShort, "Replace", "WINFIX.BAT", ReplaceResult::kWriteFailed, 1},
  };
  for (const auto& each : cases) {
    TempDrive drive;
    SetUpDrive(drive, each.c.configChanged);
    const Files before = AllFiles(drive.Root());
    Services s(drive.Root());
    int calls = 0;
    const std::string op = each.op, part = each.pathPart;
    s.files.SetRule([&](const std::string& callOp, const std::string& path) {
      std::string upper = path;
      for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
      return callOp == op && upper.find(part) != std::string::npos && ++calls >= each.firstFailingCall;
    });
    s.files.replaceFailure = each.replaceFailure;
    s.files.failureReason = "No space left on device";
    const std::string message = StartUp(s);
    CheckFailedStart(each.c, drive.Root(), before, message, [] {});
  }
}

// ---------------------------------------------------------------------------------------
// A write-protected drive. Permissions do not bind root, so as root the start runs in a
// child that has become the user nobody.

// The start as an unprivileged user, giving its error message ("" when none).
std::optional<std::string> StartAsUnprivileged(const fs::path& root) {
  return test::RunUnprivileged([&root] {
    Services s(root);
    return StartUp(s);
  });
}

TEST(ReadOnlyDriveTest, NothingIsWrittenAndNothingIsLost) {
  const struct {
    const char* name;
    bool configChanged;
    bool firstRunDue;
    bool rootWritable;  // WINDOWS, with the settings file, is always write-protected
    const char* message;
  } cases[] = {
      {"unchanged files", false, false, false, "Cannot create file C:\\Winfix.Bat: Permission denied"},
      // The first free name cannot be created, so the search ends there; the run goes on to the script.
      {"changed file", true, false, false,
       "C:\\Config.Sys: Cannot create file C:\\CONFIG.002: Permission denied; Cannot create file C:\\Winfix.Bat: "
       "Permission denied"},
      {"backup made, settings protected", true, false, true, "Unable to write to tidemark.ini: Permission denied"},
      {"first run", false, true, false, "Unable to write to tidemark.ini: Permission denied"},
  };
  for (const auto& c : cases) {
    TempDrive drive;
    SetUpDrive(drive, c.configChanged);
    if (c.firstRunDue) {
      Services s(drive.Root());
      s.settings.WriteValue("Global", "Intro", "");
    }
    const Files before = AllFiles(drive.Root());
    // Readable by the unprivileged user, whatever the umask; writable by nobody else.
    for (const auto& entry : fs::recursive_directory_iterator(drive.Root()))
      fs::permissions(entry.path(), fs::perms(entry.is_directory() ? 0755 : 0644));
    fs::permissions(drive.Root() / "WINDOWS", fs::perms(0555));
    fs::permissions(drive.Root(), fs::perms(c.rootWritable ? 0777 : 0555));

    const auto message = StartAsUnprivileged(drive.Root());
    if (!message) GTEST_SKIP() << "cannot run as an unprivileged user here, so permissions would not bind";
    EXPECT_EQ(*message, c.message) << c.name;
    Files expected = before;
    // As on a full disk: the empty backup whose log entry could not be written stays.
    if (c.rootWritable) expected["CONFIG.002"] = "";
    EXPECT_EQ(AllFiles(drive.Root()), expected) << c.name;
  }
}

// A Windows directory nobody may write to (as after unpacking an archive as another
// user): the backup of a changed WIN.INI cannot be created, and the run says so at its
// first attempt instead of trying every other name first. The other files stay guarded:
// the script is still written, naming WIN.INI's last good backup.
TEST(ReadOnlyDriveTest, UnwritableWindowsDirectoryEndsTheNameSearchAtOnce) {
  TempDrive drive;
  SetUpDrive(drive, false);
  drive.Write("WINDOWS/WIN.INI", "[windows]\r\nload=clock.exe\r\n");
  drive.SetTime("WINDOWS/WIN.INI", 2024, 2, 3, 4, 5, 6);
  const Files before = AllFiles(drive.Root());
  for (const auto& entry : fs::recursive_directory_iterator(drive.Root()))
    fs::permissions(entry.path(), fs::perms(entry.is_directory() ? 0777 : 0666));
  fs::permissions(drive.Root(), fs::perms(0777));
  fs::permissions(drive.Root() / "WINDOWS", fs::perms(0555));
  const auto result = test::RunUnprivileged([&drive] {
    Services s(drive.Root());
    const std::string message = StartUp(s);
    return message + " after " + std::to_string(s.files.Calls("Create")) + " creation(s)";
  });
  if (!result) GTEST_SKIP() << "cannot run as an unprivileged user here, so permissions would not bind";
  EXPECT_EQ(*result,
            "C:\\WINDOWS\\Win.Ini: Cannot create file C:\\WINDOWS\\WIN.002: Permission denied after 1 creation(s)");
  Files expected = before;
  expected["Winfix.Bat"] = test::kScriptOfFirstBackups;
  EXPECT_EQ(AllFiles(drive.Root()), expected);
}

}  // namespace
}  // namespace tidemark

namespace tidemark {
namespace {

// Write-protected files in writable directories. An atomic replace needs only the
// directory, so the protection of the file itself must be honoured explicitly.
TEST(ReadOnlyDriveTest, WriteProtectedSettingsAndScriptAreNotReplaced) {
  const struct {
    const char* protectedFile;
    const char* message;
  } cases[] = {
      {"WINDOWS/tidemark.ini", "Unable to write to tidemark.ini: Permission denied"},
      {"Winfix.Bat", "Cannot create file C:\\Winfix.Bat: Permission denied"},
  };
  for (const auto& c : cases) {
    TempDrive drive;
    SetUpDrive(drive, false);
    {
      Services s(drive.Root());
      StartUp(s);  // settings and a script of ours
    }
    if (c.protectedFile == std::string("WINDOWS/tidemark.ini")) {
      drive.Write("CONFIG.SYS", "FILES=60\r\n");  // so that the start has settings to write
      drive.SetTime("CONFIG.SYS", 2024, 3, 3, 3, 3, 4);
    }
    for (const auto& entry : fs::recursive_directory_iterator(drive.Root()))
      fs::permissions(entry.path(), fs::perms(entry.is_directory() ? 0777 : 0666));
    fs::permissions(drive.Root(), fs::perms(0777));
    fs::permissions(drive.Host(c.protectedFile), fs::perms(0444));
    const std::string before = drive.Read(c.protectedFile);

    const auto message = StartAsUnprivileged(drive.Root());
    if (!message) GTEST_SKIP() << "cannot run as an unprivileged user here, so permissions would not bind";
    EXPECT_EQ(*message, c.message) << c.protectedFile;
    EXPECT_EQ(drive.Read(c.protectedFile), before) << c.protectedFile;
  }
}

}  // namespace
}  // namespace tidemark
