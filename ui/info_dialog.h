// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QTimer>

#include <string>

#include "ui/close_action.h"

class QPlainTextEdit;
class QPushButton;

namespace tidemark {

// The info dialog (form InfoDlg): shows the first run's report lines and, once it has
// been activated, takes the focus back every 50 ms while it is shown. Created hidden;
// OK ends its modal run; closing it hides it.
class TInfoDlg final : public FormDialog {
  Q_OBJECT

 public:
  explicit TInfoDlg(QWidget* owner);
  ~TInfoDlg() override;

  void ClearMemo();
  // Adds text as the memo's last line.
  void AppendLine(const std::string& text);
  QPlainTextEdit& Memo1() { return *memo_; }

 protected:
  bool event(QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void FormActivate();
  void Timer1Timer();

  QPushButton* BitBtn1 = nullptr;
  QPlainTextEdit* memo_ = nullptr;
  QTimer* Timer1 = nullptr;
};

}  // namespace tidemark
