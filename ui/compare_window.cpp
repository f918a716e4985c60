// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/compare_window.h"

#include <QAbstractItemDelegate>
#include <QAccessible>
#include <QAction>
#include <QLabel>
#include <QCloseEvent>
#include <QListView>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionFocusRect>
#include <QStyleOptionViewItem>

#include <algorithm>
#include <cmath>
#include <utility>

#include "ui/latin1.h"
#include "ui/look.h"
#include "ui/mdi.h"
#include "ui/message_box.h"

namespace tidemark {

namespace {

constexpr int kItemHeight = 16;
constexpr QSize kDesignSize(313, 300);

int TopIndex(const QListView& list) { return list.verticalScrollBar()->value(); }

// A top index is set only when it differs, so an unchanged list sends no scroll signal.
void SetTopIndex(QListView& list, int top) {
  if (TopIndex(list) != top) list.verticalScrollBar()->setValue(top);
}

double RelativeLuminance(const QColor& colour) {
  const auto channel = [](double value) {
    return value <= 0.04045 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
  };
  const QColor rgb = colour.toRgb();
  return 0.2126 * channel(rgb.redF()) + 0.7152 * channel(rgb.greenF()) + 0.0722 * channel(rgb.blueF());
}

}  // namespace

double ContrastRatio(const QColor& a, const QColor& b) {
  const double first = RelativeLuminance(a);
  const double second = RelativeLuminance(b);
  return (std::max(first, second) + 0.05) / (std::min(first, second) + 0.05);
}

LineColours ColoursOfLine(const QPalette& palette, QPalette::ColorGroup group, int kind, bool selected) {
  if (kind == dkNew || kind == dkOld) {
    // The seed's colours stay; the text colour follows them, not the desktop's theme,
    // which on a dark desktop would put light text on the green and the red.
    const QColor background = QColor::fromRgb(kind == dkNew ? kNewLineColour : kOldLineColour);
    const QColor black(Qt::black);
    const QColor white(Qt::white);
    return {background, ContrastRatio(background, black) >= ContrastRatio(background, white) ? black : white};
  }
  return {palette.color(group, selected ? QPalette::Highlight : QPalette::Base),
          palette.color(group, selected ? QPalette::HighlightedText : QPalette::Text)};
}

QString ChangesText(int count) {
  return count == 1 ? QStringLiteral("1 change") : QStringLiteral("%1 changes").arg(count);
}

std::string DosFileName(std::string_view path) {
  const std::size_t cut = path.find_last_of("\\:");
  return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

// --- DiffLineModel ---

DiffLineModel::DiffLineModel(QObject* parent) : QAbstractListModel(parent) {}

void DiffLineModel::SetSideNames(QString newName, QString oldName) {
  newName_ = std::move(newName);
  oldName_ = std::move(oldName);
}

void DiffLineModel::Reset(std::vector<Row> rows) {
  beginResetModel();
  rows_ = std::move(rows);
  endResetModel();
}

int DiffLineModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant DiffLineModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount()) return {};
  if (role == Qt::DisplayRole) return ToQt(Text(index.row()));
  if (role == Qt::AccessibleTextRole) {
    // The colour says it on the screen; a screen reader says it in words.
    const TDiff* diff = Record(index.row());
    const QString text = ToQt(Text(index.row()));
    if (diff != nullptr && diff->Kind == dkNew)
      return QStringLiteral("only in ") + newName_ + QStringLiteral(": ") + text;
    if (diff != nullptr && diff->Kind == dkOld)
      return QStringLiteral("only in ") + oldName_ + QStringLiteral(": ") + text;
    // A blank row stands opposite a one-sided line, or is an empty line of both.
    return text.isEmpty() ? QStringLiteral("blank") : QStringLiteral("in both files: ") + text;
  }
  if (role == kKindRole) {
    const TDiff* diff = Record(index.row());
    return diff == nullptr ? -1 : static_cast<int>(diff->Kind);
  }
  return {};
}

// --- The item drawing ---

// Hands every item of both lists to the window's drawing handler, with a fixed height.
class TfDiff::ItemDelegate final : public QAbstractItemDelegate {
 public:
  explicit ItemDelegate(TfDiff& window) : QAbstractItemDelegate(&window), window_(window) {}

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    const auto* list = qobject_cast<const QListView*>(option.widget);
    if (list == nullptr) return;
    painter->save();
    window_.BaseFileDrawItem(*list, *painter, option, index);
    painter->restore();
  }

  QSize sizeHint(const QStyleOptionViewItem& /*option*/, const QModelIndex& /*index*/) const override {
    return QSize(1, kItemHeight);
  }

 private:
  const TfDiff& window_;
};

