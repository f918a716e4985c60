// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
// The real mtools runner, on a real image and with real processes.
#include "platform/mtools.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "tests/support/temp_image.h"

namespace tidemark {
namespace {

using test::TempImage;
using End = MtoolsOutcome::End;

class Image {
 public:
  Image() : image_(12, TempImage::Layout::kPartitioned), fd_(::open(image_.Path().c_str(), O_RDWR | O_CLOEXEC)) {}
  ~Image() { ::close(fd_); }
  MtoolsOutcome Run(Mtools& mtools, MtoolsCommand command) { return mtools.Run(fd_, image_.Offset(), command); }
  const TempImage& image() const { return image_; }

 private:
  TempImage image_;
  int fd_;
};

// PATH set to path for the scope's length.
class ScopedPath {
 public:
  explicit ScopedPath(const std::string& path) {
    if (const char* old = std::getenv("PATH")) old_ = old;
    ::setenv("PATH", path.c_str(), 1);
  }
  ~ScopedPath() {
    if (old_)
      ::setenv("PATH", old_->c_str(), 1);
    else
      ::unsetenv("PATH");
  }
  ScopedPath(const ScopedPath&) = delete;
  ScopedPath& operator=(const ScopedPath&) = delete;

 private:
  std::optional<std::string> old_;
};

TEST(MtoolsTest, TellsWhatACommandSaidAndHowItEnded) {
  Image image;
  SpawnedMtools mtools;
  const std::string bytes("[windows]\r\n\0\x1a\xff", 14);
  const auto copied = image.Run(mtools, {"mcopy", {"-o", "-", "::/WIN.INI"}, bytes});
  EXPECT_TRUE(copied.Succeeded()) << copied.error;
  EXPECT_EQ(image.image().Get("WIN.INI"), bytes) << "the input reaches the image whole";

  const auto typed = image.Run(mtools, {"mtype", {"::/WIN.INI"}, {}});
  EXPECT_TRUE(typed.Succeeded());
  EXPECT_EQ(typed.output, bytes) << "standard output comes back";

  const auto missing = image.Run(mtools, {"mdel", {"::/NONE.INI"}, {}});
  EXPECT_EQ(missing.end, End::kExited);
  EXPECT_NE(missing.status, 0);
  EXPECT_NE(missing.error.find("NONE.INI"), std::string::npos) << missing.error;

  // Looked for on a PATH of the test's own: on the PATH of whoever runs it, a folder that
  // user cannot search makes the look-up say "Permission denied" instead.
  const auto bin = image.image().Scratch() / "bin";
  std::filesystem::create_directories(bin);
  const ScopedPath path(bin.string());
  const auto absent = image.Run(mtools, {"tidemark-no-such-mtools", {}, {}});
  EXPECT_EQ(absent.end, End::kNotStarted);
  EXPECT_EQ(absent.error, "tidemark-no-such-mtools: No such file or directory");
}

// A program is looked for on PATH once per runner, as a start runs a dozen commands;
// one gone since is looked for again, never reported missing while PATH still has one.
TEST(MtoolsTest, AProgramIsFoundOnPathOnceAndAgainWhenGone) {
  Image image;
  const auto first = image.image().Scratch() / "first", second = image.image().Scratch() / "second";
  const auto put = [](const std::filesystem::path& folder, const std::string& says) {
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "tidemark-said") << "#!/bin/sh\necho " << says << "\n";
    std::filesystem::permissions(folder / "tidemark-said", std::filesystem::perms::owner_all);
  };
  put(second, "second");
  std::filesystem::create_directories(first);
  const ScopedPath path(first.string() + ":" + second.string());
  SpawnedMtools mtools;
  EXPECT_EQ(image.Run(mtools, {"tidemark-said", {}, {}}).output, "second\n");
  put(first, "first");
  EXPECT_EQ(image.Run(mtools, {"tidemark-said", {}, {}}).output, "second\n") << "found once";
  std::filesystem::remove(second / "tidemark-said");
  const auto again = image.Run(mtools, {"tidemark-said", {}, {}});
  EXPECT_TRUE(again.Succeeded()) << again.error;
  EXPECT_EQ(again.output, "first\n");
  std::filesystem::remove(first / "tidemark-said");
  EXPECT_EQ(image.Run(mtools, {"tidemark-said", {}, {}}).error, "tidemark-said: No such file or directory");
}

// A command that never ends is killed at its bound, and the wait returns.
TEST(MtoolsTest, ACommandThatNeverEndsIsStoppedAtItsTime) {
  Image image;
  const auto hang = image.image().Scratch() / "hang";
  std::ofstream(hang) << "#!/bin/sh\nexec sleep 3600\n";
  std::filesystem::permissions(hang, std::filesystem::perms::owner_all);
  SpawnedMtools mtools(std::chrono::milliseconds(200));
  const auto outcome = image.Run(mtools, {hang.string(), {}, {}});
  EXPECT_EQ(outcome.end, End::kTimedOut);
  EXPECT_FALSE(outcome.Succeeded());
}

}  // namespace
}  // namespace tidemark
