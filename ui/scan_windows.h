// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QPointer>

#include <array>
#include <optional>
#include <ostream>
#include <string>

#include "engine/scan_report.h"
#include "engine/scan_run.h"
#include "engine/scan_view.h"
#include "platform/beeper.h"
#include "platform/clock.h"
#include "platform/file_system.h"
#include "platform/profile.h"
#include "ui/file_status.h"
#include "ui/status_dialog.h"

class QMdiArea;
class QTimer;
class QWidget;

namespace tidemark {

class MaximisedTiling;

// The scan's view in the window program: the windows of the one scan run of a start.
// It owns the status dialog and the four file status windows (MDI children of the main
// window's area, WinIniStatus, SystemIniStatus, AutoexecStatus and ConfigStatus in scan
// order), and through them the compare windows that restore detection opens. It sets
// the busy cursor on the main window, arms the main window's close timer and shows the
// changes in it, and passes the run's events on to the start's report.
class ScanWindows final : public ScanView {
 public:
  // frame is the main window, area its workspace, closeTimer its close timer and tiling
  // its way of showing changes; files, profile, clock and beeper are the services the
  // windows use. All must outlive this. report, when given, receives the start's report
  // lines as tidemark-scan prints them.
  ScanWindows(QWidget& frame, QMdiArea& area, QTimer& closeTimer, MaximisedTiling& tiling, FileSystem& files,
              Profile& profile, Clock& clock, Beeper& beeper, std::ostream* report);
  // Deletes the status dialog; the file status windows go with the area.
  ~ScanWindows() override;
  ScanWindows(const ScanWindows&) = delete;
  ScanWindows& operator=(const ScanWindows&) = delete;

  // Null until the run creates it.
  TfStatus* StatusDlg() const { return statusDlg_.data(); }
  // The file status window of watched file index (0 to 3, scan order); null before the
  // run reaches it, or when its creation was abandoned.
  TFileStatus* FileWindow(int index) const;
  // The start's report; null when none was asked for.
  ScanReport* Report() { return report_ ? &*report_ : nullptr; }

  // Once the run is over: the file window whose part of the run an error ended was
  // abandoned half made, and goes.
  void DropAbandonedWindow();

  void BusyOn() override;
  void BusyOff() override;
  // Not a child of the main window, which is an icon by now; kept above it all the same
  // while it is on the screen, and the main window kept clear of it.
  void OpenStatusDialog() override;
  void SetScriptLabel(const std::string& text) override;
  void SetLight(Light light, LightColour colour) override;
  void ProcessPendingEvents() override;
  void OpenFileWindow(int index, const std::string& path) override;
  void SetUpFileWindow(int index, WatchedFile& record) override;
  void CloseFileWindow(int index) override;
  bool OpenCompareWindow(int index, const std::string& newFile, const std::string& oldFile) override;
  // The general error report for the file's error.
  void ReportFileError(int index, const std::string& text) override;
  void ArrangeIcons() override;
  // The main window maximised with its children tiled; the newest compare window active.
  void ShowChanges() override;
  void ArmCloseTimer() override;

 private:
  QWidget& frame_;
  QMdiArea& area_;
  QTimer& closeTimer_;
  MaximisedTiling& tiling_;
  FileSystem& files_;
  Profile& profile_;
  Clock& clock_;
  Beeper& beeper_;
  std::optional<ScanReport> report_;

  QPointer<TfStatus> statusDlg_;
  std::array<QPointer<TFileStatus>, kWatchedFileCount> fileWindows_;
  // The file window whose part of the run is under way; a window still named here when
  // the run has ended was abandoned by a failure.
  std::optional<int> creating_;
};

}  // namespace tidemark
