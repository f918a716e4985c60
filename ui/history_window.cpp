// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/history_window.h"

#include <QCloseEvent>
#include <QDate>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPushButton>
#include <QTime>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <optional>

#include "engine/error.h"
#include "engine/names.h"
#include "ui/close_action.h"
#include "ui/file_status.h"
#include "ui/latin1.h"
#include "ui/look.h"
#include "ui/mdi.h"
#include "ui/message_box.h"

namespace tidemark {

namespace {

enum Column { kName, kDate, kTime, kSize, kLines, kSame, kColumnCount };

// Where an item's version is kept: the watched file's index and the version's position.
constexpr int kFileRole = Qt::UserRole + 1;
constexpr int kPositionRole = Qt::UserRole + 2;

constexpr QSize kDesignSize(560, 300);

QString DosNameOf(const HistoryVersion& version) { return ToQt(FileNamePart(version.path)); }

void FillRow(QTreeWidgetItem& item, const QString& name, const HistoryVersion& version, bool now) {
  item.setText(kName, name);
  if (version.stamp == kNoStamp) {
    item.setText(kDate, QStringLiteral("missing"));
    return;
  }
  const StampTexts stamp = LocalStampTexts(version.stamp);
  item.setText(kDate, stamp.date);
  item.setText(kTime, stamp.time);
  item.setText(kSize, QString::number(version.size));
  item.setTextAlignment(kSize, Qt::AlignRight | Qt::AlignVCenter);
  item.setText(kLines, version.lines ? QString::number(*version.lines) : QString());
  item.setTextAlignment(kLines, Qt::AlignRight | Qt::AlignVCenter);
  if (!now && version.sameAsNow) item.setText(kSame, QStringLiteral("same as now"));
}

}  // namespace

THistory::THistory(const Drive& drive, FileSystem& files, Profile& profile, std::string windowsDir, QMdiArea& area)
    : drive_(drive), files_(files), settings_(profile), windowsDir_(std::move(windowsDir)), area_(area) {
  setObjectName("History");
  setWindowTitle("History");
  setWindowIcon(ProgramIcon());
  setFont(SystemFont(13));

  versions_ = new QTreeWidget(this);
  versions_->setObjectName("Versions");
  // A screen reader names a list by its accessible name alone; the headers name columns.
  versions_->setAccessibleName(QStringLiteral("Versions"));
  versions_->setColumnCount(kColumnCount);
  versions_->setHeaderLabels({"Version", "Date", "Time", "Size", "Lines", ""});
  versions_->setRootIsDecorated(false);
  versions_->setItemsExpandable(false);
  versions_->setUniformRowHeights(true);
  versions_->setAllColumnsShowFocus(true);
  // One version to compare with the file now, or two to compare with each other.
  versions_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  versions_->header()->setStretchLastSection(true);
  connect(versions_, &QTreeWidget::itemSelectionChanged, this, GuardedSlot([this] { VersionsSelectionChanged(); }));

  status_ = new QLabel(this);
  status_->setObjectName("Status");
  restoreButton_ = new QPushButton("&Restore this version...", this);
  restoreButton_->setObjectName("RestoreButton");
  restoreButton_->setEnabled(false);
  connect(restoreButton_, &QPushButton::clicked, this, GuardedSlot([this] { RestoreClick(); }));

  auto* buttons = new QHBoxLayout;
  buttons->addWidget(status_, 1);
  buttons->addWidget(restoreButton_);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(4, 4, 4, 4);
  layout->addWidget(versions_, 1);
  layout->addLayout(buttons);
}

THistory* THistory::Create(const Drive& drive, FileSystem& files, Profile& profile, std::string windowsDir,
                           QMdiArea& area) {
  auto* window = new THistory(drive, files, profile, std::move(windowsDir), area);
  auto* sub = new MdiChildFrame();
  sub->setWidget(window);
  window->subWindow_ = sub;
  connect(window, &QObject::destroyed, sub, &QObject::deleteLater);
  area.addSubWindow(sub);
  // The area gets its final size only once a window manager has framed the main window,
  // after the window is made: the button below the list must not end up out of sight.
  area.viewport()->installEventFilter(window);
  sub->show();
  window->Refresh();
  window->Arrange();
  window->versions_->setFocus();
  return window;
}

QSize THistory::sizeHint() const { return kDesignSize; }

QString THistory::StatusText() const { return status_->text(); }

void THistory::Refresh() {
  // 999 names of each file are looked for: each directory is listed once for that.
  const bool kept = drive_.KeepsListings();
  if (!kept) drive_.KeepListings();
  try {
    history_ = ListHistory(files_, settings_, windowsDir_);
  } catch (...) {
    if (!kept) drive_.ForgetListings();
    throw;
  }
  if (!kept) drive_.ForgetListings();

  const QSignalBlocker quiet(versions_);
  versions_->clear();
  for (int file = 0; file < kWatchedFileCount; ++file) {
    const FileHistory& entry = history_[static_cast<std::size_t>(file)];
    auto* now = new QTreeWidgetItem(versions_);
    FillRow(*now, ToQt(entry.path), entry.now, true);
    QFont bold = now->font(kName);
    bold.setBold(true);
    now->setFont(kName, bold);
    now->setData(kName, kFileRole, file);
    now->setData(kName, kPositionRole, -1);
    for (std::size_t position = 0; position < entry.versions.size(); ++position) {
      const HistoryVersion& version = entry.versions[position];
      auto* item = new QTreeWidgetItem(now);
      const QString name = version.number == kPreRestoreCopyNumber
                               ? DosNameOf(version) + QStringLiteral(" (pre-restore copy)")
                               : DosNameOf(version);
      FillRow(*item, QStringLiteral("    ") + name, version, false);
      item->setData(kName, kFileRole, file);
      item->setData(kName, kPositionRole, static_cast<int>(position));
    }
  }
  versions_->expandAll();
  for (int column = 0; column < kSame; ++column) versions_->resizeColumnToContents(column);
  restoreButton_->setEnabled(false);
  CloseComparison();
}

void THistory::Arrange() {
  QMdiSubWindow* sub = SubWindow();
  if (sub == nullptr) return;
  if (sub->isMinimized() || sub->isMaximized()) sub->showNormal();
  // The file windows' icons stay in sight below, as Tile leaves them.
  const QSize size = area_.viewport()->size();
  const QRect area(0, 0, size.width(), std::max(size.height() - MdiIconRowsHeight(area_, size.width()), 0));
  QMdiSubWindow* compare = compare_ ? compare_->SubWindow() : nullptr;
  if (compare == nullptr || compare_->isHidden()) {
    sub->setGeometry(area);
    arranged_ = sub->geometry();
    return;
  }
  const int half = area.height() * 2 / 5;
  sub->setGeometry(0, 0, area.width(), half);
  arranged_ = sub->geometry();
  if (compare->isMaximized()) compare->showNormal();
  compare->setGeometry(0, half, area.width(), area.height() - half);
}

std::vector<THistory::Selected> THistory::Selection() const {
  std::vector<Selected> selected;
  for (const QTreeWidgetItem* item : versions_->selectedItems())
    selected.push_back({item->data(kName, kFileRole).toInt(), item->data(kName, kPositionRole).toInt()});
  // In list order: the file now first, then newest to oldest.
  std::sort(selected.begin(), selected.end(), [](const Selected& a, const Selected& b) {
    return a.file != b.file ? a.file < b.file : a.position < b.position;
  });
  return selected;
}

const HistoryVersion& THistory::VersionOf(const Selected& selected) const {
  const FileHistory& file = history_.at(static_cast<std::size_t>(selected.file));
  return selected.position < 0 ? file.now : file.versions.at(static_cast<std::size_t>(selected.position));
}

void THistory::CloseComparison() {
  if (!compare_) return;
  delete compare_->SubWindow();
  // The list takes back the room the comparison had.
  FollowArea();
}

void THistory::FollowArea() {
  if (subWindow_ && subWindow_->geometry() == arranged_ && !subWindow_->isMinimized() && !subWindow_->isMaximized())
    Arrange();
}

void THistory::VersionsSelectionChanged() {
  std::vector<Selected> selected = Selection();
  const bool oneVersion = selected.size() == 1 && selected.front().position >= 0;
  restoreButton_->setEnabled(oneVersion);
  CloseComparison();
  status_->clear();

  // One version is compared with its file as it is now.
  if (oneVersion) selected.insert(selected.begin(), Selected{selected.front().file, -1});
  if (selected.size() != 2) return;
  const HistoryVersion& newer = VersionOf(selected[0]);
  const HistoryVersion& older = VersionOf(selected[1]);
  if (newer.stamp == kNoStamp || older.stamp == kNoStamp) {
    status_->setText(ToQt(FileNamePart((newer.stamp == kNoStamp ? newer : older).path) + " is missing."));
    return;
  }
  // The older on the left as "new": green lines are what going back to it brings back.
  TfDiff* diff = TfDiff::Create(files_, older.path, newer.path, area_, this);
  if (!diff->HasDiffs()) {
    status_->setText(ToQt(FileNamePart(older.path) + " and " + FileNamePart(newer.path) + " hold the same lines."));
    return;
  }
  compare_ = diff;
  Arrange();
  // The list keeps the keyboard, so that the arrow keys go on through the versions.
  area_.setActiveSubWindow(SubWindow());
  versions_->setFocus();
}

void THistory::RestoreClick() {
  const std::vector<Selected> selected = Selection();
  if (selected.size() != 1 || selected.front().position < 0) return;
  const FileHistory& file = history_.at(static_cast<std::size_t>(selected.front().file));
  const HistoryVersion& version = VersionOf(selected.front());
  const StampTexts stamp = LocalStampTexts(version.stamp);
  std::string question = "Restore " + file.path + " from " + FileNamePart(version.path);
  if (!stamp.date.isEmpty()) question += " of " + FromQt(stamp.date) + " " + FromQt(stamp.time);
  question += "?";
  if (file.now.stamp != kNoStamp) question += "  The file as it is now is kept as " + file.copyTarget + ".";
  if (!ShowMessage(question, "Tidemark", MessageButtons::kYesNo)) return;

  std::optional<RestoreOutcome> outcome;
  try {
    outcome = RestoreVersion(files_, settings_, windowsDir_, selected.front().file, version.number);
  } catch (...) {
    Refresh();  // a write that failed half-way shows as it is
    throw;
  }
  Refresh();
  status_->setText(ToQt(FileNamePart(outcome->path) + " restored from " + FileNamePart(outcome->version) + "."));
}

bool THistory::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Resize && watched == area_.viewport()) FollowArea();
  return QWidget::eventFilter(watched, event);
}

void THistory::closeEvent(QCloseEvent* event) { ApplyCloseAction(*this, *event, CloseAction::kFree); }

}  // namespace tidemark
