// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Where the program's top-level windows go on the screen, frame included, and which of
// them the window manager keeps above which.

#include <QPoint>
#include <QRect>
#include <QSize>

class QWidget;

namespace tidemark {

// Makes the outer size of the top-level window, frame included, equal to outer when
// it is first shown (the frame is known only then); for a window that starts
// minimised or maximised, when it is first shown in its normal state.
void SetOuterSize(QWidget& window, QSize outer);

// Centres the top-level window, frame included, on its screen when it is first shown,
// or first shown in its normal state when it starts minimised or maximised.
void CentreOnScreenWhenShown(QWidget& window);
// As CentreOnScreenWhenShown, then moved aside by the window's slot among the same
// windows of other starts (0: the centre; then right, left, further right, ...; a screen
// too narrow for both keeps as much of each in sight as it can), so that none covers
// another.
void CentreBesideOthersWhenShown(QWidget& window, int slot);

// Where the centred window, frame included, would overlap other (shown) when it takes
// its place, it goes beside other instead: to the side where it fits whole on the
// screen, else, at the screen's edge, to the side where the least of it is covered
// while its top-left corner (title and first menu) stays in view.
// When other is hidden while window is shown and not minimised, window is raised and
// activated, so that it is where the user looks. The link ends when either is
// destroyed.
void KeepClearOf(QWidget& window, QWidget& other);

// The top-left corner of a frame of size whole, placed clear of the frame other as
// KeepClearOf says, within area; wanted is the place it would take otherwise.
QPoint PlaceClearOf(const QRect& area, const QRect& wanted, const QRect& other);

// A window manager may report the frame only some time after the show; the
// placements above are made once more when the frame changes in the first seconds.

// Makes owner the owner of the top-level window while owner is on the screen (shown and
// not minimised): the window manager then keeps window above owner. While owner is
// minimised, window stands alone, so that it is never hidden or minimised with its
// owner. The link ends when either is destroyed.
void KeepAboveOwner(QWidget& window, QWidget& owner);

}  // namespace tidemark
