// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
// A start on a drive in a disk image is killed before each of its steps in turn, the
// steps of every journalled replace included. After each kill the next open finishes or
// undoes the interrupted replace: the settings read back as one of the states the start
// passed through, every recorded backup is whole, and the next start ends as it should.
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/names.h"
#include "engine/watched_file.h"
#include "platform/drive.h"
#include "platform/replace_journal.h"
#include "tests/support/faulty_mtools.h"
#include "tests/support/file_bytes.h"
#include "tests/support/image_services.h"
#include "tests/support/process.h"
#include "tests/support/step_shards.h"
#include "tests/support/temp_image.h"

namespace tidemark {
namespace {

namespace fs = std::filesystem;
using test::ImageServices;
using test::TempImage;

const std::string kIni = "C:\\WINDOWS\\TIDEMARK.INI";
const std::array<std::string, 4> kDosPaths = {"WINDOWS/WIN.INI", "WINDOWS/SYSTEM.INI", "AUTOEXEC.BAT", "CONFIG.SYS"};

struct Scenario {
  std::string image;  // the bytes of the image before the start
  // Each watched file's contents by the stamp it had: a recorded LastDate must be one of
  // them, and its LastName must name a backup holding that content.
  std::array<std::map<DosStamp, std::string>, 4> versions;
};

// Makes the image through TempImage (mkfs.fat, mtools) and keeps its bytes.
Scenario Make(const std::function<void(const TempImage&, Scenario&)>& fill,
              TempImage::Layout layout = TempImage::Layout::kPartitioned) {
  Scenario scenario;
  const TempImage image(16, layout, 9);
  fill(image, scenario);
  scenario.image = test::ReadBytes(image.Path());
  return scenario;
}

void PutVersion(const TempImage& image, Scenario& scenario, int file, const std::string& bytes, int day) {
  image.Put(kDosPaths[file], bytes, 2023, 3, day, 9, 0, 0);
  scenario.versions[file][PackDosStamp(2023, 3, day, 9, 0, 0)] = bytes;
}

// The four files as the drive came, one version each.
void PutFirstVersions(const TempImage& image, Scenario& scenario) {
  PutVersion(image, scenario, 0, "[windows]\r\nload=\r\n", 1);
  PutVersion(image, scenario, 1, "[boot]\r\nshell=progman.exe\r\n", 2);
  PutVersion(image, scenario, 2, "@ECHO OFF\r\n", 3);
  PutVersion(image, scenario, 3, "FILES=40\r\n", 4);
}

// The very first start, with leftover copies to move aside.
Scenario FirstStart() {
  return Make([](const TempImage& image, Scenario& s) {
    PutFirstVersions(image, s);
    image.Put("WINDOWS/WIN.TMK", "[windows]\r\nload=old.exe\r\n");
  });
}

// A later start: WIN.INI and a long CONFIG.SYS changed, SYSTEM.INI has a pre-restore
// copy equal to it and AUTOEXEC.BAT one that differs.
Scenario LaterStart(TempImage::Layout layout = TempImage::Layout::kPartitioned) {
  return Make(
      [](const TempImage& image, Scenario& s) {
        PutFirstVersions(image, s);
        {
          ImageServices first(image.Path());
          test::StartUp(first);
        }
        PutVersion(image, s, 0, "[windows]\r\nload=clock.exe\r\n", 10);
        std::string config;
        for (int i = 0; config.size() < 10000; ++i) config += "DEVICE=C:\\DRV\\D" + std::to_string(i) + ".SYS\r\n";
        PutVersion(image, s, 3, config, 11);
        image.Put("WINDOWS/SYSTEM.TMK", "[boot]\r\nshell=progman.exe\r\n");
        image.Put("AUTOEXEC.TMK", "@ECHO ON\r\n");
      },
      layout);
}

struct Reference {
  std::vector<std::string> stepLog;
  std::set<std::string> settingsStates;  // every state the settings file passes through
  std::string script;
};

Reference RunUncut(const Scenario& scenario, const fs::path& path) {
  test::WriteBytes(path, scenario.image);
  Reference reference;
  ImageServices s(path);
  reference.settingsStates.insert(s.image->ReadAll(kIni).value_or(""));
  s.files.SetRule([&](const std::string& op, const std::string& target) {
    if (op == "Replace" && s.image->ExpandPath(target) == kIni)
      reference.settingsStates.insert(s.image->ReadAll(kIni).value_or(""));
    return false;
  });
  test::StartUp(s);
  reference.settingsStates.insert(s.image->ReadAll(kIni).value_or(""));
  reference.stepLog = s.files.StepLog();
  reference.script = s.image->ReadAll("C:\\WINFIX.BAT").value_or("");
  return reference;
}

// Runs the start in a child killed just before step k; true iff the kill came.
bool RunAndKill(const fs::path& path, int k) {
  const pid_t pid = fork();
  if (pid == 0) {
    try {
      ImageServices s(path);
      s.files.CrashAt(k);
      test::StartUp(s);
    } catch (...) {
      _exit(2);
    }
    _exit(0);
  }
  int status = 0;
  return pid > 0 && waitpid(pid, &status, 0) == pid && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

// A recorded backup holds the file as it was at the recorded stamp; or, killed between
// the LastName and LastDate writes, as it is now (the next start backs it up again).
void CheckRecordedBackups(ImageServices& s, const Scenario& scenario, const std::string& label) {
  const auto paths = WatchedPaths(s.windowsDir);
  for (int i = 0; i < 4; ++i) {
    const std::string name = s.settings.ReadValue(paths[i], "LastName", "");
    const std::string date = s.settings.ReadValue(paths[i], "LastDate", "");
    if (name.empty() && date.empty()) continue;
    const std::string backup = NumberedBackupName(BackupBase(s.image->ExpandPath(paths[i])), ParseIntOrZero(name));
    const auto bytes = s.image->ReadAll(backup);
    ASSERT_TRUE(bytes) << label << ": " << paths[i] << " names " << backup << ", which is not there";
    const auto version = scenario.versions[i].find(ParseIntOrZero(date));
    const bool asRecorded = version != scenario.versions[i].end() && *bytes == version->second;
    const bool asNow = *bytes == s.image->ReadAll(paths[i]);
    EXPECT_TRUE(asRecorded || asNow) << label << ": " << backup << " is not " << paths[i] << " at " << date;
  }
}

void CheckNoJournal(const fs::path& path, const std::string& label) {
  ImageServices s(path);
  for (const char* left : {"C:\\TIDEMARK.JNL", "C:\\TIDEMARK.$$$", "C:\\WINDOWS\\TIDEMARK.$$$"})
    EXPECT_FALSE(s.image->ReadAll(left)) << label << ": " << left << " is left";
}

// Kills the start before each of the steps of one shard of shards in turn.
void KillAtEveryStep(const Scenario& scenario, int shard, int shards) {
  // Hundreds of starts, each flushing the image many times: in memory when there is
  // a memory file system, where a flush costs nothing.
  std::string folder = (fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path()).string() +
                       "/tidemark-crash-XXXXXX";
  ASSERT_NE(::mkdtemp(folder.data()), nullptr);
  const std::unique_ptr<const fs::path, void (*)(const fs::path*)> removeFolder(new fs::path(folder),
                                                                                [](const fs::path* p) {
                                                                                  std::error_code ignored;
                                                                                  fs::remove_all(*p, ignored);
                                                                                  delete p;
                                                                                });
  const fs::path path = fs::path(folder) / "crash.img";
  const Reference reference = RunUncut(scenario, path);
  const std::string oldScript = [&] {
    test::WriteBytes(path, scenario.image);
    return ImageServices(path).image->ReadAll("C:\\WINFIX.BAT").value_or("");
  }();
  const int steps = static_cast<int>(reference.stepLog.size());
  const test::StepRange range = test::ShardSteps(steps, shard, shards);
  int replaceSteps = 0;
  for (int k = range.first; k <= range.last; ++k)
    replaceSteps += reference.stepLog[k - 1].find(": ") != std::string::npos;

  for (int k = range.first; k <= range.last; ++k) {
    const std::string label = "killed before step " + std::to_string(k) + " (" + reference.stepLog[k - 1] + ")";
    test::WriteBytes(path, scenario.image);
    ASSERT_TRUE(RunAndKill(path, k)) << label;
    {
      ImageServices s(path);  // finishes what the kill interrupted
      const std::string settings = s.image->ReadAll(kIni).value_or("");
      EXPECT_TRUE(reference.settingsStates.count(settings)) << label << ": the settings read\n" << settings;
      const std::string script = s.image->ReadAll("C:\\WINFIX.BAT").value_or("");
      EXPECT_TRUE(script == oldScript || script == reference.script) << label << ": the script reads\n" << script;
      CheckRecordedBackups(s, scenario, label);
    }
    CheckNoJournal(path, label);
    {
      ImageServices next(path);
      test::StartUp(next);
      // After the next start every recorded backup is the file as it is.
      const auto paths = WatchedPaths(next.windowsDir);
      for (int i = 0; i < 4; ++i) {
        const int number = ParseIntOrZero(next.settings.ReadValue(paths[i], "LastName", ""));
        const std::string backup = NumberedBackupName(BackupBase(next.image->ExpandPath(paths[i])), number);
        EXPECT_EQ(next.image->ReadAll(backup), next.image->ReadAll(paths[i])) << label << ": " << backup;
      }
    }
    CheckNoJournal(path, label);
    if (testing::Test::HasFailure()) {
      ADD_FAILURE() << "stopped at the first failing step: " << label;
      return;
    }
  }
  std::printf("[ killed before each of steps %d to %d (%d) of %d, %d of them inside a replace ]\n", range.first,
              range.last, range.Count(), steps, replaceSteps);
}

// A logout kills Tidemark and its mtools child together, inside the command: each
// command of a changed start is stopped before each of its writes to the image in turn.
// What is left never blocks the image: the next start ends well, and fsck finds nothing.
TEST(ImageCrashTest, GroupKillInsideAnyMtoolsCommandNeverBlocksTheImage) {
  if (!test::FaultyMtools::StraceRuns()) GTEST_SKIP() << "no strace here to stop a command before a chosen write";
  // A file system from byte 0, which fsck.fat reads as it is.
  const Scenario scenario = LaterStart(TempImage::Layout::kWhole);
  const TempImage scratch(12, TempImage::Layout::kWhole);
  const fs::path path = scratch.Scratch() / "kill.img";
  int commands = 0;
  {
    test::WriteBytes(path, scenario.image);
    auto counting = std::make_unique<test::FaultyMtools>();
    const test::FaultyMtools& log = *counting;
    ImageServices s(path, std::move(counting));
    test::StartUp(s);
    commands = static_cast<int>(log.Log().size());
  }
  ASSERT_GT(commands, 10);
  int kills = 0;
  for (int n = 1; n <= commands; ++n) {
    for (int write = 1;; ++write) {
      const std::string label = "command " + std::to_string(n) + " killed before write " + std::to_string(write);
      test::WriteBytes(path, scenario.image);
      const pid_t pid = fork();
      if (pid == 0) {
        try {
          // The kill leaves no destructor to remove the command's scratch folder: it goes
          // in this test's own, which is.
          ::setenv("TMPDIR", scratch.Scratch().c_str(), 1);
          auto mtools = std::make_unique<test::FaultyMtools>();
          mtools->KillInside(n, write);
          ImageServices s(path, std::move(mtools));
          test::StartUp(s);
        } catch (...) {
          _exit(2);
        }
        _exit(0);
      }
      int status = 0;
      ASSERT_EQ(waitpid(pid, &status, 0), pid);
      if (!WIFSIGNALED(status)) {
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << label << ": the start failed";
        break;  // the command made fewer writes
      }
      ++kills;
      const auto next = test::RunProcess(TIDEMARK_SCAN_EXE, {path.string()}, scratch.Scratch());
      EXPECT_EQ(next.exitCode, 0) << label << "\n" << next.err;
      const auto fsck = test::RunProcess("/usr/sbin/fsck.fat", {"-n", path.string()}, scratch.Scratch());
      EXPECT_EQ(fsck.exitCode, 0) << label << "\n" << fsck.out << fsck.err;
      EXPECT_EQ(fsck.out.find("Contains a free cluster"), std::string::npos) << label << "\n" << fsck.out;
      if (testing::Test::HasFailure()) return;
    }
  }
  std::printf("[ %d commands, killed inside them %d times ]\n", commands, kills);
}

// A few hundred starts each: the steps are dealt out to shards that CTest runs side by side.
constexpr int kShards = 4;

class ImageCrashShard : public testing::TestWithParam<int> {};

TEST_P(ImageCrashShard, FirstStartKilledAtAnyStepLosesNothing) { KillAtEveryStep(FirstStart(), GetParam(), kShards); }

TEST_P(ImageCrashShard, LaterStartKilledAtAnyStepLosesNothing) { KillAtEveryStep(LaterStart(), GetParam(), kShards); }

INSTANTIATE_TEST_SUITE_P(ImageCrashTest, ImageCrashShard, testing::Range(0, kShards), test::ShardName<kShards>);

// What a crash inside an mtools command can leave, which killing between commands never
// does: each state is finished or undone before anything is read.
TEST(ImageCrashTest, OpenFinishesOrUndoesEveryJournalState) {
  const std::string oldText = "[Global]\r\nIntro=Yes\r\n", newText = "[Global]\r\nIntro=Yes\r\nX=1\r\n";
  char crc[9];
  std::snprintf(crc, sizeof crc, "%08X", Crc32(newText));
  const std::string journal = "Tidemark replace journal\r\nC:\\WINDOWS\\TIDEMARK.$$$\r\nC:\\WINDOWS\\TIDEMARK.INI\r\n" +
                              std::to_string(newText.size()) + " " + crc + "\r\n";
  struct Case {
    const char* label;
    std::optional<std::string> journal, temporary, target;
    std::optional<std::string> expected;  // the settings after the open
  } cases[] = {
      {"temporary cut short", journal, newText.substr(0, 9), oldText, oldText},
      {"temporary whole, old still there", journal, newText, oldText, newText},
      {"old deleted", journal, newText, std::nullopt, newText},
      {"renamed, journal left", journal, std::nullopt, newText, newText},
      {"first write, temporary cut short", journal, newText.substr(0, 3), std::nullopt, std::nullopt},
      {"journal cut short", journal.substr(0, 40), newText, oldText, oldText},
      {"journal empty", std::string(), std::nullopt, oldText, oldText},
  };
  for (const auto& c : cases) {
    const TempImage image(16, TempImage::Layout::kPartitioned, 9);
    image.MakeDirectory("WINDOWS");
    image.Put("CONFIG.SYS", "FILES=40\r\n");
    if (c.journal) image.Put("TIDEMARK.JNL", *c.journal);
    if (c.temporary) image.Put("WINDOWS/TIDEMARK.$$$", *c.temporary);
    if (c.target) image.Put("WINDOWS/TIDEMARK.INI", *c.target);
    { ImageServices s(image.Path()); }
    EXPECT_EQ(image.Get("WINDOWS/TIDEMARK.INI"), c.expected) << c.label;
    EXPECT_FALSE(image.Get("TIDEMARK.JNL")) << c.label;
    EXPECT_EQ(image.Get("WINDOWS/TIDEMARK.$$$").has_value(),
              c.journal && c.journal->size() < journal.size() && c.temporary)
        << c.label;
  }
}

}  // namespace
}  // namespace tidemark
