// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
// The file status window: its set-up, caption, system-menu commands and close action,
// on a real drive in a real MDI area.
#include "ui/file_status.h"

#include <gtest/gtest.h>

#include <QLocale>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QtTest/QtTest>

#include <memory>

#include "platform/beeper.h"
#include "tests/support/drive_fixture.h"
#include "tests/support/message_script.h"
#include "ui/application.h"
#include "ui/message_box.h"

namespace tidemark {
namespace {

// Runs the status window of one watched file against a temporary drive and checks that its
// caption, menu ticks, record and settings file stay in step. Harness writes the file and its
// settings section, creates the record and the window, and joins them with SetUp. The tests then
// trigger system-menu items or close the window and read all those places back. MessageScript and
// CountingBeeper collect the messages and beeps for checking.
constexpr const char* kPath = "C:\\WINDOWS\\Win.Ini";
constexpr const char* kHostPath = "WINDOWS/WIN.INI";

class CountingBeeper final : public Beeper {
 public:
  int beeps = 0;
  void Beep() override { ++beeps; }
};

// Expected dates and times are formatted with the system locale, so the tests do not depend on the
// regional settings of the machine.
QString DateText(int year, int month, int day) {
  return QLocale::system().toString(QDate(year, month, day), QLocale::ShortFormat);
}

QString TimeText(int hour, int minute, int second) {
  return QLocale::system().toString(QTime(hour, minute, second), LongTimeFormat(QLocale::system()));
}

// One watched file with its record and its window, set up on a drive whose settings
// section of the file holds sectionLines.
struct Harness {
  explicit Harness(const std::string& sectionLines = "", bool fileExists = true) {
    if (fileExists) {
      drive.temp.Write(kHostPath, "[windows]\r\n");
      // A fixed stamp makes the expected caption known in advance; a missing file gets none.
      drive.temp.SetTime(kHostPath, 2024, 3, 5, 13, 45, 30);
    }
    // The section is named by the file's full DOS path, the same text as kPath, under which
    // Value() looks the keys up.
    drive.temp.Write(drive.IniHostPath(), std::string("[C:\\WINDOWS\\Win.Ini]\r\n") + sectionLines);
    area.resize(640, 480);
    area.show();
    record = std::make_unique<WatchedFile>(drive.files, drive.profile, kPath);
    // The window must exist before SetUp can give it the record, and the record is made after the
    // settings are written, so it can read them.
    window = new TFileStatus(area, kPath, drive.files, beeper);
    window->SetUp(*record);
  }

  QMdiSubWindow& Sub() const { return *window->SubWindow(); }
  QString Caption() const { return Sub().windowTitle(); }
  QAction& Item(const char* text) const {
    for (QAction* action : Sub().systemMenu()->actions()) {
      if (action->text() == QString::fromLatin1(text)) return *action;
    }
    // The function must return a reference, so a missing item is reported as a failure and the
    // first menu item stands in for it.
    ADD_FAILURE() << "no system-menu item " << text;
    return *Sub().systemMenu()->actions().front();
  }
  // The fallback "(none)" tells an absent key from one stored as "No".
  std::string Value(const char* key) const { return drive.settings.ReadValue(kPath, key, "(none)"); }

