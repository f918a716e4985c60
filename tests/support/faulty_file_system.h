// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/host_file_system.h"
#include "platform/file_system.h"
#include "platform/image_file_system.h"

namespace tidemark::test {

// The real file services with a hook in front of every call: it counts calls by
// operation and fails the calls a test chooses. A failed call does not reach the
// real services and returns that operation's failure value.
class FaultyFileSystem final : public FileSystem {
 public:
  // Returns true when the call op ("Stamp", "Create", "Write", "Replace", ...) on path
  // is to fail. For Read, Write, Flush and Close, path is the path the handle was
  // opened with.
  using FailWhen = std::function<bool(const std::string& op, const std::string& path)>;

  explicit FaultyFileSystem(FileSystem& real);
  // Also counts the steps inside real's Replace (see CrashWhen). real must outlive this.
  explicit FaultyFileSystem(HostFileSystem& real);
  // Also counts the steps inside real's Replace, labelled the same way.
  explicit FaultyFileSystem(ImageFileSystem& real);
  ~FaultyFileSystem() override;
  FaultyFileSystem(const FaultyFileSystem&) = delete;
  FaultyFileSystem& operator=(const FaultyFileSystem&) = delete;

  void SetRule(FailWhen rule) { failWhen_ = std::move(rule); }
  // Fails every call op on a path whose upper-cased form contains pathPart.
  void Fail(const std::string& op, const std::string& pathPart);
  int Calls(const std::string& op) const;
  int TotalCalls() const { return total_; }

  // What a failed Replace reports.
  ReplaceResult replaceFailure = ReplaceResult::kCannotCreate;
  // The reason a failed Create, Write, Flush, Close, Rename, Delete or Replace gives.
  std::string failureReason;

  // Crash mode, for a forked child only. A step is every call above and, over a
  // HostFileSystem, every system call inside its Replace. Just before the first step for
  // which when(number from 1, label) holds, the process ends as SIGKILL ends it: no
  // destructor, no buffer flushed. Labels read "Exists C:\WINDOWS\Win.Ini" or
  // "Replace C:\Winfix.Bat: rename".
  using CrashWhenRule = std::function<bool(int step, const std::string& label)>;
  void CrashWhen(CrashWhenRule when) { crashWhen_ = std::move(when); }
  void CrashAt(int step);
  // Power-cut mode for the crash above, over a HostFileSystem whose drive is at root:
  // from this call on, what a disk would hold after a power cut is kept beside the
  // drive, as the real services make it durable: a file's bytes by Flush, or by the
  // fsync inside Replace; the names in a directory by the directory sync that Create,
  // Rename, Delete and Replace do. The crash first puts the drive back to that state (bytes not flushed
  // dropped, creates, renames and deletes not synced undone), then ends the process.
  void DropUnflushedOnCrash(const std::filesystem::path& root);
  // The steps so far and their labels, in order.
  int Steps() const { return static_cast<int>(stepLog_.size()); }
  const std::vector<std::string>& StepLog() const { return stepLog_; }

  DosStamp Stamp(const std::string& path) override;
  bool Exists(const std::string& path) override;
  CreateResult Create(const std::string& path) override;
  std::optional<FileHandle> OpenRead(const std::string& path) override;
  std::optional<FileVersion> Version(const std::string& path) override;
  std::optional<Location> Locate(const std::string& path) override;
  bool StampsFollowWrites() override { return real_.StampsFollowWrites(); }
  bool TakePermissions(FileHandle file, FileHandle source) override { return real_.TakePermissions(file, source); }
  bool StaysOnDrive(const std::string& path) override { return real_.StaysOnDrive(path); }
  std::string UsedElsewhere() override { return real_.UsedElsewhere(); }
  std::string ReplaceRefusal(const std::string& path) override { return real_.ReplaceRefusal(path); }
  void SetReplacePurpose(const std::string& purpose) override { real_.SetReplacePurpose(purpose); }
  std::optional<std::string> NameHeldElsewhere(const std::string& path) override {
    return real_.NameHeldElsewhere(path);
  }
  std::ptrdiff_t Read(FileHandle file, char* buffer, std::size_t size) override;
  Outcome Write(FileHandle file, const char* data, std::size_t size) override;
  Outcome Flush(FileHandle file) override;
  Outcome Close(FileHandle file) override;
  Outcome Rename(const std::string& from, const std::string& to) override;
  Outcome Delete(const std::string& path) override;
  std::string ExpandPath(const std::string& path) override;
  std::string CurrentDirectory() override;
  std::optional<std::string> ReadAll(const std::string& path) override;
  std::string WhyUnreadable(const std::string& path) override { return real_.WhyUnreadable(path); }
  Replaced Replace(const std::string& path, std::string_view contents) override;
  Replaced ReplaceCopyOf(const std::string& path, std::string_view contents, const std::string& source) override;

 private:
  bool Fails(const std::string& op, const std::string& path);
  // Replace and ReplaceCopyOf: the rules, then replace (the real one), then the disk.
  Replaced Replacing(const std::string& path, const std::function<Replaced()>& replace);
  void Step(std::string label);
  std::string PathOf(FileHandle file) const;
  struct Disk;

  FileSystem& real_;
  HostFileSystem* host_ = nullptr;  // whose Replace steps are counted
  ImageFileSystem* image_ = nullptr;
  FailWhen failWhen_;
  CrashWhenRule crashWhen_;
  std::vector<std::string> stepLog_;
  std::string replacing_;  // the path of the Replace in progress
  std::map<std::string, int> calls_;
  std::map<FileHandle, std::string> openPaths_;
  int total_ = 0;
  std::unique_ptr<Disk> disk_;  // what a power cut leaves; null unless asked for
  std::filesystem::path replacingDirectory_;
};

}  // namespace tidemark::test
