// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/status_dialog.h"

#include "platform/window_slot.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>

#include <algorithm>

#include "engine/error.h"
#include "engine/names.h"
#include "ui/latin1.h"
#include "ui/look.h"
#include "ui/announcer.h"
#include "ui/mask_edit.h"
#include "ui/message_box.h"
#include "ui/placement.h"

namespace tidemark {

namespace {

constexpr const char* kGlobal = "Global";

struct Row {
  const char* light;
  const char* label;
  const char* text;
  int top;
  int labelWidth;
};

constexpr Row kRows[] = {
    {"WinIni", "Win", "Win.Ini ", 24, 153},
    {"SystemIni", "System", "System.Ini", 80, 153},
    {"AutoexecBat", "Autoexec", "Autoexec.Bat", 136, 153},
    {"ConfigSys", "Config", "Config.Sys", 192, 153},
    {"WinFixBat", "Bat", "Winfix.Bat", 248, 161},
};

}  // namespace

QColor ToQColor(LightColour colour) {
  const auto value = static_cast<std::uint32_t>(colour);
  return QColor(static_cast<int>(value & 0xFF), static_cast<int>((value >> 8) & 0xFF),
                static_cast<int>((value >> 16) & 0xFF));
}

namespace {

// What a screen reader says of a light: its colour, as the state of the work.
QString StateOf(LightColour colour) {
  switch (colour) {
    case LightColour::kYellow:
      return QStringLiteral("working");
    case LightColour::kGreen:
      return QStringLiteral("done");
    default:
      return QStringLiteral("waiting");
  }
}

// A light is named after its file, as its label reads (the label's blank left out).
QString LightName(const QString& label) { return label.trimmed(); }

}  // namespace

StatusLight::StatusLight(QWidget* parent) : QWidget(parent) { setAccessibleDescription(StateOf(colour_)); }

void StatusLight::SetBrushColour(LightColour colour) {
  colour_ = colour;
  setAccessibleDescription(StateOf(colour));
  update();
}

void StatusLight::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(Qt::black, 1));
  painter.setBrush(ToQColor(colour_));
  // A circle, not an ellipse: the shorter side is its diameter, centred in the other.
  const int diameter = std::min(width(), height());
  painter.drawEllipse(
      QRectF((width() - diameter) / 2.0 + 0.5, (height() - diameter) / 2.0 + 0.5, diameter - 1, diameter - 1));
}

TfStatus::TfStatus(QWidget* owner, Profile& profile, Clock& clock)
    : FormDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                            Qt::WindowCloseButtonHint),
      settings_(profile),
      clock_(clock) {
  setObjectName("fStatus");
  setWindowTitle("Tidemark Status");
  setWindowIcon(ProgramIcon());
  setFixedSize(427, 411);
  // Two drives started at a login show two status dialogs: side by side. The slot is
  // the process's for as long as it runs.
  static const WindowSlot slot("status");
  CentreBesideOthersWhenShown(*this, slot.Index());
  QPalette colours = palette();
  colours.setColor(QPalette::Window, AppWorkspaceColour());
  // Black text, but greyed where a control is disabled.
  colours.setColor(QPalette::Active, QPalette::WindowText, Qt::black);
  colours.setColor(QPalette::Inactive, QPalette::WindowText, Qt::black);
  setPalette(colours);
  setAutoFillBackground(true);
  setFont(SystemFont(13, true));

  const QFont labelFont = NamedFont("Arial", 21, true);
  for (std::size_t row = 0; row < std::size(kRows); ++row) {
    auto* light = new StatusLight(this);
    light->setObjectName(kRows[row].light);
    light->setGeometry(16, kRows[row].top, 49, 41);
    lights_[row] = light;
    auto* label = new QLabel(kRows[row].text, this);
    label->setObjectName(kRows[row].label);
    label->setFont(labelFont);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setGeometry(72, kRows[row].top + 8, kRows[row].labelWidth, 24);
    light->setAccessibleName(LightName(label->text()));
    labels_[row] = label;
    if (row == 4) Bat = label;
    DescribeLight(row, false);
  }
  announcer_ = new Announcer(this);

  DisplayStatus = new QCheckBox("Display Status", this);
  DisplayStatus->setObjectName("DisplayStatus");
  DisplayStatus->setGeometry(72, 312, 137, 17);
  DisplayStatus->setChecked(true);
  Timeout = new QCheckBox("Timeout:", this);
  Timeout->setObjectName("Timeout");
  Timeout->setGeometry(96, 336, 73, 17);
  eTimeout = new TimeoutEdit(this);
  eTimeout->setObjectName("eTimeout");
  eTimeout->setGeometry(176, 336, 49, 24);
  // The check box beside it reads "Timeout:", but the field is no label's buddy.
  eTimeout->setAccessibleName(QStringLiteral("Timeout"));
  BitBtn1 = new QPushButton(OkGlyph(), "OK", this);
  BitBtn1->setObjectName("BitBtn1");
  BitBtn1->setGeometry(16, 368, 89, 33);
  BitBtn1->setDefault(true);

  setTabOrder(BitBtn1, DisplayStatus);
  setTabOrder(DisplayStatus, Timeout);
  setTabOrder(Timeout, eTimeout);
  BitBtn1->setFocus();

  connect(DisplayStatus, &QCheckBox::toggled, this, GuardedSlot([this] { DisplayStatusClick(); }));
  connect(Timeout, &QCheckBox::toggled, this, GuardedSlot([this] { TimeoutClick(); }));
  connect(BitBtn1, &QPushButton::clicked, this, GuardedSlot([this] { BitBtn1Click(); }));
  // Running before FormCreate, which may stop it for good.
  Timer1 = new QTimer(this);
  Timer1->setObjectName("Timer1");
  Timer1->setInterval(100);
  connect(Timer1, &QTimer::timeout, this, GuardedSlot([this] { Timer1Timer(); }));
  Timer1->start();
  Guarded([this] { FormCreate(); });
}

