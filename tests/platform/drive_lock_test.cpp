#include "platform/drive_lock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>

#include "tests/support/temp_drive.h"

namespace tidemark {
namespace {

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

// Where no lock can be had at all, a start is not stopped for it: it goes on unlocked.
TEST(DriveLockTest, NoLockPossibleGivesALockThatHoldsNothing) {
  TempDrive temp;
  const auto lock = DriveLock::Acquire(temp.Host("MISSING"), 0ms);
  ASSERT_TRUE(lock.has_value());
  EXPECT_FALSE(lock->Held());
}

}  // namespace
}  // namespace tidemark
