// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The program's texts are 8-bit strings; these map each byte to one character and back
// (Latin-1), so no byte is ever lost or changed on its way through a widget.

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <string>
#include <string_view>

namespace tidemark {

inline QString ToQt(std::string_view text) {
  return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

inline std::string FromQt(const QString& text) {
  const QByteArray bytes = text.toLatin1();
  return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

}  // namespace tidemark