  test::DriveFixture drive;
  CountingBeeper beeper;
  test::MessageScript messages;
  QMdiArea area;
  std::unique_ptr<WatchedFile> record;
  QPointer<TFileStatus> window;
};

TEST(LongTimeFormat, KeepsHoursMinutesSecondsAndMarkersButNoTimeZone) {
  const struct {
    const char* locale;
    const char* format;
  } cases[] = {
      {"en_US", "h:mm:ss AP"},
      {"de_DE", "HH:mm:ss"},
      {"zh_CN", "HH:mm:ss"},  // the zone comes first there
      {"C", "HH:mm:ss"},
  };
  // An exact match also catches a space left behind where the zone was cut, which for zh_CN would
  // be at the front.
  for (const auto& c : cases) {
    EXPECT_EQ(LongTimeFormat(QLocale(QString::fromLatin1(c.locale))), QString::fromLatin1(c.format)) << c.locale;
  }
}

TEST(FileStatus, SetUpReadsTheFlagsAndBuildsTheCaption) {
  const QString date = DateText(2024, 3, 5);
  const QString time = TimeText(13, 45, 30);
  // With no keys, the date shows and the time does not. Only the exact text "Yes" switches a flag
  // on, so "yes" turns off even the date that is on by default. A missing file keeps its flags but
  // has no stamp, so its caption is the bare name.
  const struct {
    const char* name;
    const char* section;
    bool fileExists;
    bool date;
    bool time;
    QString caption;
  } cases[] = {
      {"no keys", "", true, true, false, "Win.Ini " + date},
      {"yes is not Yes", "ShowDate=yes\r\nShowTime=YES\r\n", true, false, false, "Win.Ini"},
      {"time only", "ShowDate=No\r\nShowTime=Yes\r\n", true, false, true, "Win.Ini " + time},
      {"date and time", "ShowDate=Yes\r\nShowTime=Yes\r\n", true, true, true, "Win.Ini " + date + " " + time},
      {"missing file", "ShowTime=Yes\r\n", false, true, true, "Win.Ini"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h(c.section, c.fileExists);
    EXPECT_EQ(h.Caption(), c.caption);
    EXPECT_EQ(h.record->ShowDate, c.date);
    EXPECT_EQ(h.record->ShowTime, c.time);
    EXPECT_EQ(h.Item("Date").isChecked(), c.date);
    EXPECT_EQ(h.Item("Time").isChecked(), c.time);
    EXPECT_FALSE(h.Item("Compare").isChecked());
    EXPECT_EQ(h.messages.Shown().size(), 0u);
  }

  // The three items follow the standard ones after a separator, with their numbers.
  Harness h;
  const QList<QAction*> items = h.Sub().systemMenu()->actions();
  // The separator and the three items make four; the fifth proves that the standard commands are
  // still there.
  ASSERT_GE(items.size(), 5);
  EXPECT_TRUE(items[items.size() - 4]->isSeparator());
  EXPECT_EQ(items[items.size() - 3]->text(), "Date");
  EXPECT_EQ(items[items.size() - 2]->text(), "Time");
  EXPECT_EQ(items[items.size() - 1]->text(), "Compare");
  EXPECT_EQ(h.window->DateCmd, 1);
  EXPECT_EQ(h.window->TimeCmd, 2);
  EXPECT_EQ(h.window->CompareCmd, 3);
  EXPECT_EQ(h.window->Path(), kPath);
}

TEST(FileStatus, DateAndTimeCommandsWriteTheSettingAndFollowTheFile) {
  Harness h;
  // The section starts without keys, so the date is on by default and the first trigger writes
  // "No".
  h.Item("Date").trigger();
  EXPECT_EQ(h.Value("ShowDate"), "No");
  EXPECT_FALSE(h.Item("Date").isChecked());
  EXPECT_FALSE(h.record->ShowDate);
  EXPECT_EQ(h.Caption(), "Win.Ini");

  // Every update reads the file's stamp at that moment, not the recorded one.
  h.drive.temp.SetTime(kHostPath, 2025, 12, 24, 8, 0, 4);
  h.Item("Date").trigger();
  EXPECT_EQ(h.Value("ShowDate"), "Yes");
  EXPECT_TRUE(h.Item("Date").isChecked());
  EXPECT_TRUE(h.record->ShowDate);
  EXPECT_EQ(h.Caption(), "Win.Ini " + DateText(2025, 12, 24));

  h.Item("Time").trigger();
  EXPECT_EQ(h.Value("ShowTime"), "Yes");
  EXPECT_TRUE(h.Item("Time").isChecked());
  EXPECT_EQ(h.Caption(), "Win.Ini " + DateText(2025, 12, 24) + " " + TimeText(8, 0, 4));
  // Switching the time off must leave the date, which has its own key, in the caption.
  h.Item("Time").trigger();
  EXPECT_EQ(h.Value("ShowTime"), "No");
  EXPECT_FALSE(h.Item("Time").isChecked());
  EXPECT_FALSE(h.record->ShowTime);
  EXPECT_EQ(h.Caption(), "Win.Ini " + DateText(2025, 12, 24));
  EXPECT_EQ(h.messages.Shown().size(), 0u);
}

TEST(FileStatus, AFailedSettingsWriteChangesNothing) {
  for (const char* item : {"Date", "Time"}) {
    SCOPED_TRACE(item);
    Harness h;
    const std::string ini = h.drive.Ini();
    const QString caption = h.Caption();
    // Makes the file system refuse the Replace step for the settings file, so the write fails
    // after the command has begun.
    h.drive.files.Fail("Replace", "TIDEMARK.INI");
    h.Item(item).trigger();

    ASSERT_EQ(h.messages.Shown().size(), 1u);
    EXPECT_EQ(h.messages.Shown()[0].text, "Unable to write to tidemark.ini.");
    EXPECT_EQ(h.messages.Shown()[0].caption, "Tidemark");
    EXPECT_EQ(h.messages.Shown()[0].icon, MessageIcon::kStop);
    // trigger() flips the tick of a checkable action before its handler runs, so these ticks are
    // right only if the window sets them back after the failure.
    EXPECT_TRUE(h.Item("Date").isChecked());
    EXPECT_FALSE(h.Item("Time").isChecked());
    EXPECT_TRUE(h.record->ShowDate);
    EXPECT_FALSE(h.record->ShowTime);
    EXPECT_EQ(h.Caption(), caption);
    EXPECT_EQ(h.drive.Ini(), ini);
  }
}

TEST(FileStatus, CompareBeepsOnceAndChangesNothing) {
  Harness h;
  const std::string ini = h.drive.Ini();
  const QString caption = h.Caption();
  const auto windows = h.area.subWindowList().size();
  h.Item("Compare").trigger();
  ProcessPendingEvents();
  // One beep is the command's whole effect: no tick, no setting, no message and no further window
  // in the area.
  EXPECT_EQ(h.beeper.beeps, 1);
  EXPECT_EQ(h.drive.Ini(), ini);
  EXPECT_EQ(h.Caption(), caption);
  EXPECT_TRUE(h.Item("Date").isChecked());
  EXPECT_FALSE(h.Item("Compare").isChecked());
  EXPECT_EQ(h.area.subWindowList().size(), windows);
  EXPECT_EQ(h.messages.Shown().size(), 0u);
}

TEST(FileStatus, ClosingMinimisesAndNeverDestroys) {
  Harness h;
  EXPECT_TRUE(h.Sub().isHidden()) << "created hidden";
  h.window->close();  // as the scan run closes it
  ProcessPendingEvents();
  // Events were processed first, so a deletion merely scheduled by close() would already have
  // cleared this pointer.
  ASSERT_TRUE(h.window);
  EXPECT_TRUE(h.Sub().isVisible());
  EXPECT_TRUE(h.Sub().isMinimized());

  // The frame's own close command (its system menu, its close box) does the same.
  h.Sub().showNormal();
  h.Sub().close();
  ProcessPendingEvents();
  ASSERT_TRUE(h.window);
  EXPECT_TRUE(h.Sub().isMinimized());
  EXPECT_EQ(h.window->Record(), h.record.get());
  // The items still work from the icon.
  h.Item("Date").trigger();
  // The date was on, so the trigger switches it off and leaves the bare name.
  EXPECT_EQ(h.Caption(), "Win.Ini");
}

}  // namespace
}  // namespace tidemark
