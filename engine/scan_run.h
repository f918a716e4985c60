// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/names.h"
#include "engine/scan_view.h"
#include "engine/settings_store.h"
#include "engine/user_questions.h"
#include "engine/watched_file.h"
#include "platform/file_system.h"
#include "platform/profile.h"

namespace tidemark {

// How a scan run ended, when no error ended it early.
enum class ScanOutcome {
  // Asked whether to view the changes, or armed the close timer.
  kDone,
  // Wrote the script, but reported the failure of a file's part: no prompt, no timer.
  kFileErrors,
  // No name stored, and the user chose to shut down rather than give one: nothing done.
  kNoScriptName,
};

// The one pass over the four watched files: change checks and numbered backups,
// restore detection, and the restore script. The main window keeps it, and with it the
// records, for the rest of the program's life.
class ScanRun {
 public:
  // settings is the main window's store; every other argument outlives the run. view
  // shows the run; questions asks the user whether to view the changes, and for a name
  // when none is stored.
  ScanRun(FileSystem& files, Profile& profile, SettingsStore& settings, std::string windowsDir, ScanView& view,
          UserQuestions& questions);

  // The whole run (the handler of the posted user message). With no restore script
  // name stored, it first chooses one by the first run's rule and stores it; a stored
  // one that a write could not reach without reaching another file
  // (FileSystem::NameHeldElsewhere) ends the run, with an Error, before anything is written. An error in
  // one watched file's part of the run (its backup, its restore detection) is reported
  // through the view, its light stays yellow and the run goes on with the next file. Any
  // other Error (a settings write, the script's own writing) ends the run at the
  // failing step and passes on.
  ScanOutcome Run();

  // Appends record's two lines of the restore script to lines: none when the record has
  // no backup yet, or when a path they name does not stay on the drive, which is then
  // returned.
  std::optional<std::string> AddRestoreInfo(WatchedFile& record, std::vector<std::string>& lines);

  // Looks for record's pre-restore copy and compares it with the restored file.
  void DetectRestore(int index, WatchedFile& record);

  bool RestoreDetected() const { return restoreDetected_; }
  // The records opened so far, in scan order.
  const std::vector<std::unique_ptr<WatchedFile>>& Records() const { return records_; }
  // The path the restore script was written to; empty until it was.
  const std::string& ScriptPath() const { return scriptPath_; }
  // True when the script at ScriptPath held its lines already and was left as it was.
  bool ScriptUnchanged() const { return scriptUnchanged_; }

 private:
  void WriteRestoreScript(const std::vector<std::string>& lines);
  // True when target, a hand-set BackupName of path, names a file Tidemark keeps other
  // than path's own pre-restore copy: a watched file, the settings, the restore script,
  // a numbered backup or another file's copy.
  bool NamesKeptFile(const std::string& target, const std::string& path);
  // CheckForChange and DetectRestore for record; false when an error of the file's own
  // ended them, which has then been reported.
  bool ProcessFile(int index, WatchedFile& record);

  FileSystem& files_;
  Profile& profile_;
  SettingsStore& settings_;
  std::string windowsDir_;
  ScanView& view_;
  UserQuestions& questions_;
  bool restoreDetected_ = false;
  int fileErrors_ = 0;
  std::vector<std::unique_ptr<WatchedFile>> records_;
  std::string scriptPath_;
  bool scriptUnchanged_ = false;
};

}  // namespace tidemark
