// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
// The search for drive C: and its guards, as a user meets them: tidemark-scan started
// without DRIVE in a fresh tree under a private home folder, or with one. Where a guard
// refuses, the start says which and how to go on, and nothing is written anywhere.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/drive.h"
#include "platform/drive_search.h"
#include "tests/support/process.h"
#include "tests/support/temp_drive.h"
#include "tests/support/tree_snapshot.h"

namespace tidemark {
namespace {

namespace fs = std::filesystem;
using test::TempDrive;

constexpr uid_t kOtherUser = 65534;  // nobody

void Write(const fs::path& file, const std::string& bytes = "") {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << bytes;
}

void PutDrive(const fs::path& root) {
  Write(root / "WINDOWS/WIN.INI", "[windows]\r\n");
  Write(root / "WINDOWS/SYSTEM.INI", "[boot]\r\n");
  Write(root / "AUTOEXEC.BAT", "@ECHO OFF\r\n");
  Write(root / "CONFIG.SYS", "FILES=30\r\n");
}

// Runs body in a child with mounts of its own, so that a mount made for a test is
// seen by nobody else and goes with the child whatever happens. Returns what body
// returned, or why it could not run.
std::string InPrivateMounts(const std::function<std::string()>& body) {
  int ends[2];
  if (::pipe(ends) != 0) return "no pipe";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(ends[0]);
    std::string text = "cannot make a private mount namespace";
    if (::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0) text = body();
    const bool whole = ::write(ends[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::_exit(whole ? 0 : 1);
  }
  ::close(ends[1]);
  std::string text;
  char block[512];
  for (ssize_t n; (n = ::read(ends[0], block, sizeof block)) > 0;) text.append(block, static_cast<std::size_t>(n));
  ::close(ends[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return text;
}

struct Row {
  const char* name;
  // Makes the row's tree below top; home is top/home/ann.
  std::function<void(const fs::path& top, const fs::path& home)> make;
  const char* start;                 // below top
  std::optional<const char*> drive;  // the DRIVE argument, below top
  // Below top: the folder TIDEMARK_CEILING_DIRECTORIES names, beside a relative and a
  // missing one, which are left out.
  const char* ceiling = nullptr;
  bool needsRoot = false;
  bool inPrivateMounts = false;
  int status = 1;
  // The standard error expected, given top and home.
  std::function<std::string(const fs::path& top, const fs::path& home)> err;
  // Below top: the only folder a start that ran may write in (a refusal writes nowhere).
  const char* writesIn = nullptr;
};

std::string Check(const Row& row, const fs::path& top) {
  const fs::path home = top / "home/ann";
  fs::create_directories(home);
  row.make(top, home);
  const test::Tree before = test::Snapshot(top);
  std::vector<std::string> args;
  if (row.drive) args.push_back((top / *row.drive).string());
  const std::string ceilings =
      row.ceiling == nullptr ? "" : "relative/dos:" + (top / "missing").string() + "::" + (top / row.ceiling).string();
  const auto result = test::RunProcess(TIDEMARK_SCAN_EXE, args, top / row.start,
                                       {{"HOME", home.string()},
                                        {"XDG_CONFIG_HOME", (home / ".config").string()},
                                        {"TIDEMARK_CEILING_DIRECTORIES", ceilings}});
  std::string wrong;
  if (result.exitCode != row.status)
    wrong += "exit status " + std::to_string(result.exitCode) + ", not " + std::to_string(row.status) + "; ";
  if (const std::string err = row.err(top, home); result.err != err)
    wrong += "said \"" + result.err + "\", not \"" + err + "\"; ";
  const test::Tree after = test::Snapshot(top);
  for (const auto& [path, bytes] : after) {
    const auto old = before.find(path);
    if (old != before.end() && old->second == bytes) continue;
    const bool allowed = row.writesIn != nullptr && (path + "/").starts_with(std::string(row.writesIn) + "/");
    if (!allowed) wrong += "wrote " + path + "; ";
  }
  for (const auto& [path, bytes] : before)
    if (!after.contains(path)) wrong += "removed " + path + "; ";
  return wrong;
}

TEST(DriveSearchTest, TakesOnlyAFolderOfTheUsersOwnAndSaysWhyNot) {
  const auto sawDrive = [](const char* root, const char* sign, const char* reason) {
    return [=](const fs::path& top, const fs::path&) {
      return "Tidemark: " + (top / root).lexically_normal().string() + " looks like a DOS drive (" + sign + "), but " +
             reason + "; name the drive: tidemark-scan DRIVE.\n";
    };
  };
  const auto savedCopy = [](const fs::path&, const fs::path& home) {
    Write(home / "backup/WIN.INI", "[windows]\r\n");
    Write(home / "backup/SYSTEM.INI", "[boot]\r\n");
    fs::create_directories(home / "Desktop");
    fs::create_directories(home / "Documents/letters");
  };
  const auto inHome = "the home folder is never taken as a drive by itself";
  const auto nothing = [](const fs::path&, const fs::path&) { return std::string(); };

  const Row rows[] = {
      {"a saved copy, started in the home folder",
       savedCopy,
       "home/ann",
       {},
       nullptr,
       false,
       false,
       1,
       sawDrive("home/ann", "backup\\WIN.INI", inHome)},
      {"a saved copy, started on the desktop",
       savedCopy,
       "home/ann/Desktop",
       {},
       nullptr,
       false,
       false,
       1,
       sawDrive("home/ann", "backup\\WIN.INI", inHome)},
      {"a saved copy, started two folders down",
       savedCopy,
       "home/ann/Documents/letters",
       {},
       nullptr,
       false,
       false,
       1,
       sawDrive("home/ann", "backup\\WIN.INI", inHome)},
      // $HOME names another folder (or none there): the account's own home folder is the
      // home folder all the same. Seen here through a bind mount of the row's folder over it.
      {"a saved copy in the account's home folder, with HOME elsewhere",
       [](const fs::path& top, const fs::path&) {
         Write(top / "account/backup/WIN.INI", "[windows]\r\n");
         Write(top / "account/backup/SYSTEM.INI", "[boot]\r\n");
         const struct passwd* entry = ::getpwuid(::geteuid());
         if (entry == nullptr || ::mount((top / "account").c_str(), entry->pw_dir, nullptr, MS_BIND, nullptr) != 0)
           Write(top / "account/CONFIG.SYS", "no bind mount, so no drive that could be taken");
       },
       "account",
       {},
       nullptr,
       true,
       true,
       1,
       sawDrive("account", "backup\\WIN.INI", inHome)},
      {"a folder that holds the home folder",
       [](const fs::path& top, const fs::path&) {
         Write(top / "home/CONFIG.SYS");
         fs::create_directories(top / "home/bob");
       },
       "home/bob",
       {},
       nullptr,
       false,
       false,
       1,
       sawDrive("home", "CONFIG.SYS", "a folder that holds the home folder is never taken as a drive by itself")},
      {"a shared sticky folder another user planted a Windows directory in, linking to a private file",
       [](const fs::path& top, const fs::path&) {
         const fs::path shared = top / "tmp";
         fs::create_directories(shared / "ann");
         ::chmod(shared.c_str(), 01777);
         Write(shared / "secret.txt", "ann's private bytes");
         ::chmod((shared / "secret.txt").c_str(), 0600);
         Write(shared / "WINDOWS/SYSTEM.INI", "[boot]\r\n");
         fs::create_symlink(shared / "secret.txt", shared / "WINDOWS/WIN.INI");
         ::chmod((shared / "WINDOWS").c_str(), 0777);
         if (::geteuid() == 0) {
           ::lchown((shared / "WINDOWS").c_str(), kOtherUser, kOtherUser);
           ::lchown((shared / "WINDOWS/SYSTEM.INI").c_str(), kOtherUser, kOtherUser);
         }
       },
       "tmp/ann",
       {},
       nullptr,
       false,
       false,
       1,
       sawDrive("tmp", "WINDOWS\\WIN.INI", "other users may write to it")},
      {"a Windows directory others may write to",
       [](const fs::path&, const fs::path& home) {
         PutDrive(home / "dos/c");
         ::chmod((home / "dos/c/WINDOWS").c_str(), 0777);
       },
       "home/ann/dos/c",
       {},
       nullptr,
       false,
       false,
       1,
       sawDrive("home/ann/dos/c", "AUTOEXEC.BAT", "other users may write to its Windows directory WINDOWS")},
      {"a drive folder of another user",
       [](const fs::path&, const fs::path& home) {
         PutDrive(home / "dos/c");
         fs::create_directories(home / "dos/c/GAMES");
         ::lchown((home / "dos/c").c_str(), kOtherUser, kOtherUser);
       },
       "home/ann/dos/c/GAMES",
       {},
       nullptr,
       true,
       false,
       1,
       sawDrive("home/ann/dos/c", "AUTOEXEC.BAT", "it belongs to another user (nobody)")},
      {"another user's folders planted in a shared folder, a Windows directory two levels up",
       [](const fs::path& top, const fs::path&) {
         Write(top / "tmp/x/y/WIN.INI", "[windows]\r\n");
         Write(top / "tmp/x/y/SYSTEM.INI", "[boot]\r\n");
         fs::create_directories(top / "tmp/x/y/z");
         ::chmod((top / "tmp").c_str(), 01777);
         for (const char* planted : {"tmp/x", "tmp/x/y", "tmp/x/y/z"})
           ::lchown((top / planted).c_str(), kOtherUser, kOtherUser);
       },
       "tmp/x/y/z",
       {},
       nullptr,
       true,
       false,
       1,
       sawDrive("tmp/x", "y\\WIN.INI", "it belongs to another user (nobody)")},
      {"a mount point between the start and the drive",
       [](const fs::path&, const fs::path& home) {
         PutDrive(home / "dos/c");
         fs::create_directories(home / "dos/c/NET");
         if (::mount("tidemark-test", (home / "dos/c/NET").c_str(), "tmpfs", 0, "mode=0755") == 0)
           fs::create_directories(home / "dos/c/NET/GAMES");
       },
       "home/ann/dos/c/NET/GAMES",
       {},
       nullptr,
       true,
       true,
       1,
       [](const fs::path&, const fs::path& home) {
         return "Tidemark: No DOS drive found in " + (home / "dos/c/NET/GAMES").string() +
                " or any folder above it up to the mount point " + (home / "dos/c/NET").string() +
                ", where the search stops (" + std::string(kDriveSigns) + "); name the drive: tidemark-scan DRIVE.\n";
       }},
      {"a ceiling folder, itself not taken either",
       [](const fs::path&, const fs::path& home) { PutDrive(home / "dos/c"); },
       "home/ann/dos/c/WINDOWS",
       {},
       "home/ann/dos/c",
       false,
       false,
       1,
       [](const fs::path&, const fs::path& home) {
         return "Tidemark: No DOS drive found in " + (home / "dos/c/WINDOWS").string() +
                " or any folder above it below " + (home / "dos/c").string() +
                ", named in TIDEMARK_CEILING_DIRECTORIES, where the search stops (" + std::string(kDriveSigns) +
                "); name the drive: tidemark-scan DRIVE.\n";
       }},
      {"started in a ceiling folder",
       [](const fs::path&, const fs::path& home) { PutDrive(home / "dos/c"); },
       "home/ann/dos/c",
       {},
       "home/ann/dos/c",
       false,
       false,
       1,
       [](const fs::path&, const fs::path& home) {
         return "Tidemark: No DOS drive is looked for in " + (home / "dos/c").string() +
                ", which TIDEMARK_CEILING_DIRECTORIES names; name the drive: tidemark-scan DRIVE.\n";
       }},
      {"no drive anywhere up to the home folder",
       [](const fs::path&, const fs::path& home) { fs::create_directories(home / "Documents"); },
       "home/ann/Documents",
       {},
       nullptr,
       false,
       false,
       1,
       [](const fs::path&, const fs::path& home) {
         return "Tidemark: " + Drive::NoDriveMessage(home / "Documents") +
                ".  Start Tidemark in the folder your emulator mounts as C:.\n";
       }},
      // The good ones.
      {"a drive of one's own, started in its Windows directory",
       [](const fs::path&, const fs::path& home) { PutDrive(home / "dos/c"); },
       "home/ann/dos/c/WINDOWS",
       {},
       nullptr,
       false,
       false,
       0,
       nothing,
       "home/ann/dos/c"},
      {"a drive below a ceiling",
       [](const fs::path&, const fs::path& home) { PutDrive(home / "dos/c"); },
       "home/ann/dos/c/WINDOWS",
       {},
       "home/ann/dos",
       false,
       false,
       0,
       nothing,
       "home/ann/dos/c"},
      {"the home folder named as DRIVE", savedCopy, "home/ann/Desktop", "home/ann", nullptr, false, false, 0, nothing,
       "home/ann"},
      {"a drive others may write to, named as DRIVE",
       [](const fs::path&, const fs::path& home) {
         PutDrive(home / "dos/c");
         ::chmod((home / "dos/c/WINDOWS").c_str(), 0777);
       },
       "home/ann", "home/ann/dos/c", nullptr, false, false, 0,
       [](const fs::path&, const fs::path& home) {
         return "Tidemark: " + (home / "dos/c/WINDOWS").string() +
                " is writable by other users; anyone who can write there can change what Tidemark backs up.\n";
       },
       "home/ann/dos/c"},
  };
  std::vector<std::string> skipped;
  for (const Row& row : rows) {
    if (row.needsRoot && ::geteuid() != 0) {
      skipped.push_back(row.name);
      continue;
    }
    TempDrive top(false);
    const std::string wrong =
        row.inPrivateMounts ? InPrivateMounts([&] { return Check(row, top.Root()); }) : Check(row, top.Root());
    EXPECT_EQ(wrong, "") << row.name;
  }
  if (!skipped.empty()) GTEST_SKIP() << "not root, so no folder of another user and no mount: " << skipped.front();
}

// The search's Windows folder is the one the drive itself resolves, whichever spellings
// of it the root holds; the usual one is taken from a stat, the others from a listing.
TEST(DriveSearchTest, FindsTheWindowsFolderTheDriveResolves) {
  const struct {
    const char* name;
    std::function<void(const fs::path&)> make;
    const char* expected;  // below the root; nullptr: none (the drive resolves no folder)
  } rows[] = {
      {"usual spelling", [](const fs::path& root) { fs::create_directory(root / "WINDOWS"); }, "WINDOWS"},
      {"lower case only", [](const fs::path& root) { fs::create_directory(root / "windows"); }, "windows"},
      {"usual beside another case",
       [](const fs::path& root) {
         fs::create_directory(root / "Windows");
         fs::create_directory(root / "WINDOWS");
       },
       "WINDOWS"},
      {"usual spelling a file",
       [](const fs::path& root) {
         Write(root / "WINDOWS");
         fs::create_directory(root / "windows");
       },
       nullptr},
      {"usual spelling a link to a folder",
       [](const fs::path& root) {
         fs::create_directory(root / "real");
         fs::create_directory_symlink("real", root / "WINDOWS");
       },
       "WINDOWS"},
      {"another folder with both files",
       [](const fs::path& root) {
         Write(root / "WIN31/WIN.INI");
         Write(root / "WIN31/SYSTEM.INI");
       },
       "WIN31"},
      {"none", [](const fs::path&) {}, nullptr},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    TempDrive drive(false);
    row.make(drive.Root());
    const Drive resolving(drive.Root(), "C:\\");
    const auto resolved = resolving.Resolve(resolving.WindowsDirectory());
    std::error_code ec;
    const bool resolvesToFolder = resolved && fs::is_directory(*resolved, ec);
    const auto found = WindowsFolderOf(drive.Root());
    EXPECT_EQ(found.has_value(), resolvesToFolder);
    if (row.expected == nullptr) {
      EXPECT_FALSE(found);
      continue;
    }
    ASSERT_TRUE(found && resolved);
    EXPECT_EQ(*found, drive.Root() / row.expected);
    EXPECT_EQ(*found, *resolved);
  }
}

}  // namespace
}  // namespace tidemark
