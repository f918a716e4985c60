// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "engine/compare.h"
#include "engine/scan_view.h"
#include "engine/user_questions.h"
#include "engine/watched_file.h"

namespace tidemark::test {

// The scan's view and the user's questions in one, standing in for the user: it records
// every operation of both in one order as a short text and answers questions from a
// script. Compare windows are real comparisons.
class RecordingHost : public ScanView, public UserQuestions {
 public:
  // Keeps only a reference, so files must outlive the host; nothing but OpenCompareWindow uses it.
  explicit RecordingHost(FileSystem& files) : files_(files) {}

  // One entry per operation, its name first and then its arguments, so that a test can check the
  // order across different kinds of calls.
  std::vector<std::string> calls;
  // The one answer that every AskYesNo gets.
  bool answerYes = false;
  // What AskRestoreScriptName returns; left unset, it is nullopt.
  std::optional<std::string> scriptName;
  // Caption and full text of each question, while calls holds the caption only.
  std::vector<std::string> questions;

  void BusyOn() override { calls.push_back("BusyOn"); }
  void BusyOff() override { calls.push_back("BusyOff"); }
  void OpenStatusDialog() override { calls.push_back("OpenStatusDialog"); }
  void SetScriptLabel(const std::string& text) override { calls.push_back("Label " + text); }
  void SetLight(Light light, LightColour colour) override {
    calls.push_back("Light " + std::to_string(static_cast<int>(light)) +
                    (colour == LightColour::kYellow  ? " yellow"
                     : colour == LightColour::kGreen ? " green"
                                                     : " red"));
  }
  void ProcessPendingEvents() override { calls.push_back("Events"); }
  void OpenFileWindow(int index, const std::string& path) override {
    calls.push_back("OpenFile " + std::to_string(index) + " " + path);
  }
  void SetUpFileWindow(int index, WatchedFile&) override { calls.push_back("SetUp " + std::to_string(index)); }
  void CloseFileWindow(int index) override { calls.push_back("CloseFile " + std::to_string(index)); }
  bool OpenCompareWindow(int index, const std::string& newFile, const std::string& oldFile) override {
    calls.push_back("Compare " + std::to_string(index) + " " + newFile + " " + oldFile);
    Comparison comparison;
    comparison.CompareFiles(files_, newFile, oldFile);
    return comparison.HasDiffs();
  }
  void ReportFileError(int index, const std::string& text) override {
    calls.push_back("FileError " + std::to_string(index) + " " + text);
  }
  void ArrangeIcons() override { calls.push_back("ArrangeIcons"); }
  void ShowChanges() override { calls.push_back("ShowChanges"); }
  void ArmCloseTimer() override { calls.push_back("ArmCloseTimer"); }
  bool AskYesNo(const std::string& text, const std::string& caption) override {
    questions.push_back(caption + ": " + text);
    calls.push_back("Ask " + caption);
    return answerYes;
  }
  void ShowIntro() override { calls.push_back("ShowIntro"); }
  std::optional<std::string> AskRestoreScriptName() override {
    calls.push_back("AskName");
    return scriptName;
  }
  void SendProgramManagerCommand(const std::string& service, const std::string& topic,
                                 const std::string& command) override {
    calls.push_back("Progman " + service + "|" + topic + "|" + command);
  }

 private:
  FileSystem& files_;
};

}  // namespace tidemark::test
