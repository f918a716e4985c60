// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// How the program's windows look: the workspace colour, the fonts, the program's icon
// and the OK glyph, all drawn or chosen in code.

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QString>

class QPainter;

namespace tidemark {

// The background of the main window's workspace and of the status dialog. Qt has no
// palette role for it, so it is a constant.
QColor AppWorkspaceColour();

// The system font at pixelHeight pixels: a family with the narrow metrics the forms were
// laid out for (Arial or its metric twin), else the desktop's font.
QFont SystemFont(int pixelHeight = 13, bool bold = false);

// The font family at pixelHeight pixels; the font system substitutes a missing family.
QFont NamedFont(const QString& family, int pixelHeight, bool bold);

// The program's icon, drawn in code; every window carries it.
QIcon ProgramIcon();

// Paints the program's icon into the square (0, 0, size, size) of painter's device;
// the icon files the program installs are painted by this too.
void PaintProgramIcon(QPainter& painter, qreal size);

// The glyph of an OK-kind button (a green check mark).
QIcon OkGlyph();

}  // namespace tidemark
