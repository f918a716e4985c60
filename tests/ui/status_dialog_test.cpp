// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/status_dialog.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QStyleOptionButton>
#include <QtTest/QtTest>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>

#include "platform/window_slot.h"
#include "tests/support/drive_fixture.h"
#include "tests/support/message_script.h"
#include "ui/look.h"
#include "ui/mask_edit.h"
#include "ui/message_box.h"

namespace tidemark {
namespace {

// A tick count the test sets. Every timer tick of the dialog reads it once, so the
// number of reads tells the test that a tick has been handled.
class TestClock final : public Clock {
 public:
  // The value carries over from one dialog to the next within a test, so a case that needs a
  // certain starting time sets it before Open.
  std::int64_t now = 1000;
  int reads = 0;
  std::int64_t NowMs() override {
    ++reads;
    return now;
  }
};

// The next widget after widget that Tab can reach, enabled or not.
QWidget* NextTabStop(QWidget& widget) {
  // The focus chain is a ring, so the walk ends back at the starting widget, which is returned
  // when nothing else takes Tab. StrongFocus contains the TabFocus bit and therefore counts as
  // well.
  QWidget* next = widget.nextInFocusChain();
  while (next != &widget && !(next->focusPolicy() & Qt::TabFocus)) next = next->nextInFocusChain();
  return next;
}

class StatusDialogTest : public testing::Test {
 public:  // the cases' steps use the helpers too
  void SetIni(const std::string& globalLines) { drive.temp.Write(drive.IniHostPath(), "[Global]\r\n" + globalLines); }

  // The new dialog is built before the assignment deletes the previous one. References got from an
  // earlier Open or Find are dead after this call, so a test fetches its controls again.
  TfStatus& Open() {
    dialog = std::make_unique<TfStatus>(nullptr, drive.profile, clock);
    return *dialog;
  }

  // Looks in the open dialog for a child with this object name that is a T or derives from it.
  // Open must have run, and the name must belong to a control of that type, because the result is
  // dereferenced.
  template <typename T>
  T& Find(const char* name) {
    T* child = dialog->findChild<T*>(name);
    EXPECT_NE(child, nullptr) << name;
    return *child;
  }

  // Waits until the dialog's timer has ticked once more.
  void Tick() {
    // The clock is read inside the tick's handler, and qWait returns after that handler has
    // finished, so the dialog has already reacted when this method ends. It needs a running timer;
    // where Timer1 is stopped the tests wait a fixed time instead.
    const int before = clock.reads;
    for (int waited = 0; clock.reads == before && waited < 5000; waited += 5) QTest::qWait(5);
    // A failed ASSERT leaves this helper but not the test that called it.
    ASSERT_GT(clock.reads, before) << "the timer did not tick";
  }

