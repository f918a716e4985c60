// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

#include "platform/file_system.h"
#include "ui/close_action.h"

class QPushButton;

namespace tidemark {

class NameEdit;

// The BAT-name dialog (form BatDlg): asks for the restore script's name. Run it modally;
// the run ends with the result Rejected either way. When it ended because the user
// confirmed the shutdown, Terminated() is true and BatName is not to be used;
// otherwise BatName is the accepted name (one to eight capital letters or digits).
class TBatDlg final : public FormDialog {
  Q_OBJECT

 public:
  // files answers whether "c:\" + name + ".bat" exists.
  TBatDlg(QWidget* owner, FileSystem& files);
  ~TBatDlg() override;

  // The name at the latest OK press, cut at its first blank; empty before it.
  const std::string& BatName() const { return batName_; }

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void Button1Click();
  void BitBtn2Click();
  void FormClose(CloseAction& action);

  FileSystem& files_;
  std::string batName_;
  NameEdit* MaskEdit1 = nullptr;
  QPushButton* BitBtn2 = nullptr;
  QPushButton* Button1 = nullptr;
};

}  // namespace tidemark
