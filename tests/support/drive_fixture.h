// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

#include "engine/settings_store.h"
#include "platform/host_file_system.h"
#include "platform/ini_profile.h"
#include "tests/support/faulty_file_system.h"
#include "tests/support/recording_host.h"
#include "tests/support/temp_drive.h"

namespace tidemark::test {

// The four watched files, small and plain, with the Windows directory at windowsHostDir.
inline void WriteWatchedFiles(const TempDrive& drive, const std::string& windowsHostDir = "WINDOWS") {
  drive.Write(windowsHostDir + "/WIN.INI", "[windows]\r\nload=\r\n");
  drive.Write(windowsHostDir + "/SYSTEM.INI", "[boot]\r\nshell=progman.exe\r\n");
  drive.Write("AUTOEXEC.BAT", "@ECHO OFF\r\n");
  drive.Write("CONFIG.SYS", "FILES=40\r\n");
}

// The settings of a drive whose first run is done, with the status dialog kept hidden so
// that the window program, too, runs its start-up and ends by itself.
inline constexpr const char* kSettingsAfterFirstRun =
    "[Global]\r\nIntro=Yes\r\nRestoreBatName=C:\\Winfix.Bat\r\nDisplayStatus=No\r\n";

// A drive whose first run is done: the four watched files, never backed up, and those
// settings.
inline void WriteDriveAfterFirstRun(const TempDrive& drive) {
  WriteWatchedFiles(drive);
  drive.Write("WINDOWS/tidemark.ini", kSettingsAfterFirstRun);
}

// The restore script's bytes with Windows in C:\WINDOWS, no BackupName set, and every
// file's newest backup numbered 1.
inline constexpr const char* kScriptOfFirstBackups =
    "Copy C:\\WINDOWS\\Win.Ini C:\\WINDOWS\\Win.tmk\r\n"
    "Copy C:\\WINDOWS\\WIN.001 C:\\WINDOWS\\Win.Ini\r\n"
    "Copy C:\\WINDOWS\\System.Ini C:\\WINDOWS\\System.tmk\r\n"
    "Copy C:\\WINDOWS\\SYSTEM.001 C:\\WINDOWS\\System.Ini\r\n"
    "Copy C:\\Autoexec.Bat C:\\Autoexec.tmk\r\n"
    "Copy C:\\AUTOEXEC.001 C:\\Autoexec.Bat\r\n"
    "Copy C:\\Config.Sys C:\\Config.tmk\r\n"
    "Copy C:\\CONFIG.001 C:\\Config.Sys\r\n";

// The real services over an existing drive root, wired as tidemark-scan wires them, with
// a recording host. Made afresh after a child process was killed, to see what it left.
struct DriveServices {
  explicit DriveServices(const std::filesystem::path& root, std::string windowsDir = "C:\\WINDOWS",
                         std::string currentDir = "C:\\")
      : drive(root, std::move(currentDir)),
        real(drive),
        files(real),
        windowsDir(std::move(windowsDir)),
        profile(files, this->windowsDir),
        settings(profile),
        host(files) {}

  Drive drive;
  HostFileSystem real;
  FaultyFileSystem files;
  std::string windowsDir;
  IniProfile profile;
  SettingsStore settings;
  RecordingHost host;
};

// Holds the temporary drive, so that it exists before the services over it are made.
struct TempDriveHolder {
  TempDrive temp;
};

// A temporary drive with the real services over it: files (through the fault-injecting
// wrapper, which passes everything by default), the profile, a settings store and a
// recording host.
struct DriveFixture : TempDriveHolder, DriveServices {
  explicit DriveFixture(std::string windowsDir = "C:\\WINDOWS", std::string currentDir = "C:\\")
      : DriveServices(temp.Root(), std::move(windowsDir), std::move(currentDir)) {}

  // The settings file's bytes.
  std::string Ini() const { return temp.Read(IniHostPath()); }
  std::string IniHostPath() const {
    std::string dir = windowsDir.substr(3);  // below "C:\"
    return dir.empty() ? "tidemark.ini" : dir + "/tidemark.ini";
  }
};

}  // namespace tidemark::test