// --- TfDiff ---

TfDiff::TfDiff() {
  setWindowTitle(QStringLiteral("Compare"));
  setWindowIcon(ProgramIcon());
  setFont(SystemFont(13));
  clientHint_ = kDesignSize;

  auto* delegate = new ItemDelegate(*this);
  auto makeList = [this, delegate](DiffLineModel*& items) {
    auto* list = new QListView(this);
    items = new DiffLineModel(list);
    list->setModel(items);
    list->setItemDelegate(delegate);
    list->setUniformItemSizes(true);
    list->setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
    list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list->hide();
    connect(list->verticalScrollBar(), &QScrollBar::valueChanged, this, GuardedSlot([this] { SyncTopIndexes(); }));
    return list;
  };
  baseFile_ = makeList(baseItems_);  // tab order 0
  diffFile_ = makeList(diffItems_);  // tab order 1

  options1_ = new QMenu(QStringLiteral("Options"), this);
  showAll1_ = options1_->addAction(QStringLiteral("Show All"));
  sideBySide1_ = options1_->addAction(QStringLiteral("Side By Side"));
  for (QAction* option : {showAll1_, sideBySide1_}) {
    option->setCheckable(true);
    option->setChecked(true);
  }
  connect(showAll1_, &QAction::triggered, this, GuardedSlot([this] { ShowAll1Click(); }));
  auto* nextChange = new QAction(this);
  nextChange->setObjectName("NextChange");
  nextChange->setShortcut(Qt::Key_F7);
  nextChange->setShortcutContext(Qt::WidgetWithChildrenShortcut);
  addAction(nextChange);
  connect(nextChange, &QAction::triggered, this, GuardedSlot([this] { GoToChange(1); }));
  auto* previousChange = new QAction(this);
  previousChange->setObjectName("PreviousChange");
  previousChange->setShortcut(Qt::Key_F8);
  previousChange->setShortcutContext(Qt::WidgetWithChildrenShortcut);
  addAction(previousChange);
  connect(previousChange, &QAction::triggered, this, GuardedSlot([this] { GoToChange(-1); }));
  connect(sideBySide1_, &QAction::triggered, this, GuardedSlot([this] { SideBySide1Click(); }));
}

TfDiff::~TfDiff() = default;

TfDiff* TfDiff::Create(FileSystem& files, const std::string& newFile, const std::string& oldFile, QMdiArea& area,
                       QObject* owner, const CompareNames* names) {
  auto* window = new TfDiff();
  if (names != nullptr) {
    window->status_ = new QLabel(window);
    window->status_->setObjectName("Status");
    window->status_->setAutoFillBackground(true);
    window->status_->setContentsMargins(4, 0, 4, 0);
  }
  // The close action decides what closing does.
  auto* sub = new MdiChildFrame();
  sub->setWidget(window);
  window->subWindow_ = sub;
  // A window taken from its frame some other way must not leave an empty frame behind.
  connect(window, &QObject::destroyed, sub, &QObject::deleteLater);
  if (owner != nullptr) {
    connect(owner, &QObject::destroyed, sub, [sub] { delete sub; });
  }

  area.addSubWindow(sub);
  // The frame, known once the sub-window is in the area, decides how much of the
  // design size is left for the client; sized as the area sizes a new child.
  window->clientHint_ = (kDesignSize - (sub->sizeHint() - window->sizeHint())).expandedTo(QSize(0, 0));
  QSize size = sub->sizeHint();
  if (area.isVisible()) size = size.boundedTo(area.viewport()->size());
  sub->resize(size.expandedTo(sub->minimumSizeHint()));
  sub->show();
  if (names != nullptr) {
    window->setWindowTitle(names->caption);
    window->baseFile_->setAccessibleName(names->newName);
    window->diffFile_->setAccessibleName(names->oldName);
    window->baseItems_->SetSideNames(names->newName, names->oldName);
    window->diffItems_->SetSideNames(names->newName, names->oldName);
  } else {
    window->setWindowTitle(ToQt("New:" + DosFileName(newFile) + " Old:" + DosFileName(oldFile)));
    window->baseFile_->setAccessibleName(ToQt(DosFileName(newFile) + ", restored"));
    window->diffFile_->setAccessibleName(ToQt(DosFileName(oldFile) + ", copy"));
  }
  window->lastTopIndex_ = 1;

  try {
    window->comparison_.CompareFiles(files, newFile, oldFile);
  } catch (...) {
    // The half-made window goes at once, so the creator finds no window left.
    delete sub;
    throw;
  }

  if (window->comparison_.DiffCount() > 0) {
    window->hasDiffs_ = true;
    window->DisplayDiff();
  } else {
    window->hasDiffs_ = false;
    window->close();
  }
  return window;
}

