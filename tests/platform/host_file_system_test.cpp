// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/host_file_system.h"
#include "tests/support/process.h"
#include "tests/support/temp_drive.h"

namespace tidemark {
namespace {

namespace fs = std::filesystem;
using test::TempDrive;

// Returns the bare names directly inside the directory, dot files included, so a forgotten
// temporary shows up in an exact comparison. The host lists in no fixed order, hence the sort. It
// goes by bytes, so upper case comes before lower: "WINDOWS" before "Winfix.Bat".
std::vector<std::string> Entries(const fs::path& directory) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(directory)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Goes through stat, so a link reports the permissions of its target. The mask drops the file type
// bits. A failed stat marks the test as failed but does not stop it, and the result is then 0 from
// the cleared struct.
mode_t PermissionsOf(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 0777;
}

// Lowers the file size limit for the test's duration, so that writes come up short.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &old_);
    // Writing past the limit raises SIGXFSZ, which by default kills the process. With the signal
    // ignored, write returns a short count or an error instead, which is what the tests need to
    // see.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit lowered = old_;
    // Only the soft limit drops. The hard limit stays as it was, so the destructor can raise the
    // soft one again without privileges.
    lowered.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &lowered);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &old_);
    // Comes after the limit is back, so no write can meet the low limit while the signal is deadly
    // again.
    std::signal(SIGXFSZ, SIG_DFL);
  }

 private:
  rlimit old_{};
};

// Each member is built from the one before it, so the declaration order matters: the folder, the
// drive rooted in it, then the services on that drive.
class HostFileSystemTest : public ::testing::Test {
 protected:
  TempDrive temp_;
  // No UTIL directory is made on the host for this. Relative paths are joined to the current
  // directory as text, so "..\WINDOWS\WIN.INI" works all the same.
  Drive drive_{temp_.Root(), "C:\\UTIL"};
  HostFileSystem files_{drive_};
};

TEST_F(HostFileSystemTest, StampAndExistsSeeOnlyRegularFiles) {
  temp_.Write("WINDOWS/win.ini", "[windows]\r\n");
  temp_.SetTime("WINDOWS/win.ini", 1995, 8, 24, 9, 30, 15);
  ASSERT_EQ(::mkfifo(temp_.Host("WINDOWS/PIPE.INI").c_str(), 0600), 0);

  // A DOS stamp counts seconds in steps of two, so the 15 set above and the 14 here pack to the
  // same value.
  EXPECT_EQ(files_.Stamp("C:\\WINDOWS\\WIN.INI"), PackDosStamp(1995, 8, 24, 9, 30, 14));
  EXPECT_TRUE(files_.Exists("c:\\windows\\Win.Ini"));
  EXPECT_TRUE(files_.Exists("..\\WINDOWS\\WIN.INI"));  // relative to C:\UTIL
  // In turn: a free name, a directory, the root, a pipe, another drive, and a path that goes on
  // below a file. All answer alike, so callers need not tell these cases apart.
  for (const char* missing : {"C:\\WINDOWS\\SYSTEM.INI", "C:\\WINDOWS", "C:\\", "C:\\WINDOWS\\PIPE.INI",
                              "D:\\WINDOWS\\WIN.INI", "C:\\WINDOWS\\WIN.INI\\X"}) {
    EXPECT_EQ(files_.Stamp(missing), kNoStamp) << missing;
    EXPECT_FALSE(files_.Exists(missing)) << missing;
  }
}

