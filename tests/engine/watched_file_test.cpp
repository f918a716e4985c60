// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/watched_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "engine/error.h"
#include "engine/names.h"
#include "tests/support/drive_fixture.h"

namespace tidemark {
namespace {

namespace fs = std::filesystem;
using test::DriveFixture;
using test::TempDrive;

// Checks how a watched file is backed up into numbered copies and how a backup is recorded in the
// settings. A test builds a DriveFixture, puts files on its temporary drive, runs CheckForChange
// on a WatchedFile and then looks at the copies, the settings and the counted file calls. A later
// run is played by a new WatchedFile on the same fixture, so state passes between runs through the
// drive and the settings. Failures are set on the fixture's file layer and come back as text
// through ErrorOf.
constexpr const char* kWinIni = "C:\\WINDOWS\\Win.Ini";

// Turns a thrown Error into its message so that a table of cases can compare it; an empty result
// means that nothing was thrown. An exception of another type passes through and fails the test.
std::string ErrorOf(WatchedFile& record) {
  try {
    record.CheckForChange();
  } catch (const Error& error) {
    return error.what();
  }
  return "";
}

TEST(WatchedFileTest, FirstBackupIsNumberOneAndIsRecorded) {
  DriveFixture f;
  f.temp.Write("WINDOWS/WIN.INI", "[windows]\r\n");
  WatchedFile record(f.files, f.profile, kWinIni);
  EXPECT_EQ(record.LogCount(), 0);
  record.CheckForChange();

  EXPECT_TRUE(record.Changed());
  EXPECT_EQ(record.LastNumber(), 1);
  EXPECT_EQ(f.temp.Read("WINDOWS/WIN.001"), "[windows]\r\n");
  // The log section is "SavedFiles" plus the path as the caller spelled it, while the backup's own
  // path is in upper case. Log keys count from File0 although backup numbers start at 1.
  EXPECT_EQ(f.settings.ReadValue("SavedFilesC:\\WINDOWS\\Win.Ini", "File0", ""), "C:\\WINDOWS\\WIN.001");
  EXPECT_EQ(f.settings.ReadValue(kWinIni, "LastName", ""), "1");
  // LastDate is the file's stamp in decimal, which a later run compares to decide whether the file
  // changed.
  EXPECT_EQ(f.settings.ReadValue(kWinIni, "LastDate", ""), std::to_string(f.real.Stamp(kWinIni)));
}

TEST(WatchedFileTest, UnchangedFileWritesNothing) {
  DriveFixture f;
  f.temp.Write("WINDOWS/WIN.INI", "x");
  WatchedFile(f.files, f.profile, kWinIni).CheckForChange();
  // Counted after the first backup, so that the comparison below covers the second run alone.
  const int replaces = f.files.Calls("Replace");
  const int creates = f.files.Calls("Create");

  WatchedFile again(f.files, f.profile, kWinIni);
  // The count is already 1 before CheckForChange: a new object takes its log from the settings.
  EXPECT_EQ(again.LogCount(), 1);
  again.CheckForChange();
  EXPECT_FALSE(again.Changed());
  EXPECT_EQ(again.LastNumber(), 1);
  EXPECT_EQ(f.files.Calls("Replace"), replaces);
  EXPECT_EQ(f.files.Calls("Create"), creates);
}

// With 5 recorded, the search starts at 6, finds it taken under a lower-case name and settles on
// 7. LastName is set without a LastDate, so the file still counts as changed.
TEST(WatchedFileTest, SearchSkipsTakenNamesAndNeverGoesBack) {
  DriveFixture f;
  f.temp.Write("WINDOWS/WIN.INI", "new");
  f.temp.Write("WINDOWS/win.006", "leftover");
  f.temp.Write("WINDOWS/WIN.002", "free number below the recorded one");
  f.settings.WriteValue(kWinIni, "LastName", "5");
  WatchedFile record(f.files, f.profile, kWinIni);
  record.CheckForChange();
  EXPECT_EQ(record.LastNumber(), 7);
  EXPECT_EQ(f.temp.Read("WINDOWS/win.006"), "leftover");
  EXPECT_EQ(f.temp.Read("WINDOWS/WIN.007"), "new");
  EXPECT_EQ(f.settings.ReadValue(kWinIni, "LastName", ""), "7");
}

// Whatever holds a name makes it taken, a link that leads nowhere (or off the drive)
// included: nothing is ever created or written through it, and the search goes on.
TEST(WatchedFileTest, EveryKindOfTakenNameIsSkippedAndLeftAlone) {
  TempDrive outside(false);
  const struct {
    const char* name;
    std::function<void(const TempDrive&)> take;  // takes WIN.001
  } cases[] = {
      {"file of another case", [](const TempDrive& d) { d.Write("WINDOWS/win.001", "taken"); }},
      {"directory", [](const TempDrive& d) { fs::create_directory(d.Host("WINDOWS/WIN.001")); }},
      {"link that leads nowhere",
       [](const TempDrive& d) { fs::create_symlink("GONE.TXT", d.Host("WINDOWS/WIN.001")); }},
      {"link off the drive, to nothing yet",
       [&](const TempDrive& d) { fs::create_symlink(outside.Host("evil.desktop"), d.Host("WINDOWS/WIN.001")); }},
      {"link to a file of the drive",
       [](const TempDrive& d) { fs::create_symlink("../CONFIG.SYS", d.Host("WINDOWS/WIN.001")); }},
  };
  for (const auto& c : cases) {
    DriveFixture f;
    f.temp.Write("WINDOWS/WIN.INI", "new");
    f.temp.Write("CONFIG.SYS", "config");
    c.take(f.temp);
    WatchedFile record(f.files, f.profile, kWinIni);
    record.CheckForChange();
    EXPECT_EQ(record.LastNumber(), 2) << c.name;
    EXPECT_EQ(f.temp.Read("WINDOWS/WIN.002"), "new") << c.name;
    EXPECT_EQ(f.temp.Read("CONFIG.SYS"), "config") << c.name;
    EXPECT_FALSE(f.temp.Exists("WINDOWS/GONE.TXT")) << c.name;
  }
  EXPECT_TRUE(fs::is_empty(outside.Root()));
}

// A name that is free but cannot be created would fail the same way for every name:
// the search ends there, naming it, and records nothing.
TEST(WatchedFileTest, AFreeNameThatCannotBeCreatedEndsTheSearchAtOnce) {
  DriveFixture f;
  f.temp.Write("WINDOWS/WIN.INI", "new");
  f.temp.Write("WINDOWS/WIN.001", "taken");
  const std::string before = f.Ini();
  f.files.Fail("Create", "WIN.002");
  WatchedFile record(f.files, f.profile, kWinIni);
  EXPECT_EQ(ErrorOf(record), "Cannot create file C:\\WINDOWS\\WIN.002");
  // One call for WIN.001 and one for WIN.002: a taken name is found out by trying to create it,
  // and the search must tell "taken", which goes on, from "failed", which stops.
  EXPECT_EQ(f.files.Calls("Create"), 2);
  EXPECT_EQ(record.LastNumber(), 0);
  EXPECT_EQ(f.Ini(), before);
  EXPECT_FALSE(f.temp.Exists("WINDOWS/WIN.003"));
}

// A read that returns less than a full block ends the copy, so a file one byte short of a block
// takes one read. A file of exactly one block needs a second read to learn that nothing follows,
// and 2 blocks plus 1806 bytes take three.
TEST(WatchedFileTest, CopiesInLargeBlocks) {
  constexpr std::size_t kBlock = WatchedFile::kCopyBlock;
  const struct {
    std::size_t size;
    int reads;
  } cases[] = {{0, 1}, {kBlock - 1, 1}, {kBlock, 2}, {2 * kBlock + 1806, 3}};
  for (const auto& c : cases) {
    DriveFixture f;
    std::string content(c.size, '\0');
    // In the longest case the pattern runs through all 256 byte values, zero and line ends
    // included, so a copy that stopped at a zero or converted line ends would differ.
    for (std::size_t i = 0; i < c.size; ++i) content[i] = static_cast<char>(i * 7);
    f.temp.Write("CONFIG.SYS", content);
    WatchedFile record(f.files, f.profile, "C:\\Config.Sys");
    record.CheckForChange();
    EXPECT_EQ(f.temp.Read("CONFIG.001"), content) << c.size;
    EXPECT_EQ(f.files.Calls("Read"), c.reads) << c.size;
  }
}

// The next log key is "File" plus the number of keys in the section, not the highest index plus
// one. Five keys give File5; File0, File1 and File3 are three keys and give File3, whose old value
// d is lost.
TEST(WatchedFileTest, BackupLogKeyComesFromTheKeyCount) {
  const struct {
    const char* log;
    const char* key;
  } cases[] = {
      {"File0=a\r\nFile1=b\r\nFile2=c\r\nFile3=d\r\nFile4=e\r\n", "File5"},
      // A gap: three keys, so the next entry is File3 and replaces that value.
      {"File0=a\r\nFile1=b\r\nFile3=d\r\n", "File3"},
  };
  for (const auto& c : cases) {
    DriveFixture f;
    f.temp.Write("AUTOEXEC.BAT", "@ECHO OFF\r\n");
    f.temp.Write(f.IniHostPath(), std::string("[SavedFilesC:\\Autoexec.Bat]\r\n") + c.log);
    WatchedFile record(f.files, f.profile, "C:\\Autoexec.Bat");
    record.CheckForChange();
    EXPECT_EQ(f.settings.ReadValue("SavedFilesC:\\Autoexec.Bat", c.key, ""), "C:\\AUTOEXEC.001") << c.key;
  }
}

// The first run saves CONFIG.001. Once the file is gone, the second run sees the stamp turn into
// -1, which is a change, and makes an empty CONFIG.002. The third run finds -1 already recorded,
// so a file that stays missing does not use up a number at each run.
TEST(WatchedFileTest, MissingFileGetsOneEmptyBackupAndMinusOne) {
  DriveFixture f;
  f.temp.Write("CONFIG.SYS", "FILES=40\r\n");
  WatchedFile(f.files, f.profile, "C:\\Config.Sys").CheckForChange();
  std::filesystem::remove(f.temp.Host("CONFIG.SYS"));

  WatchedFile gone(f.files, f.profile, "C:\\Config.Sys");
  gone.CheckForChange();
  EXPECT_TRUE(gone.Changed());
  EXPECT_TRUE(f.temp.Exists("CONFIG.002"));
  EXPECT_EQ(f.temp.Read("CONFIG.002"), "");
  EXPECT_EQ(f.settings.ReadValue("C:\\Config.Sys", "LastDate", ""), "-1");

  WatchedFile still(f.files, f.profile, "C:\\Config.Sys");
  still.CheckForChange();
  EXPECT_FALSE(still.Changed());
  EXPECT_FALSE(f.temp.Exists("CONFIG.003"));
}

// A directory under the watched name gets the same stamp of -1 and an empty backup, and is not
// opened for copying.
TEST(WatchedFileTest, DirectoryCountsAsMissing) {
  DriveFixture f;
  std::filesystem::create_directory(f.temp.Host("CONFIG.SYS"));
  WatchedFile record(f.files, f.profile, "C:\\Config.Sys");
  record.CheckForChange();
  EXPECT_EQ(f.settings.ReadValue("C:\\Config.Sys", "LastDate", ""), "-1");
  EXPECT_EQ(f.temp.Read("CONFIG.001"), "");
}

// The backup name is cut at the first dot of the whole path, so both files here become C:\WIN plus
// a number, in the root of the drive rather than in the Windows directory. Win.Ini takes 001, and
// System.Ini finds it taken and gets 002.
TEST(WatchedFileTest, WindowsDirectoryWithADotSharesOneRunOfNames) {
  DriveFixture f("C:\\WIN.311");
  f.temp.Write("WIN.311/WIN.INI", "win");
  f.temp.Write("WIN.311/SYSTEM.INI", "system");
  WatchedFile win(f.files, f.profile, "C:\\WIN.311\\Win.Ini");
  win.CheckForChange();
  WatchedFile system(f.files, f.profile, "C:\\WIN.311\\System.Ini");
  system.CheckForChange();
  EXPECT_EQ(f.temp.Read("WIN.001"), "win");
  EXPECT_EQ(f.temp.Read("WIN.002"), "system");
  EXPECT_EQ(win.LastNumber(), 1);
  EXPECT_EQ(system.LastNumber(), 2);
}

// Past 999 the search goes on at 001, so numbers the user freed by deleting old backups
// are used again; it ends only when every one of the 999 names is taken.
TEST(WatchedFileTest, NumbersWrapFrom999To1) {
  const struct {
    const char* lastName;
    std::vector<int> free;  // every other number is taken
    int expected;           // 0: no free name
  } cases[] = {
      {"998", {999, 3}, 999}, {"999", {3, 7}, 3},
      {"990", {5, 995}, 995}, {"5", {2, 5}, 2},       // after 999, back at 1, up to the recorded number itself
      {"5", {5}, 5},          {"1500", {4, 998}, 4},  // a number no search gives starts at 1
      {"-3", {4}, 4},         {"7", {}, 0},
  };
  for (const auto& c : cases) {
    DriveFixture f;
    f.temp.Write("WINDOWS/WIN.INI", "x");
    f.settings.WriteValue(kWinIni, "LastName", c.lastName);
    for (int n = 1; n <= WatchedFile::kLastBackupNumber; ++n)
      if (std::find(c.free.begin(), c.free.end(), n) == c.free.end())
        f.temp.Write("WINDOWS/" + NumberedBackupName("WIN", n), "taken");
    const std::string before = f.Ini();
    WatchedFile record(f.files, f.profile, kWinIni);
    const std::string error = ErrorOf(record);
    if (c.expected == 0) {
      EXPECT_EQ(error, "No free backup name for C:\\WINDOWS\\WIN") << c.lastName;
      EXPECT_EQ(f.files.Calls("Create"), WatchedFile::kLastBackupNumber) << c.lastName;
      EXPECT_EQ(f.Ini(), before) << c.lastName;
      EXPECT_EQ(record.LastNumber(), ParseIntOrZero(c.lastName)) << c.lastName;
      continue;
    }
    EXPECT_EQ(error, "") << c.lastName;
    EXPECT_EQ(record.LastNumber(), c.expected) << c.lastName;
    EXPECT_EQ(f.temp.Read("WINDOWS/" + NumberedBackupName("WIN", c.expected)), "x") << c.lastName;
    EXPECT_EQ(f.settings.ReadValue(kWinIni, "LastName", ""), std::to_string(c.expected)) << c.lastName;
  }
}

// The backup file is created before the log is written, and the log before the copy is recorded.
// When the settings cannot be replaced, WIN.001 therefore stays on the drive with no entry
// pointing to it.
TEST(WatchedFileTest, FailedLogWriteLeavesTheEmptyBackupUnrecorded) {
  DriveFixture f;
  f.temp.Write("WINDOWS/WIN.INI", "x");
  f.files.Fail("Replace", "TIDEMARK.INI");
  WatchedFile record(f.files, f.profile, kWinIni);
  EXPECT_EQ(ErrorOf(record), "Unable to write to tidemark.ini");
  EXPECT_TRUE(f.temp.Exists("WINDOWS/WIN.001"));
  EXPECT_FALSE(f.temp.Exists(f.IniHostPath()));

  // Lifts the failure for the next run. WIN.001 still exists and nothing is recorded, so the
  // search starts at 1 and takes 2.
  f.files.SetRule(nullptr);
  WatchedFile next(f.files, f.profile, kWinIni);
  next.CheckForChange();
  EXPECT_EQ(next.LastNumber(), 2);  // the next run takes the next free number
}

// Fails each step of the copy in turn. The message names the side that failed: the watched file
// for opening and reading, the backup for writing. A failed flush counts as a failed write, since
// the data may not have reached the disk.
TEST(WatchedFileTest, FailedCopyRemovesThePartialBackupAndRecordsNothing) {
  const struct {
    const char* op;
    const char* path;
    const char* message;
  } cases[] = {
      {"OpenRead", "WIN.INI", "Cannot open file C:\\WINDOWS\\Win.Ini"},
      {"Read", "WIN.INI", "Cannot read file C:\\WINDOWS\\Win.Ini"},
      {"Write", "WIN.001", "Cannot write file C:\\WINDOWS\\WIN.001"},
      {"Flush", "WIN.001", "Cannot write file C:\\WINDOWS\\WIN.001"},
  };
  for (const auto& c : cases) {
    DriveFixture f;
    f.temp.Write("WINDOWS/WIN.INI", std::string(9000, 'w'));
    f.files.Fail(c.op, c.path);
    WatchedFile record(f.files, f.profile, kWinIni);
    EXPECT_EQ(ErrorOf(record), c.message) << c.op;
    EXPECT_FALSE(f.temp.Exists("WINDOWS/WIN.001")) << c.op;
    // The default "none" tells a key that was not written from one written with an empty value.
    EXPECT_EQ(f.settings.ReadValue(kWinIni, "LastName", "none"), "none") << c.op;
    EXPECT_EQ(f.settings.ReadValue(kWinIni, "LastDate", "none"), "none") << c.op;
    EXPECT_EQ(record.LastNumber(), 0) << c.op;
  }
}

}  // namespace
}  // namespace tidemark

