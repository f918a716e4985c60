// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
// The compare window on long comparisons: refilling both lists (DisplayDiff) and
// toggling either option, each timed with the pending events that follow it (the
// lists' layout and repaint), on Qt's offscreen platform.

#include <benchmark/benchmark.h>

#include <QAction>
#include <QApplication>
#include <QMainWindow>
#include <QMdiArea>
#include <QMdiSubWindow>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include <stdlib.h>
#include <sys/stat.h>

#include "platform/host_file_system.h"
#include "tests/support/temp_drive.h"
#include "ui/application.h"
#include "ui/compare_window.h"

namespace tidemark {
namespace {

std::string& RuntimeDir() {
  static std::string dir;
  return dir;
}

void RemoveRuntimeDir() {
  std::error_code ignored;
  if (!RuntimeDir().empty()) std::filesystem::remove_all(RuntimeDir(), ignored);
}

// One application and one host window for every benchmark. They are never destroyed:
// tearing Qt down during static destruction is not safe, and the process ends anyway.
QMdiArea& Area() {
  static QMdiArea* area = [] {
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    if (std::getenv("XDG_RUNTIME_DIR") == nullptr) {
      std::string pattern = (std::filesystem::temp_directory_path() / "tidemark-bench-XXXXXX").string();
      if (mkdtemp(pattern.data()) != nullptr) {
        chmod(pattern.c_str(), 0700);
        RuntimeDir() = pattern;
        setenv("XDG_RUNTIME_DIR", pattern.c_str(), 1);
        std::atexit(RemoveRuntimeDir);
      }
    }
    static int argc = 1;
    static char name[] = "compare_window_bench";
    static char* argv[] = {name, nullptr};
    // The program's own application: its windows report errors through its state.
    new Application(argc, argv);
    auto* host = new QMainWindow;
    auto* mdi = new QMdiArea;
    host->setCentralWidget(mdi);
    host->resize(800, 700);
    host->show();
    ProcessPendingEvents();
    return mdi;
  }();
  return *area;
}

// A compare window whose merged list holds lines lines: in every ten, seven common
// lines, one whose letter case changed (a green line and a red one) and one dropped
// from the new file (red). The files live only while the window reads them.
TfDiff& WindowFor(int lines) {
  static std::map<int, TfDiff*> windows;
  TfDiff*& window = windows[lines];
  if (window != nullptr) return *window;
  QMdiArea& area = Area();
  std::string newText;
  std::string oldText;
  for (int group = 0; group < lines / 10; ++group) {
    const std::string key = "Key" + std::to_string(group);
    for (int i = 0; i < 7; ++i) {
      const std::string line = key + "_" + std::to_string(i) + "=value\r\n";
      newText += line;
      oldText += line;
    }
    newText += "device=" + key + ".drv\r\n";
    oldText += "DEVICE=" + key + ".DRV\r\n";
    oldText += "load=" + key + ".exe\r\n";
  }
  test::TempDrive temp;
  temp.Write("WINDOWS/WIN.INI", newText);
  temp.Write("WINDOWS/WIN.TMK", oldText);
  Drive drive(temp.Root(), "C:\\");
  HostFileSystem files(drive);
  window = TfDiff::Create(files, "C:\\WINDOWS\\Win.Ini", "C:\\WINDOWS\\Win.Tmk", area, nullptr);
  window->SubWindow()->resize(600, 500);
  ProcessPendingEvents();
  if (static_cast<int>(window->Lines().MergedLines().size()) != lines) std::abort();
  return *window;
}

void BM_DisplayDiff(benchmark::State& state) {
  TfDiff& window = WindowFor(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    window.DisplayDiff();
    ProcessPendingEvents();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void Toggle(benchmark::State& state, QAction& (TfDiff::*option)() const) {
  TfDiff& window = WindowFor(static_cast<int>(state.range(0)));
  QAction& action = (window.*option)();
  for (auto _ : state) {
    action.trigger();
    ProcessPendingEvents();
  }
  // Leave both options ticked for the next benchmark.
  if (!action.isChecked()) action.trigger();
  ProcessPendingEvents();
}

void BM_ToggleShowAll(benchmark::State& state) { Toggle(state, &TfDiff::ShowAll1); }
void BM_ToggleSideBySide(benchmark::State& state) { Toggle(state, &TfDiff::SideBySide1); }

BENCHMARK(BM_DisplayDiff)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ToggleShowAll)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ToggleSideBySide)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tidemark
