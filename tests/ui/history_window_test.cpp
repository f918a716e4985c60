// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
// The History window driven as a user drives it: the window program started in its
// history mode on a real temporary drive, rows clicked, the compare windows it opens
// read, and "Restore this version..." answered Yes and No through the message boxes.
#include "ui/history_window.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenuBar>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QtTest/QtTest>

#include <filesystem>
#include <memory>

#include "tests/support/drive_fixture.h"
#include "tests/support/temp_drive.h"
#include "tests/support/message_script.h"
#include "tests/support/quiet_services.h"
#include "ui/application.h"
#include "ui/compare_window.h"
#include "ui/file_status.h"
#include "ui/latin1.h"
#include "ui/main_window.h"
#include "ui/message_box.h"

namespace tidemark {
namespace {

constexpr const char* kGood = "[windows]\r\nload=clock.exe\r\n";
constexpr const char* kBroken = "[windows]\r\nload=clock.exe virus.exe\r\n[Installer]\r\n";

class HistoryWindowTest : public testing::Test {
 protected:
  HistoryWindowTest() {
    test::WriteWatchedFiles(drive.temp);
    // The break noticed a start late: the newest backup holds it too.
    drive.temp.Write("WINDOWS/WIN.INI", kBroken);
    drive.temp.Write("WINDOWS/WIN.001", kGood);
    drive.temp.SetTime("WINDOWS/WIN.001", 2026, 12, 23, 10, 14, 6);
    drive.temp.Write("WINDOWS/WIN.002", kBroken);
    drive.temp.Write("WINDOWS/tidemark.ini", "[C:\\WINDOWS\\Win.Ini]\r\nLastName=2\r\n");
  }
  ~HistoryWindowTest() override { window.reset(); }

  HistoryWindow& Start() {
    window = std::make_unique<TTidemark>(drive.drive, drive.files, drive.profile, clock, beeper, programManager,
                                         StartMode::kHistory);
    window->show();
    EXPECT_TRUE(QTest::qWaitFor([this] { return window->History() != nullptr; }, 5000));
    return *window->History();
  }

  QTreeWidgetItem& Row(int file, int version = -1) {
    QTreeWidgetItem* row = window->History()->Row(file, version);
    EXPECT_NE(row, nullptr) << file << " " << version;
    return *row;
  }

  void Click(QTreeWidgetItem& item, Qt::KeyboardModifiers keys = Qt::NoModifier) {
    QTreeWidget& list = window->History()->Versions();
    list.scrollToItem(&item);
    QTest::mouseClick(list.viewport(), Qt::LeftButton, keys, list.visualItemRect(&item).center());
    ProcessPendingEvents();
  }

