// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <optional>
#include <ostream>
#include <string>

#include "engine/scan_report.h"
#include "engine/scan_view.h"
#include "engine/user_questions.h"
#include "platform/file_system.h"

namespace tidemark {

// The scan's view and the user's questions with no user interface attached: every
// window point does nothing, every question is answered No, no name can be asked for.
// It compares files itself where a compare window would, and writes a short report a
// person can read; a file's error goes to errors as the general error report would
// show it.
class HeadlessHost final : public ScanView, public UserQuestions {
 public:
  HeadlessHost(FileSystem& files, std::ostream& report, std::ostream& errors)
      : files_(files), report_(files, report, ScanReport::Flush::kAtEnd), reportStream_(report), errors_(errors) {}

  // The report the run's events go to; the caller adds the first run's and the end's lines.
  ScanReport& Report() { return report_; }

  void BusyOn() override {}
  void BusyOff() override {}
  void OpenStatusDialog() override {}
  void SetScriptLabel(const std::string&) override {}
  void SetLight(Light, LightColour) override {}
  void ProcessPendingEvents() override {}
  void OpenFileWindow(int, const std::string&) override {}
  void SetUpFileWindow(int index, WatchedFile& record) override;
  // Reports the file's outcome: unchanged, backed up, missing, and its pre-restore copy.
  void CloseFileWindow(int index) override;
  bool OpenCompareWindow(int index, const std::string& newFile, const std::string& oldFile) override;
  void ReportFileError(int index, const std::string& text) override;
  void ArrangeIcons() override {}
  void ShowChanges() override {}
  void ArmCloseTimer() override {}

  bool AskYesNo(const std::string&, const std::string&) override { return false; }
  void ShowIntro() override {}
  // There is no one to ask: gives the shutdown outcome.
  std::optional<std::string> AskRestoreScriptName() override { return std::nullopt; }
  void SendProgramManagerCommand(const std::string&, const std::string&, const std::string&) override {}

 private:
  FileSystem& files_;
  ScanReport report_;
  std::ostream& reportStream_;  // flushed before each error, so that the two keep their order
  std::ostream& errors_;
};

}  // namespace tidemark
