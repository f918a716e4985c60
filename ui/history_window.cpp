// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/history_window.h"

#include <QAccessible>
#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFontMetrics>
#include <QHash>
#include <QSaveFile>
#include <QSet>
#include <QScrollBar>
#include <QTreeWidgetItemIterator>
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
#include <array>
#include <unordered_map>
#include <filesystem>
#include <optional>

#include "engine/error.h"
#include "engine/names.h"
#include "platform/config_home.h"
#include "ui/announcer.h"
#include "ui/drive_chooser.h"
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
// Rows the list keeps above a comparison; a comparison gets at least its own rows.
constexpr int kRowsKeptAboveComparison = 5;
constexpr int kComparisonRows = 6;
constexpr int kComparisonRowHeight = 16;

// The list of versions, laid out so that only whole rows show: what is left below the
// last whole row stays empty, rather than showing part of the next row.
class VersionsTree final : public QTreeWidget {
 public:
  using QTreeWidget::QTreeWidget;

  int RowHeight() const {
    const int row = topLevelItemCount() > 0 ? visualItemRect(topLevelItem(0)).height() : -1;
    return row > 0 ? row : fontMetrics().height() + 4;
  }
  // The height the rows may take: the list without its frame, header and scroll bar.
  int RowsHeight() const {
    const int bar = horizontalScrollBar()->isVisible() ? horizontalScrollBar()->height() : 0;
    return std::max(height() - 2 * frameWidth() - header()->height() - bar, 0);
  }

 protected:
  void updateGeometries() override {
    // Setting the margins lays the list out again, which comes back here.
    if (adjusting_) return;
    adjusting_ = true;
    QTreeWidget::updateGeometries();
    const int top = header()->isHidden() ? 0 : header()->height();
    setViewportMargins(0, top, 0, RowsHeight() % RowHeight());
    adjusting_ = false;
  }
  void resizeEvent(QResizeEvent* event) override {
    QTreeWidget::resizeEvent(event);
    updateGeometries();
  }

 private:
  bool adjusting_ = false;
};

QString DosNameOf(const HistoryVersion& version) { return ToQt(FileNamePart(version.path)); }

// A row of the list. Its cells are formed when the view asks for them (for the rows it
// paints, and for the widest of each column), from what the row keeps of its version:
// setting a text, an alignment and two numbers for each cell of every row cost more than
// the list's whole first paint. A screen reader reads a row cell by cell without the
// column names: each cell of a version that exists says its own.
class VersionItem final : public QTreeWidgetItem {
 public:
  VersionItem(int file, int position, QString name, const HistoryVersion& version, bool now, const StampTexts* stamp)
      : name_(std::move(name)),
        file_(file),
        position_(position),
        size_(version.size),
        lines_(version.lines),
        now_(now),
        stamped_(stamp != nullptr),
        tooLarge_(version.tooLarge),
        sameAsNow_(!now && version.sameAsNow) {
    if (stamp != nullptr) {
      date_ = stamp->date;
      time_ = stamp->time;
    }
  }

  QVariant data(int column, int role) const override {
    switch (role) {
      case Qt::DisplayRole:
      case Qt::EditRole:
        return Text(column);
      case Qt::TextAlignmentRole:
        if (stamped_ && (column == kSize || column == kLines)) return int{Qt::AlignRight | Qt::AlignVCenter};
        break;
      case Qt::FontRole:
        if (now_ && column == kName) return BoldFont();
        break;
      case Qt::AccessibleTextRole:
        return Said(column);
      case kFileRole:
        if (column == kName) return file_;
        break;
      case kPositionRole:
        if (column == kName) return position_;
        break;
      default:
        break;
    }
    return QTreeWidgetItem::data(column, role);
  }

 private:
  // The file's own row in bold: only the weight is set, the rest comes from the list.
  static QFont BoldFont() {
    QFont bold;
    bold.setBold(true);
    return bold;
  }

