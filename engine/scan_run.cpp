// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/scan_run.h"

#include "engine/error.h"
#include "engine/guarded_files.h"
#include "engine/first_run.h"
#include "engine/names.h"

namespace tidemark {

namespace {

constexpr Light kFileLights[kWatchedFileCount] = {Light::kWinIni, Light::kSystemIni, Light::kAutoexecBat,
                                                  Light::kConfigSys};

// The label's default; the run stores a name before it reads the key.
const char* const kDefaultScript = "C:\\Winfix.Bat";

// An emulator that runs the script follows links: a line that reads or writes through
// one that leads off the drive would take the host's files in or overwrite them.
const char* const kLeadsOffDrive = "%s leads off the drive; the restore script leaves this file out";

// DOS expands %NAME% in a batch file, so a path the script names keeps every % doubled.
std::string ForBatch(const std::string& path) {
  std::string escaped;
  for (const char c : path) {
    escaped += c;
    if (c == '%') escaped += '%';
  }
  return escaped;
}

// The report of an error in one file's part of the run: the message, behind the file it
// concerns unless the message names that file already.
std::string FileErrorText(const Error& error, const std::string& path) {
  const auto* fileError = dynamic_cast<const FileError*>(&error);
  const std::string& file = fileError != nullptr ? fileError->Path() : path;
  const std::string message = error.what();
  if (UpperAscii(message).find(UpperAscii(file)) != std::string::npos) return message;
  return file + ": " + message;
}

}  // namespace

ScanRun::ScanRun(FileSystem& files, Profile& profile, SettingsStore& settings, std::string windowsDir, ScanView& view,
                 UserQuestions& questions)
    : files_(files),
      profile_(profile),
      settings_(settings),
      windowsDir_(std::move(windowsDir)),
      view_(view),
      questions_(questions) {}

ScanOutcome ScanRun::Run() {
  // The script needs a name before anything is shown: a start after a shutdown in the
  // name dialog, or after a first run broken off early, would otherwise have none.
  if (const std::string stored = settings_.ReadValue("Global", "RestoreBatName", ""); stored.empty()) {
    const auto name = ChooseRestoreScriptName(files_, questions_);
    if (!name) return ScanOutcome::kNoScriptName;  // still unset, so the next start asks again
    settings_.WriteValue("Global", "RestoreBatName", *name);
  } else if (const auto held = files_.NameHeldElsewhere(stored)) {
    // Before anything is written: the script's replace would reach another file.
    throw Error(*held);
  }

  view_.BusyOn();
  restoreDetected_ = false;
  view_.OpenStatusDialog();
  view_.SetScriptLabel(ScriptLabel(settings_.ReadValue("Global", "RestoreBatName", kDefaultScript)));

  const auto paths = WatchedPaths(windowsDir_);
  for (int i = 0; i < kWatchedFileCount; ++i) {
    view_.OpenFileWindow(i, paths[i]);
    view_.SetLight(kFileLights[i], LightColour::kYellow);
    view_.ProcessPendingEvents();
    records_.push_back(std::make_unique<WatchedFile>(files_, profile_, paths[i]));
    WatchedFile& record = *records_.back();
    view_.SetUpFileWindow(i, record);
    if (ProcessFile(i, record)) view_.SetLight(kFileLights[i], LightColour::kGreen);
    view_.ProcessPendingEvents();
    view_.CloseFileWindow(i);
  }
  view_.ArrangeIcons();

  view_.SetLight(Light::kWinFixBat, LightColour::kYellow);
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < records_.size(); ++i) {
    const std::string& path = records_[i]->Path();
    // A hand-set BackupName that names a file Tidemark keeps would have the script
    // overwrite it (the newest backup, the settings, the script itself) and restore nothing.
    const std::string target = settings_.ReadValue(path, "BackupName", PreRestoreCopyPath(path, "tmk"));
    if (records_[i]->LastNumber() > 0 && NamesKeptFile(target, path)) {
      ++fileErrors_;
      view_.ReportFileError(
          static_cast<int>(i),
          path + ": BackupName " + target + " names a file Tidemark keeps; the restore script leaves this file out");
      continue;
    }
    const auto offDrive = AddRestoreInfo(*records_[i], lines);
    if (!offDrive || *offDrive == path) continue;  // the watched file itself was reported
    ++fileErrors_;
    view_.ReportFileError(static_cast<int>(i), FileErrorText(Error(FormatMessage(kLeadsOffDrive, *offDrive)), path));
  }
  WriteRestoreScript(lines);
  view_.SetLight(Light::kWinFixBat, LightColour::kGreen);
  view_.BusyOff();