TEST_F(HostFileSystemTest, CreateMakesANewFileAsWrittenAndLeavesAnyTakenNameAlone) {
  const mode_t oldMask = ::umask(022);
  const auto fresh = files_.Create("C:\\Winfix.Bat");
  ::umask(oldMask);
  ASSERT_TRUE(fresh.file.has_value());
  EXPECT_TRUE(files_.Write(*fresh.file, "new", 3));
  // Owner-only until it takes a source's bits, which it then gets exactly, umask or not.
  EXPECT_EQ(PermissionsOf(temp_.Host("Winfix.Bat")), 0600u);
  temp_.Write("WINDOWS/WIN.INI", "[windows]\r\n");
  fs::permissions(temp_.Host("WINDOWS/WIN.INI"), fs::perms(0664));
  const auto source = files_.OpenRead("C:\\WINDOWS\\WIN.INI");
  ASSERT_TRUE(source.has_value());
  EXPECT_TRUE(files_.TakePermissions(*fresh.file, *source));
  EXPECT_TRUE(files_.Close(*source));
  EXPECT_TRUE(files_.Close(*fresh.file));
  EXPECT_EQ(Entries(temp_.Root()), (std::vector<std::string>{"WINDOWS", "Winfix.Bat"}));
  EXPECT_EQ(PermissionsOf(temp_.Host("Winfix.Bat")), 0664u);
  EXPECT_EQ(temp_.Read("Winfix.Bat"), "new");

  temp_.Write("WINDOWS/win.001", "old backup");
  fs::create_symlink("NOWHERE.TXT", temp_.Host("WINDOWS/WIN.002"));
  for (const char* taken : {"C:\\WINDOWS\\WIN.001", "C:\\WINDOWS\\WIN.002", "C:\\WINDOWS", "c:\\winfix.bat"}) {
    const auto result = files_.Create(taken);
    EXPECT_FALSE(result.file.has_value()) << taken;
    EXPECT_TRUE(result.taken) << taken;
  }
  EXPECT_EQ(temp_.Read("WINDOWS/win.001"), "old backup");
  EXPECT_FALSE(temp_.Exists("WINDOWS/NOWHERE.TXT"));

  for (const char* failing : {"D:\\WINFIX.BAT", "C:\\NODIR\\X.BAT"}) {
    const auto result = files_.Create(failing);
    EXPECT_FALSE(result.file.has_value()) << failing;
    EXPECT_FALSE(result.taken) << failing;
  }
}

TEST_F(HostFileSystemTest, ReadsWhatWasWrittenInFullBlocks) {
  // The bytes that text handling might stumble over: a NUL at the start, the DOS end-of-file mark
  // 0x1A as the last byte of the first block, and a lone carriage return at the very end. All must
  // come back unchanged.
  std::string bytes(10000, 'x');
  bytes[0] = '\0';
  bytes[4096] = '\x1a';
  bytes[9999] = '\r';
  temp_.Write("DATA.BIN", bytes);

  const auto file = files_.OpenRead("c:\\data.bin");
  ASSERT_TRUE(file.has_value());
  std::vector<std::ptrdiff_t> counts;
  std::string read;
  char block[4097];
  for (std::ptrdiff_t n = 0; (n = files_.Read(*file, block, sizeof block)) > 0;) {
    counts.push_back(n);
    read.append(block, static_cast<std::size_t>(n));
  }
  EXPECT_TRUE(files_.Close(*file));
  // 4097 + 4097 + 1806 = 10000. Every read but the last fills the block, though its size is one
  // more than 4096; reads handed out in pieces of 4096 would show here.
  EXPECT_EQ(counts, (std::vector<std::ptrdiff_t>{4097, 4097, 1806}));
  EXPECT_EQ(read, bytes);
  EXPECT_EQ(files_.ReadAll("C:\\DATA.BIN"), bytes);
}

TEST_F(HostFileSystemTest, OpenReadAndReadAllRefuseWhatIsNoRegularFile) {
  // A plain open of a pipe for reading waits until somebody opens it for writing. Nobody does
  // here, so such an open would hang the test instead of failing it.
  ASSERT_EQ(::mkfifo(temp_.Host("PIPE").c_str(), 0600), 0);  // must not block
  for (const char* path : {"C:\\WINDOWS", "C:\\PIPE", "C:\\MISSING.TXT", "D:\\MISSING.TXT"}) {
    EXPECT_FALSE(files_.OpenRead(path).has_value()) << path;
    EXPECT_FALSE(files_.ReadAll(path).has_value()) << path;
  }
  // An invalid handle is reported as a failure.
  EXPECT_FALSE(files_.Close(-1));
}

TEST_F(HostFileSystemTest, WriteReportsAShortWrite) {
  const auto file = files_.Create("C:\\BIG.TXT").file;
  ASSERT_TRUE(file.has_value());
  {
    FileSizeLimit limit(100);
    const std::string bytes(1000, 'b');
    const Outcome written = files_.Write(*file, bytes.data(), bytes.size());
    EXPECT_FALSE(written);
    EXPECT_EQ(written.Reason(), "File too large");
  }
  EXPECT_TRUE(files_.Close(*file));
}

