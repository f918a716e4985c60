// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
// The info, intro and BAT-name dialogs, driven through their modal runs.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QtTest/QtTest>

#include <functional>
#include <memory>

#include "tests/support/drive_fixture.h"
#include "tests/support/message_script.h"
#include "tests/ui/real_questions.h"
#include "ui/application.h"
#include "ui/bat_dialog.h"
#include "ui/info_dialog.h"
#include "ui/intro_dialog.h"
#include "ui/look.h"
#include "ui/mask_edit.h"
#include "ui/message_box.h"
#include "ui/program_state.h"

namespace tidemark {
namespace {

// The result a modal run ends with when the dialog was still open after the test's steps.
constexpr int kStillOpen = 42;

// Runs dialog modally, performs steps inside the run, and ends the run with kStillOpen
// if the steps left the dialog open. Returns the run's result.
int RunModalWith(QDialog& dialog, std::function<void()> steps) {
  // The zero timer fires only once an event loop runs, so the steps start inside the run that
  // RunModal begins below, with the dialog already up. The lambda holds its own copy of steps.
  QTimer::singleShot(0, &dialog, [&dialog, steps] {
    steps();
    // If the steps closed the dialog, its own result stands. Otherwise 42 is returned, which
    // differs from QDialog::Rejected (0) and QDialog::Accepted (1), so a caller can tell the three
    // endings apart.
    if (dialog.isVisible()) dialog.done(kStillOpen);
  });
  // A test that goes wrong must fail, not hang.
  QTimer watchdog;
  watchdog.setSingleShot(true);
  QObject::connect(&watchdog, &QTimer::timeout, &dialog, [&dialog] {
    ADD_FAILURE() << "the modal run did not end";
    dialog.done(kStillOpen);
  });
  // Started before RunModal because that call blocks. The timer is a local, so a run that ends in
  // time destroys it before it can report a failure.
  watchdog.start(10000);
  return RunModal(dialog);
}

// The next widget after widget that Tab can reach, enabled or not.
QWidget* NextTabStop(QWidget& widget) {
  // Qt's focus chain is a ring, so the walk ends at widget itself when nothing else takes Tab, and
  // widget is then returned.
  QWidget* next = widget.nextInFocusChain();
  while (next != &widget && !(next->focusPolicy() & Qt::TabFocus)) next = next->nextInFocusChain();
  return next;
}

template <typename T>
T& Find(QWidget& form, const char* name) {
  // The search goes through all descendants, not only direct children. T may be any QObject type,
  // so this finds a QTimer as well. ASSERT_ macros need a function returning void, which is why
  // the missing name is reported with EXPECT_NE.
  T* child = form.findChild<T*>(name);
  EXPECT_NE(child, nullptr) << name;
  return *child;
}

// Waits until window is the active window; false after two seconds.
bool WaitActive(QWidget& window) {
  // The check comes before the wait, so a window that is already active costs no delay. qWait
  // keeps processing events, without which the activation would not arrive.
  for (int waited = 0; waited < 2000; waited += 5) {
    if (QApplication::activeWindow() == &window) return true;
    QTest::qWait(5);
  }
  return false;
}

// --- BAT-name dialog ---

class BatDialogTest : public testing::Test {
 protected:
  ~BatDialogTest() override { ProgramState::Current().terminated = false; }

  NameEdit& Field() { return Find<NameEdit>(dialog, "MaskEdit1"); }
  void ClickOk() { QTest::mouseClick(&Find<QPushButton>(dialog, "Button1"), Qt::LeftButton); }

