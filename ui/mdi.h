// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The program's MDI: the frames of its children, their icons along the bottom of the
// area, which child takes over from which, and the arrangements of the Window menu and
// of "show changes".

#include <QElapsedTimer>
#include <QEvent>
#include <QList>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QObject>
#include <QSize>
#include <QTimer>

class QWidget;

namespace tidemark {

// The frame of an MDI child of the program. Closing it deletes nothing by itself: the
// close action of its window decides. Minimised, it is an icon: a title strip along the
// bottom of the area, as wide as its caption needs to show whole. When it is minimised while
// active, the child active before it that is not minimised takes over, if there is one.
class MdiChildFrame final : public QMdiSubWindow {
 public:
  MdiChildFrame();

  // Minimised: the icon size; otherwise as QMdiSubWindow.
  QSize minimumSizeHint() const override;

  // The width this frame needs, minimised, to show its caption without cutting it.
  int IconCaptionWidth() const;

 protected:
  bool event(QEvent* event) override;
  void changeEvent(QEvent* event) override;
};

// Gives every icon (minimised child) of area its own width and lines the icons up along
// the bottom of the area in creation order: from the left, as many in a row as fit
// (at least one), in rows from the bottom up.
void ArrangeMdiIcons(QMdiArea& area);

// The height that the icon rows of area take when the area is width pixels wide.
int MdiIconRowsHeight(const QMdiArea& area, int width);

// The MDI area of the program's frame: its icons are lined up by ArrangeMdiIcons also
// wherever QMdiArea lines them up itself (in a grid as wide as the first icon, which
// would lay icons of different widths over one another).
class ProgramMdiArea final : public QMdiArea {
 public:
  using QMdiArea::QMdiArea;

 protected:
  bool eventFilter(QObject* object, QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void timerEvent(QTimerEvent* event) override;

 private:
  bool arranging_ = false;
  void Arrange();
};

// Activates the shown child of area other than leaving that was active last among those
// not minimised; failing that, unless restoredOnly, the one that was active last. Returns
// whether a child was activated.
bool ActivateNextChild(QMdiArea& area, const QMdiSubWindow* leaving, bool restoredOnly);

// --- Arrangements ---

// The shown children of area that are not minimised, in order.
QList<QMdiSubWindow*> RestoredMdiChildren(const QMdiArea& area, QMdiArea::WindowOrder order);

// Window, Tile: stacks the restored children one above the other at full width, in
// creation order, leaving the bottom free for the icon rows; the active child stays in
// front.
void TileMdiChildren(QMdiArea& area);

// Window, Cascade: each restored child one title bar below and right of the one before,
// the active child last and in front; the children stay at least two thirds of the
// free area, and the steps start over where they run out.
void CascadeMdiChildren(QMdiArea& area);

// "Show changes" in an MDI frame: shows frame maximised with the children of area
// tiled, and tiles them again at each size the maximised frame takes, until the user
// restores the frame or arranges the children. frame and area must outlive it.
class MaximisedTiling final : public QObject {
 public:
  MaximisedTiling(QWidget& frame, QMdiArea& area);

  // Brings the frame back from its icon and to the front, and maximises it once the
  // window system has mapped it (or after a while, when none maps it).
  void Start();
  // To be called at every resize of the frame and every change of its state.
  void Follow();
  // The user has arranged the children: they stay as they are from now on.
  void Stop() { following_ = false; }

 private:
  void MaximiseWhenMapped();

  QWidget& frame_;
  QMdiArea& area_;
  // From the maximise request until the user restores the frame (after it reached its
  // maximised size) or arranges the children.
  bool following_ = false;
  bool reached_ = false;
  QSize sizeBeforeMaximise_;
  QTimer mapWatch_;
  QElapsedTimer sinceShow_;
};

}  // namespace tidemark