  QString Text(int column) const {
    if (column == kName) return name_;
    if (!stamped_) return column == kDate ? QStringLiteral("missing") : QString();
    switch (column) {
      case kDate:
        return date_;
      case kTime:
        return time_;
      case kSize:
        return QString::number(size_);
      case kLines:
        return tooLarge_ ? QStringLiteral("too large to compare") : lines_ ? QString::number(*lines_) : QString();
      case kSame:
        return sameAsNow_ ? QStringLiteral("same as now") : QString();
      default:
        return {};
    }
  }

  QVariant Said(int column) const {
    // A screen reader hears the file's own row as the file now, as the comparisons name it.
    if (now_ && column == kName) return name_ + QStringLiteral(" now");
    if (!stamped_) return {};
    switch (column) {
      case kDate:
        return QStringLiteral("date ") + date_;
      case kTime:
        return QStringLiteral("time ") + time_;
      case kSize:
        return QStringLiteral("size ") + Text(kSize) + QStringLiteral(" bytes");
      case kLines:
        if (lines_ && !tooLarge_) return Text(kLines) + QStringLiteral(" lines");
        return {};
      default:
        return {};
    }
  }

  QString name_, date_, time_;
  int file_;
  int position_;  // -1 for the file now
  std::uint64_t size_;
  std::optional<int> lines_;
  bool now_;
  bool stamped_;  // the version exists: its cells say what they are
  bool tooLarge_;
  bool sameAsNow_;
};

// The date and time texts of each stamp, formed once: many versions share a stamp's day.
class StampTextCache {
 public:
  const StampTexts* Of(DosStamp stamp) {
    if (stamp == kNoStamp) return nullptr;
    auto found = texts_.find(stamp);
    if (found == texts_.end()) found = texts_.emplace(stamp, LocalStampTexts(stamp)).first;
    return &found->second;
  }

 private:
  std::unordered_map<DosStamp, StampTexts> texts_;
};

// Each column but the last as wide as its widest text, and its header. The view would
// lay out every cell to find that width, and shaping a text costs as much as painting
// it: the texts are first ranked by the sum of their characters' widths, the widest few
// of each font are shaped, and only the widest of those is laid out as a cell.
void FitColumns(QTreeWidget& view, const QList<QTreeWidgetItem*>& rows) {
  // Kerning moves a text by a pixel or two from its sum: the widest by the sum are shaped
  // rather than trusted, enough of them to cover every near tie.
  constexpr qsizetype kShaped = 64;
  struct Ranked {
    int sum;
    QTreeWidgetItem* item;
  };
  const QFontMetrics metrics = view.fontMetrics();
  // The advance of each character met, looked up by its code: Latin-1 in a table.
  std::array<int, 256> latinWidths;
  latinWidths.fill(-1);
  QHash<char16_t, int> otherWidths;
  const auto widthOf = [&](QChar c) {
    if (c.unicode() < 256) {
      int& width = latinWidths[c.unicode()];
      if (width < 0) width = metrics.horizontalAdvance(c);
      return width;
    }
    auto known = otherWidths.constFind(c.unicode());
    if (known == otherWidths.constEnd()) known = otherWidths.insert(c.unicode(), metrics.horizontalAdvance(c));
    return *known;
  };
  for (int column = 0; column < kSame; ++column) {
    QTreeWidgetItem* widest = nullptr;
    int widestAdvance = -1;
    const auto consider = [&](QTreeWidgetItem* item, int advance) {
      if (advance > widestAdvance) {
        widestAdvance = advance;
        widest = item;
      }
    };
    std::vector<Ranked> ranked;
    ranked.reserve(static_cast<std::size_t>(rows.size()));
    for (QTreeWidgetItem* item : rows) {
      const QString text = item->text(column);
      if (text.isEmpty()) continue;
      // The few names in a font of their own (the files' own rows) are shaped as they are.
      if (const QVariant font = column == kName ? item->data(column, Qt::FontRole) : QVariant(); font.isValid()) {
        consider(item, QFontMetrics(font.value<QFont>().resolve(view.font())).horizontalAdvance(text));
        continue;
      }
      int sum = 0;
      for (const QChar c : text) sum += widthOf(c);
      ranked.push_back({sum, item});
    }
    const auto shaped = std::min<std::size_t>(ranked.size(), kShaped);
    std::partial_sort(ranked.begin(), ranked.begin() + static_cast<std::ptrdiff_t>(shaped), ranked.end(),
                      [](const Ranked& a, const Ranked& b) { return a.sum > b.sum; });
    // Many versions share a text (a date, a size): each is shaped once.
    QSet<QString> seen;
    for (std::size_t i = 0; i < shaped; ++i) {
      QString text = ranked[i].item->text(column);
      if (seen.contains(text)) continue;
      consider(ranked[i].item, metrics.horizontalAdvance(text));
      seen.insert(std::move(text));
    }
    const int header = view.header()->isHidden() ? 0 : view.header()->sectionSizeHint(column);
    const int contents = widest != nullptr ? view.sizeHintForIndex(view.indexFromItem(widest, column)).width() : 0;
    view.header()->resizeSection(column, std::max(contents, header));
  }
}

}  // namespace

