// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>
#include <vector>

#include "platform/file_system.h"
#include "ui/close_action.h"

class QPlainTextEdit;
class QPushButton;

namespace tidemark {

// The intro text file, looked for in the current directory.
inline constexpr const char* kIntroFileName = "tidemark.txt";

// The intro text a drive without an intro file is greeted with.
extern const char* const kBuiltInIntro;

// The intro dialog (form IntroDlg). Its creation runs it modally: the constructor
// returns once the user has pressed OK, and the dialog stays hidden afterwards. Every
// activation empties the memo and loads the intro file into it through files, or the
// built-in intro when there is no such file; a file that is there but cannot be read
// is reported once, and the memo then stays empty.
class TIntroDlg final : public FormDialog {
  Q_OBJECT

 public:
  TIntroDlg(QWidget* owner, FileSystem& files);
  ~TIntroDlg() override;

 protected:
  bool event(QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void FormCreate();
  void FormActivate();
  void OKButtonClick();

  FileSystem& files_;
  bool reportedUnreadable_ = false;
  QPlainTextEdit* Memo1 = nullptr;
  QPushButton* OKButton = nullptr;
};

// The lines of text as a string list reads them: each ends at CR LF, LF or a lone CR;
// a last line without an end counts, a final line end adds no empty line.
std::vector<std::string> SplitLines(const std::string& text);

}  // namespace tidemark
