// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/close_action.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QWidget>

#include "ui/mdi.h"

namespace tidemark {

void ApplyCloseAction(QWidget& window, QCloseEvent& event, CloseAction action) {
  // Qt would hide, or with WA_DeleteOnClose delete, an accepted window at once, and may
  // end the application when it was the last one shown; the action decides instead.
  event.ignore();
  QWidget* target = &window;
  auto* sub = qobject_cast<QMdiSubWindow*>(window.parentWidget());
  if (sub != nullptr) target = sub;
  // Hiding moves the focus, and with it the activation, along the focus chain; the
  // child active before takes over instead.
  QMdiArea* area = sub != nullptr ? sub->mdiArea() : nullptr;
  const bool handOver = area != nullptr && area->currentSubWindow() == sub;
  switch (action) {
    case CloseAction::kNone:
      break;
    case CloseAction::kHide:
      target->hide();
      if (handOver) ActivateNextChild(*area, sub, false);
      break;
    case CloseAction::kFree:
      target->hide();
      if (handOver) ActivateNextChild(*area, sub, false);
      target->deleteLater();
      break;
    case CloseAction::kMinimise:
      target->showMinimized();
      break;
  }
}

void FormDialog::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    event->accept();
    return;
  }
  QDialog::keyPressEvent(event);
}

}  // namespace tidemark