QMdiSubWindow* TfDiff::SubWindow() const { return subWindow_.data(); }

QSize TfDiff::sizeHint() const { return clientHint_; }

void TfDiff::DisplayDiff() {
  options1_->menuAction()->setEnabled(false);
  baseFile_->hide();
  diffFile_->hide();

  const bool sideBySide = sideBySide1_->isChecked();
  const bool showAll = showAll1_->isChecked();
  const TDiff* both = &comparison_.KindRecord(dkBoth);
  const MergedLineList merged = comparison_.MergedLines();
  std::vector<DiffLineModel::Row> base;
  std::vector<DiffLineModel::Row> diff;
  base.reserve(merged.size());
  if (sideBySide || showAll) diff.reserve(merged.size());
  for (const MergedLine line : merged) {
    const TDiff* record = line.Diff != nullptr ? line.Diff : both;
    switch (record->Kind) {
      case dkNew:
        base.push_back({line.Text, record});
        if (sideBySide) diff.push_back({{}, both});
        break;
      case dkOld:
        if (sideBySide) {
          diff.push_back({line.Text, record});
          base.push_back({{}, both});
        } else {
          base.push_back({line.Text, record});
        }
        break;
      default:
        if (showAll) {
          base.push_back({line.Text, record});
          diff.push_back({line.Text, record});
        }
        break;
    }
  }
  baseItems_->Reset(std::move(base));
  diffItems_->Reset(std::move(diff));
  // A reset keeps a scroll position; refilled lists start from their first line.
  SetTopIndex(*baseFile_, 0);
  SetTopIndex(*diffFile_, 0);

  baseFile_->show();
  if (sideBySide) diffFile_->show();
  // A view tells a screen reader of a refill only while it is shown; these were
  // refilled hidden, so their rows would be read as before.
  if (QAccessible::isActive()) {
    for (QListView* list : {baseFile_, diffFile_}) {
      QAccessibleTableModelChangeEvent refilled(list, QAccessibleTableModelChangeEvent::ModelReset);
      QAccessible::updateAccessibility(&refilled);
    }
  }
  options1_->menuAction()->setEnabled(true);
  currentChange_ = 0;
  if (status_ != nullptr)
    status_->setText(ChangesText(ChangeCount()) + QStringLiteral("; F7 next change, F8 previous"));
  FormResize();
  SyncTopIndexes();
}

std::vector<int> TfDiff::ChangeRows() const {
  std::vector<int> starts;
  const int rows = baseItems_->rowCount();
  bool inChange = false;
  for (int row = 0; row < rows; ++row) {
    const auto oneSided = [row](const DiffLineModel& items) {
      const TDiff* record = row < items.rowCount() ? items.Record(row) : nullptr;
      return record != nullptr && (record->Kind == dkNew || record->Kind == dkOld);
    };
    // Side by side, a blank row faces each one-sided line: either list tells.
    const bool changed = oneSided(*baseItems_) || (sideBySide1_->isChecked() && oneSided(*diffItems_));
    if (changed && !inChange) starts.push_back(row);
    inChange = changed;
  }
  return starts;
}

int TfDiff::ChangeCount() const { return static_cast<int>(ChangeRows().size()); }

QString TfDiff::StatusText() const { return status_ == nullptr ? QString() : status_->text(); }

void TfDiff::GoToChange(int step) {
  const std::vector<int> starts = ChangeRows();
  if (starts.empty()) return;
  const int count = static_cast<int>(starts.size());
  currentChange_ = std::clamp(currentChange_ + step, 1, count);
  const int row = starts[static_cast<std::size_t>(currentChange_ - 1)];
  QListView& list = sideBySide1_->isChecked() && diffFile_->hasFocus() ? *diffFile_ : *baseFile_;
  list.setCurrentIndex(list.model()->index(row, 0));
  list.scrollTo(list.model()->index(row, 0), QAbstractItemView::PositionAtTop);
  const QString where = QStringLiteral("change %1 of %2").arg(currentChange_).arg(count);
  if (status_ != nullptr) status_->setText(where);
}

