// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDialog>
#include <QTimer>

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "engine/scan_view.h"
#include "engine/settings_store.h"
#include "platform/clock.h"
#include "platform/profile.h"
#include "ui/close_action.h"

class QCheckBox;
class QLabel;
class QPushButton;

namespace tidemark {

class Announcer;
class TimeoutEdit;

// What OK says of a time-out field that is ticked but not filled in whole.
inline constexpr const char* kIncompleteTimeout =
    "Invalid input value.  Type the time-out as minutes and seconds, such as 5:30.";
// What the dialog says of a stored time-out that is none ("%s": the part that is no
// number); it then runs without a time-out.
inline constexpr const char* kInvalidStoredTimeout =
    "'%s' is not a valid integer value.  No time-out is used until OK stores a new one.";

// The colour value as Qt shows it (red in the low byte of the value).
QColor ToQColor(LightColour colour);

// A status light: a circle filled with its brush colour, red until told otherwise.
class StatusLight final : public QWidget {
 public:
  explicit StatusLight(QWidget* parent = nullptr);

  LightColour BrushColour() const { return colour_; }
  // Repaints at the next processing of pending events.
  void SetBrushColour(LightColour colour);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  LightColour colour_ = LightColour::kRed;
};

// The status dialog (form fStatus): five lights with their labels, the Display Status
// and Timeout settings, and the countdown that closes it once the restore-script light
// has turned green. Modeless; closing it hides it and sets StatusClosed.
class TfStatus final : public FormDialog {
  Q_OBJECT

 public:
  // Builds the form and runs FormCreate: afterwards the dialog is shown (DisplayStatus
  // "Yes") or hidden with StatusClosed set. Reads and writes settings through its own
  // store on profile; clock gives the tick counts of the countdown. Both must outlive
  // the dialog. An Error in FormCreate is reported and the creation completes.
  TfStatus(QWidget* owner, Profile& profile, Clock& clock);
  ~TfStatus() override;

  // --- What the scan run and the file status windows use ---
  void SetLight(Light light, LightColour colour);
  StatusLight& LightOf(Light light);
  // The caption of label Bat, the restore script's file name ("Winfix.Bat" until set);
  // the label takes the width of its text.
  void SetBatCaption(const std::string& text);

  // Set once the dialog has been closed, or at creation when it is not to be shown.
  bool StatusClosed() const { return statusClosed_; }

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void FormCreate();
  void DisplayStatusClick();
  void TimeoutClick();
  void BitBtn1Click();
  void Timer1Timer();
  void FormClose();

  // Names each light's label for a screen reader with the light's state, and says a
  // change of it once.
  void DescribeLight(std::size_t row, bool announce);

  std::array<StatusLight*, 5> lights_{};
  std::array<QLabel*, 5> labels_{};
  Announcer* announcer_ = nullptr;
  QLabel* Bat = nullptr;
  QCheckBox* DisplayStatus = nullptr;
  QCheckBox* Timeout = nullptr;
  TimeoutEdit* eTimeout = nullptr;
  QPushButton* BitBtn1 = nullptr;
  QTimer* Timer1 = nullptr;

  SettingsStore settings_;
  Clock& clock_;
  // When the countdown began; none until a tick has seen the restore-script light green.
  std::optional<std::int64_t> startTick_;
  std::int64_t nowTick_ = 0;
  std::int64_t timeoutMs_ = 0;  // 0 = no time-out
  bool statusClosed_ = false;
};

}  // namespace tidemark
