// tidemark-scan: the start-up of Tidemark without a user interface. It reads its
// command line, finds the drive from DRIVE (a directory in it, or a disk image) or the
// current directory, performs the first run when it is due, runs the scan and prints
// what it did. Errors are reported as the window program would show them.
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>

#include "app/command_line.h"
#include "engine/error.h"
#include "engine/first_run.h"
#include "engine/headless_host.h"
#include "engine/scan_run.h"
#include "engine/settings_store.h"
#include "platform/drive.h"
#include "platform/drive_lock.h"
#include "platform/image_file_system.h"
#include "platform/ini_profile.h"

int main(int argc, char** argv) {
  using namespace tidemark;
  const CommandLine line = ParseCommandLine(argc, argv);
  if (const auto status = FinishWithoutRun(line, Program::kScan, std::cout, std::cerr)) return *status;
  try {
    std::optional<Drive> drive;
    std::optional<DriveLock> lock;
    std::unique_ptr<FileSystem> services;
    std::string windowsDir;
    std::error_code notAFile;
    if (line.drive && std::filesystem::is_regular_file(*line.drive, notAFile)) {
      // A hard-disk image: drive C: is inside it, and it stays locked until the end.
      auto image = ImageFileSystem::Open(*line.drive);
      if (!image.files) throw Error(image.error);
      windowsDir = image.files->WindowsDirectory();
      services = std::move(image.files);
    } else {
      std::filesystem::path start;
      if (line.drive) {
        std::string problem;
        const auto directory = DriveDirectory(*line.drive, problem);
        if (!directory) throw Error(problem);
        start = *directory;
      } else {
        start = std::filesystem::current_path();
      }
      drive = Drive::Discover(start);
      // Nothing is written anywhere without a drive: a guessed root would only gather files.
      if (!drive)
        throw Error(Drive::NoDriveMessage(start) + ".  Start Tidemark in the folder your emulator mounts as C:");
      // One start per drive at a time, from before the first settings read to the end.
      lock = DriveLock::Acquire(drive->Root());
      if (!lock) throw Error(kDriveLockedMessage);
      // Held, the lock keeps other starts off the drive: what is seen of it now stays true.
      if (lock->Held()) drive->KeepListings();
      // Before anything is written: a drive seen in part, or run by two starts, is guarded wrongly.
      if (const auto problem = drive->StartProblem()) throw Error(*problem);
      if (!lock->Problem().empty()) throw Error(lock->Problem());
      auto host = std::make_unique<HostFileSystem>(*drive);
      host->RemoveLeftoverTemporaries();
      windowsDir = drive->WindowsDirectory();
      services = std::move(host);
    }
    FileSystem& files = *services;
    IniProfile profile(files, windowsDir);
    SettingsStore settings(profile);
    HeadlessHost host(files, std::cout, std::cerr);
    // Nobody can be asked for a name when all four candidates are taken.
    const auto noName = [] {
      std::cerr << "Tidemark: C:\\Winfix.Bat, C:\\Fixwin.Bat, C:\\Winback.Bat and C:\\Backwin.Bat all exist; "
                   "choose a restore script name in the window program (tidemark).\n";
      return 2;
    };

    if (settings.ReadValue("Global", "Intro", "").empty()) {
      const auto infoLines = PrepareFirstRun(settings, files, windowsDir, host);
      if (!infoLines) {
        // The preparation stays due, so that the window program does all of it, its
        // name dialog included.
        settings.WriteValue("Global", "Intro", "");
        return noName();
      }
      host.Report().FirstRunDone(*infoLines);
    }

    ScanRun run(files, profile, settings, windowsDir, host);
    const ScanOutcome outcome = run.Run();
    if (outcome == ScanOutcome::kNoScriptName) return noName();
    host.Report().RunDone(run);
    // Each failed file has been reported; the others are guarded all the same.
    return outcome == ScanOutcome::kFileErrors ? 1 : 0;
  } catch (const std::exception& error) {
    // The program's own errors, and any other (a vanished current directory, no
    // memory), are reported the same way.
    std::cout.flush();
    std::cerr << "Tidemark: " << error.what() << ".\n";
    return 1;
  }
}
