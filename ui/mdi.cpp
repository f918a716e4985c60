// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/mdi.h"

#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionTitleBar>
#include <QWidget>
#include <QWindow>

#include <algorithm>

#include "ui/look.h"
#include "ui/message_box.h"

namespace tidemark {

namespace {

// How long "show changes" waits for the frame to be mapped before it asks for the
// maximise anyway.
constexpr int kMapWaitMs = 10000;

// The visible children of area, in order.
QList<QMdiSubWindow*> ShownChildren(const QMdiArea& area, QMdiArea::WindowOrder order) {
  QList<QMdiSubWindow*> children;
  for (QMdiSubWindow* sub : area.subWindowList(order)) {
    if (!sub->isHidden()) children.push_back(sub);
  }
  return children;
}

}  // namespace

MdiChildFrame::MdiChildFrame() {
  setAttribute(Qt::WA_DeleteOnClose, false);
  setWindowIcon(ProgramIcon());
}

int MdiChildFrame::IconCaptionWidth() const {
  // The caption's room is what the style leaves of the title bar beside its buttons and
  // icon; measured on a wide bar, since that room grows with the width.
  QStyleOptionTitleBar option;
  option.initFrom(this);
  option.titleBarFlags = windowFlags();
  option.titleBarState = (windowState() | Qt::WindowMinimized).toInt();
  option.subControls = QStyle::SC_All;
  option.icon = windowIcon();
  option.text = windowTitle();
  constexpr int kProbeWidth = 2000;
  option.rect = QRect(0, 0, kProbeWidth, style()->pixelMetric(QStyle::PM_TitleBarHeight, &option, this));
  const int room = style()->subControlRect(QStyle::CC_TitleBar, &option, QStyle::SC_TitleBarLabel, this).width();
  // Beyond the room: the frame's border on both sides, and the margin the style keeps
  // clear when it decides whether the caption must be cut (14 pixels in Qt's styles).
  constexpr int kMargins = 2 * 4 + 16;
  return kProbeWidth - room + fontMetrics().horizontalAdvance(windowTitle()) + kMargins;
}

QSize MdiChildFrame::minimumSizeHint() const {
  QSize hint = QMdiSubWindow::minimumSizeHint();
  if (isMinimized()) hint.setWidth(std::max(hint.width(), IconCaptionWidth()));
  return hint;
}

bool MdiChildFrame::event(QEvent* event) {
  const bool result = QMdiSubWindow::event(event);
  // A caption that grows or shrinks changes the width of every icon.
  if (event->type() == QEvent::WindowTitleChange && isMinimized() && mdiArea() != nullptr) ArrangeMdiIcons(*mdiArea());
  return result;
}

void MdiChildFrame::changeEvent(QEvent* event) {
  const bool wasMinimised = event->type() == QEvent::WindowStateChange &&
                            (static_cast<QWindowStateChangeEvent*>(event)->oldState() & Qt::WindowMinimized);
  QMdiSubWindow::changeEvent(event);
  QMdiArea* area = mdiArea();
  if (event->type() != QEvent::WindowStateChange || area == nullptr || wasMinimised == isMinimized()) return;
  // An icon came or went: the common width may change.
  ArrangeMdiIcons(*area);
  // Qt keeps a minimised child active; the latest active child that can be worked in
  // takes over, as in the MDI of Windows 3.1.
  if (isMinimized() && area->currentSubWindow() == this) ActivateNextChild(*area, this, true);
}

namespace {

// The visible minimised children of area, in creation order.
QList<QMdiSubWindow*> Icons(const QMdiArea& area) {
  QList<QMdiSubWindow*> icons;
  for (QMdiSubWindow* sub : ShownChildren(area, QMdiArea::CreationOrder)) {
    if (sub->isMinimized()) icons.push_back(sub);
  }
  return icons;
}

// Where the icons go in an area of size domain: rows from the bottom up, each filled
// from the left while the next icon fits.
QList<QRect> IconPlaces(const QList<QMdiSubWindow*>& icons, QSize domain) {
  QList<QRect> places;
  int height = 0;
  for (const QMdiSubWindow* icon : icons) height = std::max(height, icon->minimumSizeHint().height());
  int x = 0;
  int row = 0;
  for (const QMdiSubWindow* icon : icons) {
    const int width = icon->minimumSizeHint().width();
    if (x > 0 && x + width > domain.width()) {
      x = 0;
      ++row;
    }
    places.push_back(QRect(x, domain.height() - (row + 1) * height, width, height));
    x += width;
  }
  return places;
}

}  // namespace

void ArrangeMdiIcons(QMdiArea& area) {
  const QList<QMdiSubWindow*> icons = Icons(area);
  const QList<QRect> places = IconPlaces(icons, area.viewport()->size());
  for (int i = 0; i < icons.size(); ++i) icons[i]->setGeometry(places[i]);
}

int MdiIconRowsHeight(const QMdiArea& area, int width) {
  const QList<QRect> places = IconPlaces(Icons(area), QSize(width, 0));
  int top = 0;
  for (const QRect& place : places) top = std::min(top, place.top());
  return -top;
}

bool ProgramMdiArea::eventFilter(QObject* object, QEvent* event) {
  const bool result = QMdiArea::eventFilter(object, event);
  // QMdiArea lines its icons up after these events of a child.
  const QEvent::Type type = event->type();
  if (type == QEvent::WindowStateChange || type == QEvent::Show || type == QEvent::Hide) Arrange();
  return result;
}

void ProgramMdiArea::resizeEvent(QResizeEvent* event) {
  QMdiArea::resizeEvent(event);
  Arrange();
}

void ProgramMdiArea::timerEvent(QTimerEvent* event) {
  QMdiArea::timerEvent(event);
  Arrange();
}

void ProgramMdiArea::Arrange() {
  // Placing the icons moves and resizes children, whose events come back here.
  if (arranging_) return;
  arranging_ = true;
  ArrangeMdiIcons(*this);
  arranging_ = false;
}

bool ActivateNextChild(QMdiArea& area, const QMdiSubWindow* leaving, bool restoredOnly) {
  // Activating a child raises it, and Qt keeps icons under the other children: the
  // activation history is the order in front of the user.
  QList<QMdiSubWindow*> candidates = ShownChildren(area, QMdiArea::ActivationHistoryOrder);
  candidates.removeAll(const_cast<QMdiSubWindow*>(leaving));
  std::reverse(candidates.begin(), candidates.end());  // the latest first
  auto next =
      std::find_if(candidates.begin(), candidates.end(), [](const QMdiSubWindow* sub) { return !sub->isMinimized(); });
  if (next == candidates.end() && !restoredOnly) next = candidates.begin();
  if (next == candidates.end()) return false;
  area.setActiveSubWindow(*next);
  return true;
}

// --- Arrangements ---

QList<QMdiSubWindow*> RestoredMdiChildren(const QMdiArea& area, QMdiArea::WindowOrder order) {
  QList<QMdiSubWindow*> children;
  for (QMdiSubWindow* sub : area.subWindowList(order)) {
    if (!sub->isHidden() && !sub->isMinimized()) children.push_back(sub);
  }
  return children;
}

namespace {

// Scrolls area back to its origin and returns the rectangle Tile and Cascade fill:
// from the area's origin, and as large as the area is without scroll bars, which go
// once the arranged children fit.
QRect ArrangementArea(QMdiArea& area) {
  area.horizontalScrollBar()->setValue(0);
  area.verticalScrollBar()->setValue(0);
  return QRect(QPoint(0, 0), area.contentsRect().size());
}

}  // namespace

void TileMdiChildren(QMdiArea& area) {
  const QList<QMdiSubWindow*> children = RestoredMdiChildren(area, QMdiArea::CreationOrder);
  if (children.isEmpty()) return;
  const QRect room = ArrangementArea(area);
  const int height = std::max(room.height() - MdiIconRowsHeight(area, room.width()), 0);
  const int count = static_cast<int>(children.size());
  for (int i = 0; i < count; ++i) {
    QMdiSubWindow* sub = children[i];
    if (sub->isMaximized()) sub->showNormal();
    const int top = height * i / count;
    const int bottom = height * (i + 1) / count;
    sub->setGeometry(0, top, room.width(), bottom - top);
  }
  if (QMdiSubWindow* active = area.currentSubWindow(); active != nullptr && children.contains(active)) {
    active->raise();
  }
}

void CascadeMdiChildren(QMdiArea& area) {
  // Back to front, the active child last, so that it ends in front where the user
  // works in it.
  QList<QMdiSubWindow*> children = RestoredMdiChildren(area, QMdiArea::StackingOrder);
  if (children.isEmpty()) return;
  if (QMdiSubWindow* active = area.currentSubWindow(); children.removeOne(active)) children.push_back(active);
  const QRect room = ArrangementArea(area);
  const int width = room.width();
  const int height = std::max(room.height() - MdiIconRowsHeight(area, width), 0);
  const int count = static_cast<int>(children.size());
  const int step = std::max(area.style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, children.front()), 8);
  const int windowWidth = std::max(width - (count - 1) * step, width * 2 / 3);
  const int windowHeight = std::max(height - (count - 1) * step, height * 2 / 3);
  const int places = std::max(std::min((width - windowWidth) / step, (height - windowHeight) / step) + 1, 1);
  for (int i = 0; i < count; ++i) {
    QMdiSubWindow* sub = children[i];
    if (sub->isMaximized()) sub->showNormal();
    const int offset = (i % places) * step;
    sub->setGeometry(offset, offset, windowWidth, windowHeight);
    sub->raise();
  }
}

