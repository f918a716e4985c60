// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
// What the Orca screen reader says of the status dialog, the History and the drive
// chooser, read from what Orca itself speaks on a private X server. Each test keeps what
// was said in the build folder (orca-logs/) and fails when a promised phrase is missing.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QEventLoop>
#include <QTimer>
#include <QListWidget>
#include <QPushButton>
#include <QTreeWidget>
#include <QtTest/QtTest>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "tests/orca/orca_session.h"
#include "tests/support/drive_fixture.h"
#include "tests/support/quiet_services.h"
#include "tests/support/temp_drive.h"
#include "tests/wm/x_session.h"
#include "ui/application.h"
#include "ui/drive_chooser.h"
#include "ui/history_window.h"
#include "ui/main_window.h"
#include "ui/status_dialog.h"

namespace tidemark {
namespace {

namespace fs = std::filesystem;

// Orca takes its time over each window; a phrase is waited for this long.
constexpr int kSpeechWaitMs = 15000;

// Waits in an event loop that never sleeps: Orca asks the application hundreds of
// questions about each window, and QTest's waits pause between their rounds.
template <typename Predicate>
bool WaitUntil(Predicate done, int timeoutMs) {
  if (done()) return true;
  QEventLoop loop;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (done()) loop.quit();
  });
  poll.start(50);
  QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
  loop.exec();
  return done();
}

class OrcaTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!test::Session().Ready()) GTEST_SKIP() << test::Session().Why();
    if (!test::Orca().Ready()) GTEST_SKIP() << test::Orca().Why();
    mark_ = test::Orca().Mark();
  }
  void TearDown() override {
    if (!test::Orca().Ready()) return;
    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
    const fs::path kept =
        fs::path(TIDEMARK_ORCA_LOGS) / (test::Session().WindowManager() + "." + info->name() + ".log");
    test::Orca().Keep(kept, mark_);
    if (HasFailure()) std::cout << "What Orca said is in " << kept.string() << "\n";
  }

  // Waits until Orca has said phrase since from (the test's start unless given).
  ::testing::AssertionResult Heard(const std::string& phrase, std::optional<std::size_t> from = std::nullopt) {
    const std::size_t mark = from.value_or(mark_);
    if (WaitUntil([&] { return test::Orca().Count(phrase, mark) > 0; }, kSpeechWaitMs))
      return ::testing::AssertionSuccess();
    std::string said;
    for (const std::string& line : test::Orca().SpokenSince(mark)) said += "\n  " + line;
    return ::testing::AssertionFailure() << "Orca never said \"" << phrase << "\"; it said:" << said;
  }

  std::size_t mark_ = 0;
};

// When the dialog appears each light is said with its file and state; a change of a
// light is said once, however often the dialog repaints or the same colour is set.
TEST_F(OrcaTest, TheStatusDialogSaysEachLightAndEachChangeOnce) {
  test::DriveFixture drive;
  drive.temp.Write(drive.IniHostPath(), "[Global]\r\nDisplayStatus=Yes\r\n");
  SteadyClock clock;
  TfStatus status(nullptr, drive.profile, clock);
  ASSERT_TRUE(status.isVisible());
  status.activateWindow();
  EXPECT_TRUE(Heard("Tidemark Status dialog"));
  for (const char* light : {"Win.Ini", "System.Ini", "Autoexec.Bat", "Config.Sys", "Winfix.Bat"})
    EXPECT_TRUE(Heard(std::string(light) + " light, waiting"));

  const std::size_t beforeChange = test::Orca().Mark();
  status.SetLight(Light::kWinIni, LightColour::kYellow);
  EXPECT_TRUE(Heard("Win.Ini light, working", beforeChange));
  for (int i = 0; i < 5; ++i) {
    status.SetLight(Light::kWinIni, LightColour::kYellow);
    status.repaint();
    WaitUntil([] { return false; }, 100);
  }
  status.SetLight(Light::kWinIni, LightColour::kGreen);
  EXPECT_TRUE(Heard("Win.Ini light, done", beforeChange));
  WaitUntil([] { return false; }, 1000);
  // Orca reads the dialog again with each announcement; the announcement itself is once.
  EXPECT_EQ(test::Orca().Count("notification Win.Ini light, working", beforeChange), 1);
  EXPECT_EQ(test::Orca().Count("notification Win.Ini light, done", beforeChange), 1);
}

