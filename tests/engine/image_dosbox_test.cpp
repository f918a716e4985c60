// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
// The whole restore path on a drive in a FAT16 image: DOSBox mounts the image with
// imgmount and runs the restore script that the scan wrote inside it, and the next scan
// detects the restore.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/dosbox.h"
#include "tests/support/process.h"
#include "tests/support/temp_image.h"

namespace tidemark {
namespace {

using test::TempImage;

std::string Mount(const TempImage& image) {
  return "imgmount c \"" + image.Path().string() + "\" -size 512,63,16," + std::to_string(image.Cylinders()) +
         " -t hdd";
}

int Count(const std::string& text, const std::string& part) {
  int n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// tidemark-scan on the image, as a user runs it; returns what it printed.
std::string Start(const TempImage& image) {
  const auto result = test::RunProcess(TIDEMARK_SCAN_EXE, {image.Path().string()}, image.Scratch());
  EXPECT_EQ(result.exitCode, 0) << result.err;
  return result.out;
}

TEST(ImageDosBoxTest, ScriptRunInDosBoxOnAnImageIsDetectedAtTheNextStart) {
  const TempImage image(16, TempImage::Layout::kPartitioned);
  image.Put("WINDOWS/WIN.INI", "[windows]\r\nload=\r\n", 2023, 1, 1, 8, 0, 0);
  image.Put("WINDOWS/SYSTEM.INI", "[boot]\r\nshell=progman.exe\r\n", 2023, 1, 1, 8, 0, 0);
  image.Put("CONFIG.SYS", "FILES=40\r\n", 2023, 1, 1, 8, 0, 0);
  // AUTOEXEC.BAT made inside DOSBox, whose copy leaves its date and time zero: the first
  // start must back it up all the same.
  image.Put("AUTOEXEC.NEW", "@ECHO OFF\r\n");
  const std::string made = test::RunInDosBox(Mount(image), {"copy C:\\AUTOEXEC.NEW C:\\AUTOEXEC.BAT"});
  ASSERT_EQ(Count(made, "1 File(s) copied."), 1) << made;

  EXPECT_NE(Start(image).find("C:\\Autoexec.Bat: backed up to C:\\AUTOEXEC.001\n"), std::string::npos);
  EXPECT_EQ(image.Get("AUTOEXEC.001"), "@ECHO OFF\r\n");

  // Two changes, each backed up.
  image.Put("WINDOWS/WIN.INI", "[windows]\r\nload=\r\nrun=app.exe\r\n", 2023, 5, 1, 10, 0, 0);
  image.Put("WINDOWS/SYSTEM.INI", "[boot]\r\nshell=progman.exe\r\n[386Enh]\r\n", 2023, 5, 1, 10, 0, 0);
  const std::string second = Start(image);
  EXPECT_NE(second.find("C:\\WINDOWS\\Win.Ini: backed up to C:\\WINDOWS\\WIN.002\n"), std::string::npos) << second;
  EXPECT_NE(second.find("C:\\WINDOWS\\System.Ini: backed up to C:\\WINDOWS\\SYSTEM.002\n"), std::string::npos)
      << second;
  ASSERT_EQ(image.Get("WINDOWS/WIN.002"), "[windows]\r\nload=\r\nrun=app.exe\r\n");
  ASSERT_EQ(image.Get("WINDOWS/SYSTEM.002"), "[boot]\r\nshell=progman.exe\r\n[386Enh]\r\n");

  // A change made inside the emulator, which keeps the file's old date and time: it is
  // told by content, and backed up.
  image.Put("EDIT.BAT", "echo DEVICE=HIMEM.SYS>>C:\\CONFIG.SYS\r\n", 2023, 1, 1, 8, 0, 0);
  const std::string edited = test::RunInDosBox(Mount(image), {"command /c C:\\EDIT.BAT"});
  ASSERT_EQ(image.Get("CONFIG.SYS"), "FILES=40\r\nDEVICE=HIMEM.SYS\r\n") << edited;
  const std::string inside = Start(image);
  EXPECT_NE(inside.find("C:\\Config.Sys: backed up to C:\\CONFIG.002\n"), std::string::npos) << inside;
  EXPECT_EQ(image.Get("CONFIG.002"), "FILES=40\r\nDEVICE=HIMEM.SYS\r\n");
  EXPECT_NE(Start(image).find("C:\\Config.Sys: unchanged\n"), std::string::npos);

  // An installation breaks WIN.INI; the user runs the restore script in DOSBox.
  image.Put("WINDOWS/WIN.INI", "[windows]\r\nload=virus.exe\r\nrun=app.exe\r\n");
  const std::string output = test::RunInDosBox(Mount(image), {"command /c C:\\WINFIX.BAT"});
  EXPECT_EQ(Count(output, "1 File(s) copied."), 8) << output;
  EXPECT_EQ(image.Get("WINDOWS/WIN.INI"), image.Get("WINDOWS/WIN.002"));
  EXPECT_EQ(image.Get("WINDOWS/SYSTEM.INI"), image.Get("WINDOWS/SYSTEM.002"));
  EXPECT_EQ(image.Get("AUTOEXEC.BAT"), image.Get("AUTOEXEC.001"));
  EXPECT_EQ(image.Get("CONFIG.SYS"), image.Get("CONFIG.002"));
  EXPECT_EQ(image.Get("WINDOWS/WIN.TMK"), "[windows]\r\nload=virus.exe\r\nrun=app.exe\r\n");

  const std::string third = Start(image);
  EXPECT_NE(third.find("  pre-restore copy C:\\WINDOWS\\Win.Tmk differs: 1 line(s) only in the restored file, 1 only "
                       "in the copy; copy kept\n"),
            std::string::npos)
      << third;
  EXPECT_EQ(Count(third, "equals the restored file; copy deleted"), 3) << third;
  EXPECT_TRUE(third.ends_with("A restore has been detected.\n")) << third;
  EXPECT_TRUE(image.Get("WINDOWS/WIN.TMK"));
  for (const char* copy : {"WINDOWS/SYSTEM.TMK", "AUTOEXEC.TMK", "CONFIG.TMK"}) EXPECT_FALSE(image.Get(copy)) << copy;
  // The script still restores WIN.INI as it is now.
  const std::string script = image.Get("WINFIX.BAT").value_or("");
  const auto line = script.find(" C:\\WINDOWS\\Win.Ini\r\n", script.find("\r\n") + 2);
  ASSERT_NE(line, std::string::npos) << script;
  const auto from = script.rfind("Copy C:\\WINDOWS\\WIN.", line) + 5;
  std::string backup = script.substr(from, line - from);
  for (char& c : backup) c = c == '\\' ? '/' : c;
  EXPECT_EQ(image.Get(backup.substr(3)), image.Get("WINDOWS/WIN.INI")) << script;
}

}  // namespace
}  // namespace tidemark
