// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/compare_window.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QAction>
#include <QImage>
#include <QListView>
#include <QMainWindow>
#include <QMdiArea>
#include <QtTest/QtTest>
#include <QMdiSubWindow>
#include <QMenu>
#include <QPointer>
#include <QScrollBar>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "engine/error.h"
#include "platform/host_file_system.h"
#include "tests/support/temp_drive.h"
#include "ui/application.h"
#include "ui/look.h"

namespace tidemark {
namespace {

// Drives the two-list comparison window in a live QMdiArea and checks what its lists hold, paint,
// scroll to and tell a screen reader. The fixture's tests write files to a temporary drive, create
// the window from their DOS paths, work its menu actions, scroll bars or frame, then read the
// models and widgets back. The window may delete itself, so most tests hold it in a QPointer,
// which turns null when that happens. Pending events are processed wherever a check depends on
// deferred deletion or layout.
constexpr const char* kNewPath = "C:\\WINDOWS\\Win.Ini";
constexpr const char* kOldPath = "C:\\WINDOWS\\Win.Tmk";

// One list item as the test sees it: its text and the kind of its record.
struct Item {
  std::string text;
  // One of dkBoth, dkNew and dkOld. A blank filler row also has dkBoth, so only its empty text
  // tells it from a common line.
  int kind;
  bool operator==(const Item&) const = default;
};
using Items = std::vector<Item>;

// GoogleTest finds this operator through the type's namespace and uses it to print both lists when
// a comparison of Items fails.
std::ostream& operator<<(std::ostream& out, const Item& item) {
  return out << "{\"" << item.text << "\", " << item.kind << "}";
}

// The list's items; every record must be one of the window's three kind records.
Items ItemsOf(const TfDiff& window, const DiffLineModel& model) {
  Items items;
  for (int row = 0; row < model.rowCount(); ++row) {
    const TDiff* record = model.Record(row);
    // EXPECT with a skip, not ASSERT: a fatal assertion can only return from a void function, and
    // this one returns the rows.
    EXPECT_NE(record, nullptr) << "row " << row;
    if (record == nullptr) continue;
    // Compares addresses, not contents, so a copy of a kind record with the right Kind would still
    // fail.
    EXPECT_EQ(record, &window.Lines().KindRecord(record->Kind)) << "row " << row << " has a foreign record";
    items.push_back({std::string(model.Text(row)), record->Kind});
  }
  return items;
}

// Numbers the lines from 0 so that no two in one run are alike: Lines(2, "tail ") gives "tail
// 0\r\ntail 1\r\n". Distinct lines leave only one way to match the two files.
std::string Lines(int count, const char* prefix) {
  std::string text;
  for (int i = 0; i < count; ++i) text += prefix + std::to_string(i) + "\r\n";
  return text;
}

// A QMdiArea in a shown main window as the host, a file status window stand-in as the
// owner, and the two files of the comparison on a temporary drive.
class CompareWindowTest : public testing::Test {
 protected:
  CompareWindowTest() : drive_(temp_.Root(), "C:\\"), files_(drive_) {
    area_ = new QMdiArea;
    host_.setCentralWidget(area_);
    host_.resize(800, 700);
    // A child widget counts as visible only when its parents are shown, so the isVisible() checks
    // below need the host on screen.
    host_.show();
  }

  // The worked example: new A, x, C, E against old A, b, C, D, E.
  TfDiff* CreateExample() {
    // Compared line by line, A, C and E are common, x is only in the new file, and b and D are
    // only in the old one.
    temp_.Write("WINDOWS/WIN.INI", "A\r\nx\r\nC\r\nE\r\n");
    temp_.Write("WINDOWS/WIN.TMK", "A\r\nb\r\nC\r\nD\r\nE\r\n");
    return TfDiff::Create(files_, kNewPath, kOldPath, *area_, &owner_);
  }

