// The whole restore path with a real DOS command interpreter: tidemark-scan writes the
// restore script, DOSBox runs it, and the next scan detects the restore.
#include <gtest/gtest.h>

#include <fstream>

#include "tests/support/process.h"
#include "tests/support/temp_drive.h"

namespace tidemark {
namespace {

using test::RunProcess;
using test::TempDrive;

// Runs C:\WINFIX.BAT in DOSBox with the drive mounted as C: and returns what the script
// printed. The output goes to a second mounted folder so it never lands on the drive.
std::string RunInDosBox(const TempDrive& drive) {
  const TempDrive scratch(false);
  std::ofstream(scratch.Host("dosbox.conf"))
      << "[sdl]\nfullscreen=false\n[dosbox]\nmachine=svga_s3\n[cpu]\ncycles=max\n"
      << "[mixer]\nnosound=true\n[speaker]\npcspeaker=false\ntandy=off\ndisney=false\n"
      << "[sblaster]\nsbtype=none\n[gus]\ngus=false\n[midi]\nmpu401=none\nmididevice=none\n"
      << "[autoexec]\n"
      << "mount c \"" << drive.Root().string() << "\"\n"
      << "mount y \"" << scratch.Root().string() << "\"\n"
      << "c:\n"
      << "command /c C:\\WINFIX.BAT > Y:\\OUT.TXT\n"
      << "exit\n";
  // DOSBox ignores SIGTERM while a batch runs, hence the kill after the grace period.
  const auto result = RunProcess("/usr/bin/timeout",
                                 {"-k", "3", "60", "dosbox", "-conf", scratch.Host("dosbox.conf").string()},
                                 scratch.Root(),
                                 {{"SDL_VIDEODRIVER", "dummy"},
                                  {"SDL_AUDIODRIVER", "dummy"},
                                  {"HOME", scratch.Root().string()}},
                                 90);
  EXPECT_EQ(result.exitCode, 0) << result.err;
  return scratch.Read("OUT.TXT");
}

int Count(const std::string& text, const std::string& part) {
  int n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST(RestoreDosBoxTest, ScriptRunInDosIsDetectedAtTheNextStart) {
  ASSERT_TRUE(std::filesystem::exists("/usr/bin/dosbox")) << "dosbox is installed by scripts/install-deps.sh";
  TempDrive drive;
  drive.Write("WINDOWS/WIN.INI", "[windows]\r\nload=\r\n");
  drive.Write("WINDOWS/SYSTEM.INI", "[boot]\r\nshell=progman.exe\r\n");
  drive.Write("AUTOEXEC.BAT", "@ECHO OFF\r\n");
  drive.Write("CONFIG.SYS", "FILES=40\r\n");
  ASSERT_EQ(RunProcess(TIDEMARK_SCAN_EXE, {}, drive.Root()).exitCode, 0);

  drive.Write("WINDOWS/WIN.INI", "[windows]\r\nload=\r\nrun=app.exe\r\n");
  drive.SetTime("WINDOWS/WIN.INI", 2020, 5, 1, 10, 0, 0);
  drive.Write("WINDOWS/SYSTEM.INI", "[boot]\r\nshell=progman.exe\r\n[386Enh]\r\n");
  drive.SetTime("WINDOWS/SYSTEM.INI", 2020, 5, 1, 10, 0, 0);
  const auto second = RunProcess(TIDEMARK_SCAN_EXE, {}, drive.Root());
  ASSERT_EQ(second.exitCode, 0) << second.err;
  ASSERT_NE(second.out.find("backed up to C:\\WINDOWS\\WIN.002"), std::string::npos) << second.out;
  ASSERT_NE(second.out.find("backed up to C:\\WINDOWS\\SYSTEM.002"), std::string::npos) << second.out;

  // An installation breaks WIN.INI; the user runs the restore script.
  drive.Write("WINDOWS/WIN.INI", "[windows]\r\nload=virus.exe\r\nrun=app.exe\r\n");
  const std::string output = RunInDosBox(drive);
  EXPECT_EQ(Count(output, "1 File(s) copied."), 8) << output;

  EXPECT_EQ(drive.Read("WINDOWS/WIN.INI"), drive.Read("WINDOWS/WIN.002"));
  EXPECT_EQ(drive.Read("WINDOWS/SYSTEM.INI"), drive.Read("WINDOWS/SYSTEM.002"));
  EXPECT_EQ(drive.Read("AUTOEXEC.BAT"), drive.Read("AUTOEXEC.001"));
  EXPECT_EQ(drive.Read("CONFIG.SYS"), drive.Read("CONFIG.001"));
  EXPECT_EQ(drive.Read("WINDOWS/WIN.TMK"), "[windows]\r\nload=virus.exe\r\nrun=app.exe\r\n");

  const auto third = RunProcess(TIDEMARK_SCAN_EXE, {}, drive.Root());
  ASSERT_EQ(third.exitCode, 0) << third.err;
  EXPECT_NE(third.out.find("  pre-restore copy C:\\WINDOWS\\Win.Tmk differs: 1 line(s) only in the restored "
                           "file, 1 only in the copy; copy kept\n"),
            std::string::npos)
      << third.out;
  EXPECT_NE(third.out.find("  pre-restore copy C:\\WINDOWS\\System.Tmk equals the restored file; copy deleted\n"),
            std::string::npos)
      << third.out;
  EXPECT_EQ(Count(third.out, "equals the restored file; copy deleted"), 3) << third.out;
  EXPECT_TRUE(third.out.ends_with("A restore has been detected.\n")) << third.out;
  EXPECT_TRUE(drive.Exists("WINDOWS/WIN.TMK"));
  for (const char* copy : {"WINDOWS/SYSTEM.TMK", "AUTOEXEC.TMK", "CONFIG.TMK"}) EXPECT_FALSE(drive.Exists(copy)) << copy;
}

}  // namespace
}  // namespace tidemark
