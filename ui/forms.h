// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The small layer every window of Tidemark stands on: close actions, modal runs, event
// processing, the posted user message, the program's message boxes and its general
// error report (through one replaceable responder), the beep, and the application's
// terminated flag.

#include <QApplication>
#include <QColor>
#include <QDialog>
#include <QEvent>
#include <QFont>
#include <QIcon>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QSize>

#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/error.h"

class QCloseEvent;
class QKeyEvent;
class QPainter;
class QWidget;

namespace tidemark {

// --- Texts ---

// The program's texts are 8-bit strings; these map each byte to one character and back
// (Latin-1), so no byte is ever lost or changed on its way through a widget.
QString ToQt(std::string_view text);
std::string FromQt(const QString& text);

// --- Look ---

// The background of the main window's workspace and of the status dialog. Qt has no
// palette role for it, so it is a constant.
QColor AppWorkspaceColour();

// The system font at pixelHeight pixels: a family with the narrow metrics the forms were
// laid out for (Arial or its metric twin), else the desktop's font.
QFont SystemFont(int pixelHeight = 13, bool bold = false);

// The font family at pixelHeight pixels; the font system substitutes a missing family.
QFont NamedFont(const QString& family, int pixelHeight, bool bold);

// The program's icon, drawn in code; every window carries it.
QIcon ProgramIcon();

// Paints the program's icon into the square (0, 0, size, size) of painter's device;
// the icon files the program installs are painted by this too.
void PaintProgramIcon(QPainter& painter, qreal size);

// The glyph of an OK-kind button (a green check mark).
QIcon OkGlyph();

// Makes the outer size of the top-level window, frame included, equal to outer when
// it is first shown (the frame is known only then); for a window that starts
// minimised or maximised, when it is first shown in its normal state.
void SetOuterSize(QWidget& window, QSize outer);

// Centres the top-level window, frame included, on its screen when it is first shown,
// or first shown in its normal state when it starts minimised or maximised.
void CentreOnScreenWhenShown(QWidget& window);
// As CentreOnScreenWhenShown, then moved aside by the window's slot among the same
// windows of other starts (0: the centre; then right, left, further right, ...; where
// the screen has no room, down the diagonal), so that none covers another.
void CentreBesideOthersWhenShown(QWidget& window, int slot);

// Where the centred window, frame included, would overlap other (shown) when it takes
// its place, it goes beside other instead: to the side where it fits whole on the
// screen, else, at the screen's edge, to the side where the least of it is covered
// while its top-left corner (title and first menu) stays in view.
// When other is hidden while window is shown and not minimised, window is raised and
// activated, so that it is where the user looks. The link ends when either is
// destroyed.
void KeepClearOf(QWidget& window, QWidget& other);

// The top-left corner of a frame of size whole, placed clear of the frame other as
// KeepClearOf says, within area; wanted is the place it would take otherwise.
QPoint PlaceClearOf(const QRect& area, const QRect& wanted, const QRect& other);

// A window manager may report the frame only some time after the show; the
// placements above are made once more when the frame changes in the first seconds.

// Makes owner the owner of the top-level window while owner is on the screen (shown and
// not minimised): the window manager then keeps window above owner. While owner is
// minimised, window stands alone, so that it is never hidden or minimised with its
// owner. The link ends when either is destroyed.
void KeepAboveOwner(QWidget& window, QWidget& owner);

// --- MDI children ---

// The frame of an MDI child of the program. Closing it deletes nothing by itself: the
// close action of its window decides. Minimised, it is an icon: a title strip along the
// bottom of the area, as wide as its caption needs to show whole. When it is minimised while
// active, the child active before it that is not minimised takes over, if there is one.
class MdiChildFrame final : public QMdiSubWindow {
 public:
  MdiChildFrame();

  // Minimised: the icon size; otherwise as QMdiSubWindow.
  QSize minimumSizeHint() const override;

  // The width this frame needs, minimised, to show its caption without cutting it.
  int IconCaptionWidth() const;

 protected:
  bool event(QEvent* event) override;
  void changeEvent(QEvent* event) override;
};

// Gives every icon (minimised child) of area its own width and lines the icons up along
// the bottom of the area in creation order: from the left, as many in a row as fit
// (at least one), in rows from the bottom up.
void ArrangeMdiIcons(QMdiArea& area);

// The height that the icon rows of area take when the area is width pixels wide.
int MdiIconRowsHeight(const QMdiArea& area, int width);

// The MDI area of the program's frame: its icons are lined up by ArrangeMdiIcons also
// wherever QMdiArea lines them up itself (in a grid as wide as the first icon, which
// would lay icons of different widths over one another).
class ProgramMdiArea final : public QMdiArea {
 public:
  using QMdiArea::QMdiArea;

 protected:
  bool eventFilter(QObject* object, QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void timerEvent(QTimerEvent* event) override;

 private:
  bool arranging_ = false;
  void Arrange();
};

// Activates the shown child of area other than leaving that was active last among those
// not minimised; failing that, unless restoredOnly, the one that was active last. Returns
// whether a child was activated.
bool ActivateNextChild(QMdiArea& area, const QMdiSubWindow* leaving, bool restoredOnly);

// --- Close actions ---

// What closing a window does: nothing, hide it, free it (deleted the next time pending
// events are processed), or minimise it. An MDI child acts through its sub-window; an
// active child that is hidden or freed hands over to the child active before it,
// preferring one that is not minimised.
enum class CloseAction { kNone, kHide, kFree, kMinimise };

// Carries out action for window from inside its closeEvent; the event itself is always
// ignored, so Qt never hides or deletes anything on its own.
void ApplyCloseAction(QWidget& window, QCloseEvent& event, CloseAction action);

// --- Dialogs ---

// A dialog of the program. None of them has a button bound to Esc, so Esc does nothing
// (a plain QDialog would hide itself on Esc without a close event).
class FormDialog : public QDialog {
 public:
  using QDialog::QDialog;

