// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What closing a window of the program does, decided by the window and never by Qt.

#include <QDialog>

class QCloseEvent;
class QKeyEvent;
class QWidget;

namespace tidemark {

// What closing a window does: nothing, hide it, free it (deleted the next time pending
// events are processed), or minimise it. An MDI child acts through its sub-window; an
// active child that is hidden or freed hands over to the child active before it,
// preferring one that is not minimised.
enum class CloseAction { kNone, kHide, kFree, kMinimise };

// Carries out action for window from inside its closeEvent; the event itself is always
// ignored, so Qt never hides or deletes anything on its own.
void ApplyCloseAction(QWidget& window, QCloseEvent& event, CloseAction action);

// A dialog of the program. None of them has a button bound to Esc, so Esc does nothing
// (a plain QDialog would hide itself on Esc without a close event, past its close action).
class FormDialog : public QDialog {
 public:
  using QDialog::QDialog;

 protected:
  void keyPressEvent(QKeyEvent* event) override;
};

}  // namespace tidemark