  // As after an error: the program stays open until the user has seen what failed.
  if (fileErrors_ > 0) return ScanOutcome::kFileErrors;
  if (restoreDetected_ && questions_.AskYesNo("A restore has been detected.  Would you like to view changes?",
                                              "Tidemark Restore Detected")) {
    view_.ShowChanges();
  } else {
    view_.ArmCloseTimer();
  }
  return ScanOutcome::kDone;
}

bool ScanRun::ProcessFile(int index, WatchedFile& record) {
  // The one place besides the general error report that catches the program's errors:
  // a file whose backup or comparison fails must not leave the other three unguarded
  // and the script unwritten. Its record keeps the last good backup, and its copy stays.
  try {
    // Read through such a link, the file is not on the drive at all.
    if (!files_.StaysOnDrive(record.Path())) throw Error(FormatMessage(kLeadsOffDrive, record.Path()));
    record.CheckForChange();
    DetectRestore(index, record);
    return true;
  } catch (const SettingsWriteError&) {
    throw;  // every file's state lives there: nothing after could be recorded
  } catch (const Error& error) {
    ++fileErrors_;
    view_.ReportFileError(index, FileErrorText(error, record.Path()));
    return false;
  }
}

std::optional<std::string> ScanRun::AddRestoreInfo(WatchedFile& record, std::vector<std::string>& lines) {
  // A file whose first backup failed has none to restore: its number 0 would name a
  // leftover pre-restore copy of long ago, or nothing.
  if (record.LastNumber() <= 0) return std::nullopt;
  const std::string& path = record.Path();
  const std::string base = BackupBase(files_.ExpandPath(path));
  const std::string target = settings_.ReadValue(path, "BackupName", PreRestoreCopyPath(path, "tmk"));
  const std::string backup = NumberedBackupName(base, record.LastNumber());
  for (const std::string* named : {&path, &target, &backup}) {
    if (!files_.StaysOnDrive(*named)) return *named;
  }
  lines.push_back("Copy " + ForBatch(path) + " " + ForBatch(target));
  lines.push_back("Copy " + ForBatch(backup) + " " + ForBatch(path));
  return std::nullopt;
}

bool ScanRun::NamesKeptFile(const std::string& target, const std::string& path) {
  return tidemark::NamesKeptFile(files_, target, path, windowsDir_,
                                 settings_.ReadValue("Global", "RestoreBatName", ""));
}

void ScanRun::DetectRestore(int index, WatchedFile& record) {
  // The copy's own fixed name is looked for, whatever BackupName says: the script may
  // put the copy elsewhere, but only this name tells that the script was run.
  const std::string copy = PreRestoreCopyPath(record.Path(), "Tmk");
  if (!files_.Exists(copy)) return;
  if (view_.OpenCompareWindow(index, record.Path(), copy)) {
    restoreDetected_ = true;
  } else {
    files_.Delete(copy);  // a copy that cannot be deleted is simply found again next time
  }
}

void ScanRun::WriteRestoreScript(const std::vector<std::string>& lines) {
  // Stored at the start of the run.
  const std::string path = settings_.ReadValue("Global", "RestoreBatName", "");
  // Whatever name the settings give, the script never takes the place of a file that
  // Tidemark guards or keeps.
  if (IsGuardedFile(files_, path, windowsDir_))
    throw Error(WithCause(FormatMessage("Cannot create file %s", path), kKeptFileCause));
  std::string text;
  for (const auto& line : lines) text += line + "\r\n";
  // Replaced whole, so a crash leaves the previous script or the new one, never half.
  const Replaced replaced = files_.Replace(path, text);
  switch (replaced.result) {
    case ReplaceResult::kOk:
      scriptPath_ = path;
      return;
    case ReplaceResult::kUnchanged:
      scriptPath_ = path;
      scriptUnchanged_ = true;
      return;
    case ReplaceResult::kCannotCreate:
      throw Error(WithCause(FormatMessage("Cannot create file %s", path), replaced.failure));
    case ReplaceResult::kWriteFailed:
      throw Error(WithCause("Stream write error", replaced.failure));
  }
}

}  // namespace tidemark