  test::DriveFixture drive;
  SteadyClock clock;
  test::SilentBeeper beeper;
  test::NoProgramManager programManager;
  std::unique_ptr<TTidemark> window;
};

QString Name(const QTreeWidgetItem& item) { return item.text(0).trimmed(); }

TEST_F(HistoryWindowTest, ListsEachFileNowAndItsVersionsWithoutAScan) {
  HistoryWindow& history = Start();
  EXPECT_FALSE(window->isMinimized());
  EXPECT_EQ(history.SubWindow()->mdiArea(), &window->MdiArea());
  QTreeWidget& list = history.Versions();
  // One level: each file, then its versions.
  ASSERT_EQ(list.topLevelItemCount(), 6);
  const QStringList files = {"C:\\WINDOWS\\Win.Ini", "C:\\WINDOWS\\System.Ini", "C:\\Autoexec.Bat", "C:\\Config.Sys"};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(Name(Row(i)), files[i]);
  ASSERT_EQ(history.Row(0, 2), nullptr);
  EXPECT_EQ(Name(Row(0, 0)), "WIN.002");
  EXPECT_EQ(Row(0, 0).text(5), "same as now");
  EXPECT_EQ(Name(Row(0, 1)), "WIN.001");
  EXPECT_EQ(Row(0, 1).text(5), "");
  const QLocale locale = QLocale::system();
  EXPECT_EQ(Row(0, 1).text(1), locale.toString(QDate(2026, 12, 23), QLocale::ShortFormat));
  EXPECT_EQ(Row(0, 1).text(2), locale.toString(QTime(10, 14, 6), LongTimeFormat(locale)));
  EXPECT_EQ(Row(0, 1).text(3), QString::number(std::strlen(kGood)));
  EXPECT_EQ(Row(0, 1).text(4), "2");
  EXPECT_EQ(history.Row(1, 0), nullptr);
  // Numbers stand to the right; the file's own row is in bold.
  for (const int column : {3, 4})
    EXPECT_EQ(Row(0, 1).data(column, Qt::TextAlignmentRole).toInt(), int{Qt::AlignRight | Qt::AlignVCenter}) << column;
  EXPECT_TRUE(Row(0).font(0).bold());
  EXPECT_FALSE(Row(0, 1).font(0).bold());
  // A screen reader names the list, and reads a version's row cell by cell.
  QAccessibleInterface* table = QAccessible::queryAccessibleInterface(&list);
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table->text(QAccessible::Name), "Versions");
  ASSERT_NE(table->tableInterface(), nullptr);
  QAccessibleInterface* cell = table->tableInterface()->cellAt(1, 0);
  ASSERT_NE(cell, nullptr);
  EXPECT_EQ(cell->text(QAccessible::Name).trimmed(), "WIN.002");
  // Each cell says what it holds; the file's own row is the file now.
  const auto said = [&](QTreeWidgetItem& row, int column) {
    return row.data(column, Qt::AccessibleTextRole).toString();
  };
  EXPECT_EQ(said(Row(0, 1), 1), "date " + Row(0, 1).text(1));
  EXPECT_EQ(said(Row(0, 1), 2), "time " + Row(0, 1).text(2));
  EXPECT_EQ(said(Row(0, 1), 3), QStringLiteral("size %1 bytes").arg(std::strlen(kGood)));
  EXPECT_EQ(said(Row(0, 1), 4), "2 lines");
  EXPECT_EQ(said(Row(0), 0), "C:\\WINDOWS\\Win.Ini now");
  // A column too narrow for its widest text would cut it short.
  for (int column = 0; column < 5; ++column)
    for (QTreeWidgetItem* row : {&Row(0), &Row(0, 0), &Row(0, 1)})
      EXPECT_GE(list.columnWidth(column),
                QFontMetrics(row->data(column, Qt::FontRole).isValid() ? row->font(column) : list.font())
                    .horizontalAdvance(row->text(column)))
          << column;
  // No scan ran: nothing was backed up, no script written.
  EXPECT_EQ(window->Scan(), nullptr);
  EXPECT_FALSE(drive.temp.Exists("WINDOWS/SYSTEM.001"));
  EXPECT_FALSE(drive.temp.Exists("Winfix.Bat"));

  // File, "History..." brings the same window back.
  auto* item = window->menuBar()->findChild<QAction*>("HistoryAction");
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item->text(), "&History...");
  item->trigger();
  EXPECT_EQ(window->History(), &history);
}

// A missing file's row says so in its date and says nothing more, to the eye or a
// screen reader.
TEST_F(HistoryWindowTest, AMissingFileSaysSoAndNothingElse) {
  std::filesystem::remove(drive.temp.Host("CONFIG.SYS"));
  Start();
  QTreeWidgetItem& row = Row(3);
  EXPECT_EQ(Name(row), "C:\\Config.Sys");
  EXPECT_EQ(row.text(1), "missing");
  for (int column = 2; column < 6; ++column) {
    EXPECT_EQ(row.text(column), "") << column;
    EXPECT_FALSE(row.data(column, Qt::AccessibleTextRole).isValid()) << column;
  }
  EXPECT_EQ(row.data(0, Qt::AccessibleTextRole).toString(), "C:\\Config.Sys now");
}