HistoryWindow::HistoryWindow(const Drive& drive, FileSystem& files, Profile& profile, std::string windowsDir,
                             QMdiArea& area)
    : drive_(drive), files_(files), settings_(profile), windowsDir_(std::move(windowsDir)), area_(area) {
  setObjectName("History");
  setWindowTitle("History");
  setWindowIcon(ProgramIcon());
  setFont(SystemFont(13));

  versions_ = new VersionsTree(this);
  versions_->setObjectName("Versions");
  // A screen reader names a list by its accessible name alone; the headers name columns.
  versions_->setAccessibleName(QStringLiteral("Versions"));
  versions_->setColumnCount(kColumnCount);
  versions_->setHeaderLabels({"Version", "Date", "Time", "Size", "Lines", "Note"});
  versions_->setRootIsDecorated(false);
  versions_->setItemsExpandable(false);
  versions_->setUniformRowHeights(true);
  versions_->setAllColumnsShowFocus(true);
  versions_->setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
  // One version to compare with the file now, or two to compare with each other.
  versions_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  versions_->header()->setStretchLastSection(true);
  connect(versions_, &QTreeWidget::itemSelectionChanged, this, GuardedSlot([this] { VersionsSelectionChanged(); }));

  status_ = new QLabel(this);
  status_->setObjectName("Status");
  status_->setWordWrap(true);
  announcer_ = new Announcer(this);
  compareButton_ = new QPushButton("&Compare", this);
  compareButton_->setObjectName("CompareButton");
  compareButton_->setEnabled(false);
  connect(compareButton_, &QPushButton::clicked, this, GuardedSlot([this] { CompareClick(); }));
  restoreButton_ = new QPushButton("&Restore this version...", this);
  restoreButton_->setObjectName("RestoreButton");
  restoreButton_->setEnabled(false);
  connect(restoreButton_, &QPushButton::clicked, this, GuardedSlot([this] { RestoreClick(); }));
  saveButton_ = new QPushButton("&Save this version as...", this);
  saveButton_->setObjectName("SaveButton");
  saveButton_->setEnabled(false);
  connect(saveButton_, &QPushButton::clicked, this, GuardedSlot([this] { SaveClick(); }));

  auto* buttons = new QHBoxLayout;
  buttons->addWidget(status_, 1);
  buttons->addWidget(compareButton_);
  buttons->addWidget(saveButton_);
  buttons->addWidget(restoreButton_);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(4, 4, 4, 4);
  layout->addWidget(versions_, 1);
  layout->addLayout(buttons);
}

