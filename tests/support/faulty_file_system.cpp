// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/faulty_file_system.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>

namespace tidemark::test {

namespace {
std::string Upper(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return text;
}
}  // namespace

FaultyFileSystem::FaultyFileSystem(HostFileSystem& real) : real_(real), host_(&real) {
  host_->SetStepHook([this](std::string_view step) { Step("Replace " + replacing_ + ": " + std::string(step)); });
}

FaultyFileSystem::FaultyFileSystem(ImageFileSystem& real) : real_(real), image_(&real) {
  image_->SetStepHook([this](std::string_view step) { Step("Replace " + replacing_ + ": " + std::string(step)); });
}

FaultyFileSystem::~FaultyFileSystem() {
  if (host_) host_->SetStepHook(nullptr);
  if (image_) image_->SetStepHook(nullptr);
}

void FaultyFileSystem::CrashAt(int step) {
  CrashWhen([step](int number, const std::string&) { return number == step; });
}

void FaultyFileSystem::Step(std::string label) {
  stepLog_.push_back(std::move(label));
  if (crashWhen_ && crashWhen_(Steps(), stepLog_.back())) {
    // As kill -9 leaves it: what the system calls so far have done, and nothing more.
    ::raise(SIGKILL);
    ::_exit(137);
  }
}

void FaultyFileSystem::Fail(const std::string& op, const std::string& pathPart) {
  const std::string part = Upper(pathPart);
  failWhen_ = [op, part](const std::string& callOp, const std::string& path) {
    return callOp == op && Upper(path).find(part) != std::string::npos;
  };
}

int FaultyFileSystem::Calls(const std::string& op) const {
  const auto it = calls_.find(op);
  return it == calls_.end() ? 0 : it->second;
}

bool FaultyFileSystem::Fails(const std::string& op, const std::string& path) {
  Step(path.empty() ? op : op + " " + path);
  ++calls_[op];
  ++total_;
  return failWhen_ && failWhen_(op, path);
}

std::string FaultyFileSystem::PathOf(FileHandle file) const {
  const auto it = openPaths_.find(file);
  return it == openPaths_.end() ? std::string() : it->second;
}

DosStamp FaultyFileSystem::Stamp(const std::string& path) {
  return Fails("Stamp", path) ? kNoStamp : real_.Stamp(path);
}
bool FaultyFileSystem::Exists(const std::string& path) { return !Fails("Exists", path) && real_.Exists(path); }
CreateResult FaultyFileSystem::Create(const std::string& path) {
  if (Fails("Create", path)) return {};
  auto result = real_.Create(path);
  if (result.file) openPaths_[*result.file] = path;
  return result;
}
std::optional<FileHandle> FaultyFileSystem::OpenRead(const std::string& path) {
  if (Fails("OpenRead", path)) return std::nullopt;
  auto handle = real_.OpenRead(path);
  if (handle) openPaths_[*handle] = path;
  return handle;
}
std::optional<FileVersion> FaultyFileSystem::Version(const std::string& path) {
  if (Fails("Version", path)) return std::nullopt;
  return real_.Version(path);
}
std::optional<Location> FaultyFileSystem::Locate(const std::string& path) {
  if (Fails("Locate", path)) return std::nullopt;
  return real_.Locate(path);
}
std::ptrdiff_t FaultyFileSystem::Read(FileHandle file, char* buffer, std::size_t size) {
  return Fails("Read", PathOf(file)) ? -1 : real_.Read(file, buffer, size);
}
std::ptrdiff_t FaultyFileSystem::Write(FileHandle file, const char* data, std::size_t size) {
  return Fails("Write", PathOf(file)) ? 0 : real_.Write(file, data, size);
}
bool FaultyFileSystem::Flush(FileHandle file) { return !Fails("Flush", PathOf(file)) && real_.Flush(file); }
bool FaultyFileSystem::Close(FileHandle file) {
  const bool failed = Fails("Close", PathOf(file));
  openPaths_.erase(file);
  const bool closed = real_.Close(file);  // the handle is released either way
  return !failed && closed;
}
bool FaultyFileSystem::Rename(const std::string& from, const std::string& to) {
  return !Fails("Rename", from) && real_.Rename(from, to);
}
bool FaultyFileSystem::Delete(const std::string& path) { return !Fails("Delete", path) && real_.Delete(path); }
std::string FaultyFileSystem::ExpandPath(const std::string& path) {
  Fails("ExpandPath", path);
  return real_.ExpandPath(path);
}
std::string FaultyFileSystem::CurrentDirectory() {
  Fails("CurrentDirectory", "");
  return real_.CurrentDirectory();
}
std::optional<std::string> FaultyFileSystem::ReadAll(const std::string& path) {
  if (Fails("ReadAll", path)) return std::nullopt;
  return real_.ReadAll(path);
}
ReplaceResult FaultyFileSystem::Replace(const std::string& path, std::string_view contents) {
  if (Fails("Replace", path)) return replaceFailure;
  replacing_ = path;
  const ReplaceResult result = real_.Replace(path, contents);
  replacing_.clear();
  return result;
}
// A replace all the same, for the rules and the steps.
ReplaceResult FaultyFileSystem::ReplaceCopyOf(const std::string& path, std::string_view contents,
                                              const std::string& source) {
  if (Fails("Replace", path)) return replaceFailure;
  replacing_ = path;
  const ReplaceResult result = real_.ReplaceCopyOf(path, contents, source);
  replacing_.clear();
  return result;
}

}  // namespace tidemark::test
