// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/placement.h"

#include <QElapsedTimer>
#include <QEvent>
#include <QMargins>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <optional>
#include <utility>

namespace tidemark {

namespace {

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
      if (!area.contains(QRect(beside, whole))) {
        beside.setX(std::clamp(beside.x(), area.left(), std::max(area.left(), area.right() + 1 - whole.width())));
        beside.setY(
            std::clamp(beside.y() + step * 32, area.top(), std::max(area.top(), area.bottom() + 1 - whole.height())));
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

}  // namespace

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

}  // namespace tidemark
