// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <string>

#include "engine/watched_file.h"
#include "platform/beeper.h"
#include "platform/file_system.h"
#include "ui/close_action.h"
#include "ui/compare_window.h"

class QAction;
class QLocale;
class QMdiArea;
class QMdiSubWindow;
class QMenu;

namespace tidemark {

// The locale's long time format without its time zone: hours, minutes and seconds,
// with the AM/PM markers where the locale uses a 12-hour clock ("h:mm:ss AP" for
// en_US, "HH:mm:ss" for de_DE).
QString LongTimeFormat(const QLocale& locale);

// The date and time of a DOS stamp in the host's short-date and long-time formats
// ("23.12.2026" and "10:14:06"); an empty text for a part that names no real date or
// time, both for the stamp of a missing file.
struct StampTexts {
  QString date;
  QString time;
};
StampTexts LocalStampTexts(DosStamp stamp);

// A file status window: one watched file as an MDI child of the main window's area.
// It is created hidden, set up by the scan run, and closing it minimises it to an icon
// along the bottom of the area; it is never destroyed by closing. Its caption names the
// file, with the file's current date and time as ShowDate and ShowTime ask, and its
// system menu carries "Date", "Time" (which toggle those flags in the settings) and
// "Compare" (a beep).
class TFileStatus final : public QWidget {
  Q_OBJECT

 public:
  // Creates the window, hidden, in area. path is the watched path as the scan run forms
  // it; files gives the file's stamp for the caption, beeper the "Compare" beep. files
  // and beeper must outlive the window. Destroying the window removes its sub-window.
  TFileStatus(QMdiArea& area, std::string path, FileSystem& files, Beeper& beeper);
  ~TFileStatus() override;

  // The set-up of the scan run: caption, the three system-menu commands and the
  // record's ShowDate and ShowTime from the file's settings section (only the exact
  // text "Yes" turns one on; the defaults are "Yes" and "No"). The window keeps record,
  // which must outlive it. Call once.
  void SetUp(WatchedFile& record);

  // Rebuilds the caption from Path, ShowDate, ShowTime and the file's stamp at this
  // moment. A part whose stamp is no valid date or time (a missing file) is left out.
  void UpdateCaption();

  const std::string& Path() const { return path_; }
  // The record once set up; nullptr before.
  WatchedFile* Record() const { return record_; }
  bool ShowDate() const { return record_ != nullptr && record_->ShowDate; }
  bool ShowTime() const { return record_ != nullptr && record_->ShowTime; }
  // The MDI sub-window that frames this window.
  QMdiSubWindow* SubWindow() const;

  // The compare window that restore detection opened for this file (owned by this
  // window); null when none was opened or it has closed.
  QPointer<TfDiff> DiffWindow;

  // The command numbers of the system-menu items, set at set-up.
  std::uint16_t DateCmd = 0;
  std::uint16_t TimeCmd = 0;
  std::uint16_t CompareCmd = 0;

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  // The handler of a system-menu command of ours, by its number. The state of "Date"
  // and "Time" is read from their check marks, and the setting is written first, so a
  // failed write changes neither mark, flag nor caption.
  void WMSysCommand(std::uint16_t command);
  void FormClose(CloseAction& action);
  // Flips the flag of item (and key), writing the setting first.
  void ToggleFlag(QAction& item, bool& flag, const char* key);
  QAction& AppendItem(const char* text, std::uint16_t command, bool checkable);

  FileSystem& files_;
  Beeper& beeper_;
  std::string path_;
  WatchedFile* record_ = nullptr;
  QPointer<QMdiSubWindow> subWindow_;
  QMenu* SysMenu = nullptr;
  QAction* dateItem_ = nullptr;
  QAction* timeItem_ = nullptr;
  QAction* compareItem_ = nullptr;
};

}  // namespace tidemark
