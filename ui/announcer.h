// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What a window tells a screen reader of a change the user did not move to: a light
// that turned, a comparison that opened beside the list the keyboard stays in.

#include <QString>
#include <QWidget>

namespace tidemark {

// A notification for screen readers inside a window: an empty one-pixel widget whose
// accessible role is a notification. Say() gives it the text as its accessible name and
// shows it anew, which a screen reader speaks once (as Orca speaks a notification that
// appears); nothing is drawn. The same text said twice in a row is said once.
class Announcer final : public QWidget {
  Q_OBJECT

 public:
  explicit Announcer(QWidget* parent);

  void Say(const QString& text);
  // The last text said; empty before.
  const QString& Said() const { return said_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString said_;
};

}  // namespace tidemark
