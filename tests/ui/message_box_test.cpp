// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/message_box.h"

#include <gtest/gtest.h>

#include "tests/support/message_script.h"

namespace tidemark {
namespace {

TEST(MessageBoxes, GoThroughTheResponderWithTheirTextsAndAnswers) {
  test::MessageScript messages({true, false});
  EXPECT_TRUE(ShowMessage("Sure?", "Ask", MessageButtons::kYesNo));
  EXPECT_FALSE(ShowMessage("Really?", "Ask", MessageButtons::kYesNo));
  EXPECT_FALSE(ShowMessage("No answers left", "Ask", MessageButtons::kYesNo));
  ShowMessage("Done.", "Tell");
  Guarded([] {
    throw Error("Unable to write to tidemark.ini");
    ADD_FAILURE() << "the body went on after its error";
  });

  const auto& shown = messages.Shown();
  ASSERT_EQ(shown.size(), 5u);
  EXPECT_EQ(shown[0].text, "Sure?");
  EXPECT_EQ(shown[0].caption, "Ask");
  EXPECT_EQ(shown[0].buttons, MessageButtons::kYesNo);
  EXPECT_EQ(shown[0].icon, MessageIcon::kNone);
  EXPECT_EQ(shown[3].buttons, MessageButtons::kOk);
  EXPECT_EQ(shown[3].icon, MessageIcon::kNone);
  // The general error report.
  EXPECT_EQ(shown[4].text, "Unable to write to tidemark.ini.");
  EXPECT_EQ(shown[4].caption, "Tidemark");
  EXPECT_EQ(shown[4].buttons, MessageButtons::kOk);
  EXPECT_EQ(shown[4].icon, MessageIcon::kStop);
}

// A name from the drive holding control characters is shown escaped, in the box and in
// what the report keeps, as on standard error.
TEST(MessageBoxes, TheErrorReportEscapesControlCharacters) {
  test::MessageScript messages;
  Guarded([] { throw Error("Cannot open file C:\\W\r\nDEL~1\\WIN.INI"); });
  ASSERT_EQ(messages.Shown().size(), 1u);
  EXPECT_EQ(messages.Shown()[0].text, "Cannot open file C:\\W\\r\\nDEL~1\\WIN.INI.");
  EXPECT_EQ(LastErrorReport(), "Cannot open file C:\\W\\r\\nDEL~1\\WIN.INI.");
}

}  // namespace
}  // namespace tidemark
