// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/image_writers.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace tidemark {
namespace {

namespace fs = std::filesystem;

// Gives up CAP_LEASE for good in this process, as a start under a service manager's
// narrowed capabilities or a container's: root may still write any image, but the kernel
// grants it no lease on another user's file.
bool DropLeaseCapability() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2] = {};
  if (::syscall(SYS_capget, &header, data) != 0) return false;
  data[0].effective &= ~(1u << CAP_LEASE);
  data[0].permitted &= ~(1u << CAP_LEASE);
  data[0].inheritable &= ~(1u << CAP_LEASE);
  return ::syscall(SYS_capset, &header, data) == 0;
}

// Root without CAP_LEASE asks for the lease of another user's image as its owner: the
// kernel's own count of writers, which sees every user's, with no walk of /proc (a walk's
// first look answers kNoOtherNow, the lease kNoOther).
TEST(ImageWritersTest, RootWithoutTheLeaseCapabilityAsksAsTheImagesOwner) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root may ask as another user, and only root can make an image another's";
  char dir[] = "/tmp/tidemark-writers-XXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  const fs::path image = fs::path(dir) / "disk.img";
  std::ofstream(image) << std::string(4096, '\0');
  ASSERT_EQ(::chown(image.c_str(), 65534, 65534), 0);

  // In a child, which gives up the capability; what it found comes back as its exit code.
  const auto verdictWith = [&](bool writerOpen) {
    const int writer = writerOpen ? ::open(image.c_str(), O_RDWR | O_CLOEXEC) : -1;
    const pid_t child = ::fork();
    if (child == 0) {
      if (!DropLeaseCapability()) _exit(100);
      const int fd = ::open(image.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) _exit(101);
      // The plain lease is refused, or this is not the case under test.
      if (::fcntl(fd, F_SETLEASE, F_RDLCK) == 0) _exit(102);
      _exit(static_cast<int>(ImageWriters(fd).Check()));
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    if (writer >= 0) ::close(writer);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  const int alone = verdictWith(false);
  const int written = verdictWith(true);
  fs::remove_all(dir);
  if (alone == 100) GTEST_SKIP() << "cannot drop CAP_LEASE here";
  if (alone == 102) GTEST_SKIP() << "a lease on another user's file is granted here all the same";
  EXPECT_EQ(alone, static_cast<int>(ImageWriters::Verdict::kNoOther));
  EXPECT_EQ(written, static_cast<int>(ImageWriters::Verdict::kAnother));
}

}  // namespace
}  // namespace tidemark