TEST_F(HostFileSystemTest, RenameNeverReplacesAnExistingFile) {
  temp_.Write("WINDOWS/WIN.TMK", "copy");
  temp_.Write("WINDOWS/win.000", "older");
  // The host has only "win.000", so a plain host rename to "WIN.000" would succeed and leave two
  // files with one DOS name. The target must be looked up without regard to letter case first.
  EXPECT_FALSE(files_.Rename("C:\\WINDOWS\\WIN.TMK", "C:\\WINDOWS\\WIN.000"));
  EXPECT_EQ(temp_.Read("WINDOWS/WIN.TMK"), "copy");
  EXPECT_EQ(temp_.Read("WINDOWS/win.000"), "older");

  // The source is found in any letter case, while the target, being new, is spelled as requested.
  EXPECT_TRUE(files_.Rename("c:\\windows\\win.tmk", "C:\\WINDOWS\\WIN.001"));
  EXPECT_EQ(Entries(temp_.Host("WINDOWS")), (std::vector<std::string>{"WIN.001", "win.000"}));
  EXPECT_EQ(temp_.Read("WINDOWS/WIN.001"), "copy");

  EXPECT_FALSE(files_.Rename("C:\\WINDOWS\\WIN.TMK", "C:\\WINDOWS\\WIN.002"));  // gone now
  EXPECT_FALSE(files_.Rename("C:\\WINDOWS\\WIN.001", "D:\\WIN.001"));
  // A directory in the target's place counts as taken too; the file is not moved into it.
  EXPECT_FALSE(files_.Rename("C:\\WINDOWS\\WIN.001", "C:\\WINDOWS"));
  EXPECT_EQ(temp_.Read("WINDOWS/WIN.001"), "copy");
}

TEST_F(HostFileSystemTest, DeleteRemovesOnlyRegularFiles) {
  temp_.Write("WINDOWS/Win.Tmk", "copy");
  EXPECT_TRUE(files_.Delete("C:\\WINDOWS\\WIN.TMK"));
  EXPECT_FALSE(temp_.Exists("WINDOWS/Win.Tmk"));
  EXPECT_FALSE(files_.Delete("C:\\WINDOWS\\WIN.TMK"));
  EXPECT_FALSE(files_.Delete("C:\\WINDOWS"));
  EXPECT_TRUE(temp_.Exists("WINDOWS"));
}

TEST_F(HostFileSystemTest, PathsAndCurrentDirectoryComeFromTheDrive) {
  // Both answers are worked out from the path text alone; neither UTIL nor the file exists on the
  // host.
  EXPECT_EQ(files_.CurrentDirectory(), "C:\\UTIL");
  EXPECT_EQ(files_.ExpandPath("tidemark.txt"), "C:\\UTIL\\TIDEMARK.TXT");
}

TEST_F(HostFileSystemTest, ReplaceKeepsNameAndPermissionsAndLeavesNoTemporary) {
  temp_.Write("WINDOWS/tidemark.ini", "old");
  ::chmod(temp_.Host("WINDOWS/tidemark.ini").c_str(), 0640);
  // A temporary left by a crash is taken over, not added to.
  temp_.Write("WINDOWS/.tidemark.ini.tidemark-tmp", "half written");

  EXPECT_EQ(files_.Replace("C:\\WINDOWS\\TIDEMARK.INI", "new\r\ncontents"), ReplaceResult::kOk);
  // One entry proves two things: the temporary is gone, and the file is still called
  // "tidemark.ini" although the request was in upper case.
  EXPECT_EQ(Entries(temp_.Host("WINDOWS")), (std::vector<std::string>{"tidemark.ini"}));
  EXPECT_EQ(temp_.Read("WINDOWS/tidemark.ini"), "new\r\ncontents");
  // The contents arrive in a new file, so the old file's mode has to be carried over to it.
  // Without that, the umask would decide.
  EXPECT_EQ(PermissionsOf(temp_.Host("WINDOWS/tidemark.ini")), 0640u);

  // With no old file, Replace creates one under the name as written. Empty contents are valid, and
  // the result is kOk rather than kUnchanged, because a missing file is not the same as an empty
  // one.
  EXPECT_EQ(files_.Replace("C:\\WINDOWS\\New.Ini", ""), ReplaceResult::kOk);
  EXPECT_EQ(Entries(temp_.Host("WINDOWS")), (std::vector<std::string>{"New.Ini", "tidemark.ini"}));
  EXPECT_EQ(temp_.Read("WINDOWS/New.Ini"), "");
}

