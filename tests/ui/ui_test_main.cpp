// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
// The window tests' entry: one application object on Qt's offscreen platform for every
// test, then GoogleTest.
#include <gtest/gtest.h>

#include <QtGlobal>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <stdlib.h>
#include <sys/stat.h>

#include "ui/application.h"

namespace {

QtMessageHandler defaultHandler = nullptr;

// The offscreen platform warns on every window that it cannot pass size hints on, and
// on every raise() that it has no stacking order.
void DropOffscreenWarnings(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (message.contains(QLatin1String("propagateSizeHints")) ||
      message.contains(QLatin1String("does not support raise()"))) {
    return;
  }
  if (defaultHandler != nullptr) defaultHandler(type, context, message);
}

// Qt wants a private runtime directory; a fresh 0700 one keeps the tests off the user's.
std::string MakeRuntimeDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "tidemark-ui-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) return {};
  chmod(pattern.c_str(), 0700);
  return pattern;
}

}  // namespace

int main(int argc, char** argv) {
  // Always a private one: what the windows keep there (the status dialog's place among
  // other starts') must not meet a desktop session's or a test's beside it.
  std::string runtimeDir = MakeRuntimeDir();
  if (!runtimeDir.empty()) setenv("XDG_RUNTIME_DIR", runtimeDir.c_str(), 1);
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  defaultHandler = qInstallMessageHandler(DropOffscreenWarnings);

  testing::InitGoogleTest(&argc, argv);
  int result = 0;
  {
    tidemark::Application app(argc, argv);
    result = RUN_ALL_TESTS();
  }
  if (!runtimeDir.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(runtimeDir, ignored);
  }
  return result;
}