// A window manager frames the main window after the History was laid out, and a user
// resizes it: the History and its comparison follow, and the button stays in sight.
TEST_F(HistoryWindowTest, TheWindowFollowsTheAreaSoTheRestoreButtonStaysInSight) {
  HistoryWindow& history = Start();
  QWidget& viewport = *window->MdiArea().viewport();
  const auto buttonInSight = [&] {
    const QRect button(history.RestoreButton().mapTo(&viewport, QPoint(0, 0)), history.RestoreButton().size());
    return viewport.rect().contains(button);
  };
  for (const QSize size : {QSize(600, 400), QSize(900, 700)}) {
    window->resize(size);
    ProcessPendingEvents();
    EXPECT_EQ(history.SubWindow()->geometry(), viewport.rect()) << size.width();
    EXPECT_TRUE(buttonInSight()) << size.width();
  }
  Click(Row(0, 1));
  ASSERT_NE(history.CompareWindow(), nullptr);
  window->resize(640, 480);
  ProcessPendingEvents();
  EXPECT_TRUE(buttonInSight());
  const QRect compare = history.CompareWindow()->SubWindow()->geometry();
  EXPECT_EQ(compare.bottom(), viewport.rect().bottom());
  EXPECT_EQ(compare.top(), history.SubWindow()->geometry().bottom() + 1);
  // Without a comparison (two versions of the same lines) the list has the area again.
  Click(Row(0, 0));
  EXPECT_EQ(history.CompareWindow(), nullptr);
  EXPECT_EQ(history.SubWindow()->geometry(), viewport.rect());
}

// Opened from the File menu after a start, the History leaves the file windows' icons
// along the bottom in sight.
TEST_F(HistoryWindowTest, TheFileWindowsIconsStayInSightBelowIt) {
  Start();
  auto* icon = new QMdiSubWindow;
  icon->setWidget(new QWidget);
  icon->setWindowTitle("Win.Ini");
  window->MdiArea().addSubWindow(icon);
  icon->showMinimized();
  ProcessPendingEvents();
  window->findChild<QAction*>("HistoryAction")->trigger();
  ProcessPendingEvents();
  EXPECT_FALSE(window->History()->SubWindow()->geometry().intersects(icon->geometry()));
  EXPECT_EQ(window->History()->SubWindow()->geometry().bottom() + 1, icon->geometry().top());
}