MaximisedTiling::MaximisedTiling(QWidget& frame, QMdiArea& area) : frame_(frame), area_(area), mapWatch_(this) {
  mapWatch_.setInterval(20);
  connect(&mapWatch_, &QTimer::timeout, this, GuardedSlot([this] { MaximiseWhenMapped(); }));
}

void MaximisedTiling::Start() {
  following_ = true;
  reached_ = false;
  // A window manager may drop a maximise asked of a window it is still bringing back
  // from an icon (the request reaches an unmapped window as a property it does not
  // read again): the frame leaves its minimised state first, and the maximise is asked
  // for once the frame is mapped.
  if (frame_.isMinimized() || !frame_.isVisible()) frame_.showNormal();
  frame_.raise();
  frame_.activateWindow();
  mapWatch_.start();
  sinceShow_.start();
  MaximiseWhenMapped();
}

void MaximisedTiling::MaximiseWhenMapped() {
  const QWindow* handle = frame_.windowHandle();
  const bool mapped = handle != nullptr && handle->isExposed() && !frame_.isMinimized();
  // No window system maps it when none runs: asked for anyway after a while.
  if (!mapped && sinceShow_.elapsed() < kMapWaitMs) return;
  mapWatch_.stop();
  sizeBeforeMaximise_ = frame_.size();
  frame_.showMaximized();
  frame_.raise();
  frame_.activateWindow();
  ArrangeMdiIcons(area_);
  Follow();
}

void MaximisedTiling::Follow() {
  if (!following_ || mapWatch_.isActive()) return;
  if (frame_.isMaximized()) {
    // Qt takes the maximised state at the request, and the window manager's size comes
    // later, before or after its word on the state: every size is tiled again.
    if (frame_.size() != sizeBeforeMaximise_) reached_ = true;
    TileMdiChildren(area_);
  } else if (reached_) {
    // The user has restored the frame: the children stay as they are.
    following_ = false;
  }
}

}  // namespace tidemark
