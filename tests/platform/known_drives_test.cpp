// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/known_drives.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/emulator_drives.h"
#include "tests/support/file_bytes.h"
#include "tests/support/temp_drive.h"

namespace tidemark {
namespace {

namespace fs = std::filesystem;
using test::TempDrive;

TEST(DosboxMountsTest, FindsTheDrivesMountedAsC) {
  const fs::path home = "/home/me";
  struct Case {
    const char* what;
    std::string configuration;
    std::vector<fs::path> drives;
  };
  const Case cases[] = {
      {"a plain mount", "[autoexec]\nmount c /home/me/dos/c\n", {"/home/me/dos/c"}},
      {"an image",
       "[autoexec]\r\nimgmount c \"/home/me/dos/win31.img\" -size 512,63,16,130 -t hdd\r\n",
       {"/home/me/dos/win31.img"}},
      {"quotes, blanks and ~",
       "[autoexec]\n  MOUNT C: \"~/My DOS/drive c/\"  \n@mount c ~\n",
       {"/home/me/My DOS/drive c", "/home/me"}},
      {"options before the letter", "[autoexec]\nmount -freesize 100 c /dos/c -t dir\n", {"/dos/c"}},
      {"comments are no mounts",
       "[autoexec]\n# mount c /commented\nrem mount c /rem\n:: mount c /label\nREM mount c /REM\n%mount c /x\n",
       {}},
      {"other drive letters", "[autoexec]\nmount d /dos/d\nmount cd /x\nimgmount e /dos/cd.iso -t iso\n", {}},
      {"CD-ROMs, floppies and unmounts",
       "[autoexec]\nmount c /media/cdrom -t cdrom\nimgmount c /floppy.img -t floppy\nmount -u c\n",
       {}},
      {"relative paths and ~user", "[autoexec]\nmount c dos/c\nmount c ~other/c\n", {}},
      {"only in [autoexec]",
       "mount c /before\n[sdl]\nmount c /sdl\n[AutoExec]\nmount c /dos/c\n[dosbox]\nmount c /after\n",
       {"/dos/c"}},
      {"each drive once", "[autoexec]\nmount c /dos/c\nmount c /dos/c/\nmount c /dos/./c\n", {"/dos/c"}},
      {"no line end at the end", "[autoexec]\nmount c /dos/c", {"/dos/c"}},
      {"a letter without a path", "[autoexec]\nmount c\nmount\n", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(DosboxMounts(c.configuration, home), c.drives) << c.what;
  // Without a home folder "~" means nothing.
  EXPECT_EQ(DosboxMounts("[autoexec]\nmount c ~/dos\n", ""), std::vector<fs::path>{});
}

TEST(DosboxMountsTest, ReadsTheUsersConfigurationsInNameOrder) {
  TempDrive home(false);
  home.Write(".dosbox/b.conf", "[autoexec]\nmount c ~/b\n");
  home.Write(".dosbox/a.conf", "[autoexec]\nmount c ~/a\nmount c ~/b\n");
  home.Write(".dosbox/notes.txt", "[autoexec]\nmount c ~/notes\n");
  home.Write("config/dosbox/dosbox-0.74.conf", "[autoexec]\nimgmount c ~/c.img -t hdd\n");
  EXPECT_EQ(
      ConfiguredDrives({home.Root(), home.Host("config"), home.Host("data")}),
      (std::vector<DriveOffer>{
          {home.Host("a"), "DOSBox: a"}, {home.Host("b"), "DOSBox: a"}, {home.Host("c.img"), "DOSBox: dosbox-0.74"}}));
  EXPECT_EQ(ConfiguredDrives({home.Host("nothing"), home.Host("nowhere"), home.Host("none")}),
            std::vector<DriveOffer>{});
}

TEST(XdgKnownDrivesTest, RemembersTheNewestFirstAndEachOnce) {
  TempDrive config(false);
  XdgKnownDrives known(config.Root());
  EXPECT_EQ(known.ListFile(), config.Root() / "tidemark" / "drives");
  EXPECT_TRUE(known.Remembered().empty());
  EXPECT_FALSE(fs::exists(config.Root() / "tidemark")) << "nothing is written before a drive is remembered";

  // A list with one raw path per line would split this name at its line break, so it only survives
  // if it is escaped, backslash included.
  const fs::path odd = "/dos/new\nline \\ back";
  known.Remember("/dos/a");
  known.Remember("/dos/b.img");
  known.Remember(odd);
  known.Remember("/dos/a");
  // A new object has to get the list from disk. Remembering "/dos/a" again moves it to the front
  // instead of adding a second entry.
  EXPECT_EQ(XdgKnownDrives(config.Root()).Remembered(), (std::vector<fs::path>{"/dos/a", odd, "/dos/b.img"}));
  EXPECT_EQ(fs::status(config.Root() / "tidemark").permissions() & fs::perms::all, fs::perms::owner_all);

  // With the three paths above this makes 33 different ones, so the size check below also shows
  // that the oldest are dropped.
  for (int i = 0; i < 30; ++i) known.Remember("/dos/" + std::to_string(i));
  const auto remembered = known.Remembered();
  ASSERT_EQ(remembered.size(), XdgKnownDrives::kMostDrives);
  EXPECT_EQ(remembered.front(), fs::path("/dos/29"));
  // Only the list's own file, no temporary left beside it.
  std::vector<fs::path> files;
  // A directory is visited before its contents, so with one file in one folder the order is fixed
  // and needs no sorting.
  for (const auto& entry : fs::recursive_directory_iterator(config.Root())) files.push_back(entry.path());
  EXPECT_EQ(files, (std::vector<fs::path>{config.Root() / "tidemark", known.ListFile()}));
}

TEST(OfferedDrivesTest, RememberedFirstThenConfiguredEachOnceIfThere) {
  TempDrive home(false);
  home.Write("a/AUTOEXEC.BAT", "");
  home.Write("b/AUTOEXEC.BAT", "");
  home.Write("c.img", "");
  // A remembered drive that a configuration mounts keeps its place and gains its label.
  EXPECT_EQ(
      OfferedDrives({home.Host("b"), home.Host("gone")},
                    {{home.Host("a"), "DOSBox: a"}, {home.Host("b"), "DOSBox: b"}, {home.Host("c.img"), "86Box: c"}}),
      (std::vector<DriveOffer>{
          {home.Host("b"), "DOSBox: b", true}, {home.Host("a"), "DOSBox: a"}, {home.Host("c.img"), "86Box: c"}}));
  // A configuration that reaches a remembered drive through a link (a linked home
  // folder, a shortcut folder) names the same drive: offered once, as remembered.
  fs::create_directory_symlink(home.Host("b"), home.Host("link-to-b"));
  fs::create_directory_symlink(home.Root(), home.Host("linked-home"));
  EXPECT_EQ(OfferedDrives({home.Host("b")}, {{home.Host("link-to-b"), "DOSBox: l"},
                                             {home.Host("linked-home") / "b", "DOSBox: h"},
                                             {home.Host("a"), "DOSBox: a"}}),
            (std::vector<DriveOffer>{{home.Host("b"), "DOSBox: l", true}, {home.Host("a"), "DOSBox: a"}}));
}

// What body returns, run in a child that a hang ends: a read that blocks for ever
// would block the whole test run.
std::string InChildThatCannotHang(const std::function<std::string()>& body) {
  int ends[2];
  if (::pipe(ends) != 0) return "no pipe";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(ends[0]);
    ::alarm(30);
    const std::string text = body();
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
  if (WIFSIGNALED(status)) return "ended by signal " + std::to_string(WTERMSIG(status)) + " (a hang?)";
  return text;
}

// A file of size bytes that begins with head and holds nothing else (a sparse file
// costs no disk).
void Sparse(const fs::path& file, const std::string& head, off_t size) {
  fs::create_directories(file.parent_path());
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, head.data(), head.size()), static_cast<ssize_t>(head.size()));
  ASSERT_EQ(::ftruncate(fd, size), 0);
  ::close(fd);
}

std::string Joined(const std::vector<fs::path>& drives) {
  std::string text;
  for (const auto& drive : drives) text += drive.string() + ";";
  return text;
}

std::string Joined(const std::vector<DriveOffer>& offers) {
  std::string text;
  for (const auto& offer : offers) text += offer.drive.string() + ";";
  return text;
}

TEST(KnownDrivesFilesTest, ReadsOnlyWhatARegularFileHoldsUpToItsLimit) {
  constexpr off_t kGiB = 1024 * 1024 * 1024;
  struct Case {
    const char* what;
    std::function<void(const fs::path& file)> make;
    const char* drives;  // as Joined gives them
    bool cutShort;
  };
  const std::string longLine(kMostLineBytes + 1, 'x');
  const Case lists[] = {
      {"a FIFO", [](const fs::path& file) { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }, "", false},
      {"a link to /dev/zero", [](const fs::path& file) { fs::create_symlink("/dev/zero", file); }, "", false},
      {"a folder", [](const fs::path& file) { fs::create_directory(file); }, "", false},
      {"a sparse 3 GB file", [](const fs::path& file) { Sparse(file, "/dos/a\n", 3 * kGiB); }, "/dos/a;", true},
      {"a 300 MB line", [](const fs::path& file) { Sparse(file, "/dos/", 300 * 1024 * 1024); }, "", true},
      {"a line too long, then a good one",
       [&](const fs::path& file) { Sparse(file, longLine + "\n/dos/b\n", static_cast<off_t>(longLine.size() + 8)); },
       "/dos/b;", false},
  };
  for (const Case& c : lists) {
    TempDrive config(false);
    fs::create_directories(config.Host("tidemark"));
    c.make(config.Host("tidemark/drives"));
    const std::string seen = InChildThatCannotHang([&] {
      std::ostringstream notices;
      const std::string drives = Joined(XdgKnownDrives(config.Root(), &notices).Remembered());
      return drives + "|" + notices.str();
    });
    const std::string notice = c.cutShort ? "Tidemark: " + config.Host("tidemark/drives").string() +
                                                " is longer than 64 KiB; only that much of it was read.\n"
                                          : "";
    EXPECT_EQ(seen, c.drives + ("|" + notice)) << c.what;
  }

  // Each emulator's file, and a text of its kind that names one path as C: with the
  // path on a line of its own.
  struct Format {
    const char* file;  // where in the home folder
    std::string (*naming)(const std::string& path);
  };
  const Format formats[] = {
      {".dosbox/dosbox.conf", [](const std::string& path) { return "[autoexec]\nmount c " + path + "\n"; }},
      {".config/dosbox-x/dosbox-x.conf",
       [](const std::string& path) { return "[autoexec]\nimgmount c " + path + "\n"; }},
      {".data/86Box/Virtual Machines/m/86box.cfg",
       [](const std::string& path) { return "[Hard disks]\nhdd_01_fn = " + path + "\n"; }},
      {".pcem/configs/m.cfg", [](const std::string& path) { return "hdc_fn = " + path + "\n"; }},
      {".config/libvirt/qemu/m.xml",
       [](const std::string& path) {
         return "<domain><devices><disk device='disk'><source file='" + path + "'/></disk></devices></domain>\n";
       }},
      {"VirtualBox VMs/m/m.vbox",
       [](const std::string& path) {
         return "<VirtualBox><Machine name='m'><MediaRegistry><HardDisks><HardDisk uuid='{1}' location='" + path +
                "'/></HardDisks></MediaRegistry><StorageControllers><StorageController name='IDE'>"
                "<AttachedDevice type='HardDisk'><Image uuid='{1}'/></AttachedDevice></StorageController>"
                "</StorageControllers></Machine></VirtualBox>\n";
       }},
  };
  for (const Format& format : formats) {
    const auto naming = format.naming;
    std::string cutLine = naming("/dos/");
    cutLine.pop_back();
    const Case configurations[] = {
        {"a FIFO", [](const fs::path& file) { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }, "", false},
        {"a link to /dev/zero", [](const fs::path& file) { fs::create_symlink("/dev/zero", file); }, "", false},
        {"a sparse 3 GB file", [&](const fs::path& file) { Sparse(file, naming("/dos/c"), 3 * kGiB); }, "/dos/c;",
         true},
        {"a 200 MB line", [&](const fs::path& file) { Sparse(file, cutLine, 200 * 1024 * 1024); }, "", true},
        {"a line too long, then a good one",
         [&](const fs::path& file) {
           const std::string text = naming("/" + longLine) + naming("/dos/d");
           Sparse(file, text, static_cast<off_t>(text.size()));
         },
         "/dos/d;", false},
    };
    for (const Case& c : configurations) {
      TempDrive home(false);
      const fs::path file = home.Host(format.file);
      fs::create_directories(file.parent_path());
      c.make(file);
      const std::string seen = InChildThatCannotHang([&] {
        std::ostringstream notices;
        const std::string drives =
            Joined(ConfiguredDrives({home.Root(), home.Host(".config"), home.Host(".data")}, &notices));
        return drives + "|" + notices.str();
      });
      const std::string notice =
          c.cutShort ? "Tidemark: " + file.string() + " is longer than 1 MiB; only that much of it was read.\n" : "";
      EXPECT_EQ(seen, c.drives + ("|" + notice)) << c.what << " as " << format.file;
    }
  }
}

TEST(OfferedDrivesTest, OffersNothingThatCouldNotBeADrive) {
  TempDrive top(false);
  const fs::path home = top.Host("home/ann");
  top.Write("home/ann/backup/WIN.INI", "[windows]\r\n");  // the home folder looks like a drive
  top.Write("home/AUTOEXEC.BAT", "");                     // and so does the folder above it
  top.Write("home/ann/dos/c/WINDOWS/WIN.INI", "[windows]\r\n");
  top.Write("home/ann/dos/win31.img", "an image, as far as the chooser can tell");
  top.Write("home/ann/shared/AUTOEXEC.BAT", "");
  fs::permissions(top.Host("home/ann/shared"), fs::perms(01777));
  top.Write("home/ann/open/WINDOWS/SYSTEM.INI", "[boot]\r\n");
  fs::permissions(top.Host("home/ann/open/WINDOWS"), fs::perms(0777));
  top.Write("home/ann/theirs/CONFIG.SYS", "");
  const bool root = ::geteuid() == 0;
  if (root) ::lchown(top.Host("home/ann/theirs").c_str(), 65534, 65534);
  fs::create_directories(top.Host("home/ann/Documents"));
  ASSERT_EQ(::mkfifo(top.Host("home/ann/pipe.img").c_str(), 0600), 0);
  fs::create_directory_symlink("/etc", top.Host("home/ann/etc"));

  std::vector<fs::path> named = {"/",
                                 "/etc",
                                 "/dev",
                                 "/proc/self/cwd",
                                 "/sys/kernel",
                                 "/dev/zero",
                                 "/proc/self/environ",
                                 home,
                                 top.Host("home"),
                                 home / "dos/c",
                                 home / "dos/win31.img",
                                 home / "shared",
                                 home / "open",
                                 home / "Documents",
                                 home / "pipe.img",
                                 home / "etc"};
  if (root) named.push_back(home / "theirs");
  const SearchGuards guards(::geteuid(), home, {});
  EXPECT_EQ(OfferedDrives(named, {}, guards),
            (std::vector<DriveOffer>{{home / "dos/c", "", true}, {home / "dos/win31.img", "", true}}));
  // A configuration offers no more than the list of the drives remembered does.
  std::vector<DriveOffer> configured;
  for (const fs::path& each : named) configured.push_back({each, "DOSBox: x"});
  EXPECT_EQ(OfferedDrives({}, configured, guards),
            (std::vector<DriveOffer>{{home / "dos/c", "DOSBox: x"}, {home / "dos/win31.img", "DOSBox: x"}}));
}

}  // namespace
}  // namespace tidemark
