// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/forms.h"

#include <QCloseEvent>
#include <QDialog>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPointer>
#include <QScreen>
#include <QStyleOptionTitleBar>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <iostream>
#include <optional>

namespace tidemark {

QString ToQt(std::string_view text) {
  return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

std::string FromQt(const QString& text) {
  const QByteArray bytes = text.toLatin1();
  return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

QColor AppWorkspaceColour() { return QColor(128, 136, 160); }

QFont SystemFont(int pixelHeight, bool bold) {
  // The host has no System font. The forms' sizes were laid out for its narrow metrics,
  // which the Arial family (or its metric twin Liberation Sans) matches most nearly; the
  // desktop's own font is the fallback.
  QFont font = NamedFont("Arial", pixelHeight, bold);
  font.setFamilies({"Arial", "Liberation Sans", QApplication::font().family()});
  return font;
}

QFont NamedFont(const QString& family, int pixelHeight, bool bold) {
  QFont font(family);
  font.setPixelSize(pixelHeight);
  font.setBold(bold);
  return font;
}

void PaintProgramIcon(QPainter& painter, qreal size) {
  painter.setRenderHint(QPainter::Antialiasing);
  const qreal unit = size / 32.0;
  painter.setPen(QPen(QColor(0, 0, 0), unit));
  painter.setBrush(QColor(0, 64, 128));
  painter.drawRoundedRect(QRectF(0.5 * unit, 0.5 * unit, 31 * unit, 31 * unit), 4 * unit, 4 * unit);
  // The tide line: a white wave over a gauge of three marks.
  painter.setPen(QPen(Qt::white, 2.5 * unit, Qt::SolidLine, Qt::RoundCap));
  QPainterPath wave;
  wave.moveTo(4 * unit, 15 * unit);
  wave.cubicTo(9 * unit, 9 * unit, 13 * unit, 21 * unit, 18 * unit, 15 * unit);
  wave.cubicTo(22 * unit, 10 * unit, 25 * unit, 18 * unit, 28 * unit, 14 * unit);
  painter.setBrush(Qt::NoBrush);
  painter.drawPath(wave);
  painter.setPen(QPen(QColor(255, 255, 0), 2 * unit, Qt::SolidLine, Qt::FlatCap));
  for (int mark = 0; mark < 3; ++mark) {
    const qreal y = (21 + mark * 3.5) * unit;
    painter.drawLine(QPointF(8 * unit, y), QPointF((mark == 1 ? 24 : 16) * unit, y));
  }
}

namespace {

QPixmap DrawProgramIcon(int size) {
  QPixmap pixmap(size, size);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  PaintProgramIcon(painter, size);
  return pixmap;
}

QPixmap DrawOkGlyph() {
  QPixmap pixmap(18, 18);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(QColor(0, 128, 0), 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  painter.drawPolyline(QPolygonF({QPointF(3, 9), QPointF(7, 14), QPointF(15, 4)}));
  return pixmap;
}

// Geometry that depends on the window frame, applied when the window is first shown in
// its normal state. A window manager reports the frame some time after the show, and
// after a restore from maximised at first still the maximised frame; for a moment
// after the first placement, a change of the frame places the window once more.
class FirstShowPlacement final : public QObject {
 public:
  static FirstShowPlacement& Of(QWidget& window) {
    for (QObject* child : window.children()) {
      if (auto* placement = dynamic_cast<FirstShowPlacement*>(child)) return *placement;
    }
    return *new FirstShowPlacement(window);
  }

  std::optional<QSize> outer;
  bool centre = false;
  int slot = 0;
  QPointer<QWidget> clearOf;

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched != &window_ || state_ == State::kDone) return false;
    // A window that starts minimised (or maximised) takes its place when it is first
    // shown in its normal state.
    if (window_.windowState() & (Qt::WindowMinimized | Qt::WindowMaximized)) return false;
    if (state_ == State::kNotShown) {
      if (event->type() == QEvent::Show || (event->type() == QEvent::WindowStateChange && window_.isVisible())) {
        state_ = State::kSettling;
        settling_.start();
        Apply();
        // Not every window manager's late frame comes with an event of the window.
        watch_.start(50);
      }
    } else {
      CheckFrame();
    }
    return false;
  }

 private:
  enum class State { kNotShown, kSettling, kDone };
  // A busy machine's window manager may tell the frame late: the watch lasts until a while
  // after the first frame was told, or gives up when none comes (no window manager). Only
  // a change of the frame itself is acted on, so a user's own moves are never undone.
  static constexpr int kSettleMs = 3000;
  static constexpr int kNoFrameMs = 10000;

  explicit FirstShowPlacement(QWidget& window) : QObject(&window), window_(window), watch_(this) {
    window.installEventFilter(this);
    connect(&watch_, &QTimer::timeout, this, [this] { CheckFrame(); });
  }

  // Read from the native window, which asks the window system again after each of its
  // configure events; the widget keeps the frame it saw first until its own size or
  // place changes, so a frame told after an early look would be missed there.
  QMargins Frame() const {
    const QWindow* handle = window_.windowHandle();
    return handle != nullptr ? handle->frameMargins() : QMargins();
  }

  void CheckFrame() {
    if (state_ != State::kSettling) return;
    if (!frameSeen_ && !Frame().isNull()) {
      frameSeen_ = true;
      settling_.restart();
    }
    if (settling_.elapsed() > (frameSeen_ ? kSettleMs : kNoFrameMs)) {
      state_ = State::kDone;
      watch_.stop();
    }
    if (window_.windowState() & (Qt::WindowMinimized | Qt::WindowMaximized)) return;
    // Placed outside the event at hand, which may be a paint.
    if (Frame() != applied_) QTimer::singleShot(0, this, [this] { Apply(); });
  }

  void Apply() {
    // A maximise may have come between the look at the frame and now.
    if (window_.windowState() & (Qt::WindowMinimized | Qt::WindowMaximized)) return;
    const QMargins frame = Frame();
    applied_ = frame;
    const QSize margins(frame.left() + frame.right(), frame.top() + frame.bottom());
    if (outer) window_.resize(*outer - margins);
    const QScreen* screen = window_.screen();
    if (!centre || screen == nullptr) return;
    const QRect area = screen->availableGeometry();
    const QSize whole = window_.size() + margins;
    QPoint outerTopLeft(area.x() + (area.width() - whole.width()) / 2, area.y() + (area.height() - whole.height()) / 2);
    if (slot > 0) {
      const int step = (slot + 1) / 2;
      QPoint beside = outerTopLeft + QPoint((slot % 2 == 1 ? step : -step) * (whole.width() + 8), 0);
      // A screen too narrow for both keeps as much of each in sight as it can.
      if (!area.contains(QRect(beside, whole))) {
        beside.setX(std::clamp(beside.x(), area.left(), std::max(area.left(), area.right() + 1 - whole.width())));
        beside.setY(std::clamp(beside.y() + step * 32, area.top(), std::max(area.top(), area.bottom() + 1 - whole.height())));
      }
      outerTopLeft = beside;
    }
    if (clearOf && clearOf->isVisible()) {
      outerTopLeft = PlaceClearOf(area, QRect(outerTopLeft, whole), clearOf->frameGeometry());
    }
    const QPoint inner = outerTopLeft + QPoint(frame.left(), frame.top());
    // The widget moves by the frame it saw last, which may be an older one.
    window_.move(inner - (window_.geometry().topLeft() - window_.frameGeometry().topLeft()));
  }

  QWidget& window_;
  State state_ = State::kNotShown;
  QElapsedTimer settling_;
  bool frameSeen_ = false;
  QTimer watch_;
  QMargins applied_;
};

// Brings a window to the front when the window that may cover it goes.
class RaiseWhenHidden final : public QObject {
 public:
  RaiseWhenHidden(QWidget& window, QWidget& other) : QObject(&window), window_(&window), other_(&other) {
    other.installEventFilter(this);
  }

  bool eventFilter(QObject* watched, QEvent* event) override {
    // Looked at once the hiding is over: a window that takes a new owner is hidden and
    // shown again at once, and has not gone.
    if (watched == other_.data() && event->type() == QEvent::Hide) QTimer::singleShot(0, this, [this] { Raise(); });
    return false;
  }

 private:
  void Raise() {
    if (window_.isNull() || other_.isNull() || other_->isVisible() || !window_->isVisible() || window_->isMinimized()) {
      return;
    }
    window_->raise();
    window_->activateWindow();
  }

  QPointer<QWidget> window_;
  QPointer<QWidget> other_;
};

// Makes a window transient for (owned by) its owner while the owner is on the screen,
// so that the window manager keeps it above the owner, and stand alone while the owner
// is minimised, so that it is not hidden with it.
class Ownership final : public QObject {
 public:
  Ownership(QWidget& window, QWidget& owner) : QObject(&window), window_(&window), owner_(&owner) {
    owner.installEventFilter(this);
    window.installEventFilter(this);
    Update();
  }

  bool eventFilter(QObject* watched, QEvent* event) override {
    // Not on the owner's hiding: that is the end of the program, and the window goes
    // with it.
    if (watched == owner_.data() && (event->type() == QEvent::WindowStateChange || event->type() == QEvent::Show)) {
      Update();
    }
    // A window manager that took the owner's minimising to the window while it was
    // still owned (the new owner reached it later) leaves it an icon; the window has no
    // minimise button, so an icon is never the user's choice.
    if (watched == window_.data() && event->type() == QEvent::WindowStateChange && window_->isMinimized() &&
        !owner_.isNull() && owner_->isMinimized()) {
      QTimer::singleShot(0, this, [this] { ShowQuietly(); });
    }
    return false;
  }

 private:
  void Update() {
    if (window_.isNull() || owner_.isNull()) return;
    QWindow* owner = owner_->isVisible() && !owner_->isMinimized() ? owner_->windowHandle() : nullptr;
    QWindow* handle = window_->windowHandle();
    if (handle == nullptr || handle->transientParent() == owner) return;
    // A shown window takes its new owner only when it is mapped again. A window manager
    // that minimised it with its owner gets it back in its normal state; either way it
    // comes back without taking the focus from where the user works.
    const bool shown = window_->isVisible();
    if (shown) window_->hide();
    handle->setTransientParent(owner);
    if (shown) ShowQuietly();
  }

  void ShowQuietly() {
    if (window_.isNull()) return;
    const bool quiet = window_->testAttribute(Qt::WA_ShowWithoutActivating);
    window_->setAttribute(Qt::WA_ShowWithoutActivating, true);
    window_->showNormal();
    window_->setAttribute(Qt::WA_ShowWithoutActivating, quiet);
  }

  QPointer<QWidget> window_;
  QPointer<QWidget> owner_;
};

// A message box of the program. One that asks Yes or No has no answer but its buttons:
// Esc and the close box do nothing, as in a Windows 3.1 Yes/No message box (Qt would
// take them as No).
class ProgramMessageBox final : public QMessageBox {
 public:
  ProgramMessageBox(const MessageRequest& request, QWidget* parent)
      : QMessageBox(request.icon == MessageIcon::kStop ? QMessageBox::Critical : QMessageBox::NoIcon,
                    ToQt(request.caption), ToQt(request.text),
                    YesNo(request) ? (QMessageBox::Yes | QMessageBox::No) : QMessageBox::Ok, parent),
        buttonsOnly_(YesNo(request)) {}

 protected:
  void keyPressEvent(QKeyEvent* event) override {
    if (buttonsOnly_ && event->matches(QKeySequence::Cancel)) {
      event->accept();
      return;
    }
    QMessageBox::keyPressEvent(event);
  }

  void closeEvent(QCloseEvent* event) override {
    if (buttonsOnly_) {
      event->ignore();
      return;
    }
    QMessageBox::closeEvent(event);
  }

 private:
  static bool YesNo(const MessageRequest& request) { return request.buttons == MessageButtons::kYesNo; }

  bool buttonsOnly_;
};

// The visible children of area, in order.
QList<QMdiSubWindow*> ShownChildren(const QMdiArea& area, QMdiArea::WindowOrder order) {
  QList<QMdiSubWindow*> children;
  for (QMdiSubWindow* sub : area.subWindowList(order)) {
    if (!sub->isHidden()) children.push_back(sub);
  }
  return children;
}

MessageResponder& Responder() {
  static MessageResponder responder;
  return responder;
}

bool RealMessageBox(const MessageRequest& request) {
  ProgramMessageBox box(request, QApplication::activeWindow());
  // Every window of the program stays disabled while a message is open.
  box.setWindowModality(Qt::ApplicationModal);
  box.setWindowIcon(ProgramIcon());
  box.setDefaultButton(request.buttons == MessageButtons::kYesNo ? QMessageBox::Yes : QMessageBox::Ok);
  QAbstractButton* action = request.action.empty() ? nullptr : box.addButton(ToQt(request.action), QMessageBox::ActionRole);
  const int answer = box.exec();
  return action != nullptr ? box.clickedButton() == action : answer == QMessageBox::Yes;
}

bool Ask(const MessageRequest& request) {
  // Copied, so that a responder that replaces itself while answering stays alive.
  const MessageResponder responder = Responder();
  return responder ? responder(request) : RealMessageBox(request);
}

bool terminated = false;
bool errorReported = false;
std::string lastErrorReport;

}  // namespace

QIcon ProgramIcon() {
  static const QIcon icon = [] {
    QIcon drawn;
    drawn.addPixmap(DrawProgramIcon(16));
    drawn.addPixmap(DrawProgramIcon(32));
    return drawn;
  }();
  return icon;
}

QIcon OkGlyph() {
  static const QIcon glyph(DrawOkGlyph());
  return glyph;
}

void SetOuterSize(QWidget& window, QSize outer) {
  window.resize(outer);  // until the frame is known
  FirstShowPlacement::Of(window).outer = outer;
}

void CentreOnScreenWhenShown(QWidget& window) { FirstShowPlacement::Of(window).centre = true; }

void CentreBesideOthersWhenShown(QWidget& window, int slot) {
  FirstShowPlacement::Of(window).centre = true;
  FirstShowPlacement::Of(window).slot = slot;
}

void KeepAboveOwner(QWidget& window, QWidget& owner) { new Ownership(window, owner); }

void KeepClearOf(QWidget& window, QWidget& other) {
  FirstShowPlacement::Of(window).clearOf = &other;
  new RaiseWhenHidden(window, other);
}

QPoint PlaceClearOf(const QRect& area, const QRect& wanted, const QRect& other) {
  if (!wanted.intersects(other)) return wanted.topLeft();
  const QSize whole = wanted.size();
  // The top-left corner holds the title and the first menu, "File": what must show
  // when nothing fits whole.
  const QSize corner(std::min(whole.width(), 96), std::min(whole.height(), 48));
  // Beside other, level with the place wanted; then kept on the screen.
  const QPoint sides[] = {
      {other.left() - whole.width(), wanted.top()},
      {other.right() + 1, wanted.top()},
      {wanted.left(), other.bottom() + 1},
      {wanted.left(), other.top() - whole.height()},
  };
  const auto coveredArea = [&other](const QRect& rect) {
    const QRect covered = rect.intersected(other);
    return covered.isEmpty() ? qint64{0} : qint64{covered.width()} * covered.height();
  };
  QPoint best = wanted.topLeft();
  std::optional<std::pair<bool, qint64>> bestScore;
  for (const QPoint side : sides) {
    const QPoint kept(std::clamp(side.x(), area.left(), std::max(area.right() + 1 - whole.width(), area.left())),
                      std::clamp(side.y(), area.top(), std::max(area.bottom() + 1 - whole.height(), area.top())));
    const std::pair<bool, qint64> score{QRect(kept, corner).intersects(other), coveredArea(QRect(kept, whole))};
    if (!bestScore || score < *bestScore) {
      best = kept;
      bestScore = score;
    }
  }
  return best;
}

// --- MDI children ---

MdiChildFrame::MdiChildFrame() {
  setAttribute(Qt::WA_DeleteOnClose, false);
  setWindowIcon(ProgramIcon());
}

int MdiChildFrame::IconCaptionWidth() const {
  // The caption's room is what the style leaves of the title bar beside its buttons and
  // icon; measured on a wide bar, since that room grows with the width.
  QStyleOptionTitleBar option;
  option.initFrom(this);
  option.titleBarFlags = windowFlags();
  option.titleBarState = (windowState() | Qt::WindowMinimized).toInt();
  option.subControls = QStyle::SC_All;
  option.icon = windowIcon();
  option.text = windowTitle();
  constexpr int kProbeWidth = 2000;
  option.rect = QRect(0, 0, kProbeWidth, style()->pixelMetric(QStyle::PM_TitleBarHeight, &option, this));
  const int room = style()->subControlRect(QStyle::CC_TitleBar, &option, QStyle::SC_TitleBarLabel, this).width();
  // Beyond the room: the frame's border on both sides, and the margin the style keeps
  // clear when it decides whether the caption must be cut (14 pixels in Qt's styles).
  constexpr int kMargins = 2 * 4 + 16;
  return kProbeWidth - room + fontMetrics().horizontalAdvance(windowTitle()) + kMargins;
}

QSize MdiChildFrame::minimumSizeHint() const {
  QSize hint = QMdiSubWindow::minimumSizeHint();
  if (isMinimized()) hint.setWidth(std::max(hint.width(), IconCaptionWidth()));
  return hint;
}

bool MdiChildFrame::event(QEvent* event) {
  const bool result = QMdiSubWindow::event(event);
  // A caption that grows or shrinks changes the width of every icon.
  if (event->type() == QEvent::WindowTitleChange && isMinimized() && mdiArea() != nullptr) ArrangeMdiIcons(*mdiArea());
  return result;
}

void MdiChildFrame::changeEvent(QEvent* event) {
  const bool wasMinimised =
      event->type() == QEvent::WindowStateChange &&
      (static_cast<QWindowStateChangeEvent*>(event)->oldState() & Qt::WindowMinimized);
  QMdiSubWindow::changeEvent(event);
  QMdiArea* area = mdiArea();
  if (event->type() != QEvent::WindowStateChange || area == nullptr || wasMinimised == isMinimized()) return;
  // An icon came or went: the common width may change.
  ArrangeMdiIcons(*area);
  // Qt keeps a minimised child active; the latest active child that can be worked in
  // takes over, as in the MDI of Windows 3.1.
  if (isMinimized() && area->currentSubWindow() == this) ActivateNextChild(*area, this, true);
}

namespace {

// The visible minimised children of area, in creation order.
QList<QMdiSubWindow*> Icons(const QMdiArea& area) {
  QList<QMdiSubWindow*> icons;
  for (QMdiSubWindow* sub : ShownChildren(area, QMdiArea::CreationOrder)) {
    if (sub->isMinimized()) icons.push_back(sub);
  }
  return icons;
}

// Where the icons go in an area of size domain: rows from the bottom up, each filled
// from the left while the next icon fits.
QList<QRect> IconPlaces(const QList<QMdiSubWindow*>& icons, QSize domain) {
  QList<QRect> places;
  int height = 0;
  for (const QMdiSubWindow* icon : icons) height = std::max(height, icon->minimumSizeHint().height());
  int x = 0;
  int row = 0;
  for (const QMdiSubWindow* icon : icons) {
    const int width = icon->minimumSizeHint().width();
    if (x > 0 && x + width > domain.width()) {
      x = 0;
      ++row;
    }
    places.push_back(QRect(x, domain.height() - (row + 1) * height, width, height));
    x += width;
  }
  return places;
}

}  // namespace

void ArrangeMdiIcons(QMdiArea& area) {
  const QList<QMdiSubWindow*> icons = Icons(area);
  const QList<QRect> places = IconPlaces(icons, area.viewport()->size());
  for (int i = 0; i < icons.size(); ++i) icons[i]->setGeometry(places[i]);
}

int MdiIconRowsHeight(const QMdiArea& area, int width) {
  const QList<QRect> places = IconPlaces(Icons(area), QSize(width, 0));
  int top = 0;
  for (const QRect& place : places) top = std::min(top, place.top());
  return -top;
}

bool ProgramMdiArea::eventFilter(QObject* object, QEvent* event) {
  const bool result = QMdiArea::eventFilter(object, event);
  // QMdiArea lines its icons up after these events of a child.
  const QEvent::Type type = event->type();
  if (type == QEvent::WindowStateChange || type == QEvent::Show || type == QEvent::Hide) Arrange();
  return result;
}

void ProgramMdiArea::resizeEvent(QResizeEvent* event) {
  QMdiArea::resizeEvent(event);
  Arrange();
}

void ProgramMdiArea::timerEvent(QTimerEvent* event) {
  QMdiArea::timerEvent(event);
  Arrange();
}

void ProgramMdiArea::Arrange() {
  // Placing the icons moves and resizes children, whose events come back here.
  if (arranging_) return;
  arranging_ = true;
  ArrangeMdiIcons(*this);
  arranging_ = false;
}

bool ActivateNextChild(QMdiArea& area, const QMdiSubWindow* leaving, bool restoredOnly) {
  // Activating a child raises it, and Qt keeps icons under the other children: the
  // activation history is the order in front of the user.
  QList<QMdiSubWindow*> candidates = ShownChildren(area, QMdiArea::ActivationHistoryOrder);
  candidates.removeAll(const_cast<QMdiSubWindow*>(leaving));
  std::reverse(candidates.begin(), candidates.end());  // the latest first
  auto next = std::find_if(candidates.begin(), candidates.end(), [](const QMdiSubWindow* sub) { return !sub->isMinimized(); });
  if (next == candidates.end() && !restoredOnly) next = candidates.begin();
  if (next == candidates.end()) return false;
  area.setActiveSubWindow(*next);
  return true;
}

void ApplyCloseAction(QWidget& window, QCloseEvent& event, CloseAction action) {
  // Qt would hide, or with WA_DeleteOnClose delete, an accepted window at once, and may
  // end the application when it was the last one shown; the action decides instead.
  event.ignore();
  QWidget* target = &window;
  auto* sub = qobject_cast<QMdiSubWindow*>(window.parentWidget());
  if (sub != nullptr) target = sub;
  // Hiding moves the focus, and with it the activation, along the focus chain; the
  // child active before takes over instead.
  QMdiArea* area = sub != nullptr ? sub->mdiArea() : nullptr;
  const bool handOver = area != nullptr && area->currentSubWindow() == sub;
  switch (action) {
    case CloseAction::kNone:
      break;
    case CloseAction::kHide:
      target->hide();
      if (handOver) ActivateNextChild(*area, sub, false);
      break;
    case CloseAction::kFree:
      target->hide();
      if (handOver) ActivateNextChild(*area, sub, false);
      target->deleteLater();
      break;
    case CloseAction::kMinimise:
      target->showMinimized();
      break;
  }
}

void FormDialog::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    event->accept();
    return;
  }
  QDialog::keyPressEvent(event);
}

