// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The compare window: one line comparison of a restored file with its pre-restore copy,
// shown side by side or merged, as an MDI child of the main window's area.

#include <QAbstractListModel>
#include <QColor>
#include <QPalette>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/compare.h"
#include "platform/file_system.h"
#include "ui/close_action.h"

class QAction;
class QLabel;
class QListView;
class QMdiArea;
class QMdiSubWindow;
class QMenu;
class QPainter;
class QStyleOptionViewItem;

namespace tidemark {

// The background colours of one-sided lines: green for lines only in the new file,
// red for lines only in the old file.
inline constexpr QRgb kNewLineColour = 0xFF008000;  // RGB (0, 128, 0)
inline constexpr QRgb kOldLineColour = 0xFFFF0000;  // RGB (255, 0, 0)

// The file name of a DOS path: the part after its last "\" or ":" (the whole path
// when it has neither).
std::string DosFileName(std::string_view path);

// The colours a line of the compare window is drawn in.
struct LineColours {
  QColor background;
  QColor text;
};
// A one-sided line keeps its green or red whatever the palette, selected or not, and
// takes black or white text, whichever stands out more (4.5:1 or better on both
// colours); other lines take the palette's base and text, or its highlight when selected.
LineColours ColoursOfLine(const QPalette& palette, QPalette::ColorGroup group, int kind, bool selected);
// The contrast ratio of two colours (1 to 21), as WCAG 2 computes it from their
// relative luminance.
double ContrastRatio(const QColor& a, const QColor& b);

// "1 change", "12 changes".
QString ChangesText(int count);

// How a compare window names its two files: in its caption, its lists' accessible
// names and the words a screen reader hears with each one-sided line.
struct CompareNames {
  QString caption;
  QString newName;  // the left list
  QString oldName;  // the right list
};

// The items of one list of the compare window. Each row is a view of a line's text, or
// a blank, with a reference to one kind record (or none). Rows point into the
// comparison that the window holds; texts and records must outlive the rows.
class DiffLineModel final : public QAbstractListModel {
 public:
  // data() under this role gives the row's line kind (dkNew, dkOld, dkBoth), or -1 for
  // a row without a record.
  static constexpr int kKindRole = Qt::UserRole + 1;

  struct Row {
    std::string_view text;        // empty: a blank line
    const TDiff* diff = nullptr;  // nullptr: no record
  };

  explicit DiffLineModel(QObject* parent = nullptr);

  // The names said with one-sided lines ("only in " + name); "the restored file" and
  // "the copy" until set.
  void SetSideNames(QString newName, QString oldName);

  // Replaces every row in one reset, so that a view lays itself out once.
  void Reset(std::vector<Row> rows);

  // REQUIRES: 0 <= row < rowCount().
  const TDiff* Record(int row) const { return rows_[static_cast<std::size_t>(row)].diff; }
  std::string_view Text(int row) const { return rows_[static_cast<std::size_t>(row)].text; }

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  // Qt::DisplayRole: the text (8-bit, byte for byte); kKindRole: the kind;
  // Qt::AccessibleTextRole: the text with the file that holds it ("only in the
  // restored file: ", "only in the copy: " or the side names set, "in both files: "),
  // or "blank".
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

 private:
  std::vector<Row> rows_;
  QString newName_ = QStringLiteral("the restored file");
  QString oldName_ = QStringLiteral("the copy");
};

// TfDiff (form fDiff): one comparison of a restored file (new) with its pre-restore
// copy (old), shown as an MDI child of the main window's area. Lines only in the new
// file are green, lines only in the old file red. Its "Options" menu holds "Show All"
// (common lines shown) and "Side By Side" (two aligned lists rather than one merged
// list), both ticked when the window is created.
class TfDiff final : public QWidget {
  Q_OBJECT

