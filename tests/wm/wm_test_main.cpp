// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
// The window manager tests' entry: a private X server with openbox, one application
// object on it (Qt's xcb platform) for every test, then GoogleTest. Without a session
// the tests skip, saying why.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include <stdlib.h>
#include <sys/stat.h>

#include "tests/wm/x_session.h"
#include "ui/application.h"

// Qt's X11 platform talks to the session bus through libdbus, which keeps an allocation
// to the end that LeakSanitizer would report in the sanitizer build.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

namespace tidemark::test {
namespace {
std::unique_ptr<XSession> session;
}  // namespace

XSession& Session() { return *session; }

}  // namespace tidemark::test

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  if (testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();

  tidemark::test::session = std::make_unique<tidemark::test::XSession>();
  const tidemark::test::XSession& session = tidemark::test::Session();
  std::string runtimeDir = (std::filesystem::temp_directory_path() / "tidemark-wm-XXXXXX").string();
  if (mkdtemp(runtimeDir.data()) != nullptr) {
    chmod(runtimeDir.c_str(), 0700);
    setenv("XDG_RUNTIME_DIR", runtimeDir.c_str(), 1);
  }
  if (session.Ready()) {
    setenv("DISPLAY", session.Display().c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
  } else {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
  }
  int result = 0;
  {
    tidemark::Application app(argc, argv);
    result = RUN_ALL_TESTS();
  }
  std::error_code ignored;
  std::filesystem::remove_all(runtimeDir, ignored);
  tidemark::test::session.reset();
  return result;
}