// A copy of a private file is private, new or not, and even when it held those very
// bytes already at wider bits.
TEST_F(HostFileSystemTest, ACopyReplacedGetsItsSourcesPermissions) {
  temp_.Write("WINDOWS/WIN.INI", "[windows]\r\n");
  ::chmod(temp_.Host("WINDOWS/WIN.INI").c_str(), 0600);
  temp_.Write("WINDOWS/Win.Tmk", "[windows]\r\n");
  ::chmod(temp_.Host("WINDOWS/Win.Tmk").c_str(), 0644);
  const mode_t oldMask = ::umask(0);
  for (const char* copy : {"C:\\WINDOWS\\Win.Tmk", "C:\\WINDOWS\\New.Tmk"}) {
    EXPECT_EQ(files_.ReplaceCopyOf(copy, "[windows]\r\n", "C:\\WINDOWS\\WIN.INI"), ReplaceResult::kOk) << copy;
    EXPECT_EQ(PermissionsOf(*Drive(temp_.Root(), "C:\\").Resolve(copy)), 0600u) << copy;
  }
  // A file of no source gets what the umask leaves, as any new file does.
  EXPECT_EQ(files_.Replace("C:\\Winfix.Bat", "@ECHO OFF\r\n"), ReplaceResult::kOk);
  ::umask(oldMask);
  EXPECT_EQ(PermissionsOf(temp_.Host("Winfix.Bat")), 0666u);
}

// A file that holds the very bytes already stays the file it is (an unchanged restore
// script is not written again); one byte different, and it is replaced.
TEST_F(HostFileSystemTest, ReplaceByTheSameBytesLeavesTheFileAsItIs) {
  temp_.Write("FIX.BAT", "Copy A B\r\n");
  const auto before = files_.Version("C:\\FIX.BAT");
  ASSERT_TRUE(before.has_value());
  EXPECT_EQ(files_.Replace("C:\\fix.bat", "Copy A B\r\n"), ReplaceResult::kUnchanged);
  EXPECT_EQ(files_.Version("C:\\FIX.BAT"), before);
  EXPECT_EQ(files_.Replace("C:\\FIX.BAT", "Copy A C\r\n"), ReplaceResult::kOk);
  EXPECT_EQ(temp_.Read("FIX.BAT"), "Copy A C\r\n");
  const auto after = files_.Version("C:\\FIX.BAT");
  ASSERT_TRUE(after.has_value());
  // The replacement is a second file renamed over the first. Both exist until the rename, so they
  // cannot share an inode number.
  EXPECT_NE(after->inode, before->inode);
}

TEST_F(HostFileSystemTest, ReplaceWritesThroughALink) {
  temp_.Write("REAL/settings.ini", "old");
  fs::create_symlink(temp_.Host("REAL/settings.ini"), temp_.Host("WINDOWS/tidemark.ini"));
  EXPECT_EQ(files_.Replace("C:\\WINDOWS\\tidemark.ini", "new"), ReplaceResult::kOk);
  EXPECT_TRUE(fs::is_symlink(temp_.Host("WINDOWS/tidemark.ini")));
  EXPECT_EQ(temp_.Read("REAL/settings.ini"), "new");
  EXPECT_EQ(Entries(temp_.Host("REAL")), (std::vector<std::string>{"settings.ini"}));
}

TEST_F(HostFileSystemTest, ReplaceFailuresLeaveTheOldFile) {
  temp_.Write("WINDOWS/tidemark.ini", "old");
  fs::create_directories(temp_.Host("WINDOWS/DIR.INI"));
  EXPECT_EQ(files_.Replace("D:\\WINDOWS\\TIDEMARK.INI", "x"), ReplaceResult::kCannotCreate);
  EXPECT_EQ(files_.Replace("C:\\NODIR\\TIDEMARK.INI", "x"), ReplaceResult::kCannotCreate);
  EXPECT_EQ(files_.Replace("C:\\WINDOWS\\DIR.INI", "x"), ReplaceResult::kCannotCreate);
  {
    FileSizeLimit limit(10);
    // The limit of 10 stops the write part way through the 1000 bytes. They go to a temporary, so
    // the old file is still whole afterwards, and the listing below shows that the temporary was
    // removed.
    EXPECT_EQ(files_.Replace("C:\\WINDOWS\\TIDEMARK.INI", std::string(1000, 'x')), ReplaceResult::kWriteFailed);
  }
  EXPECT_EQ(temp_.Read("WINDOWS/tidemark.ini"), "old");
  EXPECT_EQ(Entries(temp_.Host("WINDOWS")), (std::vector<std::string>{"DIR.INI", "tidemark.ini"}));
  // A missing directory is not made on the way.
  EXPECT_FALSE(temp_.Exists("NODIR"));
}

