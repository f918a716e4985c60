// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/intro_dialog.h"

#include <QCloseEvent>
#include <QFontMetrics>
#include <QFrame>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <qdrawutil.h>

#include <algorithm>

#include "engine/error.h"
#include "ui/application.h"
#include "ui/latin1.h"
#include "ui/look.h"
#include "ui/message_box.h"
#include "ui/placement.h"

namespace tidemark {

namespace {

// A panel with a lowered outer and a raised inner bevel.
class BevelPanel final : public QFrame {
 public:
  using QFrame::QFrame;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    qDrawShadePanel(&painter, rect(), palette(), true, 1);
    qDrawShadePanel(&painter, rect().adjusted(1, 1, -1, -1), palette(), false, 1);
  }
};

QLabel* PanelLabel(QWidget* panel, const char* name, const char* text, int top, int width) {
  auto* label = new QLabel(text, panel);
  label->setObjectName(name);
  label->setFont(SystemFont(13, true));
  QPalette colours = label->palette();
  colours.setColor(QPalette::WindowText, Qt::black);
  label->setPalette(colours);
  label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  label->setGeometry(56, top, width, 16);
  return label;
}

}  // namespace

const char* const kBuiltInIntro =
    "Tidemark guards the four set-up files of this drive: WIN.INI and SYSTEM.INI in the "
    "Windows directory, C:\\AUTOEXEC.BAT and C:\\CONFIG.SYS.\n"
    "\n"
    "At every start it backs up each of them that has changed since the start before, "
    "beside the file itself (WIN.001, WIN.002, ... next to WIN.INI), and writes a restore "
    "script in C:\\.\n"
    "\n"
    "To get the backed-up files back, quit Windows and enter the restore script's name at "
    "the DOS prompt; the next start shows what the restore changed. The window after this "
    "one tells you the name.";

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (text[at] != '\r' && text[at] != '\n') continue;
    lines.push_back(text.substr(start, at - start));
    if (text[at] == '\r' && at + 1 < text.size() && text[at + 1] == '\n') ++at;
    start = at + 1;
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

TIntroDlg::TIntroDlg(QWidget* owner, FileSystem& files)
    : FormDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint), files_(files) {
  setObjectName("IntroDlg");
  setWindowTitle("About Tidemark");
  setWindowIcon(tidemark::ProgramIcon());
  setFont(SystemFont(13));
  setFixedSize(442, 306);
  CentreOnScreenWhenShown(*this);

  auto* panel = new BevelPanel(this);
  panel->setObjectName("Panel1");
  panel->setGeometry(8, 8, 425, 249);
  auto* icon = new QLabel(panel);
  icon->setObjectName("ProgramIcon");
  icon->setGeometry(8, 8, 32, 32);
  icon->setPixmap(tidemark::ProgramIcon().pixmap(32, 32));
  icon->setScaledContents(true);
  icon->setAlignment(Qt::AlignCenter);
  PanelLabel(panel, "ProductName", "Tidemark", 8, 64);
  PanelLabel(panel, "Version", "Version 1.0", 24, 73);
  // This label's designed width fits a shorter text; it grows so that ours is whole.
  QLabel* about = PanelLabel(panel, "Comments", "Guards your set-up files", 40, 115);
  about->resize(std::max(115, QFontMetrics(about->font()).horizontalAdvance(about->text()) + 2), 16);

  Memo1 = new QPlainTextEdit(panel);
  Memo1->setObjectName("Memo1");
  Memo1->setGeometry(8, 64, 409, 177);
  Memo1->setFrameShape(QFrame::NoFrame);
  Memo1->setReadOnly(true);
  Memo1->setTabChangesFocus(true);
  QPalette colours = Memo1->palette();
  colours.setColor(QPalette::Base, colours.color(QPalette::Button));
  Memo1->setPalette(colours);

  OKButton = new QPushButton(OkGlyph(), "OK", this);
  OKButton->setObjectName("OKButton");
  OKButton->setFont(NamedFont("MS Sans Serif", 11, true));
  QPalette buttonColours = OKButton->palette();
  buttonColours.setColor(QPalette::ButtonText, Qt::black);
  OKButton->setPalette(buttonColours);
  OKButton->setGeometry(167, 266, 77, 27);
  OKButton->setDefault(true);
  setTabOrder(OKButton, Memo1);
  OKButton->setFocus();

  connect(OKButton, &QPushButton::clicked, this, GuardedSlot([this] { OKButtonClick(); }));
  Guarded([this] { FormCreate(); });
}

TIntroDlg::~TIntroDlg() = default;

void TIntroDlg::FormCreate() { RunModal(*this); }

bool TIntroDlg::event(QEvent* event) {
  if (event->type() == QEvent::WindowActivate) Guarded([this] { FormActivate(); });
  return FormDialog::event(event);
}

void TIntroDlg::closeEvent(QCloseEvent* event) {
  // No close box: only the program's own closing counts, not the window manager's.
  ApplyCloseAction(*this, *event, event->spontaneous() ? CloseAction::kNone : CloseAction::kHide);
}

void TIntroDlg::FormActivate() {
  Memo1->clear();
  // A drive of the user's own has no intro file: it is greeted in Tidemark's words.
  if (!files_.Exists(kIntroFileName)) {
    Memo1->setPlainText(QString::fromLatin1(kBuiltInIntro));
    return;
  }
  const auto text = files_.ReadAll(kIntroFileName);
  if (!text) {
    // The error box takes the focus and gives it back, which activates the dialog
    // again: the failure is told once, not on every return.
    if (reportedUnreadable_) return;
    reportedUnreadable_ = true;
    throw Error(FormatMessage("Cannot open file %s", kIntroFileName));
  }
  QStringList lines;
  for (const std::string& line : SplitLines(*text)) lines.push_back(ToQt(line));
  Memo1->setPlainText(lines.join(u'\n'));
}

void TIntroDlg::OKButtonClick() { done(QDialog::Accepted); }

}  // namespace tidemark