 public:
  // Creates the window in area (shown at once, at the area's default place), owned by
  // owner (the file status window of its file: the window is destroyed with it; may be
  // nullptr), and runs the comparison of newFile with oldFile. The caption is "New:" +
  // DosFileName(newFile) + " Old:" + DosFileName(oldFile). When the comparison counted
  // no difference the window closes itself and is freed the next time pending events
  // are processed; hold the result through a QPointer. HasDiffs() is readable at once.
  // Throws Error ("Cannot open file %s", "Line too long") when a file cannot be read;
  // no window remains then (the sub-window is already gone from area).
  //
  // With names, the window is a comparison the user asked for: names give its caption,
  // its lists' names and the words said with one-sided lines, and a status line below
  // the lists tells where F7 (next change) and F8 (previous change) have led.
  static TfDiff* Create(FileSystem& files, const std::string& newFile, const std::string& oldFile, QMdiArea& area,
                        QObject* owner, const CompareNames* names = nullptr);

  ~TfDiff() override;

  // True iff the comparison counted at least one difference.
  bool HasDiffs() const { return hasDiffs_; }
  // The "Options" menu (group 2) that the main window merges into its menu bar
  // between "File" and "Window" while this window is active. It is disabled while
  // the lists are rebuilt, and deleted (so leaving any menu bar) with the window.
  QMenu* OptionsMenu() const { return options1_; }
  // The MDI sub-window that frames this window; closing the window frees it.
  QMdiSubWindow* SubWindow() const;

  // --- The form's parts, for the main window and the tests ---

  // The left list (new file), or the only list when merged.
  QListView& BaseFile() const { return *baseFile_; }
  // The right list (old file); hidden when merged.
  QListView& DiffFile() const { return *diffFile_; }
  const DiffLineModel& BaseFileItems() const { return *baseItems_; }
  const DiffLineModel& DiffFileItems() const { return *diffItems_; }
  // The checkable items of the "Options" menu; triggering one toggles its option.
  QAction& ShowAll1() const { return *showAll1_; }
  QAction& SideBySide1() const { return *sideBySide1_; }

  const Comparison& Lines() const { return comparison_; }
  std::int32_t DiffCount() const { return comparison_.DiffCount(); }
  // The top row that the two lists share (1 until the lists are first filled).
  int LastTopIndex() const { return lastTopIndex_; }

  // The changes (runs of one-sided rows) of the lists as shown, and the one F7 or F8
  // last went to (1-based; 0 before either was pressed).
  int ChangeCount() const;
  int CurrentChange() const { return currentChange_; }
  // Goes to the next (F7) or previous (F8) change: its first row becomes current and
  // comes into sight, and the status line says "change 3 of 12". Stops at either end.
  void GoToChange(int step);
  // What the status line says; empty in a window without one.
  QString StatusText() const;

  // Refills both lists from the merged lines as the two options say, with "Options"
  // disabled and the lists hidden meanwhile; both lists end scrolled to the top.
  // Side by side: each row pairs a new line with its old line, or a one-sided line
  // with a blank; merged: BaseFile alone shows the merged order, and the hidden
  // DiffFile holds the common lines. Without "Show All", common lines are left out.
  void DisplayDiff();

  // The client size that gives the sub-window the design size, 313 by 300.
  QSize sizeHint() const override;

 protected:
  void closeEvent(QCloseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  class ItemDelegate;

  TfDiff();

  void ShowAll1Click();
  void SideBySide1Click();
  void FormResize();
  bool FormCloseQuery() const;
  // The first row of each change, in order.
  std::vector<int> ChangeRows() const;
  CloseAction FormClose() const;
  // Keeps the two lists' top rows together; BaseFile wins when both have moved.
  void SyncTopIndexes();
  // Draws one item of either list.
  void BaseFileDrawItem(const QListView& list, QPainter& canvas, const QStyleOptionViewItem& option,
                        const QModelIndex& index) const;

  QListView* baseFile_ = nullptr;
  QListView* diffFile_ = nullptr;
  DiffLineModel* baseItems_ = nullptr;
  DiffLineModel* diffItems_ = nullptr;
  QMenu* options1_ = nullptr;
  QAction* sideBySide1_ = nullptr;
  QAction* showAll1_ = nullptr;
  Comparison comparison_;  // holds the kind records, the merged lines and the counts
  int lastTopIndex_ = 1;
  bool hasDiffs_ = false;
  bool syncing_ = false;
  QSize clientHint_;
  QPointer<QMdiSubWindow> subWindow_;
  QLabel* status_ = nullptr;  // the status line; only with names
  int currentChange_ = 0;
};

}  // namespace tidemark
