// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/known_drives.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/temp_drive.h"

namespace tidemark {
namespace {

namespace fs = std::filesystem;
using test::TempDrive;

// Pins how candidate C: drives are gathered: mount lines are parsed out of DOSBox configuration
// text, configuration files are looked up in two folders, a list of remembered drives is kept on
// disk, and remembered and configured drives are merged into one offer. The parsing cases run on
// plain strings with invented paths, while the other tests build real files and links in temporary
// folders. Results are compared as whole vectors, so order and duplicates count as much as
// content.
TEST(DosboxMountsTest, FindsTheDrivesMountedAsC) {
  const fs::path home = "/home/me";
  struct Case {
    const char* what;
    std::string configuration;
    std::vector<fs::path> drives;
  };
  // An empty drives list means that no line of the text may count. Duplicates are judged after
  // tidying the path: "/dos/c", "/dos/c/" and "/dos/./c" together give the single entry "/dos/c".
  const Case cases[] = {
      {"a plain mount", "[autoexec]\nmount c /home/me/dos/c\n", {"/home/me/dos/c"}},
      {"an image", "[autoexec]\r\nimgmount c \"/home/me/dos/win31.img\" -size 512,63,16,130 -t hdd\r\n",
       {"/home/me/dos/win31.img"}},
      {"quotes, blanks and ~", "[autoexec]\n  MOUNT C: \"~/My DOS/drive c/\"  \n@mount c ~\n", {"/home/me/My DOS/drive c", "/home/me"}},
      {"options before the letter", "[autoexec]\nmount -freesize 100 c /dos/c -t dir\n", {"/dos/c"}},
      {"comments are no mounts",
       "[autoexec]\n# mount c /commented\nrem mount c /rem\n:: mount c /label\nREM mount c /REM\n%mount c /x\n", {}},
      {"other drive letters", "[autoexec]\nmount d /dos/d\nmount cd /x\nimgmount e /dos/cd.iso -t iso\n", {}},
      {"CD-ROMs, floppies and unmounts",
       "[autoexec]\nmount c /media/cdrom -t cdrom\nimgmount c /floppy.img -t floppy\nmount -u c\n", {}},
      {"relative paths and ~user", "[autoexec]\nmount c dos/c\nmount c ~other/c\n", {}},
      {"only in [autoexec]", "mount c /before\n[sdl]\nmount c /sdl\n[AutoExec]\nmount c /dos/c\n[dosbox]\nmount c /after\n",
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
  // b.conf is written before a.conf, so creation order cannot pass for name order. Both files
  // mount ~/b, which must come out once, at the place a.conf gives it.
  home.Write(".dosbox/b.conf", "[autoexec]\nmount c ~/b\n");
  home.Write(".dosbox/a.conf", "[autoexec]\nmount c ~/a\nmount c ~/b\n");
  home.Write(".dosbox/notes.txt", "[autoexec]\nmount c ~/notes\n");
  home.Write("config/dosbox/dosbox-0.74.conf", "[autoexec]\nimgmount c ~/c.img -t hdd\n");
  EXPECT_EQ(DosboxConfiguredDrives(home.Root(), home.Host("config")),
            (std::vector<fs::path>{home.Host("a"), home.Host("b"), home.Host("c.img")}));
  // Folders that do not exist give an empty list, not an error.
  EXPECT_EQ(DosboxConfiguredDrives(home.Host("nothing"), home.Host("nowhere")), std::vector<fs::path>{});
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
  // "gone" was never created and drops out. "b" is in both lists and keeps its remembered place,
  // ahead of "a".
  EXPECT_EQ(OfferedDrives({home.Host("b"), home.Host("gone")}, {home.Host("a"), home.Host("b"), home.Host("c.img")}),
            (std::vector<fs::path>{home.Host("b"), home.Host("a"), home.Host("c.img")}));
  // A configuration that reaches a remembered drive through a link (a linked home
  // folder, a shortcut folder) names the same drive: offered once, as remembered.
  fs::create_directory_symlink(home.Host("b"), home.Host("link-to-b"));
  // Here the link is a parent folder and not the drive itself, so comparing only the last path
  // component's link target would not be enough.
  fs::create_directory_symlink(home.Root(), home.Host("linked-home"));
  EXPECT_EQ(OfferedDrives({home.Host("b")}, {home.Host("link-to-b"), home.Host("linked-home") / "b", home.Host("a")}),
            (std::vector<fs::path>{home.Host("b"), home.Host("a")}));
}

}  // namespace
}  // namespace tidemark
