// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
// Names the user or the host can choose (script names, backup targets, directory names)
// that hold blanks, quotes, DOS and shell metacharacters, line breaks or bytes above 127.
// They are data: they never add a settings key, a start-up entry or a command, never
// reach outside the drive, and are kept whole in the restore script.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "engine/error.h"
#include "engine/first_run.h"
#include "engine/names.h"
#include "engine/scan_run.h"
#include "engine/settings_store.h"
#include "platform/host_file_system.h"
#include "platform/ini_profile.h"
#include "platform/xdg_autostart.h"
#include "tests/support/desktop_entry.h"
#include "tests/support/drive_fixture.h"
#include "tests/support/faulty_file_system.h"
#include "tests/support/file_bytes.h"
#include "tests/support/recording_host.h"
#include "tests/support/temp_drive.h"

namespace tidemark {
namespace {

namespace fs = std::filesystem;
using test::FaultyFileSystem;
using test::RecordingHost;
using test::SplitExecFollowingLinks;
using test::TempDrive;
using test::WriteWatchedFiles;

// Texts that mean something to DOS, a shell, a desktop entry or the profile format.
const std::vector<std::string> kHostileTexts = {
    "C:\\MY FIX.BAT",
    " C:\\PADDED.BAT ",
    "\"C:\\QUOTED.BAT\"",
    "'C:\\SINGLE.BAT'",
    "C:\\it's \"odd\".BAT",
    "C:\\100%PATH%.BAT",
    "C:\\A&B|C>D<E.BAT",
    "C:\\X]Y[Z=W;V.BAT",
    "[Global]",
    ";C:\\COMMENT.BAT",
    "C:\\\xe9t\xe9\x80\xff.BAT",  // bytes of a DOS code page, not UTF-8
    "C:\\\xc3\xbc"
    "ber\xe2\x82\xac.BAT",  // UTF-8
    "C:\\TAB\tHERE.BAT",
    "C:\\CTRL\x1aZ.BAT",
};

// Texts that no single line of the settings file can hold.
const std::vector<std::string> kLineBreakingTexts = {"C:\\A\r\nRestoreBatName=C:\\EVIL.BAT", "C:\\A\nB.BAT",
                                                     "C:\\A\rB.BAT"};

using Services = test::DriveServices;

std::string Scan(Services& s) {
  try {
    ScanRun(s.files, s.profile, s.settings, s.windowsDir, s.host, s.host).Run();
  } catch (const Error& error) {
    return error.what();
  }
  return "";
}

// Every key of the settings that the program reads, by section.
using Keys = std::map<std::string, std::map<std::string, std::string>>;

Keys ReadAllKeys(Services& s, const std::vector<std::string>& sections) {
  Keys keys;
  for (const auto& section : sections)
    for (const auto& key : s.profile.ReadKeys(kSettingsFileName, section))
      keys[section][key] = s.profile.ReadString(kSettingsFileName, section, key).value_or("<unreadable>");
  return keys;
}

TEST(HostileNamesTest, SettingsValuesReadBackWholeAndAddNoKey) {
  const std::string winIni = "C:\\WINDOWS\\Win.Ini";
  const std::vector<std::string> sections = {"Global", winIni, "SavedFiles" + winIni};
  const auto start = [&](Services& s) {
    s.settings.WriteValue("Global", "Intro", "Yes");
    s.settings.WriteValue("Global", "RestoreBatName", "C:\\Winfix.Bat");
    s.settings.WriteValue("Global", "DisplayStatus", "Yes");
    s.settings.WriteValue("Global", "Timeout", "");
    s.settings.WriteValue(winIni, "LastName", "3");
    s.settings.WriteValue(winIni, "LastDate", "123456");
    s.settings.WriteValue(winIni, "BackupName", "C:\\WINDOWS\\Win.tmk");
    s.settings.WriteValue("SavedFiles" + winIni, "File0", "C:\\WINDOWS\\WIN.003");
  };

  for (const auto& [section, key] :
       {std::pair<std::string, std::string>{"Global", "RestoreBatName"}, {winIni, "BackupName"}}) {
    for (const auto& value : kHostileTexts) {
      TempDrive drive;
      Services s(drive.Root(), "C:\\WINDOWS");
      start(s);
      Keys expected = ReadAllKeys(s, sections);
      s.settings.WriteValue(section, key, value);
      expected[section][key] = value;
      EXPECT_EQ(s.settings.ReadValue(section, key, "<default>"), value) << key;
      EXPECT_EQ(ReadAllKeys(s, sections), expected) << key << " = " << value;
    }
    for (const auto& value : kLineBreakingTexts) {
      TempDrive drive;
      Services s(drive.Root(), "C:\\WINDOWS");
      start(s);
      const std::string before = drive.Read("WINDOWS/tidemark.ini");
      try {
        s.settings.WriteValue(section, key, value);
        ADD_FAILURE() << key << " took a line break";
      } catch (const Error& error) {
        EXPECT_STREQ(error.what(), "Unable to write to tidemark.ini");
      }
      EXPECT_EQ(drive.Read("WINDOWS/tidemark.ini"), before) << key;
    }
  }
}

// The Windows directory's name is part of the section names of two sections per file:
// two starts must find their own state again, and add no key of their own.
TEST(HostileNamesTest, WindowsDirectoryNamesMakeSoundSectionNames) {
  const std::vector<std::string> directories = {
      "WIN 3",
      "WIN\"3\"",
      "WIN'3'",
      "100%",
      "A&B|C>D",
      "X]Y",
      "X[Y",
      "K=V",
      ";WIN",
      "[WIN]",
      "\xe9t\xe9",
      "\xc3\xbc"
      "ber",
      "A\tB",
  };
  for (const auto& name : directories) {
    TempDrive drive(false);
    WriteWatchedFiles(drive, name);
    const std::string windowsDir = "C:\\" + name;
    {
      Services first(drive.Root(), windowsDir);
      first.settings.WriteValue("Global", "Intro", "Yes");
      first.settings.WriteValue("Global", "RestoreBatName", "C:\\Winfix.Bat");
      ASSERT_EQ(Scan(first), "") << name;
    }
    Services s(drive.Root(), windowsDir);
    ASSERT_EQ(Scan(s), "") << name;
    std::vector<std::string> sections = {"Global"};
    for (const auto& path : WatchedPaths(windowsDir)) {
      sections.push_back(path);
      sections.push_back("SavedFiles" + path);
    }
    const Keys keys = ReadAllKeys(s, sections);
    EXPECT_EQ(keys.at("Global"),
              (std::map<std::string, std::string>{{"Intro", "Yes"}, {"RestoreBatName", "C:\\Winfix.Bat"}}))
        << name;
    for (const auto& record : s.host.calls) EXPECT_FALSE(record.starts_with("Compare")) << name;
    for (const auto& path : WatchedPaths(windowsDir)) {
      // The second start found the first one's state: nothing changed, nothing backed up.
      EXPECT_EQ(keys.at(path).size(), 2u) << path;
      EXPECT_EQ(keys.at(path).at("LastName"), "1") << path;
      EXPECT_EQ(keys.at("SavedFiles" + path).size(), 1u) << path;
    }
  }
}

// A line break in the Windows directory's name cannot become a section name, so the
// start stops at its first settings write and no restore script line is ever broken
// in two (which would hand DOS a command of the directory's choosing).
TEST(HostileNamesTest, WindowsDirectoryWithALineBreakNeverReachesTheScript) {
  for (const std::string name : {"WIN\r\nECHO Y|DEL *.*\r\nREM", "WIN\nX", "WIN\rX"}) {
    TempDrive drive(false);
    WriteWatchedFiles(drive, name);
    Services s(drive.Root(), "C:\\" + name);
    s.settings.WriteValue("Global", "RestoreBatName", "C:\\Winfix.Bat");
    const std::string before = drive.Read(name + "/tidemark.ini");
    EXPECT_EQ(Scan(s), "Unable to write to tidemark.ini");
    EXPECT_FALSE(drive.Exists("Winfix.Bat"));
    EXPECT_EQ(drive.Read(name + "/tidemark.ini"), before);
  }
}

// A hand-set BackupName that names a file Tidemark keeps would have the script destroy
// it (the newest backup, the settings, the script itself) and restore nothing: that file
// gets no script lines and a report of its own; the other files go on as ever.
TEST(HostileNamesTest, BackupNameNamingAKeptFileLeavesThatFileOut) {
  const struct {
    const char* value;
    bool kept;  // names a file Tidemark keeps
  } cases[] = {
      {"C:\\WINDOWS\\WIN.001", true},       // the newest backup
      {"c:\\windows\\win.007", true},       // any numbered backup, in any case
      {"C:\\WINDOWS\\tidemark.ini", true},  // the settings
      {"C:\\Winfix.Bat", true},             // the script itself
      {"C:\\CONFIG.SYS", true},             // another watched file
      {"C:\\WINDOWS\\System.Tmk", true},    // another file's pre-restore copy
      {"C:\\WINDOWS\\..\\Config.tmk", true},
      {"C:\\WINDOWS\\WIN.TMK", false},  // its own copy, however spelt
      {"C:\\SAVED.INI", false},
  };
  for (const auto& c : cases) {
    TempDrive drive;
    WriteWatchedFiles(drive, "WINDOWS");
    Services s(drive.Root(), "C:\\WINDOWS");
    s.settings.WriteValue("Global", "RestoreBatName", "C:\\Winfix.Bat");
    s.settings.WriteValue("C:\\WINDOWS\\Win.Ini", "BackupName", c.value);
    Scan(s);
    const std::string script = drive.Read("Winfix.Bat");
    const std::string report = "FileError 0 C:\\WINDOWS\\Win.Ini: BackupName " + std::string(c.value) +
                               " names a file Tidemark keeps; the restore script leaves this file out";
    const bool reported = std::find(s.host.calls.begin(), s.host.calls.end(), report) != s.host.calls.end();
    EXPECT_EQ(reported, c.kept) << c.value;
    EXPECT_EQ(script.find("Win.Ini") == std::string::npos, c.kept) << c.value << "\n" << script;
    // The other three files keep their lines.
    EXPECT_NE(script.find("Copy C:\\WINDOWS\\SYSTEM.001 C:\\WINDOWS\\System.Ini\r\n"), std::string::npos) << c.value;
    EXPECT_NE(script.find("Copy C:\\CONFIG.001 C:\\Config.Sys\r\n"), std::string::npos) << c.value;
  }
}

// DOS expands %NAME% in a batch file: the script names every % doubled.
std::string Doubled(std::string text) {
  for (std::size_t at = 0; (at = text.find('%', at)) != std::string::npos; at += 2) text.insert(at, 1, '%');
  return text;
}

TEST(HostileNamesTest, ScriptLinesKeepNamesWhole) {
  for (const auto& value : kHostileTexts) {
    TempDrive drive;
    WriteWatchedFiles(drive, "WINDOWS");
    Services s(drive.Root(), "C:\\WINDOWS");
    s.settings.WriteValue("Global", "RestoreBatName", "C:\\Winfix.Bat");
    s.settings.WriteValue("C:\\WINDOWS\\Win.Ini", "BackupName", value);
    ASSERT_EQ(Scan(s), "") << value;
    const std::string script = drive.Read("Winfix.Bat");
    EXPECT_TRUE(script.starts_with("Copy C:\\WINDOWS\\Win.Ini " + Doubled(value) +
                                   "\r\n"
                                   "Copy C:\\WINDOWS\\WIN.001 C:\\WINDOWS\\Win.Ini\r\n"))
        << script;
    EXPECT_EQ(std::count(script.begin(), script.end(), '\n'), 8) << value;
  }

  // The script's own name, and a Windows directory, as DOS paths holding the same.
  const struct {
    const char* restoreBatName;
    const char* scriptHostName;
  } scripts[] = {
      {"C:\\MY FIX&1.BAT", "MY FIX&1.BAT"},
      {"C:\\100%.BAT", "100%.BAT"},
      {"C:\\A|B>C.BAT", "A|B>C.BAT"},
      {"C:\\\xe9t\xe9.BAT", "\xe9t\xe9.BAT"},
  };
  for (const auto& c : scripts) {
    TempDrive drive(false);
    const std::string windowsDir = "W 3%&";
    WriteWatchedFiles(drive, windowsDir);
    Services s(drive.Root(), "C:\\" + windowsDir);
    s.settings.WriteValue("Global", "RestoreBatName", c.restoreBatName);
    ASSERT_EQ(Scan(s), "") << c.restoreBatName;
    const std::string script = drive.Read(c.scriptHostName);
    EXPECT_TRUE(
        script.starts_with("Copy C:\\W 3%%&\\Win.Ini C:\\W 3%%&\\Win.tmk\r\n"
                           "Copy C:\\W 3%%&\\WIN.001 C:\\W 3%%&\\Win.Ini\r\n"))
        << script;
    EXPECT_EQ(drive.Read(windowsDir + "/WIN.001"), drive.Read(windowsDir + "/WIN.INI"));
  }
}

TEST(HostileNamesTest, DosPathsNeverLeaveTheDrive) {
  TempDrive temp;
  const fs::path root = temp.Root();
  fs::create_directories(root / "A" / "B");
  const Drive drive(root, "C:\\A\\B");
  const struct {
    std::string path;
    std::optional<fs::path> host;  // nullopt: names no host file
  } cases[] = {
      {"..\\..\\x", root / "x"},
      {"..\\..\\..\\..\\..\\x", root / "x"},
      {"C:\\..\\..", root},
      {"C:..\\..\\..\\x", root / "x"},
      {"C:/../../x", root / "x"},
      {"C:\\A/..\\../..\\x", root / "x"},
      {"\\..\\WINDOWS\\..\\..\\x", root / "x"},
      {"C:\\.\\.\\x", root / "x"},
      {"C:\\...\\x", root / "..." / "x"},  // "..." is a name like any other
      {"C:\\A\\B\\..\\..\\..\\etc\\passwd", root / "etc" / "passwd"},
      {"C:\\\\etc//passwd", root / "etc" / "passwd"},
      {std::string("C:\\x\0\\..\\..\\y", 13), std::nullopt},
      {std::string("\0", 1), std::nullopt},
      {"D:\\x", std::nullopt},
      {"\\\\server\\share\\x", root / "server" / "share" / "x"},
  };
  for (const auto& c : cases) {
    const auto host = drive.Resolve(c.path);
    EXPECT_EQ(host, c.host) << c.path;
    if (host) {
      const auto relative = host->lexically_relative(root);
      EXPECT_TRUE(relative.empty() || *relative.begin() != "..") << c.path;
    }
    const std::string expanded = ExpandDosPath(c.path.substr(0, c.path.find('\0')), drive.CurrentDirectory());
    EXPECT_EQ(expanded.find(".."), expanded.find("...")) << expanded;
  }

  // A script name that climbs is kept to the drive: the file outside stays untouched.
  TempDrive outside(false);
  WriteWatchedFiles(temp, "WINDOWS");
  Services s(root, "C:\\WINDOWS");
  const std::string climbing = "C:\\..\\..\\..\\" + outside.Root().filename().string() + "\\EVIL.BAT";
  s.settings.WriteValue("Global", "RestoreBatName", climbing);
  EXPECT_EQ(Scan(s), "Cannot create file " + climbing);
  EXPECT_TRUE(fs::is_empty(outside.Root()));
}

// ---------------------------------------------------------------------------------------
// The start-up entry, from the first run's request to the desktop entry on disk.

// The keys of a desktop entry, values with their string escapes undone.
std::map<std::string, std::string> EntryKeys(const std::string& text, std::vector<std::string>& lines) {
  std::map<std::string, std::string> keys;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    lines.push_back(line);
    const auto equals = line.find('=');
    if (equals == std::string::npos) continue;
    std::string value;
    for (std::size_t i = equals + 1; i < line.size(); ++i) {
      if (line[i] != '\\' || i + 1 == line.size()) {
        value += line[i];
        continue;
      }
      const char next = line[++i];
      value += next == 's' ? ' ' : next == 'n' ? '\n' : next == 't' ? '\t' : next == 'r' ? '\r' : next;
    }
    keys[line.substr(0, equals)] = value;
  }
  return keys;
}

// Runs the first run in the host directory named name, answering Yes to the start-up
// group, and carries its request out; returns the entries the autostart folder holds.
std::map<std::string, std::string> StartUpEntries(const fs::path& configHome, const std::string& name,
                                                  const fs::path& executable, std::string& command,
                                                  fs::path& directory) {
  TempDrive drive;
  drive.Write("AUTOEXEC.BAT", "@ECHO OFF\r\n");
  directory = drive.Root() / name;
  fs::create_directories(directory);
  const auto found = Drive::Discover(directory);
  EXPECT_TRUE(found) << name;
  if (!found) return {};
  const Drive& discovered = *found;
  HostFileSystem real(discovered);
  IniProfile profile(real, discovered.WindowsDirectory());
  SettingsStore settings(profile);
  RecordingHost host(real);
  host.answerYes = true;
  EXPECT_TRUE(PrepareFirstRun(settings, real, discovered.WindowsDirectory(), host));
  for (const auto& call : host.calls)
    if (call.starts_with("Progman Progman||")) command = call.substr(17);

  XdgAutostart(discovered, directory, executable, configHome).Execute("Progman", "", command);
  std::map<std::string, std::string> entries;
  std::error_code ec;
  for (fs::directory_iterator it(configHome / "autostart", ec), end; !ec && it != end; it.increment(ec)) {
    entries[it->path().filename().string()] = test::ReadBytes(it->path());
  }
  return entries;
}

// Each name as the current directory gives exactly the entry a plain one gives, with
// the directory as its argument.
void ExpectOneTidemarkEntry(const std::vector<std::string>& names) {
  const TempDrive bin(false);
  const fs::path executable = bin.Root() / "tide mark" / "tidemark";
  fs::create_directories(executable.parent_path());
  std::ofstream(executable) << "#!/bin/sh\n";
  fs::permissions(executable, fs::perms::owner_all);
  std::string plainCommand;
  fs::path plainDirectory;
  const TempDrive plainConfig(false);
  const auto plain = StartUpEntries(plainConfig.Root(), "UTIL", executable, plainCommand, plainDirectory);
  ASSERT_EQ(plain.size(), 1u);
  std::vector<std::string> plainLines;
  const auto plainKeys = EntryKeys(plain.begin()->second, plainLines);
  ASSERT_EQ(SplitExecFollowingLinks(plainKeys.at("Exec")),
            (std::vector<std::string>{executable.string(), plainDirectory.string()}));

  for (const auto& name : names) {
    std::string command;
    fs::path directory;
    const TempDrive config(false);
    const auto entries = StartUpEntries(config.Root(), name, executable, command, directory);
    EXPECT_EQ(entries.size(), 1u) << name << ": " << command;
    if (entries.size() != 1) continue;
    const fs::path root = directory.parent_path();
    EXPECT_EQ(entries.begin()->first, XdgAutostart::EntryFile("Tidemark", root).string()) << name;
    std::vector<std::string> lines;
    const auto keys = EntryKeys(entries.begin()->second, lines);
    EXPECT_EQ(lines.size(), plainLines.size()) << name;
    EXPECT_EQ(SplitExecFollowingLinks(keys.at("Exec")),
              (std::vector<std::string>{executable.string(), directory.string()}))
        << name << ": " << command;
    auto expected = plainKeys;
    expected["Name"] = "Tidemark: " + XdgAutostart::ShownPath(root);
    expected["Exec"] = keys.at("Exec");
    EXPECT_EQ(keys, expected) << name << ": " << command;
  }
}

TEST(HostileNamesTest, CurrentDirectoryAddsNoKeyAndNoCommandToTheStartUpEntry) {
  ExpectOneTidemarkEntry({"with blanks", "quote\"d", "it's", "100% %u %f", "A&B|C>D<E", "$HOME `id` ;", "K=V", ";X",
                          "new\nline", "tab\tX",
                          "\xc3\xbc"
                          "ber",
                          "X]Y[Z", "[Desktop Entry]", "back\\slash", "a\\b\\c"});

  // Bytes that are not UTF-8 cannot be a desktop entry's value: the entry names the
  // drive through its link, and its Name shows those bytes as \xNN.
  std::string command;
  fs::path directory;
  const TempDrive config(false);
  const TempDrive bin(false);
  const fs::path executable = bin.Root() / "tidemark";
  std::ofstream(executable) << "#!/bin/sh\n";
  fs::permissions(executable, fs::perms::owner_all);
  const auto entries = StartUpEntries(config.Root(), "\xe9t\xe9", executable, command, directory);
  ASSERT_EQ(entries.size(), 1u);
  std::vector<std::string> lines;
  const auto keys = EntryKeys(entries.begin()->second, lines);
  EXPECT_EQ(SplitExecFollowingLinks(keys.at("Exec")),
            (std::vector<std::string>{executable.string(), directory.string()}));
}

// A "," "(" or ")" in the current directory (all legal in DOS names but the comma) once
// broke the start-up request: no entry at all, an entry named after part of the path and
// started in the wrong directory, or further AddItem commands of the directory's
// choosing. The directory is now a quoted argument whenever it holds such characters.
TEST(HostileNamesTest, StartUpRequestQuotesADirectoryHoldingCommandSyntax) {
  ExpectOneTidemarkEntry({"X(1)", "$(id)", "X,Y", "X)][AddItem(EVIL.EXE,Evil"});
}

}  // namespace
}  // namespace tidemark