namespace tidemark {
namespace {

// Another program rewrites WIN.INI while its backup is being copied (here between the
// copy's first and second block): the copy is a mix of both versions that nothing would
// tell from a good one later, so it is made again, and never recorded while torn.
TEST(WatchedFileTest, FileChangedWhileCopiedIsCopiedAgainAndNeverRecordedTorn) {
  // Both texts are longer than one block, so a copy needs a second read and the rewrite can fall
  // between the two.
  const std::string oldText(WatchedFile::kCopyBlock + 5000, 'o');
  const std::string newText(WatchedFile::kCopyBlock + 7000, 'n');
  const struct {
    const char* name;
    int rewrites;  // of the first so many copies
    bool rename;   // a new file put in its place instead of a rewrite in place
    const char* error;
  } cases[] = {
      {"rewritten during the first copy", 1, false, ""},
      {"replaced during the first two copies", 2, true, ""},
      {"rewritten during every copy", WatchedFile::kCopyAttempts, false, "Cannot read file C:\\WINDOWS\\Win.Ini"},
  };
  for (const auto& c : cases) {
    DriveFixture f;
    f.temp.Write("WINDOWS/WIN.INI", oldText);
    int copies = 0, reads = 0;
    // The rule serves as a hook here: it changes the file at the chosen moment and returns false,
    // so the operation itself goes ahead. An OpenRead marks the start of a new copy, hence the
    // reset of the read count.
    f.files.SetRule([&](const std::string& op, const std::string& path) {
      if (path != kWinIni) return false;
      if (op == "OpenRead") ++copies, reads = 0;
      // Before a copy's second block, each time with a new size, as an editor saves.
      if (op == "Read" && ++reads == 2 && copies <= c.rewrites) {
        // Copy 1 meets a block plus 7000 bytes, copy 2 a block plus 5001, so two rewrites in a row
        // differ in size and content.
        const std::string text = copies % 2 ? newText : oldText + "x";
        f.temp.Write(c.rename ? "WINDOWS/WIN.NEW" : "WINDOWS/WIN.INI", text);
        // On POSIX a rename leaves an already open file with its old bytes, so this change shows
        // at the path and not in what the copy reads.
        if (c.rename) fs::rename(f.temp.Host("WINDOWS/WIN.NEW"), f.temp.Host("WINDOWS/WIN.INI"));
      }
      return false;
    });
    WatchedFile record(f.files, f.profile, kWinIni);
    EXPECT_EQ(ErrorOf(record), c.error) << c.name;
    if (*c.error) {
      EXPECT_EQ(copies, WatchedFile::kCopyAttempts) << c.name;
      EXPECT_FALSE(f.temp.Exists("WINDOWS/WIN.001")) << c.name;
      EXPECT_EQ(f.settings.ReadValue(kWinIni, "LastName", "none"), "none") << c.name;
      EXPECT_EQ(f.settings.ReadValue(kWinIni, "LastDate", "none"), "none") << c.name;
      continue;
    }
    // One rewrite means two copies, two rewrites mean three: the first undisturbed copy is
    // accepted.
    EXPECT_EQ(copies, c.rewrites + 1) << c.name;
    EXPECT_EQ(f.temp.Read("WINDOWS/WIN.001"), f.temp.Read("WINDOWS/WIN.INI")) << c.name;
    EXPECT_EQ(f.settings.ReadValue(kWinIni, "LastName", ""), "1") << c.name;
  }
}

}  // namespace
}  // namespace tidemark
