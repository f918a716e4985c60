// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/placement.h"

#include <gtest/gtest.h>

#include <QScreen>
#include <QWidget>
#include <QtTest/QtTest>

namespace tidemark {
namespace {

// The frame is known only once a window is shown, and a window that starts minimised
// takes its designed place when it is restored.
TEST(Placement, OuterSizeAndCentreApplyWhenShownOrFirstRestored) {
  for (const bool minimisedAtStart : {false, true}) {
    SCOPED_TRACE(minimisedAtStart);
    QWidget window;
    SetOuterSize(window, QSize(417, 395));
    CentreOnScreenWhenShown(window);
    if (minimisedAtStart) {
      window.setWindowState(Qt::WindowMinimized);
      window.show();
      QTest::qWait(20);
      window.showNormal();
    } else {
      window.show();
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.isVisible() && !window.isMinimized(); }, 2000));
    QTest::qWait(20);
    EXPECT_EQ(window.frameGeometry().size(), QSize(417, 395));
    const QPoint centre = window.screen()->availableGeometry().center();
    EXPECT_LE((window.frameGeometry().center() - centre).manhattanLength(), 2);
  }
}

// The main window (417x395 with its frame) against the status dialog's frame centred
// on screens from small to large.
TEST(Placement, ClearOfAnotherWindowBesideItOrWithItsCornerInView) {
  const QSize window(417, 395);
  const struct {
    const char* name;
    QSize screen;
    QSize other;
    QPoint expected;
  } cases[] = {
      {"fits to the left", {1280, 1024}, {429, 435}, {8, 314}},
      {"fits to the left, wide screen", {2560, 1600}, {429, 435}, {648, 602}},
      {"only in part: at the left edge", {1024, 768}, {429, 435}, {0, 186}},
      {"only in part: at the top, the corner in view", {800, 800}, {427, 411}, {191, 0}},
      {"already clear", {1280, 1024}, {0, 0}, {431, 314}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QRect area(QPoint(0, 0), c.screen);
    const QRect centred(QPoint((c.screen.width() - window.width()) / 2, (c.screen.height() - window.height()) / 2),
                        window);
    const QRect other(QPoint((c.screen.width() - c.other.width()) / 2, (c.screen.height() - c.other.height()) / 2),
                      c.other);
    const QPoint placed = PlaceClearOf(area, centred, other);
    EXPECT_EQ(placed, c.expected);
    EXPECT_TRUE(area.contains(QRect(placed, window)));
    EXPECT_FALSE(QRect(placed, QSize(96, 48)).intersects(other)) << "the corner in view";
  }
}

}  // namespace
}  // namespace tidemark