// The comparison says which is which in the History's words, and a selection that
// compares nothing opens nothing and says why.
TEST_F(HistoryWindowTest, SelectingVersionsComparesWhatTheHistoryNames) {
  HistoryWindow& history = Start();
  const QString win001 = "WIN.001 (" + Row(0, 1).text(1) + " " + Row(0, 1).text(2) + ")";
  const QString win002 = "WIN.002 (" + Row(0, 0).text(1) + " " + Row(0, 0).text(2) + ")";
  // One version: it on the left, the file now on the right.
  Click(Row(0, 1));
  QPointer<TfDiff> diff = history.CompareWindow();
  ASSERT_NE(diff, nullptr);
  EXPECT_EQ(diff->windowTitle(), win001 + QString::fromUtf8(" \u2014 ") + "Win.Ini now");
  EXPECT_EQ(diff->SubWindow()->mdiArea(), &window->MdiArea());
  std::vector<std::pair<std::string, int>> lines;
  for (const auto line : diff->Lines().MergedLines()) lines.emplace_back(std::string(line.Text), line.Diff->Kind);
  EXPECT_EQ(lines, (std::vector<std::pair<std::string, int>>{{"[windows]", dkBoth},
                                                             {"load=clock.exe", dkNew},
                                                             {"load=clock.exe virus.exe", dkOld},
                                                             {"[Installer]", dkOld}}));
  // What a screen reader hears of the lists and of a one-sided line.
  EXPECT_EQ(QAccessible::queryAccessibleInterface(&diff->BaseFile())->text(QAccessible::Name), win001);
  EXPECT_EQ(QAccessible::queryAccessibleInterface(&diff->DiffFile())->text(QAccessible::Name), "Win.Ini now");
  EXPECT_EQ(diff->BaseFileItems().index(1).data(Qt::AccessibleTextRole).toString(),
            "only in " + win001 + ": load=clock.exe");
  EXPECT_EQ(diff->DiffFileItems().index(2).data(Qt::AccessibleTextRole).toString(),
            "only in Win.Ini now: load=clock.exe virus.exe");
  EXPECT_TRUE(history.RestoreButton().isEnabled());
  EXPECT_TRUE(history.CompareButton().isEnabled());
  // The options of every compare window.
  diff->SideBySide1().trigger();
  EXPECT_TRUE(diff->DiffFile().isHidden());

  // Two versions of the same file: the older on the left.
  Click(Row(0, 0), Qt::ControlModifier);
  ASSERT_NE(history.CompareWindow(), nullptr);
  EXPECT_EQ(history.CompareWindow()->windowTitle(), win001 + QString::fromUtf8(" \u2014 ") + win002);
  EXPECT_FALSE(history.RestoreButton().isEnabled());
  EXPECT_TRUE(diff.isNull()) << "the comparison before is closed";

  // Nothing to compare: no window, Compare disabled, and the reason below the list.
  drive.temp.Write("CONFIG.001", "FILES=20\r\n");
  drive.temp.Write("WINDOWS/tidemark.ini",
                   "[C:\\WINDOWS\\Win.Ini]\r\nLastName=2\r\n[C:\\Config.Sys]\r\nLastName=1\r\n");
  history.Refresh();
  const struct {
    const char* name;
    std::vector<std::pair<int, int>> rows;  // file, version (-1: the file now)
  } cases[] = {
      {"versions of two files", {{0, 1}, {3, 0}}},
      {"three versions", {{0, -1}, {0, 0}, {0, 1}}},
      {"the file now alone", {{0, -1}}},
  };
  for (const auto& c : cases) {
    history.Versions().clearSelection();
    for (const auto& [file, version] : c.rows) Click(Row(file, version), Qt::ControlModifier);
    EXPECT_EQ(history.CompareWindow(), nullptr) << c.name;
    EXPECT_FALSE(history.CompareButton().isEnabled()) << c.name;
    EXPECT_EQ(history.StatusText(), "Select one version, or two versions of the same file") << c.name;
  }
}

