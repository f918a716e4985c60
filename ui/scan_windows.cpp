// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/scan_windows.h"

#include <QMdiArea>
#include <QMdiSubWindow>
#include <QTimer>
#include <QWidget>

#include "engine/error.h"
#include "ui/application.h"
#include "ui/compare_window.h"
#include "ui/mdi.h"
#include "ui/message_box.h"
#include "ui/placement.h"

namespace tidemark {

ScanWindows::ScanWindows(QWidget& frame, QMdiArea& area, QTimer& closeTimer, MaximisedTiling& tiling, FileSystem& files,
                         Profile& profile, Clock& clock, Beeper& beeper, std::ostream* report)
    : frame_(frame),
      area_(area),
      closeTimer_(closeTimer),
      tiling_(tiling),
      files_(files),
      profile_(profile),
      clock_(clock),
      beeper_(beeper) {
  if (report != nullptr) report_.emplace(files, *report);
}

ScanWindows::~ScanWindows() { delete statusDlg_.data(); }

TFileStatus* ScanWindows::FileWindow(int index) const {
  if (index < 0 || index >= kWatchedFileCount) return nullptr;
  return fileWindows_[static_cast<std::size_t>(index)].data();
}

void ScanWindows::DropAbandonedWindow() {
  if (!creating_) return;
  if (TFileStatus* abandoned = FileWindow(*creating_)) delete abandoned->SubWindow();
  fileWindows_.at(static_cast<std::size_t>(*creating_)).clear();
  creating_.reset();
}

void ScanWindows::BusyOn() { frame_.setCursor(Qt::WaitCursor); }

void ScanWindows::BusyOff() { frame_.unsetCursor(); }

void ScanWindows::OpenStatusDialog() {
  // The dialog reports an error of its own creation itself and is there all the same.
  // Not a child of the main window: the main window is an icon now, and some window
  // managers hide a dialog whose parent is minimised, which would leave the program
  // waiting for an OK nobody can see.
  statusDlg_ = new TfStatus(nullptr, profile_, clock_);
  // Owned all the same while the main window is on the screen, so that it stays above
  // the main window; standing alone again whenever the main window is minimised.
  KeepAboveOwner(*statusDlg_, frame_);
  // Shown after an error, or restored from the maximised view, the main window would
  // sit wholly under the larger dialog, both centred.
  KeepClearOf(frame_, *statusDlg_);
}

void ScanWindows::SetScriptLabel(const std::string& text) {
  if (statusDlg_) statusDlg_->SetBatCaption(text);
}

void ScanWindows::SetLight(Light light, LightColour colour) {
  if (statusDlg_) statusDlg_->SetLight(light, colour);
}

void ScanWindows::ProcessPendingEvents() { tidemark::ProcessPendingEvents(); }

void ScanWindows::OpenFileWindow(int index, const std::string& path) {
  creating_ = index;
  fileWindows_.at(static_cast<std::size_t>(index)) = new TFileStatus(area_, path, files_, beeper_);
}

void ScanWindows::SetUpFileWindow(int index, WatchedFile& record) {
  if (report_) report_->FileOpened(index, record);
  fileWindows_.at(static_cast<std::size_t>(index))->SetUp(record);
}

void ScanWindows::CloseFileWindow(int index) {
  if (report_) report_->FileDone(index);
  creating_.reset();
  fileWindows_.at(static_cast<std::size_t>(index))->close();
}

bool ScanWindows::OpenCompareWindow(int index, const std::string& newFile, const std::string& oldFile) {
  TFileStatus* owner = fileWindows_.at(static_cast<std::size_t>(index));
  if (report_) report_->CopyFound(index, oldFile);
  TfDiff* diff = TfDiff::Create(files_, newFile, oldFile, area_, owner);
  owner->DiffWindow = diff;
  if (report_) report_->CopyCompared(index, diff->Lines());
  // Read at once: a window without differences has closed itself and goes at the next
  // processing of pending events.
  return diff->HasDiffs();
}

void ScanWindows::ReportFileError(int index, const std::string& text) {
  if (report_) report_->FileFailed(index);
  ReportError(Error(text));
}

void ScanWindows::ArrangeIcons() { ArrangeMdiIcons(area_); }

void ScanWindows::ShowChanges() {
  tiling_.Start();
  // The file status windows ended their part minimised after the compare windows were
  // made; the newest compare window is the one to work with, and its menu shows.
  const QList<QMdiSubWindow*> shown = RestoredMdiChildren(area_, QMdiArea::CreationOrder);
  if (!shown.isEmpty()) area_.setActiveSubWindow(shown.back());
}

void ScanWindows::ArmCloseTimer() { closeTimer_.start(); }

}  // namespace tidemark
