// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
// One whole process up to the History's first paint, for history_paint_vs_bare.sh:
//   history_paint DRIVE   opens DRIVE as `tidemark --history DRIVE` does and ends once the
//                         list of versions has painted itself;
//   history_paint --bare  the yardstick: a plain Qt window of the same size showing one
//                         line of text in the History's font, ended at its first paint.
// Both end at the same point of their first frame, without closing their windows, so the
// ratio is what the History adds to a first paint. The yardstick shows text because any
// window that does loads the font database and a font before it paints, and that is not
// the History's own cost (it was a third of its instructions with one backup a file).
#include <QAbstractScrollArea>
#include <QApplication>
#include <QEvent>
#include <QFile>
#include <QLabel>
#include <QObject>
#include <QWidget>

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "app/open_drive.h"
#include "platform/clock.h"
#include "platform/ini_profile.h"
#include "platform/xdg_autostart.h"
#include "ui/application.h"
#include "ui/look.h"
#include "ui/main_window.h"

namespace {

// Ends the event loop at the first paint of the widget named name (or of its viewport).
class FirstPaint final : public QObject {
 public:
  explicit FirstPaint(QString name) : name_(std::move(name)) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint && !done_) {
      // A scroll area paints its rows in its viewport: that paint is the one awaited.
      const auto* area = qobject_cast<const QAbstractScrollArea*>(watched->parent());
      const QObject* named = area != nullptr && area->viewport() == watched ? area : watched;
      if (named->objectName() == name_) {
        done_ = true;
        QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
      }
    }
    return false;
  }

 private:
  QString name_;
  bool done_ = false;
};

// Ends the process where the first frame is painted: what the windows take to close is
// not part of their first paint.
[[noreturn]] void EndAtFirstPaint(int status) {
  std::cout.flush();
  std::_Exit(status);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tidemark;
  if (argc != 2) {
    std::cerr << "usage: history_paint DRIVE | --bare\n";
    return 2;
  }
  int qtArgc = 1;
  char* qtArgv[] = {argv[0], nullptr};
  if (std::strcmp(argv[1], "--bare") == 0) {
    QApplication app(qtArgc, qtArgv);
    FirstPaint watch(QStringLiteral("Bare"));
    QWidget window;
    window.setObjectName("Bare");
    window.resize(760, 560);
    window.setFont(SystemFont(13));
    QLabel label(QStringLiteral("Versions"), &window);
    label.move(8, 8);
    window.installEventFilter(&watch);
    window.show();
    QApplication::exec();
    EndAtFirstPaint(0);
  }

  const OpenOptions options{.keepListings = false, .offersChooser = false};
  OpenedDrive opened = OpenDrive(std::filesystem::path(argv[1]), options);
  if (!opened) {
    std::cerr << "history_paint: " << opened.failure->message << "\n";
    return 1;
  }
  Application app(qtArgc, qtArgv);
  FirstPaint watch(QStringLiteral("Versions"));
  app.installEventFilter(&watch);
  FileSystem& files = *opened.files;
  IniProfile profile(files, opened.windowsDir);
  SteadyClock clock;
  SystemBeeper beeper;
  XdgAutostart autostart(*opened.drive, opened.start, argv[0]);
  TTidemark window(*opened.drive, files, profile, clock, beeper, autostart, StartMode::kHistory);
  window.show();
  QApplication::exec();
  if (window.History() == nullptr) {
    std::cerr << "history_paint: no History window\n";
    return 1;
  }
  EndAtFirstPaint(0);
}