  // The order of these members matters: drive_ is built from temp_ and files_ from drive_.
  // Destruction runs backwards, so the windows and their area are gone before the file system they
  // were created with.
  test::TempDrive temp_;
  Drive drive_;
  HostFileSystem files_;
  QMainWindow host_;
  QMdiArea* area_ = nullptr;
  QObject owner_;  // destroyed first, taking its compare windows with it
};

TEST_F(CompareWindowTest, ShowsTheExampleInEveryOptionCombination) {
  QPointer<TfDiff> window = CreateExample();
  ASSERT_TRUE(window);
  EXPECT_TRUE(window->HasDiffs());
  // Counts one-sided lines, not blocks of change: x, b and D make three, although x standing in
  // for b would be a single replacement.
  EXPECT_EQ(window->DiffCount(), 3);
  ASSERT_EQ(area_->subWindowList().size(), 1);
  EXPECT_EQ(area_->subWindowList()[0], window->SubWindow());
  EXPECT_TRUE(window->SubWindow()->isVisible());
  // QIcon has no equality operator; equal cache keys show that both icons share the same contents.
  EXPECT_EQ(window->SubWindow()->windowIcon().cacheKey(), ProgramIcon().cacheKey());

  QMenu* options = window->OptionsMenu();
  ASSERT_NE(options, nullptr);
  EXPECT_EQ(options->title(), "Options");
  ASSERT_EQ(options->actions().size(), 2);
  QAction* showAll = options->actions()[0];
  QAction* sideBySide = options->actions()[1];
  EXPECT_EQ(showAll->text(), "Show All");
  EXPECT_EQ(sideBySide->text(), "Side By Side");
  EXPECT_TRUE(showAll->isCheckable() && showAll->isChecked());
  EXPECT_TRUE(sideBySide->isCheckable() && sideBySide->isChecked());
  EXPECT_TRUE(options->menuAction()->isEnabled());

  // The filler that keeps lines level side by side: the new x stands opposite a blank, and the old
  // b opposite another one in the next row.
  const Item blank{"", dkBoth};
  struct Case {
    const char* name;
    // The cases form one chain on the same window and cannot be reordered. From both options on,
    // the three toggles pass through the other combinations and end with Show All on and Side By
    // Side off. Merged, the base list takes the lines of both files, while the other list keeps
    // just the common ones, which is none when only differences are asked for.
    QAction* toggle;  // triggered to reach the case from the one before
    bool showAll, sideBySide;
    Items base, diff;
  } cases[] = {
      {"side by side, all",
       nullptr,
       true,
       true,
       {{"A", dkBoth}, {"x", dkNew}, blank, {"C", dkBoth}, blank, {"E", dkBoth}},
       {{"A", dkBoth}, blank, {"b", dkOld}, {"C", dkBoth}, {"D", dkOld}, {"E", dkBoth}}},
      {"side by side, differences only",
       showAll,
       false,
       true,
       {{"x", dkNew}, blank, blank},
       {blank, {"b", dkOld}, {"D", dkOld}}},
      {"merged, differences only", sideBySide, false, false, {{"x", dkNew}, {"b", dkOld}, {"D", dkOld}}, {}},
      {"merged, all",
       showAll,
       true,
       false,
       {{"A", dkBoth}, {"x", dkNew}, {"b", dkOld}, {"C", dkBoth}, {"D", dkOld}, {"E", dkBoth}},
       {{"A", dkBoth}, {"C", dkBoth}, {"E", dkBoth}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // trigger() acts as a click does: it flips the tick and runs the connected handlers before it
    // returns.
    if (c.toggle != nullptr) c.toggle->trigger();
    ProcessPendingEvents();
    EXPECT_EQ(showAll->isChecked(), c.showAll);
    EXPECT_EQ(sideBySide->isChecked(), c.sideBySide);
    EXPECT_EQ(ItemsOf(*window, window->BaseFileItems()), c.base);
    EXPECT_EQ(ItemsOf(*window, window->DiffFileItems()), c.diff);
    EXPECT_TRUE(window->BaseFile().isVisible());
    EXPECT_EQ(window->DiffFile().isVisible(), c.sideBySide);
    EXPECT_TRUE(options->menuAction()->isEnabled());
  }
}

TEST_F(CompareWindowTest, RebuildsWithOptionsDisabledAndListsHidden) {
  QPointer<TfDiff> window = CreateExample();
  ASSERT_TRUE(window);
  std::vector<std::pair<bool, bool>> duringReset;  // "Options" enabled, BaseFile visible
  // The signal fires inside trigger(), in the middle of the rebuild, which is the one moment when
  // the disabled menu and the hidden list can be seen.
  QObject::connect(&window->BaseFileItems(), &QAbstractItemModel::modelAboutToBeReset, [&] {
    duringReset.emplace_back(window->OptionsMenu()->menuAction()->isEnabled(), window->BaseFile().isVisible());
  });
  window->ShowAll1().trigger();
  window->SideBySide1().trigger();
  // Two entries for two toggles also prove that each toggle resets the base model exactly once.
  EXPECT_EQ(duringReset, (std::vector<std::pair<bool, bool>>{{false, false}, {false, false}}));
  EXPECT_TRUE(window->OptionsMenu()->menuAction()->isEnabled());
}

TEST_F(CompareWindowTest, TogglingAnOptionTwiceRestoresTheLinesScrolledToTheTop) {
  temp_.Write("WINDOWS/WIN.INI", Lines(100, "same ") + "new line\r\n" + Lines(100, "tail "));
  temp_.Write("WINDOWS/WIN.TMK", Lines(100, "same ") + "old line\r\n" + Lines(100, "tail "));
  QPointer<TfDiff> window = TfDiff::Create(files_, kNewPath, kOldPath, *area_, &owner_);
  ASSERT_TRUE(window && window->HasDiffs());
  ProcessPendingEvents();
  const Items base = ItemsOf(*window, window->BaseFileItems());
  const Items diff = ItemsOf(*window, window->DiffFileItems());
  // Each file has 100 + 1 + 100 = 201 lines. The changed line takes two rows, new against blank
  // and blank against old, so both lists come to 202.
  ASSERT_EQ(base.size(), 202u);
  ASSERT_EQ(diff.size(), 202u);

  // Each option is switched off and on again, so the second pass starts with both options on, like
  // the first.
  for (QAction* option : {&window->ShowAll1(), &window->SideBySide1()}) {
    SCOPED_TRACE(option->text().toStdString());
    window->BaseFile().verticalScrollBar()->setValue(60);
    // A scroll bar clamps values beyond its range. Without this check, a list too short to reach
    // row 60 would make the later return to 0 prove less.
    ASSERT_EQ(window->BaseFile().verticalScrollBar()->value(), 60);
    option->trigger();
    option->trigger();
    ProcessPendingEvents();
    EXPECT_TRUE(option->isChecked());
    // The lines must come back in full, but the position must not: row 60 is given up for row 0 in
    // both lists and in LastTopIndex().
    EXPECT_EQ(ItemsOf(*window, window->BaseFileItems()), base);
    EXPECT_EQ(ItemsOf(*window, window->DiffFileItems()), diff);
    EXPECT_EQ(window->BaseFile().verticalScrollBar()->value(), 0);
    EXPECT_EQ(window->DiffFile().verticalScrollBar()->value(), 0);
    EXPECT_EQ(window->LastTopIndex(), 0);
  }
}

TEST_F(CompareWindowTest, KeepsTheTopRowsTogether) {
  temp_.Write("WINDOWS/WIN.INI", Lines(150, "line ") + "new\r\n");
  temp_.Write("WINDOWS/WIN.TMK", Lines(150, "line ") + "old\r\n");
  QPointer<TfDiff> window = TfDiff::Create(files_, kNewPath, kOldPath, *area_, &owner_);
  ASSERT_TRUE(window && window->HasDiffs());
  ProcessPendingEvents();
  QScrollBar& base = *window->BaseFile().verticalScrollBar();
  QScrollBar& diff = *window->DiffFile().verticalScrollBar();
  // Leaves room for the positions 40 and 25 used below, and shows that the lists really scroll.
  ASSERT_GT(base.maximum(), 100);
  EXPECT_EQ(base.value(), 0);
  EXPECT_EQ(window->LastTopIndex(), 0);

  // One scroll bar value is one row here, so it can be compared with LastTopIndex() directly. The
  // link is tried from the base list first, then from the other one.
  base.setValue(40);
  EXPECT_EQ(diff.value(), 40);
  EXPECT_EQ(window->LastTopIndex(), 40);
  diff.setValue(25);
  EXPECT_EQ(base.value(), 25);
  EXPECT_EQ(window->LastTopIndex(), 25);

  // Merged, the hidden list holds only the common lines and cannot follow the visible
  // list to its end; the visible list keeps the row it was scrolled to. The hidden list
  // last laid itself out with two rows (differences only, side by side).
  window->ShowAll1().trigger();
  // Handling events before the merge gives DiffFile its layout with two rows, new against blank
  // and blank against old, while it is still visible.
  ProcessPendingEvents();
  window->SideBySide1().trigger();
  window->ShowAll1().trigger();
  ProcessPendingEvents();
  ASSERT_FALSE(window->DiffFile().isVisible());
  // The 150 common lines alone; the visible list adds the new and the old line and has 152 rows.
  ASSERT_EQ(window->DiffFileItems().rowCount(), 150);
  ASSERT_EQ(window->BaseFileItems().rowCount(), 152);
  base.setValue(base.maximum());
  ProcessPendingEvents();
  EXPECT_GT(base.value(), 100);
  EXPECT_EQ(base.value(), base.maximum());
  EXPECT_EQ(window->LastTopIndex(), base.value());
  // The hidden list stops short of the visible one. If its clamped position were passed back, the
  // visible list would be pulled away from its end and the checks above would fail.
  EXPECT_LT(diff.value(), base.value());
}

TEST_F(CompareWindowTest, SplitsTheClientWidthSideBySideAndGivesItAllWhenMerged) {
  QPointer<TfDiff> window = CreateExample();
  ASSERT_TRUE(window);
  QMdiSubWindow& sub = *window->SubWindow();
  EXPECT_EQ(sub.size(), QSize(313, 300));  // the design size, placed by the area
  // The frame takes sub.width() - window->width() pixels, so adding 301 to that makes the client
  // area exactly 301 wide. The odd width shows how the split rounds: 301 / 2 gives 150 for each
  // list, the second starts at 301 - 150 = 151, and the column at x = 150 stays free.
  sub.resize(sub.width() + 301 - window->width(), 260);
  ProcessPendingEvents();
  ASSERT_EQ(window->width(), 301);
  // The heights are whole rows (IntegralHeight below), the same for both lists.
  const int listHeight = window->BaseFile().height();
  EXPECT_EQ(window->BaseFile().geometry(), QRect(0, 0, 150, listHeight));
  EXPECT_EQ(window->DiffFile().geometry(), QRect(151, 0, 150, listHeight));  // at the right edge

  window->SideBySide1().trigger();
  // No events are processed between the toggle and this check, so the new geometry must be in
  // place when trigger() returns.
  EXPECT_EQ(window->BaseFile().geometry(), QRect(0, 0, 301, listHeight));
  // 301 + 99 = 400, an even width, which the split below divides into two lists of 200 with no
  // column left between them.
  sub.resize(sub.width() + 99, sub.height());
  EXPECT_EQ(window->BaseFile().geometry(), QRect(0, 0, 400, listHeight));
  window->SideBySide1().trigger();
  EXPECT_EQ(window->BaseFile().geometry(), QRect(0, 0, 200, listHeight));
  EXPECT_EQ(window->DiffFile().geometry(), QRect(200, 0, 200, listHeight));
}

// Only whole rows show: each list is as tall as the client area allows with a whole
// number of rows inside its frame, at every client height and in both modes.
TEST_F(CompareWindowTest, ListsShowOnlyWholeRows) {
  temp_.Write("WINDOWS/WIN.INI", Lines(60, "same ") + "new\r\n");
  temp_.Write("WINDOWS/WIN.TMK", Lines(60, "same ") + "old\r\n");
  QPointer<TfDiff> window = TfDiff::Create(files_, kNewPath, kOldPath, *area_, &owner_);
  ASSERT_TRUE(window);
  QMdiSubWindow& sub = *window->SubWindow();
  for (const bool sideBySide : {true, false}) {
    if (window->SideBySide1().isChecked() != sideBySide) window->SideBySide1().trigger();
    // Rows are 16 pixels high. The heights 116, 117 and 131 repeat 100, 101 and 115 one row
    // further on, so each pair must leave the same remainder.
    for (const int clientHeight : {100, 101, 115, 116, 117, 131, 250}) {
      SCOPED_TRACE(testing::Message() << "side by side " << sideBySide << ", client height " << clientHeight);
      // Changes the frame by the difference between the wanted and the present client height,
      // whatever the title bar and borders take.
      sub.resize(sub.width(), sub.height() + clientHeight - window->height());
      ASSERT_EQ(window->height(), clientHeight);
      for (QListView* list : {&window->BaseFile(), &window->DiffFile()}) {
        // Merged mode hides DiffFile, and its geometry is then of no interest.
        if (list->isHidden()) continue;
        const int inside = list->viewport()->height();
        EXPECT_EQ(inside % 16, 0) << inside;
        EXPECT_LE(list->height(), clientHeight);
        // Less than one row may go unused: with a client height of 100 the list must be 85 to 100
        // pixels tall.
        EXPECT_GT(list->height(), clientHeight - 16);
        // The last row in view ends exactly at the bottom of the view.
        const QModelIndex last = list->indexAt(QPoint(1, inside - 1));
        // The files give more than 60 rows, over 960 pixels, so even at height 250 a row must
        // reach the bottom of the view.
        ASSERT_TRUE(last.isValid());
        EXPECT_EQ(list->visualRect(last).bottom(), inside - 1);
      }
    }
  }
}

// A screen reader hears the lists by the files they show, and each row with the file
// that holds its line: the colours alone say nothing to it.
TEST_F(CompareWindowTest, ListsAndRowsSayWhichFileHoldsTheLine) {
  TfDiff* window = CreateExample();
  const auto rowsOf = [](QListView& list) {
    QStringList rows;
    QAccessibleInterface* table = QAccessible::queryAccessibleInterface(&list);
    EXPECT_NE(table, nullptr);
    if (table == nullptr) return rows;
    for (int row = 0; row < list.model()->rowCount(); ++row) {
      QAccessibleInterface* cell = table->tableInterface()->cellAt(row, 0);
      rows.push_back(cell == nullptr ? QString("(no cell)") : cell->text(QAccessible::Name));
    }
    return rows;
  };
  for (const auto& [list, name] :
       {std::pair{&window->BaseFile(), "Win.Ini, restored"}, std::pair{&window->DiffFile(), "Win.Tmk, copy"}}) {
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(list);
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->text(QAccessible::Name), name);
  }
  EXPECT_EQ(rowsOf(window->BaseFile()), (QStringList{"in both files: A", "only in the restored file: x", "blank",
                                                     "in both files: C", "blank", "in both files: E"}));
  EXPECT_EQ(rowsOf(window->DiffFile()), (QStringList{"in both files: A", "blank", "only in the copy: b",
                                                     "in both files: C", "only in the copy: D", "in both files: E"}));
  // Merged, from the rows' data that the cells read (offscreen, no screen reader
  // listens, so the views do not tell their tables of the refill).
  window->SideBySide1().trigger();
  QStringList merged;
  const DiffLineModel& items = window->BaseFileItems();
  for (int row = 0; row < items.rowCount(); ++row)
    merged.push_back(items.index(row).data(Qt::AccessibleTextRole).toString());
  EXPECT_EQ(merged, (QStringList{"in both files: A", "only in the restored file: x", "only in the copy: b",
                                 "in both files: C", "only in the copy: D", "in both files: E"}));
  // What shows is unchanged: the rows' own text.
  EXPECT_EQ(window->BaseFileItems().data(window->BaseFileItems().index(1), Qt::DisplayRole).toString(), "x");
}

TEST(DosFileName, IsThePartAfterTheLastBackslashOrColon) {
  const std::pair<const char*, const char*> cases[] = {
      {"C:\\WINDOWS\\Win.Ini", "Win.Ini"},
      {"C:\\Config.Sys", "Config.Sys"},
      {"C:Autoexec.Bat", "Autoexec.Bat"},
      {"WIN.INI", "WIN.INI"},
      {"C:\\WINDOWS\\", ""},
  };
  for (const auto& [path, name] : cases) EXPECT_EQ(DosFileName(path), name) << path;
}

TEST_F(CompareWindowTest, CaptionNamesBothFiles) {
  QPointer<TfDiff> window = CreateExample();
  ASSERT_TRUE(window);
  // The names keep the case of the paths passed to Create, not that of the files, which were
  // written as WIN.INI and WIN.TMK.
  EXPECT_EQ(window->SubWindow()->windowTitle(), "New:Win.Ini Old:Win.Tmk");

  temp_.Write("CONFIG.SYS", "FILES=40\r\n");
  temp_.Write("CONFIG.TMK", "FILES=30\r\n");
  QPointer<TfDiff> config = TfDiff::Create(files_, "C:\\Config.Sys", "C:\\Config.Tmk", *area_, &owner_);
  ASSERT_TRUE(config);
  EXPECT_EQ(config->SubWindow()->windowTitle(), "New:Config.Sys Old:Config.Tmk");
}

TEST_F(CompareWindowTest, ClosesItselfWhenTheFilesHaveTheSameLines) {
  // Line ends differ, lines do not.
  temp_.Write("WINDOWS/WIN.INI", "[windows]\r\nload=\r\n");
  // Bare line feeds here against CR LF in the other file, so the bytes differ while the split
  // lines are equal.
  temp_.Write("WINDOWS/WIN.TMK", "[windows]\nload=\n");
  QPointer<TfDiff> window = TfDiff::Create(files_, kNewPath, kOldPath, *area_, &owner_);
  ASSERT_TRUE(window);  // still there, so that its creator can read HasDiffs
  EXPECT_FALSE(window->HasDiffs());
  EXPECT_EQ(window->BaseFileItems().rowCount(), 0);
  EXPECT_EQ(window->DiffFileItems().rowCount(), 0);
  // The window deletes itself through the event loop, so it is gone only after this call.
  ProcessPendingEvents();
  EXPECT_FALSE(window);
  EXPECT_TRUE(area_->subWindowList().isEmpty());
}

TEST_F(CompareWindowTest, UnreadableFileLeavesNoWindow) {
  const struct {
    const char* name;
    std::size_t newLineLength;
    bool oldExists;
    const char* message;
  } cases[] = {
      {"old file missing", 1, false, "Cannot open file C:\\WINDOWS\\Win.Tmk"},
      {"line too long", 5000, true, "Line too long"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    temp_.Write("WINDOWS/WIN.INI", std::string(c.newLineLength, 'x') + "\r\n");
    // Clears what an earlier case left; when the file does not exist, remove() returns false and
    // raises no error.
    std::filesystem::remove(temp_.Host("WINDOWS/WIN.TMK"));
    if (c.oldExists) temp_.Write("WINDOWS/WIN.TMK", "A\r\n");
    try {
      TfDiff::Create(files_, kNewPath, kOldPath, *area_, &owner_);
      // Reached only if Create returns without throwing, which would otherwise let the case pass
      // unnoticed.
      ADD_FAILURE() << "created a window";
    } catch (const Error& error) {
      EXPECT_EQ(std::string(error.what()), c.message);
    }
    EXPECT_TRUE(area_->subWindowList().isEmpty());
    // findChildren searches the whole widget tree, so it also finds a half-built window that never
    // reached the subwindow list. No events are processed first: the clean-up must be complete
    // when the exception arrives.
    EXPECT_TRUE(area_->findChildren<TfDiff*>().isEmpty());
  }
}

TEST_F(CompareWindowTest, IsFreedWhenClosedOrWithItsOwnerAndNeverHoldsUpTheMainWindow) {
  QPointer<TfDiff> closed = CreateExample();
  // A second window on the same two files is a separate object, so closing the first must leave
  // this one alone.
  QPointer<TfDiff> kept = CreateExample();
  ASSERT_TRUE(closed && kept);
  QPointer<QMdiSubWindow> closedSub = closed->SubWindow();
  closedSub->close();
  ProcessPendingEvents();
  EXPECT_FALSE(closed);
  EXPECT_FALSE(closedSub);
  ASSERT_TRUE(kept);

  // close() returns false when a window refuses its close event, so true means that the open
  // comparison did not object.
  EXPECT_TRUE(host_.close());

  auto owner = std::make_unique<QObject>();
  QPointer<TfDiff> owned = TfDiff::Create(files_, kNewPath, kOldPath, *area_, owner.get());
  ASSERT_TRUE(owned);
  // Deleting a QObject deletes its children at once, so no event processing is needed here. The
  // kept window belongs to owner_ and must survive.
  owner.reset();
  EXPECT_FALSE(owned);
  EXPECT_TRUE(kept);
}

TEST_F(CompareWindowTest, OneSidedLinesKeepTheirColourWhenSelected) {
  QPointer<TfDiff> window = CreateExample();
  ASSERT_TRUE(window);
  ProcessPendingEvents();
  struct Case {
    const char* name;
    QListView* list;
    // Rows of the side-by-side example: BaseFile has x in row 1 and a blank in row 2, DiffFile has
    // b in row 2, and row 0 is the common A.
    int row;
    bool selected;
    QColor colour;  // invalid: the list's own colours
  } cases[] = {
      {"green, selected", &window->BaseFile(), 1, true, QColor(0, 128, 0)},
      {"green", &window->BaseFile(), 1, false, QColor(0, 128, 0)},
      {"red, selected", &window->DiffFile(), 2, true, QColor(255, 0, 0)},
      {"common, selected", &window->BaseFile(), 0, true, QColor()},
      {"blank", &window->BaseFile(), 2, false, QColor()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QListView& list = *c.list;
    const QModelIndex index = list.model()->index(c.row, 0);
    if (c.selected) {
      // Making a row current also selects it; the branch below undoes the selection left by an
      // earlier case on the same list.
      list.setCurrentIndex(index);
    } else {
      list.clearSelection();
    }
    const QRect item = list.visualRect(index);
    ASSERT_EQ(item.height(), 16);
    const QImage image = list.viewport()->grab().toImage();
    // The colour reaches across the whole list, clear of the text at the left.
    for (const QPoint at : {item.center(), QPoint(list.viewport()->width() - 4, item.center().y())}) {
      const QColor seen = image.pixelColor(at);
      if (c.colour.isValid()) {
        EXPECT_EQ(seen, c.colour) << at.x();
      } else if (c.selected) {
        // Either highlight colour will do, because whether the test's window is the active one
        // depends on the platform.
        EXPECT_TRUE(seen == list.palette().color(QPalette::Active, QPalette::Highlight) ||
                    seen == list.palette().color(QPalette::Inactive, QPalette::Highlight))
            << seen.name().toStdString();
      } else {
        EXPECT_EQ(seen, list.palette().color(QPalette::Base)) << at.x();
      }
    }
    // The text starts at the item's top-left corner.
    bool ink = false;
    // The centre pixel lies clear of the short texts, so it gives the row's plain background. A
    // different pixel in the leftmost 10 columns and top 14 lines of the row is taken as part of a
    // letter.
    const QColor background = image.pixelColor(item.center());
    for (int x = 0; x < 10; ++x) {
      for (int y = item.top(); y < item.top() + 14; ++y) ink = ink || image.pixelColor(x, y) != background;
    }
    // Ink is expected everywhere but in row 2 of BaseFile, the blank, where finding some would
    // mean that stray text was drawn.
    EXPECT_EQ(ink, c.row != 2 || c.list != &window->BaseFile()) << "ink near the top-left corner";
  }
  // Selecting in one list selects nothing in the other.
  window->DiffFile().clearSelection();
  // Row 3 is the common line C, which both lists hold at the same height, so a shared selection
  // would show up here.
  window->BaseFile().setCurrentIndex(window->BaseFile().model()->index(3, 0));
  EXPECT_TRUE(window->BaseFile().selectionModel()->hasSelection());
  EXPECT_FALSE(window->DiffFile().selectionModel()->hasSelection());
}

}  // namespace
}  // namespace tidemark

namespace tidemark {
namespace {

// Every coloured line stands out from its text by 4.5:1 or more, on a light desktop and
// on a dark one, selected or not, as drawn: the ratio is read from the painted pixels of
// the list, with the palette in use, and the colours stay the seed's green and red.
TEST_F(CompareWindowTest, ColouredLinesKeepTheirHueAndReadableTextOnLightAndDarkDesktops) {
  QPalette dark;
  dark.setColor(QPalette::Base, QColor(0x23, 0x26, 0x29));
  dark.setColor(QPalette::Text, QColor(0xEF, 0xF0, 0xF1));
  dark.setColor(QPalette::Window, QColor(0x31, 0x36, 0x3B));
  dark.setColor(QPalette::WindowText, QColor(0xEF, 0xF0, 0xF1));
  dark.setColor(QPalette::Highlight, QColor(0x3D, 0xAE, 0xE9));
  dark.setColor(QPalette::HighlightedText, QColor(0xFC, 0xFC, 0xFC));
  const struct {
    const char* name;
    QPalette palette;
  } desktops[] = {{"light", QApplication::style()->standardPalette()}, {"dark", dark}};
  for (const auto& desktop : desktops) {
    SCOPED_TRACE(desktop.name);
    temp_.Write("WINDOWS/WIN.INI", "MMMM IIII\r\nsame\r\n");
    temp_.Write("WINDOWS/WIN.TMK", "WWWW HHHH\r\nsame\r\n");
    QPointer<TfDiff> window = TfDiff::Create(files_, kNewPath, kOldPath, *area_, &owner_);
    ASSERT_TRUE(window);
    window->setPalette(desktop.palette);
    for (const int kind : {static_cast<int>(dkNew), static_cast<int>(dkOld)}) {
      for (const bool selected : {false, true}) {
        const LineColours colours = ColoursOfLine(window->BaseFile().palette(), QPalette::Active, kind, selected);
        EXPECT_GE(ContrastRatio(colours.background, colours.text), 4.5) << kind << " selected " << selected;
        if (kind == dkNew) EXPECT_EQ(colours.background.rgb(), kNewLineColour);
        if (kind == dkOld) EXPECT_EQ(colours.background.rgb(), kOldLineColour);
      }
    }
    // As painted: in each one-sided row the text's strongest pixel against the row's colour.
    for (QListView* list : {&window->BaseFile(), &window->DiffFile()}) {
      const QImage image = list->viewport()->grab().toImage();
      const DiffLineModel& items = *static_cast<const DiffLineModel*>(list->model());
      for (int row = 0; row < items.rowCount(); ++row) {
        const int kind = items.index(row).data(DiffLineModel::kKindRole).toInt();
        if ((kind != dkNew && kind != dkOld) || items.Text(row).empty()) continue;
        const QRect rect = list->visualRect(items.index(row));
        const QColor background = QColor::fromRgb(kind == dkNew ? kNewLineColour : kOldLineColour);
        double strongest = 1;
        for (int y = rect.top(); y <= rect.bottom() && y < image.height(); ++y)
          for (int x = rect.left(); x <= rect.right() && x < image.width(); ++x)
            strongest = std::max(strongest, ContrastRatio(background, image.pixelColor(x, y)));
        EXPECT_GE(strongest, 4.5) << "row " << row << " of kind " << kind;
      }
    }
    delete window->SubWindow();
  }
}

// F7 and F8 go through the changes of a comparison the user asked for, and its status
// line says where they are.
TEST_F(CompareWindowTest, F7AndF8GoThroughTheChanges) {
  temp_.Write("WINDOWS/WIN.INI", "A\r\nx\r\nC\r\nE\r\n");
  temp_.Write("WINDOWS/WIN.TMK", "A\r\nb\r\nC\r\nD\r\nE\r\n");
  const CompareNames names{"WIN.001 - Win.Ini now", "WIN.001", "Win.Ini now"};
  QPointer<TfDiff> window = TfDiff::Create(files_, kNewPath, kOldPath, *area_, &owner_, &names);
  ASSERT_TRUE(window);
  EXPECT_EQ(window->windowTitle(), "WIN.001 - Win.Ini now");
  EXPECT_EQ(window->ChangeCount(), 2);
  host_.activateWindow();
  QApplication::setActiveWindow(&host_);
  window->BaseFile().setFocus();
  const struct {
    Qt::Key key;
    const char* status;
    int row;
  } steps[] = {{Qt::Key_F7, "change 1 of 2", 1},
               {Qt::Key_F7, "change 2 of 2", 4},
               {Qt::Key_F7, "change 2 of 2", 4},
               {Qt::Key_F8, "change 1 of 2", 1},
               {Qt::Key_F8, "change 1 of 2", 1}};
  for (const auto& step : steps) {
    QTest::keyClick(&window->BaseFile(), step.key);
    EXPECT_EQ(window->StatusText().toStdString(), step.status);
    EXPECT_EQ(window->BaseFile().currentIndex().row(), step.row) << step.status;
  }
  // Merged, the changes are the runs of one-sided lines of the one list.
  window->SideBySide1().trigger();
  EXPECT_EQ(window->ChangeCount(), 2);
  // A restore-detected window has no status line; the keys move all the same.
  QPointer<TfDiff> plain = TfDiff::Create(files_, kNewPath, kOldPath, *area_, &owner_);
  QTest::keyClick(&plain->BaseFile(), Qt::Key_F7);
  EXPECT_TRUE(plain->StatusText().isEmpty());
  EXPECT_EQ(plain->CurrentChange(), 1);
}

}  // namespace
}  // namespace tidemark