TEST_F(HistoryWindowTest, RestoreAsksAndYesPutsTheVersionBack) {
  HistoryWindow& history = Start();
  Click(Row(0, 0));
  EXPECT_EQ(history.StatusText(),
            "WIN.002 (" + Row(0, 0).text(1) + " " + Row(0, 0).text(2) + ") and Win.Ini now hold the same lines.");
  EXPECT_EQ(history.CompareWindow(), nullptr);

  Click(Row(0, 1));
  const QLocale locale = QLocale::system();
  const std::string question = "Restore C:\\WINDOWS\\Win.Ini from WIN.001 of " +
                               FromQt(locale.toString(QDate(2026, 12, 23), QLocale::ShortFormat)) + " " +
                               FromQt(locale.toString(QTime(10, 14, 6), LongTimeFormat(locale))) +
                               "?  The file as it is now is kept as C:\\WINDOWS\\Win.tmk.";
  {
    test::MessageScript no({false});
    QTest::mouseClick(&history.RestoreButton(), Qt::LeftButton);
    ASSERT_EQ(no.Shown().size(), 1u);
    EXPECT_EQ(no.Shown()[0].text, question);
    EXPECT_EQ(no.Shown()[0].buttons, MessageButtons::kYesNo);
    EXPECT_EQ(drive.temp.Read("WINDOWS/WIN.INI"), kBroken);
    EXPECT_FALSE(drive.temp.Exists("WINDOWS/Win.tmk"));
  }
  {
    test::MessageScript yes({true});
    QTest::mouseClick(&history.RestoreButton(), Qt::LeftButton);
    ASSERT_EQ(yes.Shown().size(), 1u);
    EXPECT_EQ(yes.Shown()[0].text, question);
  }
  EXPECT_EQ(drive.temp.Read("WINDOWS/WIN.INI"), kGood);
  EXPECT_EQ(drive.temp.Read("WINDOWS/Win.tmk"), kBroken);
  EXPECT_EQ(history.StatusText(), "Win.Ini restored from WIN.001.");
  // The list shows the new state: the broken file is now the pre-restore copy.
  ASSERT_NE(history.Row(0, 2), nullptr);
  ASSERT_EQ(history.Row(0, 3), nullptr);
  EXPECT_EQ(Row(0, 1).text(5), "same as now");
  EXPECT_EQ(Name(Row(0, 2)), "Win.Tmk (before the last restore)");
  Click(Row(0, 2));
  EXPECT_EQ(history.RestoreButton().text(), "&Undo the last restore...");

  // A refusal is reported and changes nothing.
  drive.settings.WriteValue("C:\\WINDOWS\\Win.Ini", "BackupName", "C:\\WINDOWS\\WIN.002");
  Click(Row(0, 2));
  test::MessageScript refused({true});
  QTest::mouseClick(&history.RestoreButton(), Qt::LeftButton);
  ASSERT_EQ(refused.Shown().size(), 2u);
  EXPECT_EQ(refused.Shown()[1].text,
            "C:\\WINDOWS\\WIN.002 is a file Tidemark keeps; the file as it is now cannot be kept there.");
  EXPECT_EQ(refused.Shown()[1].icon, MessageIcon::kStop);
  EXPECT_EQ(drive.temp.Read("WINDOWS/WIN.INI"), kGood);
  EXPECT_EQ(drive.temp.Read("WINDOWS/WIN.002"), kBroken);
}

// Undo swaps the file and its pre-restore copy back. Nothing is selected then, so no
// button offers an undo any more: Restore reads as it does for no selection, until the
// copy is selected again.
TEST_F(HistoryWindowTest, AfterAnUndoTheButtonNoLongerOffersIt) {
  HistoryWindow& history = Start();
  const QString restore = history.RestoreButton().text();
  Click(Row(0, 1));
  {
    test::MessageScript yes({true});
    QTest::mouseClick(&history.RestoreButton(), Qt::LeftButton);
    ASSERT_EQ(yes.Shown().size(), 1u);
  }
  ASSERT_EQ(drive.temp.Read("WINDOWS/WIN.INI"), kGood);
  Click(Row(0, 2));
  ASSERT_EQ(history.RestoreButton().text(), "&Undo the last restore...");
  {
    test::MessageScript yes({true});
    QTest::mouseClick(&history.RestoreButton(), Qt::LeftButton);
    ASSERT_EQ(yes.Shown().size(), 1u);
  }
  EXPECT_EQ(drive.temp.Read("WINDOWS/WIN.INI"), kBroken);
  EXPECT_EQ(drive.temp.Read("WINDOWS/Win.tmk"), kGood);
  EXPECT_TRUE(history.Versions().selectedItems().isEmpty());
  EXPECT_FALSE(history.RestoreButton().isEnabled());
  EXPECT_EQ(history.RestoreButton().text(), restore);
  EXPECT_EQ(history.StatusText(), "Win.Ini restored from Win.Tmk.");
  // The copy now holds the file as it was before this undo: selected, it offers the swap again.
  Click(Row(0, 2));
  EXPECT_EQ(history.RestoreButton().text(), "&Undo the last restore...");
  Click(Row(0, 0));
  EXPECT_EQ(history.RestoreButton().text(), restore);
}

