// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
// A damaged or crafted image, or a hand edit of the settings, never costs a guarded
// file: whole starts of tidemark-scan on real images, edited as bytes where no tool
// makes the damage, each followed by a look at every guarded file.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iterator>
#include <map>
#include <string>

#include "tests/support/file_bytes.h"
#include "tests/support/process.h"
#include "tests/support/temp_drive.h"
#include "tests/support/temp_image.h"

namespace tidemark {
namespace {

namespace fs = std::filesystem;
using test::RunProcess;
using test::TempImage;

const std::map<std::string, std::string> kGuarded = {{"WINDOWS/WIN.INI", "[windows]\r\nload=\r\n"},
                                                     {"WINDOWS/SYSTEM.INI", "[boot]\r\nshell=progman.exe\r\n"},
                                                     {"AUTOEXEC.BAT", "@ECHO OFF\r\nPATH C:\\DOS\r\n"},
                                                     {"CONFIG.SYS", "FILES=40\r\n"}};

// "WINDOWS/WIN.INI" as its directory entry stores the name: "WIN     INI".
std::string Name83(const std::string& path) {
  const std::string file = path.substr(path.rfind('/') + 1);
  const auto dot = file.find('.');
  if (dot == std::string::npos) return file + std::string(11 - file.size(), ' ');
  return file.substr(0, dot) + std::string(8 - dot, ' ') + file.substr(dot + 1) +
         std::string(4 - (file.size() - dot), ' ');
}

std::string Placeholder(const std::string& path) { return "HOLD" + std::to_string(path.size()); }

// The four set-up files, each preceded in its directory by an empty placeholder that
// GiveLongName can turn into a long-name slot.
void PutDrive(const TempImage& image) {
  for (const auto& [path, bytes] : kGuarded) {
    const auto slash = path.rfind('/');
    image.Put((slash == std::string::npos ? "" : path.substr(0, slash + 1)) + Placeholder(path), "");
    image.Put(path, bytes);
  }
}

void ExpectGuardedFilesWhole(const TempImage& image, const std::string& label) {
  for (const auto& [path, bytes] : kGuarded) EXPECT_EQ(image.Get(path), bytes) << label << ": " << path;
}

// A long name on a guarded file that equals a name Tidemark writes: mtools would write
// or delete the guarded file under it. The name search goes past it; Tidemark's own
// names end the start before anything is written.
TEST(ImageGuardTest, LongNamesOnGuardedFilesNeverReachThem) {
  struct Case {
    const char* owner;  // the guarded file that gets the long name
    const char* longName;
    bool refused;                  // the start ends before any write
    const char* report;            // a line of the report, when it goes on
    bool afterFirstStart = false;  // the long name comes once the first start is done
  } cases[] = {
      {"WINDOWS/SYSTEM.INI", "WIN.001", false, "C:\\WINDOWS\\Win.Ini: backed up to C:\\WINDOWS\\WIN.002\n"},
      {"AUTOEXEC.BAT", "CONFIG.001", false, "C:\\Config.Sys: backed up to C:\\CONFIG.002\n"},
      {"CONFIG.SYS", "WINFIX.BAT", false, "Restore script written: C:\\Fixwin.Bat\n"},
      {"WINDOWS/SYSTEM.INI", "TIDEMARK.$$$", true, ""},
      {"AUTOEXEC.BAT", "TIDEMARK.JNL", true, ""},
      {"WINDOWS/SYSTEM.INI", "tidemark.ini", true, ""},
      {"AUTOEXEC.BAT", "windows", true, ""},         // every path under C:\WINDOWS could reach it
      {"CONFIG.SYS", "WINFIX.BAT", true, "", true},  // the stored script name
  };
  for (const auto& c : cases) {
    const std::string label = std::string(c.owner) + " as " + c.longName;
    const TempImage image(16, TempImage::Layout::kPartitioned);
    PutDrive(image);
    if (c.afterFirstStart) {
      ASSERT_EQ(RunProcess(TIDEMARK_SCAN_EXE, {"disk.img"}, image.Scratch()).exitCode, 0);
    }
    image.GiveLongName(Name83(Placeholder(c.owner)), Name83(c.owner), c.longName);
    std::string dosOwner = "C:\\" + std::string(c.owner);
    std::replace(dosOwner.begin(), dosOwner.end(), '/', '\\');
    const std::string before = test::ReadBytes(image.Path());

    const auto start = RunProcess(TIDEMARK_SCAN_EXE, {"disk.img"}, image.Scratch());
    ExpectGuardedFilesWhole(image, label);
    if (c.refused) {
      EXPECT_EQ(start.exitCode, 1) << label;
      EXPECT_NE(start.err.find("holds " + std::string(c.longName) + " as its long name"), std::string::npos)
          << label << ": " << start.err;
      EXPECT_NE(start.err.find(dosOwner + " holds"), std::string::npos)
          << label << ": the message names the entry: " << start.err;
      EXPECT_TRUE(test::ReadBytes(image.Path()) == before) << label << ": the image changed";
      continue;
    }
    EXPECT_EQ(start.exitCode, 0) << label << ": " << start.err;
    EXPECT_NE(start.out.find(c.report), std::string::npos) << label << ": " << start.out;
    // A second start with every file changed backs up over the long names again.
    for (const auto& [path, bytes] : kGuarded) image.Put(path, bytes, 2024, 5, 6, 7, 8, 10);
    const auto again = RunProcess(TIDEMARK_SCAN_EXE, {"disk.img"}, image.Scratch());
    EXPECT_EQ(again.exitCode, 0) << label << ": " << again.err;
    ExpectGuardedFilesWhole(image, label + ", second start");
  }
}

// A chain that runs on past its file's size, or a zero-size file that has one, would
// have the next write free clusters another file uses.
TEST(ImageGuardTest, ChainsLongerThanTheirFileAreRefusedBeforeAnyWrite) {
  for (const bool zeroSize : {false, true}) {
    const TempImage image(16, TempImage::Layout::kPartitioned);
    PutDrive(image);
    image.Put("WINDOWS/TIDEMARK.INI", zeroSize ? "" : "[Global]\r\nIntro=Yes\r\nRestoreBatName=C:\\Winfix.Bat\r\n");
    std::string bytes = test::ReadBytes(image.Path());
    const std::size_t ini = bytes.find("TIDEMARKINI"), system = bytes.find("SYSTEM  INI");
    ASSERT_NE(ini, std::string::npos);
    const unsigned systemFirst =
        static_cast<unsigned char>(bytes[system + 26]) | static_cast<unsigned char>(bytes[system + 27]) << 8;
    // FAT16 with one sector per cluster: the FAT follows the boot sector's reserved sectors.
    const std::size_t fat = image.Offset() + 512 * (static_cast<unsigned char>(bytes[image.Offset() + 14]) |
                                                    static_cast<unsigned char>(bytes[image.Offset() + 15]) << 8);
    if (zeroSize) {
      bytes[ini + 26] = static_cast<char>(systemFirst);
      bytes[ini + 27] = static_cast<char>(systemFirst >> 8);
    } else {
      const unsigned iniFirst =
          static_cast<unsigned char>(bytes[ini + 26]) | static_cast<unsigned char>(bytes[ini + 27]) << 8;
      bytes[fat + 2 * iniFirst] = static_cast<char>(systemFirst);
      bytes[fat + 2 * iniFirst + 1] = static_cast<char>(systemFirst >> 8);
    }
    test::WriteBytes(image.Path(), bytes);
    const auto start = RunProcess(TIDEMARK_SCAN_EXE, {"disk.img"}, image.Scratch());
    EXPECT_EQ(start.exitCode, 1) << zeroSize;
    EXPECT_NE(start.err.find("C:\\WINDOWS\\"), std::string::npos) << start.err;
    EXPECT_NE(start.err.find("fsck.fat -a on the host (or CHKDSK /F in DOS) can repair it"), std::string::npos)
        << start.err;
    EXPECT_TRUE(test::ReadBytes(image.Path()) == bytes) << zeroSize << ": the image changed";
    ExpectGuardedFilesWhole(image, zeroSize ? "zero size" : "overlong");
  }
}

// mtools reads the user's ~/.mtoolsrc whatever MTOOLSRC says: one that breaks every
// command must change nothing.
TEST(ImageGuardTest, TheUsersMtoolsConfigurationChangesNothing) {
  const TempImage image(16, TempImage::Layout::kPartitioned);
  PutDrive(image);
  const fs::path home = image.Scratch() / "home";
  fs::create_directory(home);
  test::WriteBytes(home / ".mtoolsrc",
                   "drive : file=\"/nonexistent\" offset=999999999\nMTOOLS_LOWER_CASE=1\nthis is no option\n");
  const auto start = RunProcess(TIDEMARK_SCAN_EXE, {"disk.img"}, image.Scratch(), {{"HOME", home.string()}});
  EXPECT_EQ(start.exitCode, 0) << start.err;
  EXPECT_EQ(image.Get("WINDOWS/WIN.001"), kGuarded.at("WINDOWS/WIN.INI"));
  EXPECT_TRUE(image.Get("WINFIX.BAT"));
  ExpectGuardedFilesWhole(image, "with a broken ~/.mtoolsrc");
}

// Each start that cannot write says why, in words that point the right way.
TEST(ImageGuardTest, FailedStartsNameTheCause) {
  // A read-only image.
  {
    const TempImage image(16, TempImage::Layout::kPartitioned);
    PutDrive(image);
    fs::permissions(image.Path(), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    const std::string before = test::ReadBytes(image.Path());
    const auto start = RunProcess(TIDEMARK_SCAN_EXE, {"disk.img"}, image.Scratch());
    EXPECT_EQ(start.exitCode, 1);
    EXPECT_EQ(start.err, "Tidemark: Unable to write to tidemark.ini: the image is read-only.\n");
    EXPECT_TRUE(test::ReadBytes(image.Path()) == before);
  }
  // A full image: the first run is done, then a big WIN.INI cannot be backed up.
  {
    const TempImage image(12, TempImage::Layout::kWhole, 2);
    PutDrive(image);
    ASSERT_EQ(RunProcess(TIDEMARK_SCAN_EXE, {"disk.img"}, image.Scratch()).exitCode, 0);
    image.Put("WINDOWS/WIN.INI", std::string(600000, 'w'), 2024, 5, 6, 7, 8, 10);
    const auto start = RunProcess(TIDEMARK_SCAN_EXE, {"disk.img"}, image.Scratch());
    EXPECT_EQ(start.exitCode, 1);
    EXPECT_NE(start.err.find("C:\\WINDOWS\\WIN.002: no space left on the drive."), std::string::npos) << start.err;
  }
  // A restore script named after the image's replace journal.
  {
    const TempImage image(16, TempImage::Layout::kPartitioned);
    PutDrive(image);
    ASSERT_EQ(RunProcess(TIDEMARK_SCAN_EXE, {"disk.img"}, image.Scratch()).exitCode, 0);
    const std::string settings = image.Get("WINDOWS/TIDEMARK.INI").value_or("");
    const std::string script = "RestoreBatName=C:\\Winfix.Bat";
    ASSERT_NE(settings.find(script), std::string::npos) << settings;
    std::string edited = settings;
    edited.replace(edited.find(script), script.size(), "RestoreBatName=C:\\TIDEMARK.JNL");
    image.Put("WINDOWS/TIDEMARK.INI", edited);
    const auto start = RunProcess(TIDEMARK_SCAN_EXE, {"disk.img"}, image.Scratch());
    EXPECT_EQ(start.exitCode, 1);
    EXPECT_NE(start.err.find("Tidemark: Cannot create file C:\\TIDEMARK.JNL: it is one of the files Tidemark keeps.\n"),
              std::string::npos)
        << start.err;
  }
  // Things that are no image at all.
  {
    const test::TempDrive scratch;
    const fs::path fifo = scratch.Root() / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const fs::path& drive : {fifo, fs::path("/dev/null")}) {
      const auto start = RunProcess(TIDEMARK_SCAN_EXE, {drive.string()}, scratch.Root());
      EXPECT_EQ(start.exitCode, 1) << drive;
      EXPECT_EQ(start.err, "Tidemark: " + drive.string() + ": images must be regular files.\n") << drive;
    }
  }
}

// A folder drive on a file system that refuses the write: the cause is in the message.
TEST(ImageGuardTest, FolderDrivesNameTheCauseToo) {
  const test::TempDrive drive(false);
  if (::mount("tmpfs", drive.Root().c_str(), "tmpfs", 0, "size=128k") != 0) GTEST_SKIP() << "no tmpfs mount here";
  struct Unmount {
    fs::path root;
    ~Unmount() { ::umount2(root.c_str(), MNT_DETACH); }
  } unmount{drive.Root()};
  fs::create_directory(drive.Root() / "WINDOWS");
  for (const auto& [path, bytes] : kGuarded) test::WriteBytes(drive.Root() / path, bytes);
  ASSERT_EQ(RunProcess(TIDEMARK_SCAN_EXE, {"."}, drive.Root()).exitCode, 0);

  // Full: a WIN.INI larger than the room left.
  test::WriteBytes(drive.Root() / "WINDOWS/WIN.INI", std::string(60000, 'w'));
  ASSERT_EQ(fs::file_size(drive.Root() / "WINDOWS/WIN.INI"), 60000u);
  // A DOS stamp of its own: the start before may have been within the same two seconds.
  fs::last_write_time(drive.Root() / "WINDOWS/WIN.INI", fs::file_time_type::clock::now() - std::chrono::hours(24));
  auto start = RunProcess(TIDEMARK_SCAN_EXE, {"."}, drive.Root());
  EXPECT_EQ(start.exitCode, 1);
  EXPECT_NE(start.err.find("C:\\WINDOWS\\WIN.002: No space left on device."), std::string::npos) << start.err;

  // Read-only.
  test::WriteBytes(drive.Root() / "WINDOWS/WIN.INI", "[windows]\r\n");
  fs::last_write_time(drive.Root() / "WINDOWS/WIN.INI", fs::file_time_type::clock::now() - std::chrono::hours(48));
  ASSERT_EQ(::mount("tmpfs", drive.Root().c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, "size=128k"), 0);
  start = RunProcess(TIDEMARK_SCAN_EXE, {"."}, drive.Root());
  EXPECT_EQ(start.exitCode, 1);
  EXPECT_NE(start.err.find("Cannot create file C:\\WINDOWS\\WIN.002: Read-only file system."), std::string::npos)
      << start.err;
}

}  // namespace
}  // namespace tidemark