int RunModal(QDialog& dialog) { return dialog.exec(); }

void ProcessPendingEvents() {
  QCoreApplication::processEvents(QEventLoop::AllEvents);
  // processEvents() leaves deferred deletions for the loop; a freed window must be gone
  // once the pending events have been handled.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void PostUserMessage(QObject& target) { QCoreApplication::postEvent(&target, new QEvent(kUserMessage)); }

MessageResponder SetMessageResponder(MessageResponder responder) {
  MessageResponder previous = std::move(Responder());
  Responder() = std::move(responder);
  return previous;
}

bool ShowMessage(const std::string& text, const std::string& caption, MessageButtons buttons) {
  return Ask(MessageRequest{text, caption, buttons, MessageIcon::kNone, ""});
}

void ReportError(const Error& error) {
  errorReported = true;
  lastErrorReport = std::string(error.what()) + ".";
  std::cerr << "Tidemark: " << error.what() << ".\n" << std::flush;
  ReportMistake(error);
}

void ReportMistake(const Error& error) {
  Ask(MessageRequest{std::string(error.what()) + ".", "Tidemark", MessageButtons::kOk, MessageIcon::kStop, ""});
}

bool ReportMistakeOffering(const Error& error, const std::string& action) {
  return Ask(MessageRequest{std::string(error.what()) + ".", "Tidemark", MessageButtons::kOk, MessageIcon::kStop, action});
}

MessageScript::MessageScript(std::vector<bool> answers) : answers_(answers.begin(), answers.end()) {
  previous_ = SetMessageResponder([this](const MessageRequest& request) {
    shown_.push_back(request);
    if (answers_.empty()) return false;
    const bool yes = answers_.front();
    answers_.pop_front();
    return yes;
  });
}

MessageScript::~MessageScript() { SetMessageResponder(std::move(previous_)); }

void SystemBeeper::Beep() { QApplication::beep(); }

void Terminate() {
  terminated = true;
  QCoreApplication::quit();
}

bool Terminated() { return terminated; }

bool ErrorReported() { return errorReported; }

const std::string& LastErrorReport() { return lastErrorReport; }

void ResetTerminated() { terminated = false; }

void ResetErrorReported() { errorReported = false; }

Application::Application(int& argc, char** argv) : QApplication(argc, argv) {
  setApplicationName("Tidemark");
  setWindowIcon(ProgramIcon());
}

bool Application::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (const std::exception& error) {  // Error, or any other
    ReportError(Error(error.what()));
    return false;
  }
}

}  // namespace tidemark
