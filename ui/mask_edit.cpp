#include "ui/mask_edit.h"

#include <QValidator>

#include "ui/forms.h"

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

TimeoutEdit::TimeoutEdit(QWidget* parent) : QLineEdit(parent) {
  setInputMask("09:99;_");
}

std::string TimeoutEdit::Text() const {
  std::string text = FromQt(displayText());
  for (char& c : text) {
    if (c == '_') c = ' ';
  }
  return text;
}

void TimeoutEdit::SetText(std::string_view value) {
  const auto colon = value.find(':');
  std::string_view minutes = value.substr(0, colon);
  const std::string_view seconds = colon == std::string_view::npos ? std::string_view() : value.substr(colon + 1);
  while (!minutes.empty() && minutes.front() == ' ') minutes.remove_prefix(1);
  while (!minutes.empty() && minutes.back() == ' ') minutes.remove_suffix(1);
  minutes = minutes.substr(0, 2);

  // Qt takes a blank in the text as a character that does not fit; "_" is its unfilled
  // position.
  std::string shown = "__:__";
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
