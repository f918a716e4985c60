// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/mask_edit.h"

#include <QEvent>
#include <QKeyEvent>
#include <QValidator>

#include "ui/latin1.h"

namespace tidemark {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsAsciiAlnum(char c) { return IsDigit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// The mask alone admits any Unicode letter or digit; a DOS file name takes ASCII only.
class AsciiNameValidator final : public QValidator {
 public:
  using QValidator::QValidator;
  State validate(QString& input, int&) const override {
    for (const QChar c : input) {
      if (c != u' ' && !(c.unicode() < 128 && IsAsciiAlnum(static_cast<char>(c.unicode())))) return Invalid;
    }
    return Acceptable;
  }
};

}  // namespace

namespace {

constexpr const char* kEditingMask = "09:99;_";
constexpr const char* kDisabledMask = "09:99; ";

}  // namespace

TimeoutEdit::TimeoutEdit(QWidget* parent) : QLineEdit(parent) { setInputMask(kEditingMask); }

std::string TimeoutEdit::Text() const {
  std::string text = FromQt(displayText());
  for (char& c : text) {
    if (c == '_') c = ' ';
  }
  return text;
}

bool TimeoutEdit::Complete() const {
  const std::string text = Text();
  return text.size() == 5 && IsDigit(text[1]) && IsDigit(text[3]) && IsDigit(text[4]);
}

// Qt gives the mask back without its blank when the blank is a blank.
QChar TimeoutEdit::Blank() const { return inputMask().endsWith(QStringLiteral(";_")) ? u'_' : u' '; }

void TimeoutEdit::keyPressEvent(QKeyEvent* event) {
  // Qt takes no blank in a mask position, so " 1:30" could not be typed as it reads;
  // in the optional minute place a blank leaves the place unfilled and moves on.
  if (event->text() == QStringLiteral(" ") && cursorPosition() == 0 && !hasSelectedText() && !isReadOnly()) {
    QString shown = displayText();
    shown[0] = Blank();
    setText(shown);
    setCursorPosition(1);
    event->accept();
    return;
  }
  // A time typed as it reads, "5:30", has one minute digit: the colon moves it to the
  // required place, where Qt would have left that place unfilled.
  if (event->text() == QStringLiteral(":") && cursorPosition() <= 2 && !hasSelectedText() && !isReadOnly()) {
    QString shown = displayText();
    if (shown[0].isDigit() && shown[1] == Blank()) {
      shown[1] = shown[0];
      shown[0] = Blank();
      setText(shown);
    }
    setCursorPosition(3);
    event->accept();
    return;
  }
  QLineEdit::keyPressEvent(event);
}

void TimeoutEdit::changeEvent(QEvent* event) {
  QLineEdit::changeEvent(event);
  if (event->type() != QEvent::EnabledChange) return;
  // Underscores mark the places to type in; a disabled field shows its text alone.
  const std::string text = Text();
  setInputMask(isEnabled() ? kEditingMask : kDisabledMask);
  SetText(text);
}

void TimeoutEdit::SetText(std::string_view value) {
  const auto colon = value.find(':');
  std::string_view minutes = value.substr(0, colon);
  const std::string_view seconds = colon == std::string_view::npos ? std::string_view() : value.substr(colon + 1);
  while (!minutes.empty() && minutes.front() == ' ') minutes.remove_prefix(1);
  while (!minutes.empty() && minutes.back() == ' ') minutes.remove_suffix(1);
  minutes = minutes.substr(0, 2);

  // Qt takes any character but the mask's own blank as one that must fit a position;
  // the blank is an unfilled position.
  const char blank = static_cast<char>(Blank().unicode());
  std::string shown{blank, blank, ':', blank, blank};
  for (std::size_t i = 0; i < minutes.size(); ++i) {
    if (IsDigit(minutes[i])) shown[2 - minutes.size() + i] = minutes[i];
  }
  for (std::size_t i = 0; i < 2 && i < seconds.size(); ++i) {
    if (IsDigit(seconds[i])) shown[3 + i] = seconds[i];
  }
  setText(ToQt(shown));
  setCursorPosition(0);
}

NameEdit::NameEdit(QWidget* parent) : QLineEdit(parent) {
  setInputMask(">nnnnnnnn; ");
  setValidator(new AsciiNameValidator(this));
}

std::string NameEdit::Text() const { return FromQt(displayText()); }

void NameEdit::SetText(std::string_view value) {
  std::string shown(8, ' ');
  for (std::size_t i = 0; i < 8 && i < value.size(); ++i) {
    if (IsAsciiAlnum(value[i])) shown[i] = value[i];
  }
  setText(ToQt(shown));
  setCursorPosition(0);
}

}  // namespace tidemark
