// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
// The history of the watched files on real temporary drives and images: what is listed,
// in which order, and a restore that does exactly what the restore script's two lines for
// one file do in DOS, or refuses and changes nothing.
#include "engine/history.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/mount.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>

#include "engine/error.h"
#include "tests/support/dosbox.h"
#include "tests/support/drive_fixture.h"
#include "tests/support/image_services.h"
#include "tests/support/process.h"
#include "tests/support/report_lines.h"
#include "tests/support/temp_image.h"
#include "tests/support/tree_snapshot.h"

namespace tidemark {
namespace {

namespace fs = std::filesystem;
using test::DriveFixture;
using test::RunProcess;
using test::TempDrive;

// The snapshot with paths in upper case: DOS sees no case, and DOSBox's COPY creates
// new names in upper case where Tidemark keeps the case it forms.
test::Tree Tree(const fs::path& root) {
  test::Tree tree;
  for (auto& [path, contents] : test::Snapshot(root)) tree[UpperAscii(path)] = std::move(contents);
  return tree;
}

std::vector<std::string> Names(const FileHistory& file) {
  std::vector<std::string> names;
  for (const auto& version : file.versions) names.push_back(version.path);
  return names;
}

TEST(HistoryTest, ListsEveryBackupNewestFirstAsTheNumberingWraps) {
  DriveFixture d;
  test::WriteWatchedFiles(d.temp);
  const std::string now = "[windows]\r\nload=\r\n";
  // Made in the order 998, 999, 1, 2, 4 (3 deleted by the user); lower-case host names.
  d.temp.Write("WINDOWS/WIN.998", "[windows]\r\n");
  d.temp.Write("WINDOWS/WIN.999", now);
  d.temp.Write("WINDOWS/win.001", "a\r\nb\r\nc");
  d.temp.Write("WINDOWS/WIN.002", "x\n\ny\r");
  d.temp.Write("WINDOWS/Win.004", now);
  d.temp.Write("WINDOWS/win.tmk", "broken\r\n");
  d.temp.Write("WINDOWS/WINX.001", "not a backup of WIN.INI\r\n");
  // Names the directory holds that are no backup: a directory, a link off the drive.
  fs::create_directory(d.temp.Host("WINDOWS/WIN.005"));
  fs::create_symlink("/etc/passwd", d.temp.Host("WINDOWS/WIN.006"));
  d.settings.WriteValue("C:\\WINDOWS\\Win.Ini", "LastName", "2");
  d.settings.WriteValue("C:\\Config.Sys", "BackupName", "C:\\SAVE\\CONFIG.OLD");
  d.temp.Write("CONFIG.002", "FILES=40\r\n");
  fs::remove(d.temp.Host("AUTOEXEC.BAT"));
  d.temp.Write("AUTOEXEC.001", "@ECHO OFF\r\n");

  const auto history = ListHistory(d.files, d.settings, d.windowsDir);
  const FileHistory& win = history[0];
  EXPECT_EQ(win.path, "C:\\WINDOWS\\Win.Ini");
  EXPECT_EQ(win.copyTarget, "C:\\WINDOWS\\Win.tmk");
  EXPECT_EQ(win.now.size, now.size());
  EXPECT_EQ(win.now.lines, 2);
  EXPECT_NE(win.now.stamp, kNoStamp);
  // 4 lies above the recorded newest, so it counts as made before the wrap: oldest.
  EXPECT_EQ(Names(win),
            (std::vector<std::string>{"C:\\WINDOWS\\WIN.002", "C:\\WINDOWS\\WIN.001", "C:\\WINDOWS\\WIN.999",
                                      "C:\\WINDOWS\\WIN.998", "C:\\WINDOWS\\WIN.004", "C:\\WINDOWS\\Win.Tmk"}));
  const struct {
    int number;
    std::uint64_t size;
    int lines;
    bool same;
  } expected[] = {{2, 5, 3, false},    {1, 7, 3, false},         {999, now.size(), 2, true},
                  {998, 11, 1, false}, {4, now.size(), 2, true}, {kPreRestoreCopyNumber, 8, 1, false}};
  ASSERT_EQ(win.versions.size(), std::size(expected));
  for (std::size_t i = 0; i < win.versions.size(); ++i) {
    SCOPED_TRACE(win.versions[i].path);
    EXPECT_EQ(win.versions[i].number, expected[i].number);
    EXPECT_EQ(win.versions[i].size, expected[i].size);
    EXPECT_EQ(win.versions[i].lines, expected[i].lines);
    EXPECT_EQ(win.versions[i].sameAsNow, expected[i].same);
    EXPECT_NE(win.versions[i].stamp, kNoStamp);
  }

  EXPECT_TRUE(history[1].versions.empty());
  EXPECT_EQ(history[2].now.stamp, kNoStamp);  // AUTOEXEC.BAT is missing: no version is the same
  ASSERT_EQ(Names(history[2]), std::vector<std::string>{"C:\\AUTOEXEC.001"});
  EXPECT_FALSE(history[2].versions[0].sameAsNow);
  // No number recorded: from 999 down.
  EXPECT_EQ(Names(history[3]), std::vector<std::string>{"C:\\CONFIG.002"});
  EXPECT_TRUE(history[3].versions[0].sameAsNow);
  EXPECT_EQ(history[3].copyTarget, "C:\\SAVE\\CONFIG.OLD");

  const auto lines = ListingLines(history);
  ASSERT_EQ(lines.size(), 8u);
  EXPECT_TRUE(lines[2].starts_with("C:\\WINDOWS\\Win.Ini C:\\WINDOWS\\WIN.999 ")) << lines[2];
  EXPECT_TRUE(lines[2].ends_with(" " + std::to_string(now.size()) + " same as now")) << lines[2];
  EXPECT_TRUE(lines[7].starts_with("C:\\Config.Sys C:\\CONFIG.002 ")) << lines[7];
}

// Listing reads each version once, and a stray file far larger than any set-up file
// not at all: it is listed by its size as too large to compare.
TEST(HistoryTest, ListingReadsEachVersionOnceAndAHugeOneNever) {
  DriveFixture d;
  test::WriteWatchedFiles(d.temp);
  d.temp.Write("WINDOWS/WIN.001", "[windows]\r\none\r\n");
  d.temp.Write("WINDOWS/Win.tmk", "[windows]\r\ncopy\r\n");
  d.temp.Write("WINDOWS/WIN.005", "");
  fs::resize_file(d.temp.Host("WINDOWS/WIN.005"), 3ull << 30);  // sparse: no disk, no time
  std::map<std::string, int> reads;
  d.files.SetRule([&](const std::string& op, const std::string& path) {
    if (op == "ReadAll" || op == "OpenRead") ++reads[UpperAscii(path)];
    return false;
  });
  const auto history = ListHistory(d.files, d.settings, d.windowsDir);
  ASSERT_EQ(Names(history[0]),
            (std::vector<std::string>{"C:\\WINDOWS\\WIN.005", "C:\\WINDOWS\\WIN.001", "C:\\WINDOWS\\Win.Tmk"}));
  EXPECT_TRUE(history[0].versions[0].tooLarge);
  EXPECT_EQ(history[0].versions[0].size, 3ull << 30);
  EXPECT_EQ(history[0].versions[0].lines, std::nullopt);
  EXPECT_FALSE(history[0].versions[1].tooLarge);
  EXPECT_EQ(reads.count("C:\\WINDOWS\\WIN.005"), 0u);
  for (const auto& [path, count] : reads) {
    if (!path.ends_with("TIDEMARK.INI")) {  // the settings are read per value
      EXPECT_EQ(count, 1) << path;
    }
  }
  EXPECT_EQ(reads.count("C:\\WINDOWS\\WIN.INI"), 1u);
  const auto lines = ListingLines(history);
  EXPECT_TRUE(lines[0].ends_with(" 3221225472 too large to compare")) << lines[0];
}

TEST(HistoryTest, StampsUnpackToRealMomentsOnly) {
  const struct {
    DosStamp stamp;
    const char* listed;
  } cases[] = {
      {PackDosStamp(2026, 12, 23, 10, 14, 6), "2026-12-23 10:14:06"},
      {PackDosStamp(1980, 1, 1, 0, 0, 0), "1980-01-01 00:00:00"},
      {PackDosStamp(2024, 2, 29, 23, 59, 58), "2024-02-29 23:59:58"},
      {0, "no date"},                                                              // an emulator's zero date
      {static_cast<DosStamp>((43u << 25) | (2u << 21) | (29u << 16)), "no date"},  // 2023-02-29
      {static_cast<DosStamp>((46u << 25) | (1u << 21) | (1u << 16) | (24u << 11)), "no date"},
  };
  for (const auto& c : cases) {
    std::array<FileHistory, kWatchedFileCount> history;
    history[0].path = "C:\\WINDOWS\\Win.Ini";
    history[0].versions.push_back({"C:\\WINDOWS\\WIN.001", 1, c.stamp, 5, 1, false});
    EXPECT_EQ(ListingLines(history),
              std::vector<std::string>{std::string("C:\\WINDOWS\\Win.Ini C:\\WINDOWS\\WIN.001 ") + c.listed + " 5"})
        << c.listed;
  }
}

// Three starts: the good WIN.INI in WIN.002, the broken one, noticed a start late, in WIN.003.
void MakeLateBreak(const TempDrive& drive) {
  test::WriteWatchedFiles(drive);
  for (const char* file : {"WINDOWS/WIN.INI", "WINDOWS/SYSTEM.INI", "AUTOEXEC.BAT", "CONFIG.SYS"})
    drive.SetTime(file, 2026, 12, 20, 9, 0, 0);
  ASSERT_EQ(RunProcess(TIDEMARK_SCAN_EXE, {}, drive.Root()).exitCode, 0);
  drive.Write("WINDOWS/WIN.INI", "[windows]\r\nload=clock.exe\r\n");
  drive.SetTime("WINDOWS/WIN.INI", 2026, 12, 21, 9, 0, 0);
  ASSERT_EQ(RunProcess(TIDEMARK_SCAN_EXE, {}, drive.Root()).exitCode, 0);
  drive.Write("WINDOWS/WIN.INI", "[windows]\r\nload=clock.exe virus.exe\r\n[Installer]\r\n");
  drive.SetTime("WINDOWS/WIN.INI", 2026, 12, 22, 9, 0, 0);
  ASSERT_EQ(RunProcess(TIDEMARK_SCAN_EXE, {}, drive.Root()).exitCode, 0);
  ASSERT_EQ(drive.Read("WINDOWS/WIN.003"), drive.Read("WINDOWS/WIN.INI"));
}

// The restore, beside the restore script's two lines for WIN.INI run by DOSBox's COPY on
// a twin of the drive: the same files with the same bytes, and the next start reports
// and writes the same on both.
TEST(HistoryTest, RestoreDoesWhatTheScriptsTwoLinesDoInDos) {
  ASSERT_TRUE(fs::exists("/usr/bin/dosbox")) << "dosbox is installed by scripts/install-deps.sh";
  TempDrive dos(false);
  TempDrive ours(false);
  MakeLateBreak(dos);
  // A twin to the last time stamp, as the next start compares stamps.
  ASSERT_EQ(RunProcess("/bin/cp", {"-a", dos.Root().string() + "/.", ours.Root().string()}, "/").exitCode, 0);
  ASSERT_EQ(Tree(dos.Root()), Tree(ours.Root()));

  const std::string output = test::RunInDosBox("mount c \"" + dos.Root().string() + "\"", {"command /c Y:\\RUN.BAT"},
                                               {{"RUN.BAT",
                                                 "Copy C:\\WINDOWS\\Win.Ini C:\\WINDOWS\\Win.tmk\r\n"
                                                 "Copy C:\\WINDOWS\\WIN.002 C:\\WINDOWS\\Win.Ini\r\n"}});
  ASSERT_NE(output.find("1 File(s) copied."), output.rfind("1 File(s) copied.")) << output;
  {
    test::DriveServices s(ours.Root());
    const RestoreOutcome outcome = RestoreVersion(s.files, s.settings, s.windowsDir, 0, 2);
    EXPECT_EQ(RestoreReport(outcome),
              "C:\\WINDOWS\\Win.Ini: restored from C:\\WINDOWS\\WIN.002; the file as it was is "
              "kept as C:\\WINDOWS\\Win.tmk");
  }
  EXPECT_EQ(Tree(ours.Root()), Tree(dos.Root()));
  EXPECT_EQ(ours.Read("WINDOWS/WIN.INI"), "[windows]\r\nload=clock.exe\r\n");

  // Both copies got the time of the restore; the next starts run in the same second.
  for (const TempDrive* drive : {&dos, &ours}) drive->SetTime("WINDOWS/WIN.INI", 2026, 12, 23, 10, 14, 6);
  const auto dosNext = RunProcess(TIDEMARK_SCAN_EXE, {}, dos.Root());
  const auto ourNext = RunProcess(TIDEMARK_SCAN_EXE, {}, ours.Root());
  EXPECT_EQ(ourNext.exitCode, 0);
  EXPECT_EQ(test::AfterDriveLine(ourNext.out), test::AfterDriveLine(dosNext.out));
  EXPECT_NE(ourNext.out.find("C:\\WINDOWS\\Win.Ini: backed up to C:\\WINDOWS\\WIN.004\n"
                             "  pre-restore copy C:\\WINDOWS\\Win.Tmk differs: 1 line(s) only in the restored file, 2 "
                             "only in the copy; copy kept\n"),
            std::string::npos)
      << ourNext.out;
  EXPECT_TRUE(ourNext.out.ends_with("A restore has been detected.\n")) << ourNext.out;
  EXPECT_EQ(Tree(ours.Root()), Tree(dos.Root()));
}

// The copy is read before it is overwritten: going back to it undoes the restore.
// A missing file is put back with no copy made, as COPY skips a missing source.
TEST(HistoryTest, RestoresThePreRestoreCopyAndAMissingFile) {
  DriveFixture d;
  test::WriteWatchedFiles(d.temp);
  d.temp.Write("WINDOWS/WIN.001", "[windows]\r\nold\r\n");
  d.temp.Write("WINDOWS/WIN.TMK", "[windows]\r\nbefore the restore\r\n");
  fs::remove(d.temp.Host("CONFIG.SYS"));
  d.temp.Write("CONFIG.001", "FILES=20\r\n");

  const auto copy = RestoreVersion(d.files, d.settings, d.windowsDir, 0, kPreRestoreCopyNumber);
  EXPECT_EQ(copy.version, "C:\\WINDOWS\\Win.Tmk");
  EXPECT_EQ(d.temp.Read("WINDOWS/WIN.INI"), "[windows]\r\nbefore the restore\r\n");
  EXPECT_EQ(d.temp.Read("WINDOWS/WIN.TMK"), "[windows]\r\nload=\r\n");

  const auto missing = RestoreVersion(d.files, d.settings, d.windowsDir, 3, 1);
  EXPECT_EQ(RestoreReport(missing), "C:\\Config.Sys: restored from C:\\CONFIG.001; there was no file to keep");
  EXPECT_EQ(d.temp.Read("Config.Sys"), "FILES=20\r\n");
  EXPECT_FALSE(d.temp.Exists("Config.tmk"));
}

TEST(HistoryTest, EveryRefusalNamesItsReasonAndChangesNothing) {
  const fs::path outside = fs::temp_directory_path() / ("tidemark-outside-" + std::to_string(::getpid()));
  fs::create_directories(outside);
  struct Case {
    const char* label;
    const char* backupName;  // BackupName of WIN.INI; nullptr: none
    int number;
    std::function<void(const TempDrive&)> arrange;
    std::string message;
  };
  const Case cases[] = {
      {"missing version", nullptr, 7, {}, "C:\\WINDOWS\\WIN.007 does not exist"},
      {"version that leads off the drive", nullptr, 2,
       [&](const TempDrive& drive) { fs::create_symlink(outside / "WIN.INI", drive.Host("WINDOWS/WIN.002")); },
       "C:\\WINDOWS\\WIN.002 does not exist"},
      {"copy target through a link off the drive", "C:\\OUT\\WIN.OLD", 1,
       [&](const TempDrive& drive) { fs::create_directory_symlink(outside, drive.Host("OUT")); },
       "C:\\OUT\\WIN.OLD leads off the drive; nothing was restored"},
      {"copy target a backup",
       "C:\\WINDOWS\\WIN.001",
       1,
       {},
       "C:\\WINDOWS\\WIN.001 is a file Tidemark keeps; the file as it is now cannot be kept there"},
      {"copy target another watched file",
       "C:\\WINDOWS\\SYSTEM.INI",
       1,
       {},
       "C:\\WINDOWS\\SYSTEM.INI is a file Tidemark keeps; the file as it is now cannot be kept there"},
      {"copy target another file's copy",
       "C:\\WINDOWS\\System.tmk",
       1,
       {},
       "C:\\WINDOWS\\System.tmk is a file Tidemark keeps; the file as it is now cannot be kept there"},
      {"copy target the settings",
       "C:\\WINDOWS\\TIDEMARK.INI",
       1,
       {},
       "C:\\WINDOWS\\TIDEMARK.INI is a file Tidemark keeps; the file as it is now cannot be kept there"},
      {"copy target the restore script",
       "C:\\Winfix.Bat",
       1,
       {},
       "C:\\Winfix.Bat is a file Tidemark keeps; the file as it is now cannot be kept there"},
      {"copy target the restore script in other letters",
       "C:\\WINFIX.BAT",
       1,
       {},
       "C:\\WINFIX.BAT is a file Tidemark keeps; the file as it is now cannot be kept there"},
      {"own copy a link to a backup", nullptr, 1,
       [](const TempDrive& drive) { fs::create_symlink("WIN.001", drive.Host("WINDOWS/Win.tmk")); },
       "C:\\WINDOWS\\Win.tmk is a file Tidemark keeps; the file as it is now cannot be kept there"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    DriveFixture d;
    test::WriteWatchedFiles(d.temp);
    d.temp.Write("WINDOWS/WIN.001", "[windows]\r\nold\r\n");
    d.settings.WriteValue("Global", "RestoreBatName", "C:\\Winfix.Bat");
    if (c.backupName != nullptr) d.settings.WriteValue("C:\\WINDOWS\\Win.Ini", "BackupName", c.backupName);
    if (c.arrange) c.arrange(d.temp);
    const auto before = Tree(d.temp.Root());
    try {
      RestoreVersion(d.files, d.settings, d.windowsDir, 0, c.number);
      ADD_FAILURE() << "restored";
    } catch (const Error& error) {
      EXPECT_EQ(std::string(error.what()), c.message);
    }
    EXPECT_EQ(Tree(d.temp.Root()), before);
  }
  fs::remove_all(outside);
}

// A restore that could make its first write but not its second refuses before the
// first: a protected WIN.INI or copy, a read-only bind mount of the Windows directory.
TEST(HistoryTest, ARestoreThatCannotMakeBothWritesMakesNeither) {
  struct Case {
    const char* label;
    const char* protect;  // a file made mode 444, run as an unprivileged user; nullptr: none
    bool readOnlyMount;   // the Windows directory bound read-only over itself (root only)
    std::string message;
  } cases[] = {
      {"a read-only WIN.INI", "WINDOWS/WIN.INI", false,
       "Cannot create file C:\\WINDOWS\\Win.Ini: Permission denied; nothing was restored"},
      {"a read-only copy", "WINDOWS/WIN.TMK", false,
       "Cannot create file C:\\WINDOWS\\Win.tmk: Permission denied; nothing was restored"},
      {"a read-only bind mount", nullptr, true,
       "Cannot create file C:\\WINDOWS\\Win.tmk: Read-only file system; nothing was restored"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempDrive temp;
    test::WriteWatchedFiles(temp);
    temp.Write("WINDOWS/WIN.001", "[windows]\r\nold\r\n");
    temp.Write("WINDOWS/WIN.TMK", "[windows]\r\nold\r\n");
    const auto restore = [&temp]() -> std::string {
      test::DriveServices s(temp.Root());
      try {
        RestoreVersion(s.files, s.settings, s.windowsDir, 0, 1);
      } catch (const Error& error) {
        return error.what();
      }
      return "restored";
    };
    std::optional<std::string> said;
    test::Tree before;
    if (c.protect != nullptr) {
      test::GiveToUnprivileged(temp.Root());
      fs::permissions(temp.Host(c.protect), fs::perms(0444));
      before = Tree(temp.Root());
      said = test::RunUnprivileged(restore);
      if (!said) GTEST_SKIP() << "cannot run as an unprivileged user here, so permissions would not bind";
    } else {
      const std::string windows = temp.Host("WINDOWS").string();
      if (::mount(windows.c_str(), windows.c_str(), nullptr, MS_BIND, nullptr) != 0)
        GTEST_SKIP() << "no bind mount here (needs root)";
      struct Unmount {
        std::string path;
        ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
      } unmount{windows};
      ASSERT_EQ(::mount(nullptr, windows.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr), 0);
      before = Tree(temp.Root());
      said = restore();
    }
    EXPECT_EQ(*said, c.message);
    EXPECT_EQ(Tree(temp.Root()), before);
  }
}

// Restore version 1, then version 2, with WIN.INI changed since the last start: the
// second restore's copy would overwrite the only copy of those changes, so they are
// first kept as the next numbered backup, recorded as a start records one.
TEST(HistoryTest, ASecondRestoreKeepsTheFirstOnesCopyOfUnbackedChanges) {
  DriveFixture d;
  test::WriteWatchedFiles(d.temp);
  const std::string unbacked = "[windows]\r\nchanged since the last start\r\n";
  d.temp.Write("WINDOWS/WIN.INI", unbacked);
  d.temp.Write("WINDOWS/WIN.001", "[windows]\r\none\r\n");
  d.temp.Write("WINDOWS/WIN.002", "[windows]\r\ntwo\r\n");
  d.settings.WriteValue("C:\\WINDOWS\\Win.Ini", "LastName", "2");
  d.settings.WriteValue("C:\\WINDOWS\\Win.Ini", "LastDate", "12345");
  d.settings.WriteValue("SavedFilesC:\\WINDOWS\\Win.Ini", "File0", "C:\\WINDOWS\\WIN.001");
  d.settings.WriteValue("SavedFilesC:\\WINDOWS\\Win.Ini", "File1", "C:\\WINDOWS\\WIN.002");

  EXPECT_FALSE(ListHistory(d.files, d.settings, d.windowsDir)[0].copyTargetKeptFirst);
  const auto first = RestoreVersion(d.files, d.settings, d.windowsDir, 0, 1);
  EXPECT_EQ(first.earlierKeptAs, "");
  EXPECT_EQ(d.temp.Read("WINDOWS/Win.tmk"), unbacked);

  EXPECT_TRUE(ListHistory(d.files, d.settings, d.windowsDir)[0].copyTargetKeptFirst);
  auto expected = Tree(d.temp.Root());
  const auto second = RestoreVersion(d.files, d.settings, d.windowsDir, 0, 2);
  EXPECT_EQ(RestoreReport(second),
            "C:\\WINDOWS\\Win.Ini: restored from C:\\WINDOWS\\WIN.002; what C:\\WINDOWS\\Win.tmk held before is kept "
            "as C:\\WINDOWS\\WIN.003; the file as it was is kept as C:\\WINDOWS\\Win.tmk");
  expected["WINDOWS/WIN.003"] = unbacked;
  expected["WINDOWS/WIN.TMK"] = "[windows]\r\none\r\n";
  expected["WINDOWS/WIN.INI"] = "[windows]\r\ntwo\r\n";
  expected["WINDOWS/TIDEMARK.INI"] = d.Ini();
  EXPECT_EQ(Tree(d.temp.Root()), expected);
  EXPECT_EQ(d.settings.ReadValue("C:\\WINDOWS\\Win.Ini", "LastName", ""), "3");
  EXPECT_EQ(d.settings.ReadValue("C:\\WINDOWS\\Win.Ini", "LastDate", ""), "12345");  // the next start backs up
  EXPECT_EQ(d.settings.ReadValue("SavedFilesC:\\WINDOWS\\Win.Ini", "File2", ""), "C:\\WINDOWS\\WIN.003");

  // Bytes held elsewhere are not kept twice: the copy now holds version 1.
  EXPECT_FALSE(ListHistory(d.files, d.settings, d.windowsDir)[0].copyTargetKeptFirst);
  EXPECT_EQ(RestoreVersion(d.files, d.settings, d.windowsDir, 0, 3).earlierKeptAs, "");
  EXPECT_EQ(d.temp.Read("WINDOWS/WIN.INI"), unbacked);
  EXPECT_FALSE(d.temp.Exists("WINDOWS/WIN.004"));
}

// In an image: the restore goes through the image's journalled replace, and is refused
// while an emulator has the image open for writing.
TEST(HistoryTest, RestoresInAnImageUnlessAnotherProgramWritesIt) {
  const test::TempImage image(16, test::TempImage::Layout::kPartitioned);
  image.Put("WINDOWS/WIN.INI", "[windows]\r\nbroken\r\n");
  image.Put("WINDOWS/SYSTEM.INI", "[boot]\r\n");
  image.Put("WINDOWS/WIN.001", "[windows]\r\ngood\r\n");
  image.Put("WINDOWS/TIDEMARK.INI", "[Global]\r\nIntro=Yes\r\nRestoreBatName=C:\\Winfix.Bat\r\n");
  {
    test::ImageServices s(image.Path());
    // An emulator's handle: a background process that holds the image open for writing.
    const auto holder = RunProcess(
        "/bin/sh", {"-c", "exec 3<>\"$0\"; sleep 30 </dev/null >/dev/null 2>&1 & echo $!", image.Path().string()},
        image.Scratch(), {}, 5);
    const int pid = std::stoi(holder.out);
    try {
      RestoreVersion(s.files, s.settings, s.windowsDir, 0, 1);
      ADD_FAILURE() << "restored while in use";
    } catch (const Error& error) {
      EXPECT_EQ(std::string(error.what()),
                image.Path().string() + " is in use by another program; close the emulator first");
    }
    ::kill(pid, SIGKILL);
    EXPECT_EQ(image.Get("WINDOWS/WIN.INI"), "[windows]\r\nbroken\r\n");
  }
  {
    test::ImageServices s(image.Path());
    RestoreVersion(s.files, s.settings, s.windowsDir, 0, 1);
  }
  EXPECT_EQ(image.Get("WINDOWS/WIN.INI"), "[windows]\r\ngood\r\n");
  EXPECT_EQ(image.Get("WINDOWS/WIN.TMK"), "[windows]\r\nbroken\r\n");
  test::ImageServices next(image.Path());
  EXPECT_TRUE(test::StartUp(next));
}

// An image lists what a folder lists: the versions there, newest first, and nothing for
// a directory that has a backup's name.
TEST(HistoryTest, ListsTheVersionsInAnImage) {
  const test::TempImage image(16, test::TempImage::Layout::kPartitioned);
  image.Put("WINDOWS/WIN.INI", "[windows]\r\n");
  image.Put("WINDOWS/SYSTEM.INI", "[boot]\r\n");
  image.Put("WINDOWS/WIN.001", "one\r\n");
  image.Put("WINDOWS/WIN.003", "[windows]\r\n");
  image.MakeDirectory("WINDOWS/WIN.002");
  image.Put("CONFIG.002", "FILES=40\r\nBUFFERS=20");
  image.Put("WINDOWS/TIDEMARK.INI", "[Global]\r\nIntro=Yes\r\n");
  test::ImageServices s(image.Path());
  const auto history = ListHistory(s.files, s.settings, s.windowsDir);
  EXPECT_EQ(Names(history[0]), (std::vector<std::string>{"C:\\WINDOWS\\WIN.003", "C:\\WINDOWS\\WIN.001"}));
  EXPECT_TRUE(history[0].versions[0].sameAsNow);
  EXPECT_EQ(history[0].versions[1].lines, 1);
  EXPECT_TRUE(history[1].versions.empty());
  ASSERT_EQ(Names(history[3]), std::vector<std::string>{"C:\\CONFIG.002"});
  EXPECT_EQ(history[3].versions[0].size, 20u);
  EXPECT_EQ(history[3].versions[0].lines, 2);
}

// In an image, what stops a restore is named and stops it before its first write: a
// long name that SYSTEM.INI holds, equal to a name the restore writes (mtools would
// write SYSTEM.INI under it), or an image that is read-only.
TEST(HistoryTest, ARestoreInAnImageRefusedBeforeItsFirstWriteSaysWhy) {
  struct Case {
    const char* longName;  // SYSTEM.INI's; nullptr: none
    bool readOnly;
    std::string message;  // a part of the error
  } cases[] = {
      {"Win.tmk", false, "C:\\WINDOWS\\SYSTEM.INI holds Win.tmk as its long name"},
      {"WIN.INI", false, "C:\\WINDOWS\\SYSTEM.INI holds WIN.INI as its long name"},
      {nullptr, true, "Cannot create file C:\\WINDOWS\\Win.tmk: the image is read-only"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const test::TempImage image(16, test::TempImage::Layout::kPartitioned);
    image.Put("WINDOWS/WIN.INI", "[windows]\r\nbroken\r\n");
    image.Put("WINDOWS/HOLD", "");
    image.Put("WINDOWS/SYSTEM.INI", "[boot]\r\n");
    image.Put("WINDOWS/WIN.001", "[windows]\r\ngood\r\n");
    image.Put("WINDOWS/TIDEMARK.INI", "[Global]\r\nIntro=Yes\r\nRestoreBatName=C:\\Winfix.Bat\r\n");
    if (c.longName != nullptr) image.GiveLongName("HOLD       ", "SYSTEM  INI", c.longName);
    if (c.readOnly)
      fs::permissions(image.Path(), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    {
      test::ImageServices s(image.Path());
      try {
        // The image's own file service, which tells the cause of a failed write.
        RestoreVersion(*s.image, s.settings, s.windowsDir, 0, 1);
        ADD_FAILURE() << "restored";
      } catch (const Error& error) {
        EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
      }
    }
    EXPECT_EQ(image.Get("WINDOWS/SYSTEM.INI"), "[boot]\r\n");
    EXPECT_EQ(image.Get("WINDOWS/WIN.001"), "[windows]\r\ngood\r\n");
    // mtools reads by long names too: each case looks only at the names it leaves plain.
    const std::string held = c.longName != nullptr ? c.longName : "";
    if (held != "WIN.INI") {
      EXPECT_EQ(image.Get("WINDOWS/WIN.INI"), "[windows]\r\nbroken\r\n");
    }
    if (held != "Win.tmk") {
      EXPECT_EQ(image.Get("WINDOWS/WIN.TMK"), std::nullopt);  // not half done
    }
  }
}

}  // namespace
}  // namespace tidemark
