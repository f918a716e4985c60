#include "engine/scan_run.h"

#include "engine/error.h"
#include "engine/guarded_files.h"
#include "engine/names.h"

namespace tidemark {

namespace {

constexpr Light kFileLights[kWatchedFileCount] = {Light::kWinIni, Light::kSystemIni, Light::kAutoexecBat,
                                                  Light::kConfigSys};

// Used when RestoreBatName is missing or empty, so that the script lands where the
// status dialog's label says it does.
const char* const kDefaultScript = "C:\\Winfix.Bat";

// True when text is a restore script as this program writes them: eight lines, each
// "Copy " and two names, each ending with CR LF.
bool IsRestoreScript(const std::string& text) {
  std::size_t lines = 0;
  std::size_t start = 0;
  while (start < text.size()) {
    const auto end = text.find("\r\n", start);
    if (end == std::string::npos || text.compare(start, 5, "Copy ") != 0) return false;
    ++lines;
    start = end + 2;
  }
  return lines == 8;
}

}  // namespace

std::array<std::string, kWatchedFileCount> WatchedPaths(const std::string& windowsDir) {
  return {windowsDir + "\\Win.Ini", windowsDir + "\\System.Ini", "C:\\Autoexec.Bat", "C:\\Config.Sys"};
}

ScanRun::ScanRun(FileSystem& files, Profile& profile, SettingsStore& settings, std::string windowsDir, Host& host)
    : files_(files), profile_(profile), settings_(settings), windowsDir_(std::move(windowsDir)), host_(host) {}

void ScanRun::Run() {
  host_.BusyOn();
  restoreDetected_ = false;
  host_.OpenStatusDialog();
  host_.SetScriptLabel(ScriptLabel(settings_.ReadValue("Global", "RestoreBatName", kDefaultScript)));

  const auto paths = WatchedPaths(windowsDir_);
  for (int i = 0; i < kWatchedFileCount; ++i) {
    host_.OpenFileWindow(i, paths[i]);
    host_.SetLight(kFileLights[i], LightColour::kYellow);
    host_.ProcessPendingEvents();
    records_.push_back(std::make_unique<WatchedFile>(files_, profile_, paths[i]));
    WatchedFile& record = *records_.back();
    host_.SetUpFileWindow(i, record);
    record.CheckForChange();
    DetectRestore(i, record);
    host_.SetLight(kFileLights[i], LightColour::kGreen);
    host_.ProcessPendingEvents();
    host_.CloseFileWindow(i);
  }
  host_.ArrangeIcons();

  host_.SetLight(Light::kWinFixBat, LightColour::kYellow);
  std::vector<std::string> lines;
  for (const auto& record : records_) AddRestoreInfo(*record, lines);
  WriteRestoreScript(lines);
  host_.SetLight(Light::kWinFixBat, LightColour::kGreen);
  host_.BusyOff();

  if (restoreDetected_ &&
      host_.AskYesNo("A restore has been detected.  Would you like to view changes?", "Tidemark Restore Detected")) {
    host_.ShowChanges();
  } else {
    host_.ArmCloseTimer();
  }
}

void ScanRun::AddRestoreInfo(WatchedFile& record, std::vector<std::string>& lines) {
  const std::string& path = record.Path();
  const std::string base = BackupBase(files_.ExpandPath(path));
  const std::string target = settings_.ReadValue(path, "BackupName", PreRestoreCopyPath(path, "tmk"));
  lines.push_back("Copy " + path + " " + target);
  lines.push_back("Copy " + NumberedBackupName(base, record.LastNumber()) + " " + path);
}

void ScanRun::DetectRestore(int index, WatchedFile& record) {
  // The copy's own fixed name is looked for, whatever BackupName says: the script may
  // put the copy elsewhere, but only this name tells that the script was run.
  const std::string copy = PreRestoreCopyPath(record.Path(), "Tmk");
  if (!files_.Exists(copy)) return;
  if (host_.OpenCompareWindow(index, record.Path(), copy)) {
    restoreDetected_ = true;
  } else {
    files_.Delete(copy);  // a copy that cannot be deleted is simply found again next time
  }
}

void ScanRun::WriteRestoreScript(const std::vector<std::string>& lines) {
  std::string path = settings_.ReadValue("Global", "RestoreBatName", "");
  if (path.empty()) {
    path = kDefaultScript;
    // No name was ever chosen (a first run broken off before it chose one): the default
    // may be the user's own batch file, which must never be overwritten.
    if (files_.Exists(path)) {
      const auto existing = files_.ReadAll(path);
      if (!existing || !IsRestoreScript(*existing)) throw Error(FormatMessage("Cannot create file %s", path));
    }
  }
  // Whatever name the settings give, the script never takes the place of a file that
  // Tidemark guards or keeps.
  if (IsGuardedFile(files_, path, windowsDir_)) throw Error(FormatMessage("Cannot create file %s", path));
  std::string text;
  for (const auto& line : lines) text += line + "\r\n";
  // Replaced whole, so a crash leaves the previous script or the new one, never half.
  switch (files_.Replace(path, text)) {
    case ReplaceResult::kOk:
      scriptPath_ = path;
      return;
    case ReplaceResult::kCannotCreate:
      throw Error(FormatMessage("Cannot create file %s", path));
    case ReplaceResult::kWriteFailed:
      throw Error("Stream write error");
  }
}

}  // namespace tidemark
