// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/file_status.h"

#include <QAction>
#include <QCloseEvent>
#include <QDate>
#include <QLocale>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QTime>

#include <optional>

#include "engine/names.h"
#include "ui/latin1.h"
#include "ui/look.h"
#include "ui/mdi.h"
#include "ui/message_box.h"

namespace tidemark {

namespace {

// A sheet of paper with a folded corner: the file status windows' own icon, so that
// their icons tell them apart from the compare windows'.
QPixmap DrawFileIcon(int size) {
  QPixmap pixmap(size, size);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  const qreal unit = size / 32.0;
  const QPolygonF sheet({QPointF(6 * unit, 2 * unit), QPointF(20 * unit, 2 * unit), QPointF(26 * unit, 8 * unit),
                         QPointF(26 * unit, 30 * unit), QPointF(6 * unit, 30 * unit)});
  painter.setPen(QPen(Qt::black, unit));
  painter.setBrush(Qt::white);
  painter.drawPolygon(sheet);
  painter.setBrush(QColor(192, 192, 192));
  painter.drawPolygon(
      QPolygonF({QPointF(20 * unit, 2 * unit), QPointF(20 * unit, 8 * unit), QPointF(26 * unit, 8 * unit)}));
  painter.setPen(QPen(QColor(0, 64, 128), 1.5 * unit));
  for (int line = 0; line < 5; ++line) {
    const qreal y = (12 + line * 3.5) * unit;
    painter.drawLine(QPointF(9 * unit, y), QPointF((line == 4 ? 16 : 23) * unit, y));
  }
  return pixmap;
}

QIcon FileIcon() {
  static const QIcon icon = [] {
    QIcon drawn;
    drawn.addPixmap(DrawFileIcon(16));
    drawn.addPixmap(DrawFileIcon(32));
    return drawn;
  }();
  return icon;
}

// The date and the time packed in a DOS stamp; nullopt for the stamp of a missing
// file or for bits that name no real date or time.
std::optional<QDate> StampDate(DosStamp stamp) {
  if (stamp == kNoStamp) return std::nullopt;
  const auto date = static_cast<std::uint32_t>(stamp) >> 16;
  const QDate result(1980 + static_cast<int>(date >> 9), static_cast<int>((date >> 5) & 0x0F),
                     static_cast<int>(date & 0x1F));
  if (!result.isValid()) return std::nullopt;
  return result;
}

std::optional<QTime> StampTime(DosStamp stamp) {
  if (stamp == kNoStamp) return std::nullopt;
  const auto time = static_cast<std::uint32_t>(stamp) & 0xFFFF;
  const QTime result(static_cast<int>(time >> 11), static_cast<int>((time >> 5) & 0x3F),
                     static_cast<int>(time & 0x1F) * 2);
  if (!result.isValid()) return std::nullopt;
  return result;
}

constexpr QSize kDesignSize(435, 300);

}  // namespace

StampTexts LocalStampTexts(DosStamp stamp) {
  const QLocale locale = QLocale::system();
  StampTexts texts;
  if (const auto date = StampDate(stamp)) texts.date = locale.toString(*date, QLocale::ShortFormat);
  if (const auto time = StampTime(stamp)) texts.time = locale.toString(*time, LongTimeFormat(locale));
  return texts;
}

QString LongTimeFormat(const QLocale& locale) {
  // The long format ends (or begins) with the time zone, which the caption leaves out;
  // quoted literal text is kept as it is.
  const QString format = locale.timeFormat(QLocale::LongFormat);
  QString result;
  bool quoted = false;
  for (const QChar c : format) {
    if (c == u'\'') quoted = !quoted;
    if (!quoted && c == u't') continue;
    result += c;
  }
  return result.simplified();
}

TFileStatus::TFileStatus(QMdiArea& area, std::string path, FileSystem& files, Beeper& beeper)
    : files_(files), beeper_(beeper), path_(std::move(path)) {
  setObjectName("FileStatus");
  setWindowIcon(FileIcon());
  setFont(SystemFont(13));
  QPalette colours = palette();
  colours.setColor(QPalette::Window, AppWorkspaceColour());
  setPalette(colours);
  setAutoFillBackground(true);

  // Closing only minimises.
  auto* sub = new MdiChildFrame();
  sub->setWidget(this);
  sub->setWindowIcon(FileIcon());
  subWindow_ = sub;
  // The frame goes with the window, whoever destroys it.
  connect(this, &QObject::destroyed, sub, &QObject::deleteLater);
  area.addSubWindow(sub);
  sub->resize(kDesignSize);
  sub->hide();
}

TFileStatus::~TFileStatus() = default;

QMdiSubWindow* TFileStatus::SubWindow() const { return subWindow_.data(); }

void TFileStatus::SetUp(WatchedFile& record) {
  record_ = &record;
  setWindowTitle(ToQt(FileNamePart(path_)));

  SysMenu = subWindow_->systemMenu();
  DateCmd = 1;
  TimeCmd = 2;
  CompareCmd = 3;
  SysMenu->addSeparator();
  dateItem_ = &AppendItem("Date", DateCmd, true);
  timeItem_ = &AppendItem("Time", TimeCmd, true);
  compareItem_ = &AppendItem("Compare", CompareCmd, false);

  record.ShowDate = false;
  record.ShowTime = false;
  if (record.Settings().ReadValue(path_, "ShowDate", "Yes") == "Yes") {
    dateItem_->setChecked(true);
    record.ShowDate = true;
  }
  if (record.Settings().ReadValue(path_, "ShowTime", "No") == "Yes") {
    timeItem_->setChecked(true);
    record.ShowTime = true;
  }
  UpdateCaption();
}

QAction& TFileStatus::AppendItem(const char* text, std::uint16_t command, bool checkable) {
  QAction* item = SysMenu->addAction(QString::fromLatin1(text));
  item->setCheckable(checkable);
  connect(item, &QAction::triggered, this, [this, item, command](bool checked) {
    // Qt has flipped the mark already; the command decides from the mark it found.
    if (item->isCheckable()) item->setChecked(!checked);
    Guarded([this, command] { WMSysCommand(command); });
  });
  return *item;
}

void TFileStatus::UpdateCaption() {
  QString caption = ToQt(FileNamePart(path_));
  // Each part takes the stamp afresh: the file may change at any time.
  if (ShowDate()) {
    if (const QString date = LocalStampTexts(files_.Stamp(path_)).date; !date.isEmpty()) caption += u' ' + date;
  }
  if (ShowTime()) {
    if (const QString time = LocalStampTexts(files_.Stamp(path_)).time; !time.isEmpty()) caption += u' ' + time;
  }
  setWindowTitle(caption);
}

void TFileStatus::WMSysCommand(std::uint16_t command) {
  if (record_ == nullptr) return;
  if (command == DateCmd) {
    ToggleFlag(*dateItem_, record_->ShowDate, "ShowDate");
    UpdateCaption();
  } else if (command == TimeCmd) {
    ToggleFlag(*timeItem_, record_->ShowTime, "ShowTime");
    UpdateCaption();
  } else if (command == CompareCmd) {
    beeper_.Beep();
  }
  // Every other command is Qt's own, handled by the sub-window's standard items.
}

void TFileStatus::ToggleFlag(QAction& item, bool& flag, const char* key) {
  const bool on = item.isChecked();
  record_->Settings().WriteValue(path_, key, on ? "No" : "Yes");
  item.setChecked(!on);
  flag = !on;
}

void TFileStatus::FormClose(CloseAction& action) { action = CloseAction::kMinimise; }

void TFileStatus::closeEvent(QCloseEvent* event) {
  CloseAction action = CloseAction::kNone;
  FormClose(action);
  ApplyCloseAction(*this, *event, action);
}

}  // namespace tidemark
