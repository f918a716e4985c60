// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/mask_edit.h"

#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QtTest/QtTest>

namespace tidemark {
namespace {

// A key press with text that QTest cannot name (it takes ASCII only).
void TypeCharacter(QWidget& widget, const QString& text) {
  QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, text);
  QApplication::sendEvent(&widget, &press);
}

TEST(TimeoutEdit, GivesTheFiveCharacterTextForStoredValues) {
  const struct {
    const char* stored;
    const char* text;
  } cases[] = {
      {"", "  :  "},      {" 1:30", " 1:30"}, {"1:30", " 1:30"},  {"10:00", "10:00"}, {"0:00", " 0:00"},
      {"  :  ", "  :  "}, {"1:5", " 1:5 "},   {"99:99", "99:99"}, {"ab:cd", "  :  "}, {"x:30", "  :30"},
  };
  TimeoutEdit edit;
  for (const auto& c : cases) {
    edit.SetText(c.stored);
    EXPECT_EQ(edit.Text(), c.text) << "stored \"" << c.stored << "\"";
  }
}

TEST(TimeoutEdit, TakesDigitsOnlyAsTheyAreTyped) {
  TimeoutEdit edit;
  edit.show();
  edit.SetText("");
  QTest::keyClicks(&edit, "05a30");
  EXPECT_EQ(edit.Text(), "05:30");
}

// A blank in the optional minute place is typed as it reads; elsewhere Qt takes none.
// A time typed as it reads ("5:30") puts its one minute digit in the required place.
// Disabled, the field shows its text with blanks where nothing is filled in.
TEST(TimeoutEdit, TakesABlankInTheOptionalPlaceAndShowsBlanksWhenDisabled) {
  const struct {
    const char* typed;
    const char* text;
    bool complete;
  } cases[] = {
      {" 130", " 1:30", true},
      {"130", "13:0 ", false},
      {"1 30", "13:0 ", false},
      {" 1", " 1:  ", false},
      {"", "  :  ", false},
      {"9959", "99:59", true},
      // The colon typed after one minute digit: the minutes as written, " 5:30".
      {"5:30", " 5:30", true},
      {"5:", " 5:  ", false},
      {"12:30", "12:30", true},
      {":30", "  :30", false},
  };
  TimeoutEdit edit;
  edit.show();
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("typed \"") + c.typed + "\"");
    edit.SetText("");
    QTest::keyClicks(&edit, c.typed);
    EXPECT_EQ(edit.Text(), c.text);
    EXPECT_EQ(edit.Complete(), c.complete);
    EXPECT_EQ(edit.displayText().toStdString(), QString::fromStdString(c.text).replace(' ', '_').toStdString())
        << "underscores while editing";

    edit.setEnabled(false);
    EXPECT_EQ(edit.displayText().toStdString(), c.text);
    EXPECT_EQ(edit.Text(), c.text);
    edit.setEnabled(true);
    EXPECT_EQ(edit.Text(), c.text) << "kept through the change";
  }
  edit.setEnabled(false);
  edit.SetText(" 1:30");
  EXPECT_EQ(edit.displayText().toStdString(), " 1:30");
}

TEST(NameEdit, TakesAsciiLettersAndDigitsInUpperCase) {
  NameEdit edit;
  edit.show();
  edit.SetText("");
  EXPECT_EQ(edit.Text(), "        ");
  TypeCharacter(edit, QString::fromUtf8("\xc3\xa4"));  // a-umlaut: a letter, but not ASCII
  QTest::keyClicks(&edit, "b-a.1");
  EXPECT_EQ(edit.Text(), "BA1     ");

  edit.SetText("");
  QTest::keyClicks(&edit, "win");
  QTest::keyClick(&edit, Qt::Key_Right);
  QTest::keyClick(&edit, Qt::Key_Right);
  QTest::keyClicks(&edit, "fix");
  EXPECT_EQ(edit.Text(), "WIN  FIX");

  edit.SetText("win fix!9");
  EXPECT_EQ(edit.Text(), "WIN FIX ");
}

}  // namespace
}  // namespace tidemark