TEST_F(HostFileSystemTest, ReplaceInAReadOnlyDirectoryFailsAndKeepsTheOldFile) {
  temp_.Write("WINDOWS/tidemark.ini", "old");
  // Open to the unprivileged user that the check runs as, but for writing the directory.
  fs::permissions(temp_.Root(), fs::perms(0755));
  fs::permissions(temp_.Host("WINDOWS"), fs::perms(0555));
  // Anyone may write the file itself, so overwriting it in place would succeed. The refusal shows
  // that Replace needs a new entry in the directory, which mode 0555 forbids.
  fs::permissions(temp_.Host("WINDOWS/tidemark.ini"), fs::perms(0666));
  const auto result = test::RunUnprivileged([this] {
    return files_.Replace("C:\\WINDOWS\\TIDEMARK.INI", "new") == ReplaceResult::kCannotCreate ? "refused" : "replaced";
  });
  // Put back before the skip and the checks, so that the directory is writable again for cleaning
  // up whichever way the test ends.
  fs::permissions(temp_.Host("WINDOWS"), fs::perms(0755));
  if (!result) GTEST_SKIP() << "cannot run as an unprivileged user here, so permissions would not bind";
  EXPECT_EQ(*result, "refused");
  EXPECT_EQ(temp_.Read("WINDOWS/tidemark.ini"), "old");
  EXPECT_EQ(Entries(temp_.Host("WINDOWS")), (std::vector<std::string>{"tidemark.ini"}));
}

}  // namespace
}  // namespace tidemark

