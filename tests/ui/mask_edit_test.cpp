#include "ui/mask_edit.h"

#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QtTest/QtTest>

#include "ui/forms.h"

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
      {"", "  :  "},       {" 1:30", " 1:30"}, {"1:30", " 1:30"}, {"10:00", "10:00"},
      {"0:00", " 0:00"},   {"  :  ", "  :  "}, {"1:5", " 1:5 "},  {"99:99", "99:99"},
      {"ab:cd", "  :  "},  {"x:30", "  :30"},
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