  test::DriveFixture drive;
  TestClock clock;
  test::MessageScript messages;
  std::unique_ptr<TfStatus> dialog;
};

TEST_F(StatusDialogTest, FormLooksAsDesigned) {
  TfStatus& form = Open();
  EXPECT_EQ(form.objectName(), "fStatus");
  EXPECT_EQ(form.windowTitle(), "Tidemark Status");
  EXPECT_EQ(form.size(), QSize(427, 411));
  EXPECT_FALSE(form.windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
  EXPECT_TRUE(form.windowFlags() & Qt::WindowSystemMenuHint);
  EXPECT_EQ(form.font().pixelSize(), 13);
  EXPECT_TRUE(form.font().bold());
  EXPECT_EQ(form.palette().color(QPalette::Window), AppWorkspaceColour());
  const QPoint screenCentre = form.screen()->availableGeometry().center();
  EXPECT_LE((form.frameGeometry().center() - screenCentre).manhattanLength(), 2);

  const struct {
    const char* name;
    QRect geometry;
    const char* text;  // labels, check boxes and the button
  } controls[] = {
      {"WinIni", {16, 24, 49, 41}, nullptr},
      {"Win", {72, 32, 153, 24}, "Win.Ini "},
      {"SystemIni", {16, 80, 49, 41}, nullptr},
      {"System", {72, 88, 153, 24}, "System.Ini"},
      {"AutoexecBat", {16, 136, 49, 41}, nullptr},
      {"Autoexec", {72, 144, 153, 24}, "Autoexec.Bat"},
      {"ConfigSys", {16, 192, 49, 41}, nullptr},
      {"Config", {72, 200, 153, 24}, "Config.Sys"},
      {"WinFixBat", {16, 248, 49, 41}, nullptr},
      {"Bat", {72, 256, 161, 24}, "Winfix.Bat"},
      {"DisplayStatus", {72, 312, 137, 17}, "Display Status"},
      {"Timeout", {96, 336, 73, 17}, "Timeout:"},
      {"eTimeout", {176, 336, 49, 24}, nullptr},
      {"BitBtn1", {16, 368, 89, 33}, "OK"},
  };
  for (const auto& c : controls) {
    SCOPED_TRACE(c.name);
    const QWidget& control = Find<QWidget>(c.name);
    EXPECT_EQ(control.geometry(), c.geometry);
    if (auto* label = qobject_cast<const QLabel*>(&control)) {
      EXPECT_EQ(label->text(), c.text);
      EXPECT_EQ(label->font().family(), "Arial");
      EXPECT_EQ(label->font().pixelSize(), 21);
      EXPECT_TRUE(label->font().bold());
    } else if (auto* button = qobject_cast<const QAbstractButton*>(&control)) {
      EXPECT_EQ(button->text(), c.text);
    } else if (auto* light = dynamic_cast<const StatusLight*>(&control)) {
      EXPECT_EQ(light->BrushColour(), LightColour::kRed);
    }
  }
  EXPECT_TRUE(Find<QPushButton>("BitBtn1").isDefault());
  EXPECT_EQ(ToQColor(LightColour::kGreen), QColor(0, 128, 0));
  EXPECT_EQ(ToQColor(LightColour::kYellow), QColor(255, 255, 0));
  EXPECT_EQ(ToQColor(LightColour::kRed), QColor(255, 0, 0));

  // Tab order, and OK active at the start.
  EXPECT_EQ(NextTabStop(Find<QWidget>("BitBtn1")), &Find<QWidget>("DisplayStatus"));
  EXPECT_EQ(NextTabStop(Find<QWidget>("DisplayStatus")), &Find<QWidget>("Timeout"));
  EXPECT_EQ(NextTabStop(Find<QWidget>("Timeout")), &Find<QWidget>("eTimeout"));
  EXPECT_EQ(NextTabStop(Find<QWidget>("eTimeout")), &Find<QWidget>("BitBtn1"));
  EXPECT_EQ(form.focusWidget(), &Find<QWidget>("BitBtn1"));

  // What the scan run sets.
  form.SetBatCaption("Myfix.Bat");
  EXPECT_EQ(Find<QLabel>("Bat").text(), "Myfix.Bat");
  form.SetLight(Light::kSystemIni, LightColour::kYellow);
  EXPECT_EQ(Find<StatusLight>("SystemIni").BrushColour(), LightColour::kYellow);
  EXPECT_EQ(&form.LightOf(Light::kConfigSys), &Find<StatusLight>("ConfigSys"));
  EXPECT_TRUE(messages.Shown().empty());
}

// A screen reader hears each light by its file and its state as the work goes on, and
// the time-out field by its name; what shows does not change.
// A second start's status dialog (another drive at the same login) opens beside the
// first one, not on it.
TEST_F(StatusDialogTest, ASecondStartsDialogOpensBesideTheFirst) {
  const WindowSlot first("status");  // the dialog of another start, centred
  // A dialog's slot is its process's: a run of several tests in one process has taken it.
  if (first.Index() != 0) GTEST_SKIP() << "an earlier dialog of this process holds the first place";
  TfStatus& form = Open();
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  const QRect area = form.screen()->availableGeometry();
  QRect centred(QPoint(), form.frameGeometry().size());
  centred.moveCenter(area.center());
  // This screen has no room for two side by side: as far aside as it has.
  const int aside = area.right() + 1 - form.frameGeometry().width();
  for (int waited = 0; form.frameGeometry().x() != aside && waited < 5000; waited += 10) QTest::qWait(10);
  EXPECT_EQ(form.frameGeometry().x(), aside);
  EXPECT_GE(form.frameGeometry().left() - centred.left(), 150);
  EXPECT_TRUE(area.contains(form.frameGeometry()));
}

TEST_F(StatusDialogTest, LightsAndTheTimeOutFieldHaveAccessibleNamesAndStates) {
  TfStatus& form = Open();
  const auto said = [](QWidget& widget, QAccessible::Text what) {
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(&widget);
    return accessible == nullptr ? QString("(none)") : accessible->text(what);
  };
  const struct {
    Light light;
    const char* name;
  } lights[] = {
      {Light::kWinIni, "Win.Ini"},       {Light::kSystemIni, "System.Ini"}, {Light::kAutoexecBat, "Autoexec.Bat"},
      {Light::kConfigSys, "Config.Sys"}, {Light::kWinFixBat, "Winfix.Bat"},
  };
  for (const auto& c : lights) {
    SCOPED_TRACE(c.name);
    StatusLight& light = form.LightOf(c.light);
    EXPECT_EQ(said(light, QAccessible::Name), c.name);
    EXPECT_EQ(said(light, QAccessible::Description), "waiting");
    form.SetLight(c.light, LightColour::kYellow);
    EXPECT_EQ(said(light, QAccessible::Description), "working");
    form.SetLight(c.light, LightColour::kGreen);
    EXPECT_EQ(said(light, QAccessible::Description), "done");
  }
  form.SetBatCaption("Myfix.Bat");
  EXPECT_EQ(said(form.LightOf(Light::kWinFixBat), QAccessible::Name), "Myfix.Bat");
  EXPECT_EQ(said(Find<TimeoutEdit>("eTimeout"), QAccessible::Name), "Timeout");
  EXPECT_EQ(Find<QLabel>("Win").text(), "Win.Ini ");
}

// The darkest grey among the pixels of a check box's text, as its style draws it.
int DarkestTextGrey(QCheckBox& box) {
  // The contents rectangle leaves out the box with its tick, so their dark pixels cannot pass for
  // text.
  QStyleOptionButton option;
  option.initFrom(&box);
  option.text = box.text();
  const QRect text = box.style()->subElementRect(QStyle::SE_CheckBoxContents, &option, &box);
  const QImage image = box.grab(text).toImage();
  // Starts at white, so an image without pixels would give 255.
  int darkest = 255;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) darkest = std::min(darkest, qGray(image.pixel(x, y)));
  }
  return darkest;
}

TEST_F(StatusDialogTest, DisabledTextIsGreyedAndTheScriptLabelFitsItsName) {
  TfStatus& form = Open();
  auto& timeout = Find<QCheckBox>("Timeout");
  ASSERT_TRUE(timeout.isEnabled());
  // Measured before the box is disabled, as the baseline for the greyed text. With pure black text
  // at 0, the disabled text must come out at 65 or lighter.
  const int enabled = DarkestTextGrey(timeout);
  EXPECT_LT(enabled, 64) << "black text";
  QTest::mouseClick(&Find<QCheckBox>("DisplayStatus"), Qt::LeftButton);
  ASSERT_FALSE(timeout.isEnabled());
  EXPECT_GT(DarkestTextGrey(timeout), enabled + 64) << "greyed text";

  auto& bat = Find<QLabel>("Bat");
  // The wide name comes first and the short one second, so a label that grew but never shrank
  // again would fail on "A.BAT".
  for (const char* name : {"MWMWMWMW.BAT", "A.BAT"}) {
    SCOPED_TRACE(name);
    form.SetBatCaption(name);
    EXPECT_EQ(bat.pos(), QPoint(72, 256));
    EXPECT_GE(bat.width(), bat.fontMetrics().horizontalAdvance(name));
    EXPECT_LE(bat.width(), bat.fontMetrics().horizontalAdvance(name) + 4) << "sized to the text";
    EXPECT_LE(bat.geometry().right(), form.width());
  }
}

// A missing DisplayStatus line counts as Yes, but an empty one does not, and the comparison minds
// case: "yes" keeps the dialog hidden. A hidden dialog also leaves a stored time-out unloaded, so
// its field stays blank.
TEST_F(StatusDialogTest, CreationFollowsTheStoredSettings) {
  const struct {
    const char* name;
    const char* ini;  // lines of section Global; nullptr: no settings file
    bool shown;
    bool timeoutTicked;
    bool timeoutEnabled;
    bool fieldEnabled;
    const char* field;
    // The timer runs in a shown dialog even when no time-out is stored, as the first row expects.
    bool timerRunning;
  } cases[] = {
      {"no settings file", nullptr, true, false, true, false, "  :  ", true},
      {"empty DisplayStatus", "DisplayStatus=\r\n", false, false, false, false, "  :  ", false},
      {"lower-case yes", "DisplayStatus=yes\r\nTimeout= 1:30\r\n", false, false, false, false, "  :  ", false},
      {"No", "DisplayStatus=No\r\n", false, false, false, false, "  :  ", false},
      {"time-out as OK stores it", "DisplayStatus=Yes\r\nTimeout= 1:30\r\n", true, true, true, true, " 1:30", true},
      {"time-out without its blank", "Timeout=1:30\r\n", true, true, true, true, " 1:30", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The row without a settings file has to stay first, because nothing in this loop removes the
    // file an earlier row wrote.
    if (c.ini != nullptr) SetIni(c.ini);
    const TfStatus& form = Open();
    EXPECT_EQ(form.isVisible(), c.shown);
    EXPECT_EQ(form.StatusClosed(), !c.shown);
    EXPECT_EQ(Find<QCheckBox>("DisplayStatus").isChecked(), c.shown);
    EXPECT_EQ(Find<QCheckBox>("Timeout").isChecked(), c.timeoutTicked);
    EXPECT_EQ(Find<QCheckBox>("Timeout").isEnabled(), c.timeoutEnabled);
    EXPECT_EQ(Find<TimeoutEdit>("eTimeout").isEnabled(), c.fieldEnabled);
    EXPECT_EQ(Find<TimeoutEdit>("eTimeout").Text(), c.field);
    EXPECT_EQ(Find<QTimer>("Timer1").isActive(), c.timerRunning);
    if (c.timeoutTicked) {
      EXPECT_EQ(form.focusWidget(), &Find<QWidget>("eTimeout"));
    }
    EXPECT_TRUE(messages.Shown().empty());
  }
}

// The countdown starts at the first tick that sees the restore-script light green and
// closes the dialog once more than the time-out has passed, wherever the tick counts
// lie: across 2^31, at 0 and below, and at both ends of the 64-bit range.
TEST_F(StatusDialogTest, CountdownStartsAtTheFirstGreenTickAndNeverFails) {
  // The stored " 1:30" in milliseconds: 90 seconds.
  constexpr std::int64_t kTimeout = 90000;
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  // The first start puts the deadline past 2^31; 0 must not be taken for "not started"; -5000
  // counts up through 0. From kMax - kTimeout - 1 the last step lands exactly on kMax, and kMin +
  // 1 leaves room for one earlier reading at kMin.
  const std::int64_t starts[] = {(std::int64_t{1} << 31) - 1000, 0, -5000, kMax - kTimeout - 1, kMin + 1};
  SetIni("Timeout= 1:30\r\n");
  // The clock first stands 180000 ms before the start. For kMin + 1 that subtraction would
  // overflow, so kMin itself is used there.
  for (const std::int64_t start : starts) {
    SCOPED_TRACE(start);
    // While the light is red, time passes (more than the time-out) and nothing starts.
    clock.now = start < kMin + 2 * kTimeout ? kMin : start - 2 * kTimeout;
    TfStatus& form = Open();
    Tick();
    Tick();
    EXPECT_TRUE(form.isVisible());

    // Had the countdown begun under the red light, the jump to this time would already exceed the
    // time-out for the starts that had 180000 ms before them, and the dialog would close at the
    // next tick.
    clock.now = start;
    form.SetLight(Light::kWinFixBat, LightColour::kGreen);
    Tick();  // the countdown begins here
    clock.now = start + kTimeout;
    Tick();
    EXPECT_TRUE(form.isVisible()) << "closed after exactly the time-out";
    EXPECT_FALSE(form.StatusClosed());
    clock.now = start + kTimeout + 1;
    Tick();
    EXPECT_FALSE(form.isVisible());
    EXPECT_TRUE(form.StatusClosed());
  }

  // A deadline beyond the end of the range is never reached, and never wraps round.
  clock.now = kMax - 1000;
  // The deadline would be kMax + 89000, which does not fit in 64 bits. At kMax just 1000 ms have
  // passed, so the dialog must stay; a wrapped, negative deadline would close it at once.
  TfStatus& late = Open();
  late.SetLight(Light::kWinFixBat, LightColour::kGreen);
  Tick();
  clock.now = kMax;
  Tick();
  EXPECT_TRUE(late.isVisible());
  EXPECT_TRUE(messages.Shown().empty());
}

TEST_F(StatusDialogTest, NoCountdownWithoutATimeOutOrOnceTimeoutIsUnticked) {
  // "0:00" is a time-out of none.
  SetIni("Timeout=0:00\r\n");
  TfStatus& idle = Open();
  EXPECT_TRUE(Find<QCheckBox>("Timeout").isChecked());
  idle.SetLight(Light::kWinFixBat, LightColour::kGreen);
  Tick();
  // Adds 2^40 ms, almost 35 years; a time-out of zero length taken literally would have closed the
  // dialog.
  clock.now += std::int64_t{1} << 40;
  Tick();
  EXPECT_TRUE(idle.isVisible());

  // Unticking Timeout during a countdown stops it for good.
  SetIni("Timeout= 0:01\r\n");
  TfStatus& counting = Open();
  counting.SetLight(Light::kWinFixBat, LightColour::kGreen);
  Tick();
  // The first click stops the timer and the second ticks the box again without restarting it.
  QTest::mouseClick(&Find<QCheckBox>("Timeout"), Qt::LeftButton);
  EXPECT_FALSE(Find<QTimer>("Timer1").isActive());
  QTest::mouseClick(&Find<QCheckBox>("Timeout"), Qt::LeftButton);
  EXPECT_FALSE(Find<QTimer>("Timer1").isActive());
  clock.now += 5000;
  // Tick would fail here, since a stopped timer never reads the clock. The clock is already 5000
  // ms on against a time-out of one second, so a tick within this wait would close the dialog.
  QTest::qWait(250);
  EXPECT_TRUE(counting.isVisible());
  EXPECT_FALSE(counting.StatusClosed());
}

// A stored time-out that is none (by hand, or half a time-out an older version stored)
// is said once and the start runs without a time-out; it is no error of the start, so
// the program still ends with status 0, and OK then stores the repair.
TEST_F(StatusDialogTest, AStoredValueThatIsNoTimeOutIsSaidOnceAndLeftUnused) {
  const struct {
    const char* stored;
    // The two-character half that the message quotes. "1:5" is read as " 1:5 ", whose seconds are
    // "5 "; "x:30" loses its x, which leaves blank minutes.
    const char* part;
  } cases[] = {
      {"  :  ", "  "},
      {"1:5", "5 "},
      {"13:0 ", "0 "},
      {"x:30", "  "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    SetIni(std::string("Timeout=") + c.stored + "\r\n");
    // Cleared before Open, because the message comes up during creation and is counted per row.
    messages.Clear();
    TfStatus& form = Open();
    ASSERT_EQ(messages.Shown().size(), 1u);
    EXPECT_EQ(messages.Shown()[0].text, FormatMessage(kInvalidStoredTimeout, c.part));
    EXPECT_EQ(messages.Shown()[0].caption, "Tidemark");
    EXPECT_EQ(messages.Shown()[0].icon, MessageIcon::kNone);
    EXPECT_TRUE(form.isVisible());
    EXPECT_FALSE(Find<QCheckBox>("Timeout").isChecked());
    EXPECT_FALSE(Find<TimeoutEdit>("eTimeout").isEnabled());
    EXPECT_EQ(Find<TimeoutEdit>("eTimeout").Text(), "  :  ");
    // No time-out took effect.
    form.SetLight(Light::kWinFixBat, LightColour::kGreen);
    // More than any row could mean if its digits were used after all: 13:00 would be 780000 ms.
    clock.now += 1000000;
    QTest::qWait(250);
    EXPECT_TRUE(form.isVisible());
    EXPECT_EQ(messages.Shown().size(), 1u) << "said once";

    QTest::mouseClick(&Find<QPushButton>("BitBtn1"), Qt::LeftButton);
    EXPECT_FALSE(form.isVisible());
    // The default "?" tells a missing key from one that is stored empty; OK must have replaced the
    // bad value with an empty one.
    EXPECT_EQ(drive.settings.ReadValue("Global", "Timeout", "?"), "");
  }
  EXPECT_FALSE(ErrorReported());
}

// OK takes a time-out only when the field holds a whole one; half a time-out is said
// and nothing is written, and the dialog stays open with the field to retype.
TEST_F(StatusDialogTest, OkWithAHalfFilledTimeOutSaysSoAndWritesNothing) {
  const struct {
    const char* typed;
    const char* field;
    const char* stored;  // nullptr: refused
  } cases[] = {
      {"130", "13:0 ", nullptr},  {"", "  :  ", nullptr},     {"5", "5 :  ", nullptr},
      {" 130", " 1:30", " 1:30"}, {"0530", "05:30", "05:30"}, {"1030", "10:30", "10:30"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("typed \"") + c.typed + "\"");
    std::filesystem::remove(drive.temp.Host(drive.IniHostPath()));
    messages.Clear();
    TfStatus& form = Open();
    QTest::mouseClick(&Find<QCheckBox>("Timeout"), Qt::LeftButton);
    auto& field = Find<TimeoutEdit>("eTimeout");
    ASSERT_EQ(form.focusWidget(), &field);
    QTest::keyClicks(&field, c.typed);
    EXPECT_EQ(field.Text(), c.field);
    QTest::mouseClick(&Find<QPushButton>("BitBtn1"), Qt::LeftButton);
    if (c.stored == nullptr) {
      ASSERT_EQ(messages.Shown().size(), 1u);
      EXPECT_EQ(messages.Shown()[0].text, kIncompleteTimeout);
      EXPECT_TRUE(form.isVisible());
      EXPECT_FALSE(form.StatusClosed());
      EXPECT_EQ(form.focusWidget(), &field);
      EXPECT_FALSE(drive.temp.Exists(drive.IniHostPath())) << "nothing written";
    } else {
      EXPECT_TRUE(messages.Shown().empty());
      EXPECT_FALSE(form.isVisible());
      EXPECT_EQ(drive.settings.ReadValue("Global", "Timeout", "?"), c.stored);
    }
  }
}

TEST_F(StatusDialogTest, OkStoresTheSettingsAndCloses) {
  const struct {
    const char* name;
    const char* ini;
    std::function<void(StatusDialogTest&)> act;
    const char* displayStatus;
    const char* timeout;
  } cases[] = {
      {"defaults", nullptr, [](StatusDialogTest&) {}, "Yes", ""},
      {"time-out typed", nullptr,
       [](StatusDialogTest& t) {
         QTest::mouseClick(&t.Find<QCheckBox>("Timeout"), Qt::LeftButton);
         QTest::keyClicks(&t.Find<TimeoutEdit>("eTimeout"), "0530");
       },
       "Yes", "05:30"},
      {"stored time-out stored back with its blank", "Timeout=1:30\r\n", [](StatusDialogTest&) {}, "Yes", " 1:30"},
      {"Display Status unticked", "Timeout= 1:30\r\n",
       [](StatusDialogTest& t) {
         QTest::mouseClick(&t.Find<QCheckBox>("DisplayStatus"), Qt::LeftButton);
         EXPECT_FALSE(t.Find<QCheckBox>("Timeout").isEnabled());
         EXPECT_FALSE(t.Find<QTimer>("Timer1").isActive());
       },
       "No", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(drive.temp.Host(drive.IniHostPath()));
    if (c.ini != nullptr) SetIni(c.ini);
    TfStatus& form = Open();
    c.act(*this);
    QTest::mouseClick(&Find<QPushButton>("BitBtn1"), Qt::LeftButton);
    EXPECT_FALSE(form.isVisible());
    EXPECT_TRUE(form.StatusClosed());
    EXPECT_EQ(drive.settings.ReadValue("Global", "DisplayStatus", "?"), c.displayStatus);
    EXPECT_EQ(drive.settings.ReadValue("Global", "Timeout", "?"), c.timeout);
  }
  EXPECT_TRUE(messages.Shown().empty());
}

TEST_F(StatusDialogTest, EnterPressesOkAndAFailedWriteLeavesTheDialogOpen) {
  TfStatus& form = Open();
  // Makes the step that puts the new settings file in place fail, so OK has something to report.
  drive.files.Fail("Replace", "TIDEMARK.INI");
  QTest::keyClick(&form, Qt::Key_Return);
  ASSERT_EQ(messages.Shown().size(), 1u);
  EXPECT_EQ(messages.Shown()[0].text, "Unable to write to tidemark.ini.");
  EXPECT_TRUE(form.isVisible());
  EXPECT_FALSE(form.StatusClosed());

  // With the rule gone, Enter in the same dialog must succeed, which shows that a failed write
  // leaves it usable.
  drive.files.SetRule(nullptr);
  QTest::keyClick(&form, Qt::Key_Return);
  EXPECT_FALSE(form.isVisible());
  EXPECT_NE(drive.Ini().find("DisplayStatus=Yes"), std::string::npos);
}

TEST_F(StatusDialogTest, SystemMenuCloseWritesNothingAndEscDoesNothing) {
  SetIni("Timeout= 1:30\r\n");
  // Taken before Open, so the comparison at the end also covers writes made while the dialog is
  // created.
  const std::string before = drive.Ini();
  TfStatus& form = Open();
  // Leaves a change that OK would store; neither Esc nor closing may write it.
  QTest::mouseClick(&Find<QCheckBox>("DisplayStatus"), Qt::LeftButton);
  QTest::keyClick(&form, Qt::Key_Escape);
  EXPECT_TRUE(form.isVisible());
  EXPECT_FALSE(form.StatusClosed());

  form.close();
  EXPECT_FALSE(form.isVisible());
  // Closing this way still counts as closed for StatusClosed, just as OK does.
  EXPECT_TRUE(form.StatusClosed());
  EXPECT_EQ(drive.Ini(), before);
}

}  // namespace
}  // namespace tidemark
