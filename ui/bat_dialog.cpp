// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/bat_dialog.h"

#include <QCloseEvent>
#include <QLabel>
#include <QPushButton>

#include "ui/application.h"
#include "ui/look.h"
#include "ui/mask_edit.h"
#include "ui/message_box.h"

namespace tidemark {

TBatDlg::TBatDlg(QWidget* owner, FileSystem& files)
    : FormDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint), files_(files) {
  setObjectName("BatDlg");
  setWindowTitle("Select Restore BAT file name");
  setWindowIcon(ProgramIcon());
  setFont(SystemFont(13));
  setFixedSize(329, 148);
  move(200, 98);

  auto* label = new QLabel("Enter BAT filename:", this);
  label->setObjectName("Label1");
  label->setAlignment(Qt::AlignRight | Qt::AlignTop);
  label->setGeometry(8, 32, 153, 17);
  MaskEdit1 = new NameEdit(this);
  MaskEdit1->setObjectName("MaskEdit1");
  MaskEdit1->setGeometry(176, 32, 89, 24);
  MaskEdit1->setFont(SystemFont(13, true));
  QPalette colours = MaskEdit1->palette();
  colours.setColor(QPalette::Text, Qt::black);
  MaskEdit1->setPalette(colours);
  MaskEdit1->setToolTip("Enter name of BAT file used to recover Windows initialization files.");
  MaskEdit1->SetText("");
  BitBtn2 = new QPushButton("Cancel", this);
  BitBtn2->setObjectName("BitBtn2");
  BitBtn2->setGeometry(128, 88, 89, 33);
  // A button with the focus takes Enter, as users of such dialogs expect: Enter
  // on Cancel is Cancel, and "O&k" is the default everywhere else.
  BitBtn2->setAutoDefault(true);
  Button1 = new QPushButton("O&k", this);
  Button1->setObjectName("Button1");
  Button1->setGeometry(24, 88, 89, 33);
  Button1->setDefault(true);

  setTabOrder(MaskEdit1, BitBtn2);
  setTabOrder(BitBtn2, Button1);
  MaskEdit1->setFocus();

  connect(Button1, &QPushButton::clicked, this, GuardedSlot([this] { Button1Click(); }));
  connect(BitBtn2, &QPushButton::clicked, this, GuardedSlot([this] { BitBtn2Click(); }));
}

TBatDlg::~TBatDlg() = default;

void TBatDlg::Button1Click() {
  batName_ = MaskEdit1->Text();
  const auto blank = batName_.find(' ');
  if (blank != std::string::npos) batName_.erase(blank, 8);
  MaskEdit1->SetText(batName_);
  if (MaskEdit1->Text() > std::string(8, ' ')) {
    if (!files_.Exists("c:\\" + batName_ + ".bat") ||
        ShowMessage("File already exists.  Overwrite?", "BAT Filename", MessageButtons::kYesNo)) {
      close();
    }
  } else {
    ShowMessage("Please enter BAT filename.", "BAT Filename");
  }
  MaskEdit1->setFocus();
}

void TBatDlg::BitBtn2Click() {
  if (ShowMessage("No BAT filename entered.  Shutdown Tidemark?", "BAT FileName", MessageButtons::kYesNo)) {
    Terminate();
    // The run ends at the quit request, without a close of its own.
    done(QDialog::Rejected);
  }
  MaskEdit1->setFocus();
}

void TBatDlg::FormClose(CloseAction& action) { action = CloseAction::kHide; }

void TBatDlg::closeEvent(QCloseEvent* event) {
  // No close box: only the program's own closing counts, not the window manager's.
  if (event->spontaneous()) {
    event->ignore();
    return;
  }
  CloseAction action = CloseAction::kNone;
  FormClose(action);
  ApplyCloseAction(*this, *event, action);
}

}  // namespace tidemark