HistoryWindow* HistoryWindow::Create(const Drive& drive, FileSystem& files, Profile& profile, std::string windowsDir,
                                     QMdiArea& area) {
  auto* window = new HistoryWindow(drive, files, profile, std::move(windowsDir), area);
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

QSize HistoryWindow::sizeHint() const { return kDesignSize; }

QString HistoryWindow::StatusText() const { return status_->text(); }

QTreeWidgetItem* HistoryWindow::Row(int file, int position) const {
  for (int row = 0; row < versions_->topLevelItemCount(); ++row) {
    QTreeWidgetItem* item = versions_->topLevelItem(row);
    if (item->data(kName, kFileRole).toInt() == file && item->data(kName, kPositionRole).toInt() == position)
      return item;
  }
  return nullptr;
}

void HistoryWindow::Refresh() {
  // 999 names of each file are looked for: each directory is listed once for that.
  const bool kept = drive_.KeepsListings();
  if (!kept) drive_.KeepListings();
  std::array<FileHistory, kWatchedFileCount> history;
  try {
    history = ListHistory(files_, settings_, windowsDir_);
  } catch (...) {
    if (!kept) drive_.ForgetListings();
    throw;
  }
  if (!kept) drive_.ForgetListings();

  const QSignalBlocker quiet(versions_);
  // The rows go before the versions they were made of.
  versions_->clear();
  history_ = std::move(history);
  // The rows are made apart from the list and handed to it at once: a row made inside
  // the list tells the view of every cell it sets.
  QList<QTreeWidgetItem*> rows;
  StampTextCache stamps;
  for (int file = 0; file < kWatchedFileCount; ++file) {
    const FileHistory& entry = history_[static_cast<std::size_t>(file)];
    rows.append(new VersionItem(file, -1, ToQt(entry.path), entry.now, true, stamps.Of(entry.now.stamp)));
    for (std::size_t position = 0; position < entry.versions.size(); ++position) {
      const HistoryVersion& version = entry.versions[position];
      // One level: a screen reader says "expanded" of every row of a tree with branches.
      const QString name = version.number == kPreRestoreCopyNumber
                               ? DosNameOf(version) + QStringLiteral(" (before the last restore)")
                               : DosNameOf(version);
      rows.append(new VersionItem(file, static_cast<int>(position), QStringLiteral("    ") + name, version, false,
                                  stamps.Of(version.stamp)));
    }
  }
  versions_->addTopLevelItems(rows);
  FitColumns(*versions_, rows);
  // Nothing is selected now: no button offers what the last selection did.
  UpdateButtons();
  CloseComparison();
}

void HistoryWindow::Arrange() {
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
  // Above the comparison the list keeps five whole rows, or all when it has fewer, and
  // up to half the area when it has more.
  const auto* tree = static_cast<const VersionsTree*>(versions_);
  sub->setGeometry(0, 0, area.width(), area.height() / 2);
  if (QLayout* own = layout()) own->activate();
  const int chrome = sub->height() - tree->RowsHeight();
  const int row = tree->RowHeight();
  int rows = 0;
  for (QTreeWidgetItemIterator it(versions_); *it != nullptr; ++it) ++rows;
  const int kept = std::min(std::max(rows, 1), kRowsKeptAboveComparison);
  const int compareChrome = compare->height() - compare_->height();
  const int compareLeast = compareChrome + kComparisonRows * kComparisonRowHeight + 4;
  if (chrome + kept * row + compareLeast > area.height()) {
    // Too low for both: side by side, each the full height.
    const int half = area.width() / 2;
    sub->setGeometry(0, 0, half, area.height());
    arranged_ = sub->geometry();
    if (compare->isMaximized()) compare->showNormal();
    compare->setGeometry(half, 0, area.width() - half, area.height());
    return;
  }
  const int wanted = std::max(kept, std::min(rows, (area.height() / 2 - chrome) / row));
  const int height = std::min(chrome + wanted * row, area.height() - compareLeast);
  sub->setGeometry(0, 0, area.width(), height);
  arranged_ = sub->geometry();
  if (compare->isMaximized()) compare->showNormal();
  compare->setGeometry(0, height, area.width(), area.height() - height);
}

std::vector<HistoryWindow::Selected> HistoryWindow::Selection() const {
  std::vector<Selected> selected;
  for (const QTreeWidgetItem* item : versions_->selectedItems())
    selected.push_back({item->data(kName, kFileRole).toInt(), item->data(kName, kPositionRole).toInt()});
  // In list order: the file now first, then newest to oldest.
  std::sort(selected.begin(), selected.end(), [](const Selected& a, const Selected& b) {
    return a.file != b.file ? a.file < b.file : a.position < b.position;
  });
  return selected;
}

const HistoryVersion& HistoryWindow::VersionOf(const Selected& selected) const {
  const FileHistory& file = history_.at(static_cast<std::size_t>(selected.file));
  return selected.position < 0 ? file.now : file.versions.at(static_cast<std::size_t>(selected.position));
}

void HistoryWindow::CloseComparison() {
  if (!compare_) return;
  delete compare_->SubWindow();
  // The list takes back the room the comparison had.
  FollowArea();
}

void HistoryWindow::FollowArea() {
  if (subWindow_ && subWindow_->geometry() == arranged_ && !subWindow_->isMinimized() && !subWindow_->isMaximized())
    Arrange();
}

std::optional<std::pair<HistoryWindow::Selected, HistoryWindow::Selected>> HistoryWindow::ComparedPair() const {
  std::vector<Selected> selected = Selection();
  // One version is compared with its file as it is now.
  if (selected.size() == 1 && selected.front().position >= 0)
    selected.insert(selected.begin(), Selected{selected.front().file, -1});
  if (selected.size() != 2 || selected[0].file != selected[1].file) return std::nullopt;
  // In list order, newer first: the older goes on the left.
  return std::pair{selected[1], selected[0]};
}

QString HistoryWindow::NameOf(const Selected& selected) const {
  const FileHistory& file = history_.at(static_cast<std::size_t>(selected.file));
  if (selected.position < 0) return ToQt(FileNamePart(file.path)) + QStringLiteral(" now");
  const HistoryVersion& version = VersionOf(selected);
  const StampTexts stamp = LocalStampTexts(version.stamp);
  if (version.number == kPreRestoreCopyNumber) return DosNameOf(version) + QStringLiteral(" (before the last restore)");
  return DosNameOf(version) + QStringLiteral(" (") + stamp.date + QStringLiteral(" ") + stamp.time +
         QStringLiteral(")");
}

void HistoryWindow::UpdateButtons() {
  const std::vector<Selected> selected = Selection();
  const bool oneVersion = selected.size() == 1 && selected.front().position >= 0;
  restoreButton_->setEnabled(oneVersion);
  saveButton_->setEnabled(oneVersion);
  const bool undo = oneVersion && VersionOf(selected.front()).number == kPreRestoreCopyNumber;
  // The pre-restore copy holds the file as it was before the last restore: putting it
  // back swaps the two, which undoes that restore.
  restoreButton_->setText(undo ? QStringLiteral("&Undo the last restore...")
                               : QStringLiteral("&Restore this version..."));
  compareButton_->setEnabled(ComparedPair().has_value());
}

void HistoryWindow::VersionsSelectionChanged() {
  UpdateButtons();
  CloseComparison();
  status_->clear();
  if (Selection().empty()) return;
  CompareClick();
}

void HistoryWindow::CompareClick() {
  CloseComparison();
  const auto pair = ComparedPair();
  if (!pair) {
    status_->setText(QString::fromLatin1(kCannotCompare));
    return;
  }
  const HistoryVersion& older = VersionOf(pair->first);
  const HistoryVersion& newer = VersionOf(pair->second);
  if (newer.stamp == kNoStamp || older.stamp == kNoStamp) {
    status_->setText(ToQt(FileNamePart((newer.stamp == kNoStamp ? newer : older).path) + " is missing."));
    return;
  }
  if (newer.tooLarge || older.tooLarge) {
    status_->setText(ToQt(FileNamePart((newer.tooLarge ? newer : older).path) + " is too large to compare."));
    return;
  }
  const QString olderName = NameOf(pair->first);
  const QString newerName = NameOf(pair->second);
  // The older on the left: green lines are what going back to it brings back.
  const CompareNames names{olderName + QStringLiteral(" \u2014 ") + newerName, olderName, newerName};
  TfDiff* diff = TfDiff::Create(files_, older.path, newer.path, area_, this, &names);
  if (!diff->HasDiffs()) {
    status_->setText(olderName + QStringLiteral(" and ") + newerName + QStringLiteral(" hold the same lines."));
    return;
  }
  compare_ = diff;
  status_->setText(QStringLiteral("Comparing ") + olderName + QStringLiteral(" with ") + newerName +
                   QStringLiteral(": ") + ChangesText(diff->ChangeCount()) + QStringLiteral("."));
  Arrange();
  // The list keeps the keyboard, so that the arrow keys go on through the versions.
  area_.setActiveSubWindow(SubWindow());
  versions_->setFocus();
  // A screen reader hears that a comparison opened, though the keyboard stays here.
  announcer_->Say(status_->text());
}

void HistoryWindow::RestoreClick() {
  const std::vector<Selected> selected = Selection();
  if (selected.size() != 1 || selected.front().position < 0) return;
  const FileHistory& file = history_.at(static_cast<std::size_t>(selected.front().file));
  const HistoryVersion& version = VersionOf(selected.front());
  const StampTexts stamp = LocalStampTexts(version.stamp);
  std::string question = "Restore " + file.path + " from " + FileNamePart(version.path);
  if (!stamp.date.isEmpty()) question += " of " + FromQt(stamp.date) + " " + FromQt(stamp.time);
  question += "?";
  if (file.now.stamp != kNoStamp) question += "  The file as it is now is kept as " + file.copyTarget + ".";
  // A restore never loses bytes that are nowhere else on the drive.
  if (file.now.stamp != kNoStamp && file.copyTargetKeptFirst &&
      files_.ExpandPath(version.path) != files_.ExpandPath(file.copyTarget))
    question += "  What " + file.copyTarget +
                " holds now is found nowhere else on the drive, so it is first kept as the next numbered backup.";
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

void HistoryWindow::SaveClick() {
  const std::vector<Selected> selected = Selection();
  if (selected.size() != 1 || selected.front().position < 0) return;
  const HistoryVersion& version = VersionOf(selected.front());
  KeepFileDialogSettingsOffTheDisk();
  QFileDialog dialog(this, QStringLiteral("Save ") + DosNameOf(version) + QStringLiteral(" as"),
                     QDir(QFile::decodeName(HomeDirectory().c_str())).filePath(DosNameOf(version)));
  dialog.setObjectName("SaveDlg");
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
  const QString target = dialog.selectedFiles().front();

  // Only a copy for the user leaves the drive: a file of the drive is changed through
  // Restore, with its guards, never behind them.
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path host(QFile::encodeName(target).toStdString());
  const fs::path folder = fs::weakly_canonical(host.parent_path(), ec);
  const fs::path root = fs::weakly_canonical(drive_.Root(), ec);
  const fs::path whole = fs::weakly_canonical(host, ec);
  const auto inside = [&root](const fs::path& path) {
    const auto relative = path.lexically_relative(root);
    return !relative.empty() && *relative.begin() != "..";
  };
  if (whole == root || inside(folder) || inside(whole))
    throw Error(FromQt(target) + " is on the drive Tidemark guards; save the version outside it");

  const std::optional<std::string> bytes = files_.ReadAll(version.path);
  if (!bytes) throw Error("Cannot open file " + version.path);
  QSaveFile file(target);
  // Owner-only before its first byte, as every copy of a guarded file is never more
  // readable than the file: the version may be a private one.
  if (!file.open(QIODevice::WriteOnly) || !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) ||
      file.write(bytes->data(), static_cast<qint64>(bytes->size())) != static_cast<qint64>(bytes->size()) ||
      !file.commit())
    throw Error("Cannot write " + FromQt(target) + ": " + FromQt(file.errorString()));
  status_->setText(DosNameOf(version) + QStringLiteral(" saved as ") + target + QStringLiteral("."));
}

bool HistoryWindow::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Resize && watched == area_.viewport()) FollowArea();
  return QWidget::eventFilter(watched, event);
}

void HistoryWindow::closeEvent(QCloseEvent* event) { ApplyCloseAction(*this, *event, CloseAction::kFree); }

}  // namespace tidemark
