// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/info_dialog.h"

#include <QCloseEvent>
#include <QPlainTextEdit>
#include <QPushButton>

#include "ui/latin1.h"
#include "ui/look.h"
#include "ui/message_box.h"
#include "ui/placement.h"

namespace tidemark {

TInfoDlg::TInfoDlg(QWidget* owner)
    : FormDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                            Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint) {
  setObjectName("InfoDlg");
  setWindowTitle("Tidemark");
  setWindowIcon(ProgramIcon());
  setFont(SystemFont(13));
  SetOuterSize(*this, QSize(469, 331));
  CentreOnScreenWhenShown(*this);

  BitBtn1 = new QPushButton(OkGlyph(), "OK", this);
  BitBtn1->setObjectName("BitBtn1");
  BitBtn1->setGeometry(168, 264, 89, 33);
  BitBtn1->setDefault(true);
  memo_ = new QPlainTextEdit(this);
  memo_->setObjectName("Memo1");
  memo_->setGeometry(8, 8, 441, 249);
  memo_->setReadOnly(true);
  // Enter is not a line break here: it reaches the dialog and presses OK.
  memo_->setTabChangesFocus(true);
  QPalette colours = memo_->palette();
  colours.setColor(QPalette::Base, colours.color(QPalette::Button));
  memo_->setPalette(colours);
  setTabOrder(BitBtn1, memo_);
  BitBtn1->setFocus();

  connect(BitBtn1, &QPushButton::clicked, this, [this] { accept(); });
  Timer1 = new QTimer(this);
  Timer1->setObjectName("Timer1");
  Timer1->setInterval(50);
  connect(Timer1, &QTimer::timeout, this, GuardedSlot([this] { Timer1Timer(); }));
}

TInfoDlg::~TInfoDlg() = default;

void TInfoDlg::ClearMemo() { memo_->clear(); }

void TInfoDlg::AppendLine(const std::string& text) { memo_->appendPlainText(ToQt(text)); }

bool TInfoDlg::event(QEvent* event) {
  if (event->type() == QEvent::WindowActivate) Guarded([this] { FormActivate(); });
  return FormDialog::event(event);
}

void TInfoDlg::closeEvent(QCloseEvent* event) { ApplyCloseAction(*this, *event, CloseAction::kHide); }

void TInfoDlg::FormActivate() {
  if (!Timer1->isActive()) Timer1->start();
}

void TInfoDlg::Timer1Timer() {
  // A message box of the program's own that is open above the dialog keeps the focus:
  // taking it back would only fight that box.
  const QWidget* modal = QApplication::activeModalWidget();
  if (modal != nullptr && modal != this) return;
  if (isVisible() && QApplication::activeWindow() != this) {
    activateWindow();
    raise();
  }
}

}  // namespace tidemark