namespace tidemark {
namespace {

namespace fs = std::filesystem;
using test::TempDrive;

// The link and containment rules hold alike whether the drive is looked at afresh at
// every call or its listings are kept for a start.
class HostFileSystemOutsideTest : public ::testing::TestWithParam<bool> {
 protected:
  // Call it before the first question to the drive, so that the whole test runs in one mode.
  void Keep(const Drive& drive) const {
    if (GetParam()) drive.KeepListings();
  }
};

// The names become the end of each test's name, as in
// Listings/HostFileSystemOutsideTest.VersionTellsEveryChange/Kept, which lets a filter pick one
// mode.
INSTANTIATE_TEST_SUITE_P(Listings, HostFileSystemOutsideTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Kept" : "Afresh"; });

// Each service on a path that leads off the drive: through a link to a file, through a
// link to a directory, and for the root itself. Nothing outside is read, changed or
// created, and each service answers as for a missing file.
TEST_P(HostFileSystemOutsideTest, PathsThatLeadOffTheDriveCountAsMissingAndCannotBeWritten) {
  TempDrive temp;
  TempDrive outside(false);
  outside.Write("secret", "private key");
  outside.Write("dir/WIN.INI", "[windows]\r\n");
  fs::create_symlink(outside.Host("secret"), temp.Host("WINDOWS/WIN.INI"));
  fs::create_symlink(outside.Host("dir"), temp.Host("OUT"));
  fs::create_symlink(outside.Host("new.desktop"), temp.Host("WINDOWS/WIN.TMK"));
  const Drive drive(temp.Root(), "C:\\");
  Keep(drive);
  HostFileSystem files(drive);

  // An emulator, which follows links, would leave the drive at each of these.
  for (const std::string path :
       {"C:\\WINDOWS\\WIN.INI", "C:\\OUT\\WIN.INI", "C:\\OUT\\NEW.INI", "C:\\WINDOWS\\Win.tmk"})
    EXPECT_FALSE(files.StaysOnDrive(path)) << path;
  for (const std::string path : {"C:\\WINDOWS\\WIN.INI", "C:\\OUT\\WIN.INI", "C:\\OUT\\NEW.INI"}) {
    EXPECT_EQ(files.Stamp(path), kNoStamp) << path;
    EXPECT_FALSE(files.Exists(path)) << path;
    EXPECT_FALSE(files.OpenRead(path).has_value()) << path;
    EXPECT_FALSE(files.ReadAll(path).has_value()) << path;
    EXPECT_FALSE(files.Version(path).has_value()) << path;
    EXPECT_FALSE(files.Locate(path).has_value()) << path;
    EXPECT_FALSE(files.Delete(path)) << path;
    EXPECT_FALSE(files.Rename(path, "C:\\MOVED")) << path;
    EXPECT_EQ(files.Replace(path, "new"), ReplaceResult::kCannotCreate) << path;
    const auto created = files.Create(path);
    EXPECT_FALSE(created.file.has_value()) << path;
  }
  // Into a directory that is really elsewhere, nothing is moved either.
  temp.Write("MINE.TXT", "mine");
  EXPECT_FALSE(files.Rename("C:\\MINE.TXT", "C:\\OUT\\MINE.TXT"));
  EXPECT_FALSE(files.Create("C:\\").file.has_value());

  EXPECT_EQ(outside.Read("secret"), "private key");
  EXPECT_EQ(outside.Read("dir/WIN.INI"), "[windows]\r\n");
  EXPECT_EQ(Entries(outside.Root()), (std::vector<std::string>{"dir", "secret"}));
  EXPECT_EQ(Entries(outside.Host("dir")), (std::vector<std::string>{"WIN.INI"}));
  EXPECT_TRUE(fs::is_symlink(temp.Host("WINDOWS/WIN.INI")));
  EXPECT_EQ(temp.Read("MINE.TXT"), "mine");
}

// Links that stay on the drive are the user's arrangement and keep working, and the
// drive root may be a link itself.
TEST_P(HostFileSystemOutsideTest, LinksInsideTheDriveAndALinkedRootWork) {
  TempDrive temp;
  TempDrive place(false);
  temp.Write("REAL/WIN.INI", "[windows]\r\n");
  fs::create_symlink("../REAL/WIN.INI", temp.Host("WINDOWS/WIN.INI"));
  // This target is spelled through the real folder, while the drive's root below is spelled
  // through the link "drive". Comparing the two as text would put LINKED outside the drive; the
  // root has to be followed to its real place as well.
  fs::create_symlink(temp.Host("REAL"), temp.Host("LINKED"));
  const fs::path linkedRoot = place.Host("drive");
  fs::create_symlink(temp.Root(), linkedRoot);
  const Drive drive(linkedRoot, "C:\\");
  Keep(drive);
  HostFileSystem files(drive);

  // Paths that do not exist count as staying too, even on another drive letter: no link leads them
  // away.
  for (const std::string path : {"C:\\WINDOWS\\WIN.INI", "C:\\LINKED\\WIN.INI", "C:\\REAL\\WIN.INI", "C:\\NEW.TXT",
                                 "C:\\NOWHERE\\NEW.TXT", "D:\\ELSE\\WIN.OLD"})
    EXPECT_TRUE(files.StaysOnDrive(path)) << path;
  EXPECT_TRUE(files.Exists("C:\\WINDOWS\\WIN.INI"));
  EXPECT_EQ(files.ReadAll("C:\\WINDOWS\\WIN.INI"), "[windows]\r\n");
  EXPECT_EQ(files.ReadAll("C:\\LINKED\\WIN.INI"), "[windows]\r\n");
  const auto created = files.Create("C:\\LINKED\\WIN.001");
  ASSERT_TRUE(created.file.has_value());
  EXPECT_TRUE(files.Close(*created.file));
  EXPECT_TRUE(temp.Exists("REAL/WIN.001"));
  EXPECT_EQ(files.Replace("C:\\WINDOWS\\WIN.INI", "[new]\r\n"), ReplaceResult::kOk);
  EXPECT_EQ(temp.Read("REAL/WIN.INI"), "[new]\r\n");
  EXPECT_TRUE(fs::is_symlink(temp.Host("WINDOWS/WIN.INI")));
  EXPECT_TRUE(files.Rename("C:\\LINKED\\WIN.001", "C:\\WIN.001"));
  EXPECT_TRUE(files.Delete("C:\\WIN.001"));
  EXPECT_FALSE(temp.Exists("WIN.001"));
}

// Locate names where a write lands, so that two names of one file meet there.
TEST_P(HostFileSystemOutsideTest, LocateFollowsLinksAndLetterCase) {
  TempDrive temp;
  temp.Write("WINDOWS/WIN.INI", "[windows]\r\n");
  fs::create_symlink("WINDOWS/WIN.INI", temp.Host("FIX.BAT"));
  // A link whose target is missing still has a place, namely WINDOWS/GONE.INI, where a write would
  // land.
  fs::create_symlink("WINDOWS/GONE.INI", temp.Host("DANGLING.BAT"));
  fs::create_symlink("WINDOWS", temp.Host("WIN"));
  const Drive drive(temp.Root(), "C:\\");
  Keep(drive);
  HostFileSystem files(drive);

  const auto winIni = files.Locate("C:\\WINDOWS\\Win.Ini");
  ASSERT_TRUE(winIni.has_value());
  // The same file by exact name, by a link to it, by a linked directory, and by a path with ".."
  // in it.
  for (const char* same : {"c:\\windows\\WIN.INI", "C:\\FIX.BAT", "C:\\WIN\\WIN.INI", "\\WINDOWS\\..\\WIN\\win.ini"}) {
    const auto other = files.Locate(same);
    EXPECT_TRUE(other && SamePlace(*other, *winIni)) << same;
  }
  // None of these is an existing file, yet each has a place. The first shares the file name but
  // not the directory, so the name alone must not decide.
  for (const char* elsewhere : {"C:\\WIN.INI", "C:\\DANGLING.BAT", "C:\\WINDOWS\\GONE.INI", "C:\\WINDOWS\\WIN.001"}) {
    const auto other = files.Locate(elsewhere);
    EXPECT_TRUE(other && !SamePlace(*other, *winIni)) << elsewhere;
  }
  EXPECT_FALSE(files.Locate("D:\\WIN.INI").has_value());
}

// A version changes with every write and with every new file under the name, and not
// otherwise.
TEST_P(HostFileSystemOutsideTest, VersionTellsEveryChange) {
  TempDrive temp;
  const Drive drive(temp.Root(), "C:\\");
  Keep(drive);
  HostFileSystem files(drive);
  // Written before the drive is first asked, so a listing kept from then on holds this name.
  temp.Write("WINDOWS/WIN.INI", "one");
  const auto first = files.Version("C:\\WINDOWS\\WIN.INI");
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->size, 3u);
  EXPECT_EQ(files.Version("c:\\windows\\win.ini"), first);
  EXPECT_EQ(files.ReadAll("C:\\WINDOWS\\WIN.INI"), "one");
  EXPECT_EQ(files.Version("C:\\WINDOWS\\WIN.INI"), first);  // reading changes nothing

  // Same size, same second: the nanoseconds or the change time tell.
  struct timespec times[2] = {{0, UTIME_OMIT}, {first->modifiedNs / 1000000000, first->modifiedNs % 1000000000 + 1}};
  // Nanoseconds must stay below 1000000000, so 999999999 + 1 carries into the next second;
  // utimensat would reject the value otherwise.
  if (times[1].tv_nsec >= 1000000000) times[1] = {times[1].tv_sec + 1, 0};
  ASSERT_EQ(::utimensat(AT_FDCWD, temp.Host("WINDOWS/WIN.INI").c_str(), times, 0), 0);
  const auto touched = files.Version("C:\\WINDOWS\\WIN.INI");
  EXPECT_NE(touched, first);

  // Both files exist before the rename, so their inode numbers differ. The host does this behind
  // the drive's back, but the name WIN.INI stays, so a kept listing remains right.
  temp.Write("WINDOWS/WIN.NEW", "two");
  fs::rename(temp.Host("WINDOWS/WIN.NEW"), temp.Host("WINDOWS/WIN.INI"));
  const auto replaced = files.Version("C:\\WINDOWS\\WIN.INI");
  ASSERT_TRUE(replaced.has_value());
  EXPECT_NE(replaced->inode, first->inode);
  EXPECT_FALSE(files.Version("C:\\WINDOWS").has_value());
}

// Two processes replacing one file never share a temporary, and a temporary that a dead
// process left is removed by the next replace in its directory, or at the next start.
TEST_P(HostFileSystemOutsideTest, TemporariesAreThisProcesssOwnAndLeftoversAreRemoved) {
  TempDrive temp;
  const Drive drive(temp.Root(), "C:\\");
  Keep(drive);
  temp.Write("WINDOWS/tidemark.ini", "old");
  temp.Write("WINDOWS/.tidemark.ini.1.tidemark-tmp", "left by a dead start");
  temp.Write(".Winfix.Bat.2.tidemark-tmp", "left by a dead start");
  temp.Write("UTIL/.FIX.BAT.3.tidemark-tmp", "left by a dead start");
  temp.Write("WINDOWS/.hidden", "not ours");

  std::vector<std::string> seen;
  HostFileSystem files(drive);
  // The hook runs just before the temporary takes the file's name, the one moment when it can be
  // seen in the directory.
  files.SetStepHook([&](std::string_view step) {
    if (step == "rename") seen = Entries(temp.Host("UTIL"));
  });
  EXPECT_EQ(files.Replace("C:\\UTIL\\FIX.BAT", "script"), ReplaceResult::kOk);
  // Only this process's temporary is there: its name carries the process number, the leftover
  // numbered 3 is already gone, and FIX.BAT does not exist yet.
  EXPECT_EQ(seen, (std::vector<std::string>{".FIX.BAT." + std::to_string(::getpid()) + ".tidemark-tmp"}));
  EXPECT_EQ(Entries(temp.Host("UTIL")), (std::vector<std::string>{"FIX.BAT"}));

  files.RemoveLeftoverTemporaries();
  // The file ".hidden" also starts with a dot but lacks the ending of a temporary, so it stays.
  EXPECT_EQ(Entries(temp.Host("WINDOWS")), (std::vector<std::string>{".hidden", "tidemark.ini"}));
  EXPECT_EQ(Entries(temp.Root()), (std::vector<std::string>{"UTIL", "WINDOWS"}));
  EXPECT_EQ(temp.Read("WINDOWS/tidemark.ini"), "old");
}

// With its listings kept, as a start that holds the drive's lock keeps them, each
// directory is listed once, and what this process changes is seen at once.
TEST(KeptListingsTest, EachDirectoryIsListedOnceAndOurOwnChangesAreSeen) {
  TempDrive temp;
  for (const char* file : {"AUTOEXEC.BAT", "WINDOWS/WIN.INI", "WINDOWS/win.ini", "WINDOWS/SYSTEM.INI",
                           "WINDOWS/WIN.001", "WINDOWS/Program Files.Text", "Long Directory/FILE.TXT"})
    temp.Write(file, file);
  const Drive drive(temp.Root(), "C:\\");
  drive.KeepListings();
  HostFileSystem files(drive);
  const auto make = [&](const char* path) {
    const auto created = files.Create(path);
    return created.file && files.Close(*created.file);
  };

  const auto lookAround = [&] {
    EXPECT_TRUE(files.Exists("C:\\Autoexec.Bat"));
    EXPECT_EQ(files.ReadAll("C:\\WINDOWS\\Win.Ini"), "WINDOWS/WIN.INI");  // the first in byte order
    EXPECT_EQ(files.ReadAll("c:\\windows\\win.ini"), "WINDOWS/win.ini");  // the exact name
    EXPECT_EQ(files.ReadAll("C:\\WINDOWS\\PROGRA~1.TEX"), "WINDOWS/Program Files.Text");
    EXPECT_EQ(files.ReadAll("C:\\LONGDI~1\\file.txt"), "Long Directory/FILE.TXT");
    EXPECT_FALSE(files.Exists("C:\\WINDOWS\\Win.Tmk"));
    EXPECT_TRUE(files.Create("C:\\WINDOWS\\win.001").taken);
  };
  lookAround();
  const std::size_t listings = drive.ListingsMade();
  EXPECT_EQ(listings, 3u);  // the root, WINDOWS and Long Directory
  lookAround();
  EXPECT_EQ(drive.ListingsMade(), listings);

  // A name that DOS shows as it is joins the kept listing; aliases stay as they were.
  EXPECT_TRUE(make("C:\\WINDOWS\\WIN.002"));
  EXPECT_TRUE(files.Exists("C:\\WINDOWS\\win.002"));
  EXPECT_TRUE(files.Create("C:\\WINDOWS\\WIN.002").taken);
  EXPECT_EQ(files.Replace("C:\\Winfix.Bat", "script"), ReplaceResult::kOk);
  EXPECT_EQ(files.ReadAll("C:\\WINFIX.BAT"), "script");
  lookAround();
  EXPECT_EQ(drive.ListingsMade(), listings);

  // A name that needs an alias of its own has its directory listed again.
  EXPECT_TRUE(make("C:\\Long Directory\\Another Name.Text"));
  EXPECT_TRUE(files.Exists("C:\\LONGDI~1\\ANOTHE~1.TEX"));
  EXPECT_EQ(drive.ListingsMade(), listings + 1);

  // Renamed and deleted names are gone, and may be made again.
  EXPECT_TRUE(files.Rename("C:\\WINDOWS\\WIN.002", "C:\\WIN.003"));
  EXPECT_FALSE(files.Exists("C:\\WINDOWS\\WIN.002"));
  EXPECT_TRUE(files.Exists("C:\\WIN.003"));
  EXPECT_TRUE(files.Delete("C:\\WIN.003"));
  EXPECT_FALSE(files.Exists("C:\\WIN.003"));
  EXPECT_TRUE(make("C:\\WIN.003"));
  EXPECT_EQ(Entries(temp.Root()),
            (std::vector<std::string>{"AUTOEXEC.BAT", "Long Directory", "WIN.003", "WINDOWS", "Winfix.Bat"}));
  lookAround();
}

}  // namespace
}  // namespace tidemark
