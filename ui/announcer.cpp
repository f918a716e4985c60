// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/announcer.h"

#include <QAccessible>
#include <QAccessibleWidget>

namespace tidemark {

namespace {

QAccessibleInterface* NotificationFor(const QString& className, QObject* object) {
  if (className != QLatin1String("tidemark::Announcer") || !object->isWidgetType()) return nullptr;
  return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Notification);
}

}  // namespace

Announcer::Announcer(QWidget* parent) : QWidget(parent) {
  static const bool installed = [] {
    QAccessible::installFactory(NotificationFor);
    return true;
  }();
  (void)installed;
  setObjectName("Announcer");
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setFocusPolicy(Qt::NoFocus);
  setGeometry(0, 0, 1, 1);
  hide();
}

void Announcer::Say(const QString& text) {
  if (text == said_ && isVisible()) return;
  said_ = text;
  hide();
  setAccessibleName(text);
  show();
}

void Announcer::paintEvent(QPaintEvent* /*event*/) {}

}  // namespace tidemark
