// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/first_run.h"

#include <cstdio>

#include "engine/names.h"

namespace tidemark {

namespace {

struct ScriptCandidate {
  const char* tested;  // looked for in lower case
  const char* stored;  // kept in the settings in mixed case
};

constexpr ScriptCandidate kScriptCandidates[] = {
    {"c:\\winfix.bat", "C:\\Winfix.Bat"},
    {"c:\\fixwin.bat", "C:\\Fixwin.Bat"},
    {"c:\\winback.bat", "C:\\Winback.Bat"},
    {"c:\\backwin.bat", "C:\\Backwin.Bat"},
};

constexpr int kLeftoverNumbers = 1000;  // 000 to 999, all that fit a DOS extension

// directory + "\" + name as DOS joins them: the root "C:\" already ends in the
// separator, and doubling it would hand the start-up entry a path DOS never forms.
std::string JoinDosPath(const std::string& directory, const std::string& name) {
  if (!directory.empty() && (directory.back() == '\\' || directory.back() == ':')) return directory + name;
  return directory + "\\" + name;
}

// An argument of a Program Manager command. A path holding the command syntax's own
// characters is quoted (a quote inside doubled), so that a directory name stays one
// argument and can never end the command or add another; other paths stay as they are.
std::string CommandArgument(const std::string& text) {
  if (text.find_first_of("\"(),[]") == std::string::npos) return text;
  std::string quoted = "\"";
  for (const char c : text) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
  return quoted + "\"";
}

// A candidate is ours to take when it is missing, or holds a script this program wrote
// there: a first run repeated, or a scan run that found no name stored, keeps the name
// the user was told, while a batch file of the user's is never overwritten.
bool IsFree(FileSystem& files, const char* candidate) {
  // A name that a write could not reach without reaching another file is not free.
  if (files.NameHeldElsewhere(candidate)) return false;
  if (!files.Exists(candidate)) return true;
  const auto text = files.ReadAll(candidate);
  return text && IsRestoreScript(*text);
}

}  // namespace

bool IsRestoreScript(std::string_view text) {
  std::size_t lines = 0;
  std::size_t start = 0;
  while (start < text.size()) {
    const auto end = text.find("\r\n", start);
    if (end == std::string_view::npos || text.compare(start, 5, "Copy ") != 0) return false;
    ++lines;
    start = end + 2;
  }
  return lines == 8;
}

std::optional<std::string> ChooseRestoreScriptName(FileSystem& files, UserQuestions& questions) {
  // Stops at the first free name: the later candidates are not even looked at.
  for (const auto& candidate : kScriptCandidates)
    if (IsFree(files, candidate.tested)) return std::string(candidate.stored);
  const auto name = questions.AskRestoreScriptName();
  if (!name) return std::nullopt;
  return "C:\\" + *name + ".BAT";
}

std::optional<std::vector<std::string>> PrepareFirstRun(SettingsStore& settings, FileSystem& files,
                                                        const std::string& windowsDir, UserQuestions& questions) {
  // Marked done before anything is shown, so a start broken off later does not ask
  // the user all over again.
  settings.WriteValue("Global", "Intro", "Yes");
  questions.ShowIntro();

  const auto scriptName = ChooseRestoreScriptName(files, questions);
  if (!scriptName) return std::nullopt;
  settings.WriteValue("Global", "RestoreBatName", *scriptName);

  std::vector<std::string> infoLines;
  // The report names what the settings now hold, which is what every scan run uses.
  const std::string stored = settings.ReadValue("Global", "RestoreBatName", "");
  infoLines.push_back("Enter " + UpperAscii(FileNamePart(stored)) +
                      " from DOS command prompt to restore Windows setup files.");
  infoLines.push_back("");

  if (questions.AskYesNo("Add to StartUp group?", "Tidemark")) {
    const std::string program = JoinDosPath(files.CurrentDirectory(), "tidemark.exe");
    questions.SendProgramManagerCommand("Progman", "",
                                        "[ShowGroup(StartUp,1)][AddItem(" + CommandArgument(program) + ",Tidemark)]");
  }

  RenameOldCopy(files, windowsDir + "\\Win.tmk", infoLines);
  RenameOldCopy(files, windowsDir + "\\System.tmk", infoLines);
  RenameOldCopy(files, "c:\\config.tmk", infoLines);
  RenameOldCopy(files, "c:\\autoexec.tmk", infoLines);
  return infoLines;
}

void RenameOldCopy(FileSystem& files, const std::string& path, std::vector<std::string>& infoLines) {
  const std::string oldPath = UpperAscii(path);
  if (!files.Exists(oldPath)) return;
  // Cut at the file name's dot, not the path's first one: with Windows in C:\WIN.311
  // the copy must stay in that directory, beside the backups of its own file.
  const std::string stem = UpToFileNameDot(oldPath);
  for (int number = 0; number < kLeftoverNumbers; ++number) {
    char digits[8];
    std::snprintf(digits, sizeof digits, "%03d", number);
    const std::string candidate = stem + digits;
    if (files.Exists(candidate)) continue;
    // One attempt only: a copy that cannot be moved stays where it is, unreported.
    if (files.Rename(oldPath, candidate)) infoLines.push_back(oldPath + " renamed to: " + candidate);
    return;
  }
}

}  // namespace tidemark
