// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The History window: every backup of each watched file, to browse, compare with the file
// as it is now or with each other, and restore, as an MDI child of the main window.

#include <QMdiSubWindow>
#include <QPointer>
#include <QRect>
#include <QWidget>

#include <array>
#include <string>

#include "engine/history.h"
#include "engine/settings_store.h"
#include "platform/drive.h"
#include "platform/file_system.h"
#include "platform/profile.h"
#include "ui/compare_window.h"

class QLabel;
class QMdiArea;
class QMdiSubWindow;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace tidemark {

// THistory (form History): one row per watched file as it is now, in scan order, and
// below it one row per version, newest first, with its DOS name, date, time, size, lines
// and "same as now" where it holds the file's bytes. Selecting one version opens the
// compare window of it (left, "New") against the file now (right, "Old"), so green lines
// are what a restore brings back and red lines what it drops; selecting two compares the
// older (left) with the newer (right). "Restore this version..." asks, then restores the
// selected version as the restore script's two lines for its file would, and lists again.
class THistory final : public QWidget {
  Q_OBJECT

 public:
  // Creates the window, shown, in area and lists the drive's versions. drive keeps its
  // listings while they are read; the caller holds the drive's lock for the window's
  // life. Every argument must outlive the window.
  static THistory* Create(const Drive& drive, FileSystem& files, Profile& profile, std::string windowsDir,
                          QMdiArea& area);

  // Reads the versions again and rebuilds the list; the selection is cleared.
  void Refresh();
  // Fills the area with this window, and the comparison below it when one is open.
  void Arrange();

  QMdiSubWindow* SubWindow() const { return subWindow_.data(); }
  QTreeWidget& Versions() const { return *versions_; }
  QPushButton& RestoreButton() const { return *restoreButton_; }
  // What the window last said below the list (a comparison without differences, a restore).
  QString StatusText() const;
  // The compare window the current selection opened; null when none is open.
  TfDiff* CompareWindow() const { return compare_.data(); }
  const std::array<FileHistory, kWatchedFileCount>& History() const { return history_; }

  QSize sizeHint() const override;

 protected:
  void closeEvent(QCloseEvent* event) override;
  // Follows the area's resizes while the window is where Arrange put it.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  THistory(const Drive& drive, FileSystem& files, Profile& profile, std::string windowsDir, QMdiArea& area);

  // The version an item stands for: the file now has no number.
  struct Selected {
    int file = 0;
    int position = -1;  // index in the file's versions; -1 for the file now
  };
  const HistoryVersion& VersionOf(const Selected& selected) const;
  std::vector<Selected> Selection() const;

  void VersionsSelectionChanged();
  void RestoreClick();
  void CloseComparison();
  // Arrange again, unless the user moved or sized the window.
  void FollowArea();

  const Drive& drive_;
  FileSystem& files_;
  SettingsStore settings_;
  std::string windowsDir_;
  QMdiArea& area_;
  std::array<FileHistory, kWatchedFileCount> history_;
  QTreeWidget* versions_ = nullptr;
  QLabel* status_ = nullptr;
  QPushButton* restoreButton_ = nullptr;
  QPointer<TfDiff> compare_;
  QPointer<QMdiSubWindow> subWindow_;
  // Where Arrange last put the window; a window the user moved or sized stays put.
  QRect arranged_;
};

}  // namespace tidemark
