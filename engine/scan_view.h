// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <string>

namespace tidemark {

class WatchedFile;

// The status lights of the status dialog: one per watched file, in scan order, and one
// for the restore script.
enum class Light { kWinIni, kSystemIni, kAutoexecBat, kConfigSys, kWinFixBat };

// Colour values with red in the low byte.
enum class LightColour : std::uint32_t {
  kRed = 0x000000FF,
  kYellow = 0x0000FFFF,
  kGreen = 0x00008000,
};

// What the scan run shows while it works: the busy cursor, the status dialog and its
// lights, the file status and compare windows, a file's error, the arrangement of the
// windows and the close timer. The window program shows it in its windows; tidemark-scan
// shows nothing and writes a report instead. The questions the run asks go elsewhere
// (UserQuestions). Each operation returns once it is done.
class ScanView {
 public:
  virtual ~ScanView() = default;

  virtual void BusyOn() = 0;
  virtual void BusyOff() = 0;
  // Creates the status dialog, which shows itself or stays hidden; all lights red.
  virtual void OpenStatusDialog() = 0;
  virtual void SetScriptLabel(const std::string& text) = 0;
  virtual void SetLight(Light light, LightColour colour) = 0;
  virtual void ProcessPendingEvents() = 0;
  // Creates the hidden file status window of watched file index (0 to 3, scan order).
  virtual void OpenFileWindow(int index, const std::string& path) = 0;
  // Caption, system-menu commands, and the record's ShowDate and ShowTime.
  virtual void SetUpFileWindow(int index, WatchedFile& record) = 0;
  virtual void CloseFileWindow(int index) = 0;
  // Creates the compare window of watched file index for newFile against oldFile and
  // returns its HasDiffs. Throws Error when either file cannot be read (no window then
  // remains). Nothing may process pending events before it returns.
  virtual bool OpenCompareWindow(int index, const std::string& newFile, const std::string& oldFile) = 0;
  // Reports the error that ended watched file index's part of the run (the general
  // error report's text, without its full stop); the run goes on with the next file.
  virtual void ReportFileError(int index, const std::string& text) = 0;
  virtual void ArrangeIcons() = 0;
  // Shows the main window maximised with its children tiled.
  virtual void ShowChanges() = 0;
  virtual void ArmCloseTimer() = 0;
};

}  // namespace tidemark
