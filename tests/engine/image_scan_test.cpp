// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
// Scans of drives kept in disk images, read back with mtools: the same backups, settings
// and restore script as on a host directory, inside the image.
#include <gtest/gtest.h>

#include <string>

#include "engine/names.h"
#include "platform/drive.h"
#include "tests/support/image_services.h"
#include "tests/support/process.h"
#include "tests/support/report_lines.h"
#include "tests/support/temp_image.h"

namespace tidemark {
namespace {

using test::ImageServices;
using test::TempImage;

// Builds small FAT images, runs starts against them and compares the files read back byte for byte
// with what was put in. The first two tests drive ImageServices and StartUp inside the test
// process; the last runs the scan program as a process of its own and checks its exit status, its
// printed text and what it leaves in the image. Each test makes its own images, but the steps
// within a test build on each other: a later start numbers its backups after those an earlier
// start left behind.
const char* const kWin = "[windows]\r\nload=\r\n";
const char* const kSystem = "[boot]\r\nshell=progman.exe\r\n";
const char* const kAutoexec = "@ECHO OFF\r\nPATH C:\\DOS\r\n";
const char* const kConfig = "FILES=40\r\n";

// Builds the whole expected restore script from the backup number of each watched file. A file
// gets two lines: the first saves the current file as .tmk, the second copies the numbered backup
// over it. In the other order the .tmk copy would hold the backup, and the replaced file would be
// lost. With win = 2 the second line reads "Copy C:\WINDOWS\WIN.002 C:\WINDOWS\Win.Ini".
std::string Script(int win, int system, int autoexec, int config) {
  const auto line = [](const std::string& path, const std::string& copy, const std::string& base, int n) {
    return "Copy " + path + " " + copy + "\r\nCopy " + NumberedBackupName(base, n) + " " + path + "\r\n";
  };
  return line("C:\\WINDOWS\\Win.Ini", "C:\\WINDOWS\\Win.tmk", "C:\\WINDOWS\\WIN", win) +
         line("C:\\WINDOWS\\System.Ini", "C:\\WINDOWS\\System.tmk", "C:\\WINDOWS\\SYSTEM", system) +
         line("C:\\Autoexec.Bat", "C:\\Autoexec.tmk", "C:\\AUTOEXEC", autoexec) +
         line("C:\\Config.Sys", "C:\\Config.tmk", "C:\\CONFIG", config);
}

TEST(ImageScanTest, BackupsSettingsAndScriptLandInTheImage) {
  // Three FAT widths times two layouts give six images; the label in the checks tells which one
  // failed.
  for (const int bits : {12, 16, 32}) {
    for (const auto layout : {TempImage::Layout::kPartitioned, TempImage::Layout::kWhole}) {
      const std::string label = "FAT" + std::to_string(bits) + (layout == TempImage::Layout::kWhole ? " whole" : "");
      const TempImage image(bits, layout);
      image.Put("WINDOWS/WIN.INI", kWin, 2023, 1, 1, 8, 0, 0);
      image.Put("WINDOWS/SYSTEM.INI", kSystem, 2023, 1, 2, 8, 0, 0);
      image.Put("AUTOEXEC.BAT", kAutoexec, 2023, 1, 3, 8, 0, 0);
      image.Put("CONFIG.SYS", kConfig, 2023, 1, 4, 8, 0, 0);
      {
        ImageServices s(image.Path());
        test::StartUp(s);
      }
      EXPECT_EQ(image.Get("WINDOWS/WIN.001"), kWin) << label;
      EXPECT_EQ(image.Get("WINDOWS/SYSTEM.001"), kSystem) << label;
      EXPECT_EQ(image.Get("AUTOEXEC.001"), kAutoexec) << label;
      EXPECT_EQ(image.Get("CONFIG.001"), kConfig) << label;
      EXPECT_EQ(image.Get("WINFIX.BAT"), Script(1, 1, 1, 1)) << label;
      // A missing settings file becomes empty text here, so the search below fails with a message
      // instead of reading an empty optional.
      const auto ini = image.Get("WINDOWS/TIDEMARK.INI").value_or("");
      // LastDate has to be the stamp WIN.INI was given above, not the time of the scan. The
      // closing CR LF makes the whole number match, not just its leading digits.
      EXPECT_NE(ini.find("[C:\\WINDOWS\\Win.Ini]\r\nLastName=1\r\nLastDate=" +
                         std::to_string(PackDosStamp(2023, 1, 1, 8, 0, 0)) + "\r\n"),
                std::string::npos)
          << label << "\n"
          << ini;

      // A change, then an unchanged start: one more backup, then nothing new.
      const std::string changed = std::string(kWin) + "run=app.exe\r\n";
      image.Put("WINDOWS/WIN.INI", changed, 2023, 2, 1, 9, 30, 12);
      for (int start = 0; start < 2; ++start) {
        // Fresh services for each start: Calls then counts that start alone, and the second start
        // can learn of WIN.002 only from the image.
        ImageServices s(image.Path());
        test::StartUp(s);
        EXPECT_EQ(s.files.Calls("Create"), start == 0 ? 1 : 0) << label;
      }
      EXPECT_EQ(image.Get("WINDOWS/WIN.002"), changed) << label;
      EXPECT_FALSE(image.Get("WINDOWS/WIN.003")) << label;
      EXPECT_EQ(image.Get("WINFIX.BAT"), Script(2, 1, 1, 1)) << label;
      // The settings were found under WINDOWS above, so a listed name that begins with TIDEMARK
      // would be a stray file.
      for (const auto& name : image.List()) EXPECT_FALSE(name.starts_with("TIDEMARK")) << label << " " << name;
    }
  }
}

// The image is read as DOS reads it: names in any case, the Windows directory found by
// its files, nothing written outside the image.
TEST(ImageScanTest, WindowsDirectoryFoundByItsFiles) {
  const TempImage image(16, TempImage::Layout::kPartitioned);
  image.Put("WIN31/WIN.INI", kWin);
  image.Put("WIN31/SYSTEM.INI", kSystem);
  ImageServices s(image.Path());
  EXPECT_EQ(s.windowsDir, "C:\\WIN31");
  test::StartUp(s);
  EXPECT_EQ(image.Get("WIN31/WIN.001"), kWin);
  EXPECT_TRUE(image.Get("WIN31/TIDEMARK.INI"));
  // Missing files get their empty backups, as on a host drive.
  EXPECT_EQ(image.Get("CONFIG.001"), "");
  std::vector<std::string> scratch;
  for (const auto& entry : std::filesystem::directory_iterator(image.Scratch()))
    scratch.push_back(entry.path().filename());
  EXPECT_EQ(scratch, std::vector<std::string>{"disk.img"});
}

// tidemark-scan IMAGE, as a user runs it: from anywhere, on the image file.
TEST(ImageScanTest, ScanProgramTakesAnImageAsItsDrive) {
  const TempImage image(16, TempImage::Layout::kPartitioned);
  image.Put("WINDOWS/WIN.INI", kWin);
  image.Put("WINDOWS/SYSTEM.INI", kSystem);
  image.Put("AUTOEXEC.BAT", kAutoexec);
  const auto first = test::RunProcess(TIDEMARK_SCAN_EXE, {"disk.img"}, image.Scratch());
  EXPECT_EQ(first.exitCode, 0) << first.err;
  EXPECT_EQ(test::AfterDriveLine(first.out),
            "Enter WINFIX.BAT from DOS command prompt to restore Windows setup files.\n\n"
            "C:\\WINDOWS\\Win.Ini: backed up to C:\\WINDOWS\\WIN.001\n"
            "C:\\WINDOWS\\System.Ini: backed up to C:\\WINDOWS\\SYSTEM.001\n"
            "C:\\Autoexec.Bat: backed up to C:\\AUTOEXEC.001\n"
            "C:\\Config.Sys: missing; empty backup C:\\CONFIG.001\n"
            "Restore script written: C:\\Winfix.Bat\n");
  EXPECT_EQ(image.Get("WINDOWS/WIN.001"), kWin);

  image.Put("WINDOWS/WIN.INI", "[windows]\r\nrun=\r\n", 2024, 1, 1, 0, 0, 0);
  const auto second = test::RunProcess(TIDEMARK_SCAN_EXE, {image.Path().string()}, "/");
  EXPECT_EQ(second.exitCode, 0) << second.err;
  EXPECT_NE(second.out.find("C:\\WINDOWS\\Win.Ini: backed up to C:\\WINDOWS\\WIN.002\n"), std::string::npos)
      << second.out;
  EXPECT_EQ(image.Get("WINDOWS/WIN.002"), "[windows]\r\nrun=\r\n");

  // Refused while another program has it open for writing, with nothing written.
  const auto before = std::filesystem::last_write_time(image.Path());
  const auto held = test::RunProcess(
      "/bin/sh", {"-c", "exec 3<>disk.img; sleep 30 & \"$0\" disk.img; s=$?; kill $!; exit $s", TIDEMARK_SCAN_EXE},
      image.Scratch());
  EXPECT_EQ(held.exitCode, 1);
  EXPECT_EQ(held.err, "Tidemark: disk.img is in use by another program; close the emulator first.\n");
  EXPECT_EQ(held.out, "");
  EXPECT_EQ(std::filesystem::last_write_time(image.Path()), before);

  // A FAT file system that holds no DOS drive: nothing is written into it.
  const TempImage empty(16, TempImage::Layout::kWhole);
  empty.MakeDirectory("GAMES");
  const auto emptyBefore = std::filesystem::last_write_time(empty.Path());
  const auto none = test::RunProcess(TIDEMARK_SCAN_EXE, {"disk.img"}, empty.Scratch());
  EXPECT_EQ(none.exitCode, 1);
  EXPECT_EQ(none.err,
            "Tidemark: Cannot use disk image disk.img: no DOS drive in it (no AUTOEXEC.BAT, CONFIG.SYS, or folder "
            "holding WIN.INI or SYSTEM.INI).\n");
  EXPECT_EQ(std::filesystem::last_write_time(empty.Path()), emptyBefore);

  test::WriteMbr(image.Path(), {{0x80, 0x83, 63, 1000}});
  const auto foreign = test::RunProcess(TIDEMARK_SCAN_EXE, {"disk.img"}, image.Scratch());
  EXPECT_EQ(foreign.exitCode, 1);
  EXPECT_EQ(foreign.err, "Tidemark: Cannot use disk image disk.img: no FAT partition (partition types found: 0x83).\n");
}

}  // namespace
}  // namespace tidemark
