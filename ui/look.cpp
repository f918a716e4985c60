// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/look.h"

#include <QApplication>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPolygonF>

namespace tidemark {

QColor AppWorkspaceColour() { return QColor(128, 136, 160); }

QFont SystemFont(int pixelHeight, bool bold) {
  // The host has no System font. The forms' sizes were laid out for its narrow metrics,
  // which the Arial family (or its metric twin Liberation Sans) matches most nearly; the
  // desktop's own font is the fallback.
  QFont font = NamedFont("Arial", pixelHeight, bold);
  font.setFamilies({"Arial", "Liberation Sans", QApplication::font().family()});
  return font;
}

QFont NamedFont(const QString& family, int pixelHeight, bool bold) {
  QFont font(family);
  font.setPixelSize(pixelHeight);
  font.setBold(bold);
  return font;
}

void PaintProgramIcon(QPainter& painter, qreal size) {
  painter.setRenderHint(QPainter::Antialiasing);
  const qreal unit = size / 32.0;
  painter.setPen(QPen(QColor(0, 0, 0), unit));
  painter.setBrush(QColor(0, 64, 128));
  painter.drawRoundedRect(QRectF(0.5 * unit, 0.5 * unit, 31 * unit, 31 * unit), 4 * unit, 4 * unit);
  // The tide line: a white wave over a gauge of three marks.
  painter.setPen(QPen(Qt::white, 2.5 * unit, Qt::SolidLine, Qt::RoundCap));
  QPainterPath wave;
  wave.moveTo(4 * unit, 15 * unit);
  wave.cubicTo(9 * unit, 9 * unit, 13 * unit, 21 * unit, 18 * unit, 15 * unit);
  wave.cubicTo(22 * unit, 10 * unit, 25 * unit, 18 * unit, 28 * unit, 14 * unit);
  painter.setBrush(Qt::NoBrush);
  painter.drawPath(wave);
  painter.setPen(QPen(QColor(255, 255, 0), 2 * unit, Qt::SolidLine, Qt::FlatCap));
  for (int mark = 0; mark < 3; ++mark) {
    const qreal y = (21 + mark * 3.5) * unit;
    painter.drawLine(QPointF(8 * unit, y), QPointF((mark == 1 ? 24 : 16) * unit, y));
  }
}

namespace {

QPixmap DrawProgramIcon(int size) {
  QPixmap pixmap(size, size);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  PaintProgramIcon(painter, size);
  return pixmap;
}

QPixmap DrawOkGlyph() {
  QPixmap pixmap(18, 18);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(QColor(0, 128, 0), 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  painter.drawPolyline(QPolygonF({QPointF(3, 9), QPointF(7, 14), QPointF(15, 4)}));
  return pixmap;
}

}  // namespace

QIcon ProgramIcon() {
  static const QIcon icon = [] {
    QIcon drawn;
    drawn.addPixmap(DrawProgramIcon(16));
    drawn.addPixmap(DrawProgramIcon(32));
    return drawn;
  }();
  return icon;
}

QIcon OkGlyph() {
  static const QIcon glyph(DrawOkGlyph());
  return glyph;
}

}  // namespace tidemark