// What an earlier restore kept of changes no start backed up is nowhere else: the
// question says that a restore keeps it first, and Yes does.
TEST_F(HistoryWindowTest, RestoreSaysItKeepsACopyFoundNowhereElseFirst) {
  const std::string onlyHere = "[windows]\r\nchanged, never backed up\r\n";
  drive.temp.Write("WINDOWS/Win.tmk", onlyHere);
  HistoryWindow& history = Start();
  Click(Row(0, 1));
  test::MessageScript yes({true});
  QTest::mouseClick(&history.RestoreButton(), Qt::LeftButton);
  ASSERT_EQ(yes.Shown().size(), 1u);
  EXPECT_TRUE(yes.Shown()[0].text.ends_with(
      "?  The file as it is now is kept as C:\\WINDOWS\\Win.tmk.  What C:\\WINDOWS\\Win.tmk holds now is found "
      "nowhere else on the drive, so it is first kept as the next numbered backup."))
      << yes.Shown()[0].text;
  EXPECT_EQ(drive.temp.Read("WINDOWS/WIN.003"), onlyHere);
  EXPECT_EQ(drive.temp.Read("WINDOWS/Win.tmk"), kBroken);
  EXPECT_EQ(drive.temp.Read("WINDOWS/WIN.INI"), kGood);
}

}  // namespace
}  // namespace tidemark

namespace tidemark {
namespace {

// "Save this version as..." writes the version's bytes where the user points, and never
// onto the drive, whose files change only through Restore.
TEST_F(HistoryWindowTest, SaveThisVersionAsWritesOutsideTheDriveOnly) {
  HistoryWindow& history = Start();
  Click(Row(0, 1));
  ASSERT_TRUE(history.SaveButton().isEnabled());
  test::TempDrive elsewhere(false);
  // A private version stays private outside the drive too.
  std::filesystem::permissions(drive.temp.Host("WINDOWS/WIN.001"), std::filesystem::perms::owner_read);
  const struct {
    const char* name;
    std::filesystem::path target;
    bool written;
  } cases[] = {
      {"a folder of the user's", elsewhere.Host("good-win.ini"), true},
      {"a new file in the Windows directory", drive.temp.Host("WINDOWS/NEW.INI"), false},
      {"a new file on the drive", drive.temp.Host("COPY.INI"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The desktop's file chooser, answered as a user types a name into it.
    QTimer answerer;
    answerer.setInterval(10);
    QObject::connect(&answerer, &QTimer::timeout, [&] {
      for (QWidget* top : QApplication::topLevelWidgets()) {
        auto* dialog = qobject_cast<QFileDialog*>(top);
        if (dialog == nullptr || !dialog->isVisible()) continue;
        EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptSave);
        auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
        ASSERT_NE(name, nullptr);
        name->setText(QString::fromStdString(c.target.string()));
        static_cast<QDialog*>(dialog)->accept();
      }
    });
    answerer.start();
    test::MessageScript errors;
    QTest::mouseClick(&history.SaveButton(), Qt::LeftButton);
    if (c.written) {
      EXPECT_TRUE(errors.Shown().empty());
      EXPECT_EQ(elsewhere.Read("good-win.ini"), kGood);
      EXPECT_EQ(std::filesystem::status(c.target).permissions() &
                    (std::filesystem::perms::group_all | std::filesystem::perms::others_all),
                std::filesystem::perms::none);
      EXPECT_EQ(history.StatusText().toStdString(), "WIN.001 saved as " + c.target.string() + ".");
    } else {
      ASSERT_EQ(errors.Shown().size(), 1u);
      EXPECT_NE(errors.Shown()[0].text.find("is on the drive Tidemark guards"), std::string::npos);
    }
  }
  EXPECT_EQ(drive.temp.Read("WINDOWS/WIN.INI"), kBroken);
  EXPECT_FALSE(drive.temp.Exists("COPY.INI"));
  EXPECT_FALSE(drive.temp.Exists("WINDOWS/NEW.INI"));
}

}  // namespace
}  // namespace tidemark