  test::DriveFixture drive;
  test::MessageScript messages;
  TBatDlg dialog{nullptr, drive.files};
};

TEST_F(BatDialogTest, FormLooksAsDesigned) {
  RunModalWith(dialog, [this] {
    EXPECT_EQ(dialog.objectName(), "BatDlg");
    EXPECT_EQ(dialog.windowTitle(), "Select Restore BAT file name");
    EXPECT_EQ(dialog.size(), QSize(329, 148));
    EXPECT_EQ(dialog.pos(), QPoint(200, 98));
    // Both hints are masked at once, so the check fails if either of them is set.
    EXPECT_FALSE(dialog.windowFlags() & (Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint));
    EXPECT_EQ(Find<QLabel>(dialog, "Label1").text(), "Enter BAT filename:");
    EXPECT_EQ(Find<QLabel>(dialog, "Label1").geometry(), QRect(8, 32, 153, 17));
    EXPECT_TRUE(Find<QLabel>(dialog, "Label1").alignment() & Qt::AlignRight);
    EXPECT_EQ(Field().geometry(), QRect(176, 32, 89, 24));
    EXPECT_TRUE(Field().font().bold());
    EXPECT_EQ(Field().toolTip(), "Enter name of BAT file used to recover Windows initialization files.");
    // An untouched field reads as eight blanks, one for each position of the mask, not as an empty
    // string.
    EXPECT_EQ(Field().Text(), "        ");
    auto& cancel = Find<QPushButton>(dialog, "BitBtn2");
    auto& ok = Find<QPushButton>(dialog, "Button1");
    EXPECT_EQ(cancel.text(), "Cancel");
    EXPECT_EQ(cancel.geometry(), QRect(128, 88, 89, 33));
    EXPECT_FALSE(cancel.isDefault());
    EXPECT_EQ(ok.text(), "O&k");
    EXPECT_EQ(ok.geometry(), QRect(24, 88, 89, 33));
    EXPECT_TRUE(ok.isDefault());
    // Tab goes from the field to Cancel, then to "O&k" and back to the field, although "O&k"
    // stands to the left of Cancel (x 24 against 128).
    EXPECT_EQ(NextTabStop(Field()), &cancel);
    EXPECT_EQ(NextTabStop(cancel), &ok);
    EXPECT_EQ(NextTabStop(ok), &Field());
    EXPECT_EQ(dialog.focusWidget(), &Field());
    // QDialog rejects itself on Esc by default, so the dialog has to suppress that for this check
    // to hold.
    QTest::keyClick(&dialog, Qt::Key_Escape);
    EXPECT_TRUE(dialog.isVisible()) << "Esc closed the dialog";
  });
}

// All cases run on the same dialog object, one modal run after another. The field is therefore
// emptied at the start of each run and the message list is cleared between them.
TEST_F(BatDialogTest, OkAcceptsOnlyANonEmptyNameCutAtItsFirstBlank) {
  const struct {
    const char* name;
    std::function<void(NameEdit&)> type;
    bool closes;
    const char* batName;
  } cases[] = {
      {"eight blanks", [](NameEdit&) {}, false, ""},
      {"WIN", [](NameEdit& field) { QTest::keyClicks(&field, "win"); }, true, "WIN"},
      {"blank inside",
       [](NameEdit& field) {
         // "win" fills positions 0 to 2, the two Right keys skip 3 and 4, and "fix" fills 5 to 7.
         // The field holds "WIN  FIX", which is cut at position 3 to "WIN".
         QTest::keyClicks(&field, "win");
         QTest::keyClick(&field, Qt::Key_Right);
         QTest::keyClick(&field, Qt::Key_Right);
         QTest::keyClicks(&field, "fix");
       },
       true, "WIN"},
      {"first position unfilled",
       [](NameEdit& field) {
         // Position 0 stays blank and the field holds " WIN    ". The cut at the first blank
         // leaves nothing, so this counts as no name even though letters were typed.
         QTest::keyClick(&field, Qt::Key_Right);
         QTest::keyClicks(&field, "win");
       },
       false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    messages.Clear();
    const int result = RunModalWith(dialog, [&] {
      Field().SetText("");
      c.type(Field());
      ClickOk();
    });
    // An accepted name also ends the run with Rejected, the same result as a confirmed Cancel.
    // Callers have to look at BatName() and Terminated() to know what happened.
    EXPECT_EQ(result, c.closes ? QDialog::Rejected : kStillOpen);
    // The last case follows two accepted names and still expects "", so a refused OK must not
    // leave the earlier "WIN" behind.
    EXPECT_EQ(dialog.BatName(), c.batName);
    if (c.closes) {
      EXPECT_TRUE(messages.Shown().empty());
    } else {
      ASSERT_EQ(messages.Shown().size(), 1u);
      EXPECT_EQ(messages.Shown()[0].text, "Please enter BAT filename.");
      EXPECT_EQ(messages.Shown()[0].caption, "BAT Filename");
      EXPECT_EQ(messages.Shown()[0].buttons, MessageButtons::kOk);
      // A refusal also empties the field: in the last case " WIN    " was typed, and eight blanks
      // are read back.
      EXPECT_EQ(Field().Text(), "        ");
    }
  }
  EXPECT_FALSE(Terminated());
}

TEST_F(BatDialogTest, AnExistingFileIsTakenOnlyWhenOverwritingIsConfirmed) {
  drive.temp.Write("backup.bat", "@echo off\r\n");
  // Answers are used up in the order they are queued: No goes to the mouse click on "O&k", Yes to
  // the Return key.
  messages.Answer(false);
  messages.Answer(true);
  const int result = RunModalWith(dialog, [this] {
    QTest::keyClicks(&Field(), "backup");
    // Six letters are padded to the eight positions of the mask. The two trailing blanks are cut
    // off again, which gives the name "BACKUP".
    EXPECT_EQ(Field().Text(), "BACKUP  ");
    ClickOk();
    EXPECT_TRUE(dialog.isVisible()) << "No closed the dialog";
    // After No the focus has to be back in the field, so that the user can change the name at
    // once. The Return below is sent to the field and reaches "O&k" only because that is the
    // default button.
    EXPECT_EQ(dialog.focusWidget(), &Field());
    QTest::keyClick(&Field(), Qt::Key_Return);  // the default button
  });
  EXPECT_EQ(result, QDialog::Rejected);
  EXPECT_EQ(dialog.BatName(), "BACKUP");
  ASSERT_EQ(messages.Shown().size(), 2u);
  for (const MessageRequest& shown : messages.Shown()) {
    EXPECT_EQ(shown.text, "File already exists.  Overwrite?");
    EXPECT_EQ(shown.caption, "BAT Filename");
    EXPECT_EQ(shown.buttons, MessageButtons::kYesNo);
    EXPECT_EQ(shown.icon, MessageIcon::kNone);
  }
  // One lookup for each OK, two in all. The file is checked afresh on the second attempt rather
  // than remembered from the first, and is not looked up twice within one attempt.
  EXPECT_EQ(drive.files.Calls("Exists"), 2);
}

// The real questions, answered as a user would: Esc and the close box leave each open,
// only Yes or No answers it.
TEST_F(BatDialogTest, QuestionsHaveNoEscAnswer) {
  drive.temp.Write("backup.bat", "@echo off\r\n");
  // The three answers go to the three clicks in order: No to overwriting, No to shutting down, Yes
  // to overwriting.
  test::RealQuestions questions({false, false, true});
  const int result = RunModalWith(dialog, [this] {
    QTest::keyClicks(&Field(), "backup");
    ClickOk();
    EXPECT_TRUE(dialog.isVisible()) << "No closed the dialog";
    QTest::mouseClick(&Find<QPushButton>(dialog, "BitBtn2"), Qt::LeftButton);
    EXPECT_TRUE(dialog.isVisible()) << "No closed the dialog";
    ClickOk();
  });
  EXPECT_EQ(result, QDialog::Rejected);
  EXPECT_EQ(dialog.BatName(), "BACKUP");
  EXPECT_FALSE(Terminated());
  const QString asked[] = {"File already exists.  Overwrite?", "No BAT filename entered.  Shutdown Tidemark?",
                           "File already exists.  Overwrite?"};
  // This is fatal on a mismatch, because the loop below indexes both lists with the same counter.
  ASSERT_EQ(questions.asked.size(), std::size(asked));
  for (std::size_t i = 0; i < std::size(asked); ++i) {
    EXPECT_EQ(questions.asked[i].text, asked[i]);
    EXPECT_TRUE(questions.asked[i].openAfterEscAndClose) << i;
  }
}

TEST_F(BatDialogTest, CancelShutsDownOnlyWhenConfirmed) {
  // The first run ends with the dialog still open and the same dialog is then run again. The
  // message list is not cleared in between, so entry 1 belongs to the second run.
  messages.Answer(false);
  EXPECT_EQ(RunModalWith(dialog, [this] { QTest::mouseClick(&Find<QPushButton>(dialog, "BitBtn2"), Qt::LeftButton); }),
            kStillOpen);
  EXPECT_FALSE(Terminated());

  messages.Answer(true);
  EXPECT_EQ(RunModalWith(dialog, [this] { QTest::mouseClick(&Find<QPushButton>(dialog, "BitBtn2"), Qt::LeftButton); }),
            QDialog::Rejected);
  EXPECT_TRUE(Terminated());
  ASSERT_EQ(messages.Shown().size(), 2u);
  EXPECT_EQ(messages.Shown()[1].text, "No BAT filename entered.  Shutdown Tidemark?");
  // The caption here has a capital N, unlike the "BAT Filename" of the name check, and the
  // comparison is case-sensitive.
  EXPECT_EQ(messages.Shown()[1].caption, "BAT FileName");
  EXPECT_EQ(messages.Shown()[1].buttons, MessageButtons::kYesNo);
}

// A button with the focus takes Enter: Enter on Cancel asks the shutdown question, not
// the name check of "O&k".
TEST_F(BatDialogTest, EnterOnAFocusedCancelIsCancel) {
  messages.Answer(false);
  EXPECT_EQ(RunModalWith(dialog,
                         [this] {
                           auto& cancel = Find<QPushButton>(dialog, "BitBtn2");
                           // Only the focus moves; the field stays empty. Had Return gone to "O&k"
                           // instead, the one message shown would have been "Please enter BAT
                           // filename."
                           cancel.setFocus();
                           QTest::keyClick(&cancel, Qt::Key_Return);
                         }),
            kStillOpen);
  ASSERT_EQ(messages.Shown().size(), 1u);
  EXPECT_EQ(messages.Shown()[0].text, "No BAT filename entered.  Shutdown Tidemark?");
}

// --- Intro dialog ---

// Runs steps inside the modal run that the intro dialog's creation starts, once the
// dialog is active, and then presses its OK button. Keep the returned watchdog until
// the dialog has been created: it ends a run that the steps failed to end.
[[nodiscard]] std::unique_ptr<QTimer> WhenIntroRuns(std::function<void(TIntroDlg&)> steps) {
  auto watchdog = std::make_unique<QTimer>();
  watchdog->setSingleShot(true);
  QObject::connect(watchdog.get(), &QTimer::timeout, [] {
    ADD_FAILURE() << "the modal run did not end";
    // The timer cannot capture the dialog, which does not exist yet, so it looks up whichever
    // modal widget is active. The cast gives null when there is none, and then only the failure is
    // recorded.
    if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) dialog->done(kStillOpen);
  });
  watchdog->start(10000);
  // The constructor of TIntroDlg does not return until its modal run is over, so the steps must be
  // queued beforehand. They run in the first event loop that starts, hence the dialog must be
  // created right after this call. steps is copied because the lambda outlives this function.
  QTimer::singleShot(0, [steps] {
    auto* dialog = qobject_cast<TIntroDlg*>(QApplication::activeModalWidget());
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(WaitActive(*dialog));
    steps(*dialog);
    QTest::mouseClick(&Find<QPushButton>(*dialog, "OKButton"), Qt::LeftButton);
    // The steps need not close the dialog themselves. If the click fails to, the run is ended here
    // at once instead of after the ten seconds of the watchdog.
    if (dialog->isVisible()) {
      ADD_FAILURE() << "OK did not end the run";
      dialog->done(kStillOpen);
    }
  });
  return watchdog;
}

// Takes the focus away from dialog to another window and gives it back.
void Reactivate(QWidget& dialog) {
  // Its destructor takes it out of the dialog's children, so a local with a parent is not deleted
  // twice.
  QWidget other(&dialog, Qt::Window);  // a window the modal run does not block
  other.show();
  other.activateWindow();
  // Waiting for each change in turn makes sure the dialog really loses and regains activation. Two
  // requests in a row without the wait might leave it active throughout.
  EXPECT_TRUE(WaitActive(other));
  dialog.activateWindow();
  EXPECT_TRUE(WaitActive(dialog));
}

class IntroDialogTest : public testing::Test {
 protected:
  test::DriveFixture drive;
  test::MessageScript messages;
};

TEST_F(IntroDialogTest, ShowsTheIntroFileOnceHoweverOftenActivated) {
  // The text mixes both kinds of line break and has a tab, an empty line and no final break. Only
  // the "\r" is expected to go; the tab and the empty line stay.
  drive.temp.Write("tidemark.txt", "Welcome to Tidemark.\r\nIt guards\tfour files.\n\nLast line");
  const QString expected = "Welcome to Tidemark.\nIt guards\tfour files.\n\nLast line";
  const auto watchdog = WhenIntroRuns([&](TIntroDlg& dialog) {
    auto& memo = Find<QPlainTextEdit>(dialog, "Memo1");
    EXPECT_EQ(memo.toPlainText(), expected);
    // With the activation at the start this makes three. Loading the file on every activation
    // would show the text repeatedly.
    Reactivate(dialog);
    Reactivate(dialog);
    EXPECT_EQ(memo.toPlainText(), expected);
    EXPECT_TRUE(memo.isReadOnly());

    EXPECT_EQ(dialog.objectName(), "IntroDlg");
    EXPECT_EQ(dialog.windowTitle(), "About Tidemark");
    EXPECT_EQ(dialog.size(), QSize(442, 306));
    EXPECT_FALSE(dialog.windowFlags() & (Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint));
    // Halving odd sizes rounds, so the centres may differ by a pixel in each direction.
    EXPECT_LE((dialog.frameGeometry().center() - dialog.screen()->availableGeometry().center()).manhattanLength(), 2);
    EXPECT_EQ(Find<QWidget>(dialog, "Panel1").geometry(), QRect(8, 8, 425, 249));
    EXPECT_EQ(Find<QLabel>(dialog, "ProgramIcon").geometry(), QRect(8, 8, 32, 32));
    EXPECT_EQ(memo.geometry(), QRect(8, 64, 409, 177));
    const struct {
      const char* name;
      const char* text;
      QPoint at;
    } labels[] = {{"ProductName", "Tidemark", {56, 8}},
                  {"Version", "Version 1.0", {56, 24}},
                  {"Comments", "Guards your set-up files", {56, 40}}};
    for (const auto& l : labels) {
      auto& label = Find<QLabel>(dialog, l.name);
      EXPECT_EQ(label.text(), l.text);
      EXPECT_EQ(label.pos(), l.at);
      // pixelSize() gives -1 for a font set in points, so this also checks that the size was set
      // in pixels.
      EXPECT_EQ(label.font().pixelSize(), 13);
      EXPECT_TRUE(label.font().bold());
    }
    auto& ok = Find<QPushButton>(dialog, "OKButton");
    EXPECT_EQ(ok.geometry(), QRect(167, 266, 77, 27));
    EXPECT_EQ(ok.font().family(), "MS Sans Serif");
    EXPECT_EQ(ok.font().pixelSize(), 11);
    EXPECT_TRUE(ok.isDefault());
    EXPECT_EQ(dialog.focusWidget(), &ok);
    QTest::keyClick(&dialog, Qt::Key_Escape);
    EXPECT_TRUE(dialog.isVisible()) << "Esc closed the dialog";
  });
  // The steps above run inside this constructor. When it returns the run has ended, which is why
  // the dialog is already invisible on the next line.
  TIntroDlg intro(nullptr, drive.files);
  EXPECT_FALSE(intro.isVisible());
  EXPECT_TRUE(messages.Shown().empty());
}

// A drive of the user's own has no intro file: it is greeted with Tidemark's own text,
// and nothing is reported.
TEST_F(IntroDialogTest, MissingIntroFileGreetsWithTheBuiltInText) {
  // Filled during the run and compared after it. If the steps never ran it would stay empty and
  // the checks below would fail.
  QString shown;
  const auto watchdog = WhenIntroRuns([&](TIntroDlg& dialog) {
    Reactivate(dialog);
    shown = Find<QPlainTextEdit>(dialog, "Memo1").toPlainText();
  });
  TIntroDlg intro(nullptr, drive.files);
  EXPECT_FALSE(intro.isVisible());
  EXPECT_EQ(shown, QString::fromLatin1(kBuiltInIntro));
  EXPECT_TRUE(shown.contains("WIN.001") && shown.contains("restore script")) << shown.toStdString();
  EXPECT_TRUE(messages.Shown().empty());
}

// An intro file that is there but cannot be read is reported once; OK still closes.
TEST_F(IntroDialogTest, UnreadableIntroFileIsReportedOnceAndOkStillCloses) {
  drive.temp.Write("tidemark.txt", "Welcome.\r\n");
  // The file exists and only reading it fails, which separates this case from the missing file,
  // where the built-in text is shown without a message.
  drive.files.Fail("ReadAll", "TIDEMARK.TXT");
  const auto watchdog = WhenIntroRuns([&](TIntroDlg& dialog) {
    // A second activation must not try the file again: another attempt would fail too and add a
    // second message to the one expected.
    Reactivate(dialog);
    EXPECT_TRUE(Find<QPlainTextEdit>(dialog, "Memo1").toPlainText().isEmpty());
  });
  TIntroDlg intro(nullptr, drive.files);
  EXPECT_FALSE(intro.isVisible());
  ASSERT_EQ(messages.Shown().size(), 1u);
  EXPECT_EQ(messages.Shown()[0].text, "Cannot open file tidemark.txt.");
  EXPECT_EQ(messages.Shown()[0].caption, "Tidemark");
  EXPECT_EQ(messages.Shown()[0].icon, MessageIcon::kStop);
}

// "\r\n" counts as one break and a lone "\r" as a break too. A break ends a line instead of
// starting another, so "a\n\nb\r\n" gives three lines and not four, "\r\n" gives one empty line,
// and empty text gives none.
TEST(SplitLines, EndsLinesAtAnyLineBreak) {
  EXPECT_EQ(SplitLines(""), std::vector<std::string>{});
  EXPECT_EQ(SplitLines("a\r\nb\nc\rd"), (std::vector<std::string>{"a", "b", "c", "d"}));
  EXPECT_EQ(SplitLines("a\n\nb\r\n"), (std::vector<std::string>{"a", "", "b"}));
  EXPECT_EQ(SplitLines("\r\n"), std::vector<std::string>{""});
}

// --- Info dialog ---

TEST(InfoDialog, LooksAsDesignedAndOkEndsItsRun) {
  TInfoDlg dialog(nullptr);
  dialog.ClearMemo();
  dialog.AppendLine("C:\\WINDOWS\\Win.tmk renamed to C:\\WINDOWS\\Win.000");
  dialog.AppendLine("Type WINFIX at the DOS prompt.");
  const int result = RunModalWith(dialog, [&] {
    EXPECT_EQ(dialog.objectName(), "InfoDlg");
    EXPECT_EQ(dialog.windowTitle(), "Tidemark");
    EXPECT_EQ(dialog.frameGeometry().size(), QSize(469, 331));
    EXPECT_TRUE(dialog.windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_TRUE(dialog.windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_LE((dialog.frameGeometry().center() - dialog.screen()->availableGeometry().center()).manhattanLength(), 2);
    auto& memo = Find<QPlainTextEdit>(dialog, "Memo1");
    EXPECT_EQ(memo.geometry(), QRect(8, 8, 441, 249));
    EXPECT_TRUE(memo.isReadOnly());
    EXPECT_EQ(memo.toPlainText(),
              "C:\\WINDOWS\\Win.tmk renamed to C:\\WINDOWS\\Win.000\nType WINFIX at the DOS prompt.");
    auto& ok = Find<QPushButton>(dialog, "BitBtn1");
    EXPECT_EQ(ok.geometry(), QRect(168, 264, 89, 33));
    EXPECT_EQ(NextTabStop(ok), &memo);
    memo.setFocus();
    QTest::keyClick(&memo, Qt::Key_Return);  // no line break: it presses OK
  });
  EXPECT_EQ(result, QDialog::Accepted);
}

// Offscreen there is no other program and no stacking order to observe, so another window
// of this process stands in for the other program, and only the focus is checked, not
// that the dialog comes to the front.
TEST(InfoDialog, TakesTheFocusBackWhileShownAndNotOnceHidden) {
  TInfoDlg dialog(nullptr);
  auto& timer = Find<QTimer>(dialog, "Timer1");
  EXPECT_FALSE(timer.isActive());
  // Shown without a modal run, since a modal dialog would block the other window and it could not
  // be activated.
  dialog.show();
  ASSERT_TRUE(WaitActive(dialog));
  EXPECT_TRUE(timer.isActive()) << "activation did not start the timer";
  EXPECT_EQ(timer.interval(), 50);

  class Other : public QWidget {
   public:
    // The dialog may take the focus back within one 50 ms tick, so polling for the active window
    // could miss the moment. A count keeps the evidence that the activation happened.
    int activations = 0;
    bool event(QEvent* event) override {
      if (event->type() == QEvent::WindowActivate) ++activations;
      return QWidget::event(event);
    }
  } other;
  other.show();
  other.activateWindow();
  for (int waited = 0; other.activations == 0 && waited < 2000; waited += 5) QTest::qWait(5);
  // Without this the next check could pass simply because the dialog had never lost the focus.
  ASSERT_GT(other.activations, 0);
  EXPECT_TRUE(WaitActive(dialog)) << "the dialog did not take the focus back";

  dialog.hide();
  other.activateWindow();
  ASSERT_TRUE(WaitActive(other));
  // Four timer intervals of 50 ms, long enough for a timer still running after hide() to take the
  // focus back and be noticed.
  QTest::qWait(200);
  EXPECT_EQ(QApplication::activeWindow(), &other);
  EXPECT_FALSE(dialog.isVisible());
}

}  // namespace
}  // namespace tidemark
