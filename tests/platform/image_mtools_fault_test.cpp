// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
// The image's file services when an mtools command fails, hangs or says something it
// should not, on a real image: the write is reported failed with its reason, the image
// stays whole (fsck.fat, mtools and the reader agree), and the next start recovers.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/image_file_system.h"
#include "tests/support/faulty_mtools.h"
#include "tests/support/process.h"
#include "tests/support/temp_image.h"

namespace tidemark {
namespace {

using test::FaultyMtools;
using test::TempImage;

const std::string kOldSettings = "[Global]\r\nIntro=1\r\n";
const std::string kNewSettings = "[Global]\r\nIntro=1\r\nRestoreBatName=WINFIX\r\n";
const std::string kScript = "@echo off\r\ncopy C:\\WINDOWS\\WIN.001 C:\\WINDOWS\\WIN.INI\r\n";
const std::string kBackup = "[windows]\r\nload=\r\n";

// What each operation does, and which path's contents tell its outcome: nullopt for a
// missing file.
struct Operation {
  std::string path;  // as mtools names it
  std::optional<std::string> before, after;
  // Makes the call; what it reported.
  std::function<Outcome(ImageFileSystem&)> call;
};

enum class Op { kReplaceOld, kReplaceNew, kCreate, kRename, kDelete };

Operation OperationOf(Op op) {
  switch (op) {
    case Op::kReplaceOld:
      return {"WINDOWS/TIDEMARK.INI", kOldSettings, kNewSettings, [](ImageFileSystem& files) {
                const Replaced replaced = files.Replace("C:\\WINDOWS\\TIDEMARK.INI", kNewSettings);
                return Outcome::Of(replaced == ReplaceResult::kOk, replaced.failure);
              }};
    case Op::kReplaceNew:
      return {"WINFIX.BAT", std::nullopt, kScript, [](ImageFileSystem& files) {
                const Replaced replaced = files.Replace("C:\\WINFIX.BAT", kScript);
                return Outcome::Of(replaced == ReplaceResult::kOk, replaced.failure);
              }};
    case Op::kCreate:
      return {"WINDOWS/WIN.001", std::nullopt, kBackup, [](ImageFileSystem& files) {
                const auto created = files.Create("C:\\WINDOWS\\WIN.001");
                if (!created.file) return Outcome::Failed(created.failure);
                const Outcome written = files.Write(*created.file, kBackup.data(), kBackup.size());
                const Outcome closed = files.Close(*created.file);
                return written ? closed : written;
              }};
    case Op::kRename:
      return {"WINDOWS/WIN.002", std::nullopt, kBackup,
              [](ImageFileSystem& files) { return files.Rename("C:\\WINDOWS\\WIN.TMK", "C:\\WINDOWS\\WIN.002"); }};
    case Op::kDelete:
      return {"WINDOWS/WIN.TMK", kBackup, std::nullopt,
              [](ImageFileSystem& files) { return files.Delete("C:\\WINDOWS\\WIN.TMK"); }};
  }
  return {};
}

std::string DosPath(const std::string& mtoolsPath) {
  std::string path = "C:\\" + mtoolsPath;
  for (char& c : path)
    if (c == '/') c = '\\';
  return path;
}

// fsck.fat finds nothing to repair.
void ExpectWhole(const TempImage& image, const std::string& label) {
  const auto fsck = test::RunProcess("/usr/sbin/fsck.fat", {"-n", image.Path().string()}, image.Scratch());
  EXPECT_EQ(fsck.exitCode, 0) << label << ":\n" << fsck.out << fsck.err;
}

// The reader and mtools see the same: the file the operation writes, and Tidemark's own
// names for the journal and the temporaries.
void ExpectReaderAgrees(ImageFileSystem& files, const TempImage& image, const std::string& path,
                        const std::string& label) {
  for (const std::string& name :
       {path, std::string("TIDEMARK.JNL"), std::string("TIDEMARK.$$$"), std::string("WINDOWS/TIDEMARK.$$$")})
    EXPECT_EQ(files.ReadAll(DosPath(name)), image.Get(name)) << label << ": " << name;
}

TEST(ImageMtoolsFaultTest, AFailingHangingOrTalkingCommandIsAFailedWriteTheNextStartRecovers) {
  enum State { kOld, kNew };
  struct Case {
    const char* label;
    Op op;
    std::function<void(FaultyMtools&)> fault;
    const char* message;
    State afterCall, afterNextStart;
  };
  const Case cases[] = {
      {"the journal's write fails", Op::kReplaceOld, [](FaultyMtools& m) { m.FailCommand(1); },
       "mtools: injected failure", kOld, kOld},
      {"the temporary's write fails", Op::kReplaceOld, [](FaultyMtools& m) { m.FailCommand(2); },
       "mtools: injected failure", kOld, kOld},
      {"the 3rd command, the move over the old file, fails", Op::kReplaceOld, [](FaultyMtools& m) { m.FailCommand(3); },
       "mtools: injected failure", kOld, kOld},
      {"the move hangs", Op::kReplaceOld, [](FaultyMtools& m) { m.Hang("mmove"); },
       "mmove did not finish in time and was stopped", kOld, kOld},
      {"the move prints something unexpected and moves nothing", Op::kReplaceOld,
       [](FaultyMtools& m) { m.Say("mmove", "Skipping \"TIDEMARK.INI\""); }, "mtools: Skipping \"TIDEMARK.INI\"", kOld,
       kOld},
      {"the move prints something unexpected and moves", Op::kReplaceOld,
       [](FaultyMtools& m) { m.Say("mmove", "Warning: something odd", true); }, "mtools: Warning: something odd", kNew,
       kNew},
      // A new file's temporary is renamed into place; until then only the journal can finish it.
      {"a new file's rename hangs", Op::kReplaceNew, [](FaultyMtools& m) { m.Hang("mren"); },
       "mren did not finish in time and was stopped", kOld, kNew},
      {"a new file's rename prints something unexpected", Op::kReplaceNew,
       [](FaultyMtools& m) { m.Say("mren", "File exists"); }, "mtools: File exists", kOld, kNew},
      {"a backup's write hangs", Op::kCreate, [](FaultyMtools& m) { m.Hang("mcopy"); },
       "mcopy did not finish in time and was stopped", kOld, kOld},
      {"a backup's write says the disk is full", Op::kCreate, [](FaultyMtools& m) { m.Say("mcopy", "Disk full"); },
       "no space left on the drive", kOld, kOld},
      {"a rename fails", Op::kRename, [](FaultyMtools& m) { m.FailCommand(1); }, "mtools: injected failure", kOld,
       kOld},
      {"a delete prints something unexpected and deletes nothing", Op::kDelete,
       [](FaultyMtools& m) { m.Say("mdel", "Skipping WIN.TMK"); }, "mtools: Skipping WIN.TMK", kOld, kOld},
  };
  for (const Case& c : cases) {
    const std::string label = c.label;
    const TempImage image(12, TempImage::Layout::kWhole);
    image.Put("AUTOEXEC.BAT", "@echo off\r\n");
    image.Put("WINDOWS/WIN.INI", kBackup);
    image.Put("WINDOWS/SYSTEM.INI", "[boot]\r\n");
    image.Put("WINDOWS/TIDEMARK.INI", kOldSettings);
    image.Put("WINDOWS/WIN.TMK", kBackup);
    const Operation op = OperationOf(c.op);
    const auto expected = [&](State state) { return state == kOld ? op.before : op.after; };

    auto mtools = std::make_unique<FaultyMtools>();
    FaultyMtools& faults = *mtools;
    auto opened = ImageFileSystem::Open(image.Path(), DriveLock::kWait, std::move(mtools));
    ASSERT_TRUE(opened.files) << label << ": " << opened.error;
    c.fault(faults);
    const Outcome outcome = op.call(*opened.files);
    EXPECT_FALSE(outcome) << label;
    EXPECT_EQ(outcome.Reason(), c.message) << label;
    EXPECT_EQ(image.Get(op.path), expected(c.afterCall)) << label;
    ExpectReaderAgrees(*opened.files, image, op.path, label);
    ExpectWhole(image, label);
    opened.files.reset();

    auto next = ImageFileSystem::Open(image.Path());
    ASSERT_TRUE(next.files) << label << ": " << next.error;
    EXPECT_EQ(next.files->ReadAll(DosPath(op.path)), expected(c.afterNextStart)) << label;
    for (const char* leftover : {"C:\\TIDEMARK.JNL", "C:\\TIDEMARK.$$$", "C:\\WINDOWS\\TIDEMARK.$$$"})
      EXPECT_FALSE(next.files->Exists(leftover)) << label << ": " << leftover;
    next.files.reset();
    ExpectWhole(image, label + ", after the next start");
  }
}

}  // namespace
}  // namespace tidemark
