#include "ui/forms.h"

#include <QCloseEvent>
#include <QDialog>
#include <QKeyEvent>
#include <QMdiSubWindow>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QScreen>
#include <QWidget>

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

// Geometry that depends on the window frame, applied when the frame is first known.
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

  bool eventFilter(QObject* watched, QEvent* event) override {
    // A window that starts minimised (or maximised) takes its place when it is first
    // shown in its normal state.
    if (watched == &window_ && !done_ && !(window_.windowState() & (Qt::WindowMinimized | Qt::WindowMaximized)) &&
        (event->type() == QEvent::Show ||
         (event->type() == QEvent::WindowStateChange && window_.isVisible()))) {
      done_ = true;
      Apply();
    }
    return false;
  }

 private:
  explicit FirstShowPlacement(QWidget& window) : QObject(&window), window_(window) {
    window.installEventFilter(this);
  }

  void Apply() {
    if (outer) window_.resize(*outer - (window_.frameGeometry().size() - window_.size()));
    if (centre) {
      const QScreen* screen = window_.screen();
      if (screen == nullptr) return;
      const QRect area = screen->availableGeometry();
      const QSize frame = window_.frameGeometry().size();
      window_.move(area.x() + (area.width() - frame.width()) / 2, area.y() + (area.height() - frame.height()) / 2);
    }
  }

  QWidget& window_;
  bool done_ = false;
};

MessageResponder& Responder() {
  static MessageResponder responder;
  return responder;
}

bool RealMessageBox(const MessageRequest& request) {
  const bool yesNo = request.buttons == MessageButtons::kYesNo;
  QMessageBox box(request.icon == MessageIcon::kStop ? QMessageBox::Critical : QMessageBox::NoIcon,
                  ToQt(request.caption), ToQt(request.text),
                  yesNo ? (QMessageBox::Yes | QMessageBox::No) : QMessageBox::Ok, QApplication::activeWindow());
  // Every window of the program stays disabled while a message is open.
  box.setWindowModality(Qt::ApplicationModal);
  box.setWindowIcon(ProgramIcon());
  box.setDefaultButton(yesNo ? QMessageBox::Yes : QMessageBox::Ok);
  return box.exec() == QMessageBox::Yes;
}

bool Ask(const MessageRequest& request) {
  // Copied, so that a responder that replaces itself while answering stays alive.
  const MessageResponder responder = Responder();
  return responder ? responder(request) : RealMessageBox(request);
}

bool terminated = false;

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

void ApplyCloseAction(QWidget& window, QCloseEvent& event, CloseAction action) {
  // Qt would hide, or with WA_DeleteOnClose delete, an accepted window at once, and may
  // end the application when it was the last one shown; the action decides instead.
  event.ignore();
  QWidget* target = &window;
  if (auto* sub = qobject_cast<QMdiSubWindow*>(window.parentWidget())) target = sub;
  switch (action) {
    case CloseAction::kNone:
      break;
    case CloseAction::kHide:
      target->hide();
      break;
    case CloseAction::kFree:
      target->hide();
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
  return Ask(MessageRequest{text, caption, buttons, MessageIcon::kNone});
}

void ReportError(const Error& error) {
  Ask(MessageRequest{std::string(error.what()) + ".", "Tidemark", MessageButtons::kOk, MessageIcon::kStop});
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

void ResetTerminated() { terminated = false; }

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
