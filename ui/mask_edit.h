// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The two masked edits of the dialogs, over QLineEdit input masks. Each gives its text
// as the fixed-width string the program works with: every position of the mask, an
// unfilled one as a blank.

#include <QLineEdit>

#include <string>
#include <string_view>

namespace tidemark {

// The time-out field: an optional and a required minute digit, ":", two required
// second digits. Unfilled positions show as "_" while the field is enabled, as blanks
// while it is disabled. A blank typed in the optional minute place leaves it unfilled,
// so " 1:30" can be typed as it reads.
class TimeoutEdit final : public QLineEdit {
 public:
  explicit TimeoutEdit(QWidget* parent = nullptr);

  // Five characters, such as " 5:30" or "10:00"; "  :  " when empty.
  std::string Text() const;

  // True iff every required position holds a digit: the text is a whole time-out.
  bool Complete() const;

  // Shows value through the mask: the part before its first ":" right-aligned in the
  // two minute positions, the two characters after it in the second positions. A
  // character that is not a digit, or a part too short, leaves its position unfilled.
  // "" empties the field.
  void SetText(std::string_view value);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  // The character Qt shows in an unfilled position under the mask now in use.
  QChar Blank() const;
};

// The BAT-name field: eight positions, each an ASCII letter or digit, letters turned
// to upper case as they are typed; unfilled positions show as blanks.
class NameEdit final : public QLineEdit {
 public:
  explicit NameEdit(QWidget* parent = nullptr);

  // Eight characters: the name padded with blanks ("WIN     ", "WIN  FIX").
  std::string Text() const;

  // Shows value through the mask, position by position: a blank or any character that
  // is not an ASCII letter or digit leaves its position unfilled; beyond eight
  // characters nothing is shown.
  void SetText(std::string_view value);
};

}  // namespace tidemark