TfStatus::~TfStatus() = default;

void TfStatus::SetLight(Light light, LightColour colour) {
  StatusLight& lamp = LightOf(light);
  const bool changed = lamp.BrushColour() != colour;
  lamp.SetBrushColour(colour);
  if (changed) DescribeLight(static_cast<std::size_t>(light), true);
}

void TfStatus::DescribeLight(std::size_t row, bool announce) {
  // Read with the dialog when it appears: a screen reader reads a dialog's labels of
  // three words or more, and the lights themselves are no text.
  const QString text =
      LightName(labels_[row]->text()) + QStringLiteral(" light, ") + StateOf(lights_[row]->BrushColour());
  labels_[row]->setAccessibleName(text);
  if (announce && announcer_ != nullptr) announcer_->Say(text);
}

StatusLight& TfStatus::LightOf(Light light) { return *lights_[static_cast<std::size_t>(light)]; }

void TfStatus::SetBatCaption(const std::string& text) {
  Bat->setText(ToQt(text));
  LightOf(Light::kWinFixBat).setAccessibleName(LightName(Bat->text()));
  DescribeLight(static_cast<std::size_t>(Light::kWinFixBat), false);
  // The label sizes itself to its text, so that no script name is cut.
  Bat->resize(Bat->sizeHint().width(), Bat->height());
}

void TfStatus::FormCreate() {
  startTick_.reset();
  timeoutMs_ = 0;
  if (settings_.ReadValue(kGlobal, "DisplayStatus", "Yes") != "Yes") {
    DisplayStatus->setChecked(false);
    Timeout->setEnabled(false);
    statusClosed_ = true;
    hide();
    return;
  }

  // Shown first: the steps below may put the focus into the dialog.
  show();
  raise();
  statusClosed_ = false;
  DisplayStatus->setChecked(true);
  Timeout->setEnabled(true);
  if (settings_.ReadValue(kGlobal, "Timeout", "").empty()) {
    Timeout->setChecked(false);
    eTimeout->setEnabled(false);
    return;
  }
  Timeout->setChecked(true);
  eTimeout->setEnabled(true);
  eTimeout->SetText(settings_.ReadValue(kGlobal, "Timeout", ""));

  const std::string text = eTimeout->Text();
  const auto colon = text.find(':');
  const std::string minutes = text.substr(0, colon);
  const std::string seconds = colon == std::string::npos ? std::string() : text.substr(colon + 1, 2);
  const std::optional<int> secondsValue = ParseTypedInteger(seconds);
  const std::optional<int> minutesValue = ParseTypedInteger(minutes);
  if (!secondsValue || !minutesValue) {
    // Written by hand or by an older version. Said once in this start, but not as an
    // error of the start: the program ends as usual, so a launcher line that starts
    // the emulator after it still does. Without a time-out, OK stores the repair.
    ShowMessage(FormatMessage(kInvalidStoredTimeout, !secondsValue ? seconds : minutes), "Tidemark");
    Timeout->setChecked(false);
    return;
  }
  timeoutMs_ = (std::int64_t{*minutesValue} * 60 + *secondsValue) * 1000;
}

void TfStatus::DisplayStatusClick() {
  const bool on = DisplayStatus->isChecked();
  Timeout->setEnabled(on);
  Timeout->setChecked(false);
  eTimeout->setEnabled(false);
  eTimeout->SetText("");
  if (!on) Timer1->stop();
}

void TfStatus::TimeoutClick() {
  if (Timeout->isChecked()) {
    eTimeout->setEnabled(true);
    eTimeout->SetText("");
    eTimeout->setFocus();
  } else {
    eTimeout->setEnabled(false);
    eTimeout->SetText("");
    Timer1->stop();
  }
}

void TfStatus::BitBtn1Click() {
  if (DisplayStatus->isChecked() && Timeout->isChecked() && !eTimeout->Complete()) {
    // Half a time-out stored would stop every later start; it is not taken.
    ShowMessage(kIncompleteTimeout, "Tidemark");
    eTimeout->setFocus();
    return;
  }
  if (DisplayStatus->isChecked()) {
    settings_.WriteValue(kGlobal, "DisplayStatus", "Yes");
    settings_.WriteValue(kGlobal, "Timeout", Timeout->isChecked() ? eTimeout->Text() : "");
  } else {
    settings_.WriteValue(kGlobal, "DisplayStatus", "No");
    settings_.WriteValue(kGlobal, "Timeout", "");
  }
  close();
}

void TfStatus::Timer1Timer() {
  const std::int64_t now = clock_.NowMs();
  if (!startTick_ && LightOf(Light::kWinFixBat).BrushColour() == LightColour::kGreen) startTick_ = now;
  nowTick_ = now;
  if (timeoutMs_ <= 0 || !startTick_) return;
  // Elapsed time in unsigned 64 bits: exact for any two readings of a clock that does
  // not run backwards, wherever in the 64-bit range they lie.
  if (now > *startTick_ && static_cast<std::uint64_t>(now) - static_cast<std::uint64_t>(*startTick_) >
                               static_cast<std::uint64_t>(timeoutMs_)) {
    close();
  }
}

void TfStatus::FormClose() { statusClosed_ = true; }

void TfStatus::closeEvent(QCloseEvent* event) {
  FormClose();
  ApplyCloseAction(*this, *event, CloseAction::kHide);
}

}  // namespace tidemark
