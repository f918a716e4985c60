// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
// Renders the program's icon, as the windows draw it, into the files a desktop looks
// for in an icon theme: OUTPUT-DIR/scalable/apps/tidemark.svg and
// OUTPUT-DIR/SIZExSIZE/apps/tidemark.png for each SIZE given.
//
//   tidemark-render-icons OUTPUT-DIR SIZE...
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgGenerator>

#include <iostream>

#include "ui/look.h"

namespace {

// The scalable file's own size in units; it scales to any size from there.
constexpr int kSvgSize = 256;

bool WriteSvg(const QString& path) {
  QSvgGenerator svg;
  svg.setFileName(path);
  svg.setSize(QSize(kSvgSize, kSvgSize));
  svg.setViewBox(QRect(0, 0, kSvgSize, kSvgSize));
  svg.setTitle("Tidemark");
  svg.setDescription("The Tidemark program icon");
  QPainter painter;
  if (!painter.begin(&svg)) return false;
  tidemark::PaintProgramIcon(painter, kSvgSize);
  return painter.end();
}

bool WritePng(const QString& path, int size) {
  QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  tidemark::PaintProgramIcon(painter, size);
  painter.end();
  return image.save(path, "PNG");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: tidemark-render-icons OUTPUT-DIR SIZE...\n";
    return 2;
  }
  // Painting needs no window, so no display either.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  const QDir output(QString::fromLocal8Bit(argv[1]));

  bool good = output.mkpath("scalable/apps") && WriteSvg(output.filePath("scalable/apps/tidemark.svg"));
  for (int i = 2; i < argc && good; ++i) {
    const int size = QString::fromLatin1(argv[i]).toInt();
    const QString directory = QString("%1x%1/apps").arg(size);
    good = size > 0 && output.mkpath(directory) && WritePng(output.filePath(directory + "/tidemark.png"), size);
  }
  if (!good) std::cerr << "tidemark-render-icons: cannot write the icons to " << argv[1] << "\n";
  return good ? 0 : 1;
}