// The History's rows say their columns, the file's own row is the file "now", and the
// opening of a comparison is said though the keyboard stays in the list.
TEST_F(OrcaTest, TheHistorySaysColumnsNowAndTheOpeningOfAComparison) {
  test::DriveFixture drive;
  test::WriteWatchedFiles(drive.temp);
  drive.temp.Write("WINDOWS/WIN.INI", "[windows]\r\nload=clock.exe virus.exe\r\n[Installer]\r\n");
  drive.temp.Write("WINDOWS/WIN.001", "[windows]\r\nload=clock.exe\r\n");
  drive.temp.Write("WINDOWS/tidemark.ini", "[C:\\WINDOWS\\Win.Ini]\r\nLastName=1\r\n");
  SteadyClock clock;
  test::SilentBeeper beeper;
  test::NoProgramManager programManager;
  auto window = std::make_unique<TTidemark>(drive.drive, drive.files, drive.profile, clock, beeper, programManager,
                                            StartMode::kHistory);
  window->show();
  ASSERT_TRUE(WaitUntil([&] { return window->History() != nullptr; }, 5000));
  HistoryWindow& history = *window->History();
  window->activateWindow();
  EXPECT_TRUE(Heard("Versions"));

  // Down to the version, as the arrow keys go.
  history.Versions().setCurrentItem(history.Row(0, 0));
  EXPECT_TRUE(Heard("WIN.001"));
  EXPECT_TRUE(Heard("date " + history.Row(0, 0)->text(1).toStdString()));
  EXPECT_TRUE(Heard("time "));
  EXPECT_TRUE(Heard("2 lines"));
  EXPECT_TRUE(Heard("Comparing WIN.001"));
  EXPECT_TRUE(Heard("with Win.Ini now"));
  // Back up to the file as it is now.
  history.Versions().setCurrentItem(history.Row(0, -1));
  EXPECT_TRUE(Heard("C:\\WINDOWS\\Win.Ini now"));
  EXPECT_TRUE(Heard("3 lines"));
  window.reset();
}

// The chooser's list is named, and each entry says where it came from and whether it
// is a disk image.
TEST_F(OrcaTest, TheChooserSaysItsListAndTheKindOfEachEntry) {
  test::TempDrive home(false);
  home.Write("dos/c/AUTOEXEC.BAT", "@ECHO OFF\r\n");
  home.Write("dos/win/CONFIG.SYS", "FILES=30\r\n");
  home.Write("images/c.img", "not really an image");
  const std::vector<DriveOffer> offered{{home.Host("dos/c"), "", true},
                                        {home.Host("dos/win"), "DOSBox: dosbox-0.74"},
                                        {home.Host("images/c.img"), "86Box: Win 3.11"}};
  bool listened = false;
  QTimer::singleShot(0, [&] {
    QDialog* dialog = nullptr;
    ASSERT_TRUE(WaitUntil(
        [&] {
          dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
          return dialog != nullptr && dialog->objectName() == "DriveDlg";
        },
        10000));
    auto* list = dialog->findChild<QListWidget*>("Drives");
    EXPECT_TRUE(Heard("Drives"));
    // Down through the entries and back to the first, each said as it is reached.
    const struct {
      int row;
      const char* said;
    } entries[] = {{1, "DOSBox: dosbox-0.74"}, {2, "images/c.img  (disk image)"}, {0, "dos/c  (remembered)"}};
    for (const auto& entry : entries) {
      const std::size_t before = test::Orca().Mark();
      list->setCurrentRow(entry.row);
      EXPECT_TRUE(Heard(entry.said, before));
    }
    listened = true;
    dialog->findChild<QPushButton*>("CancelButton")->click();
  });
  EXPECT_FALSE(ChooseDrive(offered, [](const fs::path&) { return std::string(); }));
  EXPECT_TRUE(listened);
}

}  // namespace
}  // namespace tidemark
