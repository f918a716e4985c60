// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/drive_lock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "tests/support/process.h"
#include "tests/support/temp_drive.h"

namespace tidemark {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::TempDrive;

// A drive root and a disk image file lock alike; two locks of one drive exclude each
// other even within one process, and the lock goes with its object.
TEST(DriveLockTest, OneHolderAtATime) {
  TempDrive temp;
  temp.Write("c.img", std::string(512, '\0'));
  for (const auto& path : {temp.Root(), temp.Host("c.img")}) {
    std::optional<DriveLock> first = DriveLock::Acquire(path, 0ms);
    ASSERT_TRUE(first && first->Held()) << path;
    EXPECT_FALSE(DriveLock::Acquire(path, 50ms).has_value()) << path;
    first.reset();
    const auto again = DriveLock::Acquire(path, 0ms);
    EXPECT_TRUE(again && again->Held()) << path;
  }
  EXPECT_TRUE(std::filesystem::is_empty(temp.Host("WINDOWS")));  // nothing written into the drive
}

TEST(DriveLockTest, WaitsForTheHolderToLetGo) {
  TempDrive temp;
  std::optional<DriveLock> holder = DriveLock::Acquire(temp.Root(), 0ms);
  ASSERT_TRUE(holder && holder->Held());
  std::thread release([&] {
    std::this_thread::sleep_for(200ms);
    holder.reset();
  });
  const auto waited = DriveLock::Acquire(temp.Root(), 5s);
  release.join();
  EXPECT_TRUE(waited && waited->Held());
}

// Where no lock can be had at all, the lock holds nothing and says why, so that a start
// does not go on beside another. A root without read permission (as an archive unpacked
// by its user may leave it) cannot be opened for flock, which binds only as that user.
TEST(DriveLockTest, NoLockPossibleGivesALockThatHoldsNothingAndSaysWhy) {
  TempDrive temp;
  fs::create_directory(temp.Host("UNREADABLE"));
  test::GiveToUnprivileged(temp.Root());
  fs::permissions(temp.Host("UNREADABLE"), fs::perms(0311));
  const struct {
    const char* path;
    const char* reason;
  } cases[] = {
      {"MISSING", "No such file or directory"},
      {"UNREADABLE", "Permission denied"},
  };
  for (const auto& c : cases) {
    const auto result = test::RunUnprivileged([&] {
      const auto lock = DriveLock::Acquire(temp.Host(c.path), 0ms);
      if (!lock) return std::string("locked by another");
      return std::string(lock->Held() ? "held" : "not held") + ": " + lock->Problem();
    });
    if (!result) GTEST_SKIP() << "cannot run as an unprivileged user here, so permissions would not bind";
    EXPECT_EQ(*result, "not held: Cannot lock the drive in " + temp.Host(c.path).string() + ": " + c.reason);
  }
  // A lock that is held has nothing to say.
  const auto held = DriveLock::Acquire(temp.Root(), 0ms);
  ASSERT_TRUE(held && held->Held());
  EXPECT_EQ(held->Problem(), "");
}

}  // namespace
}  // namespace tidemark