 protected:
  void keyPressEvent(QKeyEvent* event) override;
};

// --- Modal runs and events ---

// Runs dialog modally; returns its result once it is hidden or done.
int RunModal(QDialog& dialog);

// Handles every event that is waiting (repaints, timer ticks, clicks), and frees the
// windows whose close action freed them, then returns.
void ProcessPendingEvents();

// The user message 1024 (both parameters 0), posted to a window to start the scan run.
inline constexpr QEvent::Type kUserMessage = static_cast<QEvent::Type>(QEvent::User + 24);

// Posts the user message to target; it is delivered once the message loop runs.
void PostUserMessage(QObject& target);

// --- Message boxes and the general error report ---

enum class MessageButtons { kOk, kYesNo };
enum class MessageIcon { kNone, kStop };

struct MessageRequest {
  std::string text;
  std::string caption;
  MessageButtons buttons = MessageButtons::kOk;
  MessageIcon icon = MessageIcon::kNone;
  // A button beside OK that does something about the message, or "".
  std::string action;
};

// Answers a message box: returns true for Yes, or for the action button of an OK box
// that has one (the answer to a plain OK box is ignored).
using MessageResponder = std::function<bool(const MessageRequest&)>;

// Replaces the responder that every message box goes through and returns the previous
// one. An empty responder restores the real, application-modal message boxes.
MessageResponder SetMessageResponder(MessageResponder responder);

// A plain message box (no icon) with OK, or with Yes and No. Returns true iff Yes. A box
// with Yes and No has no answer for Esc or its close box: only Yes or No ends it.
bool ShowMessage(const std::string& text, const std::string& caption,
                 MessageButtons buttons = MessageButtons::kOk);

// The general error report: the error's message followed by a full stop, caption
// "Tidemark", a stop icon and OK. The same text goes to standard error as
// "Tidemark: " + message + ".", so that a start nobody watched leaves its record.
void ReportError(const Error& error);
// True once the general error report was shown: the program then ends with status 1, so
// that a launcher line "tidemark DRIVE && emulator" does not go on after a failed start.
bool ErrorReported();
// The text of the latest general error report (its full stop included); empty before.
const std::string& LastErrorReport();
// The general error report's box for a mistake the user puts right at once (a folder
// picked in the drive chooser that holds no drive): it looks the same, but it is no
// error of the start and leaves ErrorReported() as it was.
void ReportMistake(const Error& error);
// ReportMistake's box with a second button, action, beside OK: returns whether that was
// pressed.
bool ReportMistakeOffering(const Error& error, const std::string& action);

// Runs body; an Error it raises ends it and goes to the general error report. Every
// event handler of the windows runs inside this, so no exception crosses a Qt frame:
// any other exception (out of memory on a huge file) is reported the same way.
template <typename Body>
void Guarded(Body&& body) {
  try {
    body();
  } catch (const std::exception& error) {  // Error, or any other
    ReportError(Error(error.what()));
  }
}

// A slot that runs handler guarded, for connecting a signal to an event handler.
template <typename Handler>
auto GuardedSlot(Handler handler) {
  return [handler]() { Guarded(handler); };
}

// Pre-answers message boxes while it lives: it takes the place of the responder, keeps
// every request in order, and answers from its queue (No once the queue is empty).
class MessageScript {
 public:
  explicit MessageScript(std::vector<bool> answers = {});
  ~MessageScript();
  MessageScript(const MessageScript&) = delete;
  MessageScript& operator=(const MessageScript&) = delete;

  void Answer(bool yes) { answers_.push_back(yes); }
  const std::vector<MessageRequest>& Shown() const { return shown_; }
  void Clear() { shown_.clear(); }

 private:
  std::deque<bool> answers_;
  std::vector<MessageRequest> shown_;
  MessageResponder previous_;
};

// --- Beep ---

class Beeper {
 public:
  virtual ~Beeper() = default;
  virtual void Beep() = 0;
};

// The system's beep (silent on platforms without one, such as offscreen).
class SystemBeeper final : public Beeper {
 public:
  void Beep() override;
};

// --- Termination ---

// Asks the application to end: marks it terminated and asks a running message loop to
// quit. A quit request made before the main loop runs is lost in Qt, so whoever would
// start the loop checks Terminated() first.
void Terminate();
bool Terminated();
// Clears the flag again (a test that confirmed a shutdown).
void ResetTerminated();
// Clears ErrorReported() again (a test that looks at one start's errors).
void ResetErrorReported();

// --- Application ---

// The application object. Its event notification is the last net for an Error that a
// handler did not catch itself: it goes to the general error report.
class Application : public QApplication {
 public:
  Application(int& argc, char** argv);
  bool notify(QObject* receiver, QEvent* event) override;
};

}  // namespace tidemark
