// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
// The screen reader tests' entry: a private X server with a window manager, Orca on it
// over private buses, one application object (Qt's xcb platform, its accessibility
// always on) for every test, then GoogleTest. Without them the tests skip, saying why.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <string>

#include "tests/orca/orca_session.h"
#include "tests/wm/x_session.h"
#include "ui/application.h"

// Qt's accessibility and X11 platform talk to the session bus through libdbus, which
// keeps an allocation to the end that LeakSanitizer would report.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

namespace tidemark::test {
namespace {
std::unique_ptr<XSession> session;
std::unique_ptr<OrcaSession> orca;
}  // namespace

XSession& Session() { return *session; }
OrcaSession& Orca() { return *orca; }

}  // namespace tidemark::test

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  if (testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();

  std::string runtimeDir = (std::filesystem::temp_directory_path() / "tidemark-orca-run-XXXXXX").string();
  if (mkdtemp(runtimeDir.data()) != nullptr) {
    chmod(runtimeDir.c_str(), 0700);
    setenv("XDG_RUNTIME_DIR", runtimeDir.c_str(), 1);
  }
  tidemark::test::session = std::make_unique<tidemark::test::XSession>();
  if (tidemark::test::Session().Ready()) {
    setenv("DISPLAY", tidemark::test::Session().Display().c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    tidemark::test::orca = std::make_unique<tidemark::test::OrcaSession>(tidemark::test::Session().Display());
  } else {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
  }
  setenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1", 1);
  int result = 0;
  {
    tidemark::Application app(argc, argv);
    result = RUN_ALL_TESTS();
  }
  tidemark::test::orca.reset();
  tidemark::test::session.reset();
  std::error_code ignored;
  std::filesystem::remove_all(runtimeDir, ignored);
  return result;
}