void TfDiff::ShowAll1Click() {
  // The action has ticked or unticked itself before it reports the click.
  options1_->menuAction()->setEnabled(false);
  DisplayDiff();
}

void TfDiff::SideBySide1Click() {
  options1_->menuAction()->setEnabled(false);
  DisplayDiff();
}

void TfDiff::FormResize() {
  const int clientWidth = width();
  int clientHeight = height();
  if (status_ != nullptr) {
    const int statusHeight = status_->sizeHint().height();
    clientHeight = std::max(clientHeight - statusHeight, 0);
    status_->setGeometry(0, clientHeight, clientWidth, statusHeight);
  }
  // Integral height: as tall as the client area allows with only whole rows inside the
  // frame, so no half row shows at the bottom.
  const int frame = 2 * baseFile_->frameWidth();
  const int rows = std::max(clientHeight - frame, 0) / kItemHeight;
  const int listHeight = rows * kItemHeight + frame;
  if (sideBySide1_->isChecked()) {
    const int half = clientWidth / 2;
    baseFile_->setGeometry(0, 0, half, listHeight);
    // Aligned to the right edge: with an odd width the spare pixel lies between the lists.
    diffFile_->setGeometry(clientWidth - half, 0, half, listHeight);
  } else {
    baseFile_->setGeometry(0, 0, clientWidth, listHeight);
    // Only its height follows the window; its width and place are kept for side by side.
    diffFile_->setGeometry(diffFile_->x(), 0, diffFile_->width(), listHeight);
  }
}

bool TfDiff::FormCloseQuery() const { return true; }

CloseAction TfDiff::FormClose() const { return CloseAction::kFree; }

void TfDiff::SyncTopIndexes() {
  // Setting one list's top row reports back through its scroll bar; without the guard
  // a shorter list (the hidden one when merged) would pull the longer one back to its
  // own last row.
  if (syncing_) return;
  syncing_ = true;
  const int baseTop = TopIndex(*baseFile_);
  const int diffTop = TopIndex(*diffFile_);
  if (baseTop != lastTopIndex_) {
    lastTopIndex_ = baseTop;
    SetTopIndex(*diffFile_, baseTop);
  } else if (diffTop != lastTopIndex_) {
    lastTopIndex_ = diffTop;
    SetTopIndex(*baseFile_, diffTop);
  }
  syncing_ = false;
}

void TfDiff::BaseFileDrawItem(const QListView& list, QPainter& canvas, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const {
  const DiffLineModel& items = &list == baseFile_ ? *baseItems_ : *diffItems_;
  if (!index.isValid() || index.row() >= items.rowCount()) return;
  const bool selected = option.state.testFlag(QStyle::State_Selected);
  const QPalette::ColorGroup group = !option.state.testFlag(QStyle::State_Enabled) ? QPalette::Disabled
                                     : option.state.testFlag(QStyle::State_Active) ? QPalette::Active
                                                                                   : QPalette::Inactive;
  // One-sided lines keep their colour when selected, so a selection never hides which
  // file a line came from.
  const TDiff* record = items.Record(index.row());
  const LineColours colours = ColoursOfLine(option.palette, group, record == nullptr ? -1 : record->Kind, selected);
  const QColor background = colours.background;
  canvas.fillRect(option.rect, background);
  canvas.setFont(list.font());
  canvas.setPen(colours.text);
  canvas.drawText(option.rect, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, ToQt(items.Text(index.row())));
  if (option.state.testFlag(QStyle::State_HasFocus)) {
    QStyleOptionFocusRect focus;
    focus.QStyleOption::operator=(option);
    focus.backgroundColor = background;
    list.style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, &canvas, &list);
  }
}

void TfDiff::closeEvent(QCloseEvent* event) {
  if (!FormCloseQuery()) {
    event->ignore();
    return;
  }
  ApplyCloseAction(*this, *event, FormClose());
}

void TfDiff::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  Guarded([this] { FormResize(); });
}

void TfDiff::paintEvent(QPaintEvent* /*event*/) {
  // The workspace colour shows wherever the lists leave the client area free. Painted
  // rather than set in the palette, which the lists would inherit.
  QPainter painter(this);
  painter.fillRect(rect(), AppWorkspaceColour());
}

}  // namespace tidemark
