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
#include <optional>
#include <utility>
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

class Announcer;

// HistoryWindow (object name History): one row per watched file as it is now, in scan
// order, and below it one row per version, newest first, with its DOS name, date, time,
// size, lines and "same as now" where it holds the file's bytes; the pre-restore copy
// reads "before the last restore". Selecting one version opens the compare window of it
// (left) against the file now (right), so green lines are what a restore brings back and
// red lines what it drops; two of the same file compare the older (left) with the newer
// (right). Any other selection opens nothing and says so below the list, with Compare
// disabled. "Restore this version..." (for the pre-restore copy "Undo the last
// restore...", which swaps the two files) asks, then restores the selected version as
// the restore script's two lines for its file would, and lists again. "Save this
// version as..." writes the version's bytes where the user points, outside the drive.
//
// The list shows whole rows only. With a comparison open the list keeps at least five
// whole rows above it, or the comparison stands beside the list when the area is too
// low for both.
class HistoryWindow final : public QWidget {
  Q_OBJECT

 public:
  // Creates the window, shown, in area and lists the drive's versions. drive keeps its
  // listings while they are read; the caller holds the drive's lock for the window's
  // life. Every argument must outlive the window.
  static HistoryWindow* Create(const Drive& drive, FileSystem& files, Profile& profile, std::string windowsDir,
                               QMdiArea& area);

  // Reads the versions again and rebuilds the list; the selection is cleared.
  void Refresh();
  // Fills the area with this window, and the comparison below it when one is open.
  void Arrange();

  QMdiSubWindow* SubWindow() const { return subWindow_.data(); }
  QTreeWidget& Versions() const { return *versions_; }
  // The row of watched file file (0 to 3) as it is now (position -1), or of its version
  // at position (newest 0); null when there is none. The rows are one level, each file
  // followed by its versions.
  QTreeWidgetItem* Row(int file, int position) const;
  QPushButton& RestoreButton() const { return *restoreButton_; }
  QPushButton& CompareButton() const { return *compareButton_; }
  QPushButton& SaveButton() const { return *saveButton_; }
  // What Compare says of a selection it cannot compare.
  static constexpr const char* kCannotCompare = "Select one version, or two versions of the same file";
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
  HistoryWindow(const Drive& drive, FileSystem& files, Profile& profile, std::string windowsDir, QMdiArea& area);

  // The version an item stands for: the file now has no number.
  struct Selected {
    int file = 0;
    int position = -1;  // index in the file's versions; -1 for the file now
  };
  const HistoryVersion& VersionOf(const Selected& selected) const;
  std::vector<Selected> Selection() const;

  void VersionsSelectionChanged();
  // Enables and names the buttons for the selection, an empty one too.
  void UpdateButtons();
  // Opens the comparison of the selection; says why not when it cannot.
  void CompareClick();
  void RestoreClick();
  void SaveClick();
  // The two versions the selection compares, older first; nullopt when it compares none.
  std::optional<std::pair<Selected, Selected>> ComparedPair() const;
  // How the History names a version: "WIN.003 (date time)", or "Win.Ini now".
  QString NameOf(const Selected& selected) const;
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
  Announcer* announcer_ = nullptr;
  QPushButton* restoreButton_ = nullptr;
  QPushButton* compareButton_ = nullptr;
  QPushButton* saveButton_ = nullptr;
  QPointer<TfDiff> compare_;
  QPointer<QMdiSubWindow> subWindow_;
  // Where Arrange last put the window; a window the user moved or sized stays put.
  QRect arranged_;
};

}  // namespace tidemark
