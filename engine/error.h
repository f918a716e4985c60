// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <stdexcept>
#include <string>

namespace tidemark {

// The program's one error type. It carries the message text that the general error
// report shows (followed by a full stop). Thrown where an operation fails; caught only
// by the general error report.
class Error : public std::runtime_error {
 public:
  explicit Error(const std::string& message) : std::runtime_error(message) {}
};

// The settings file could not be written. It holds every watched file's state, so this
// ends a scan run at once, whichever file's part of it was under way.
class SettingsWriteError : public Error {
 public:
  using Error::Error;
};

// An error in reading one file: the message as the general error report shows it, and
// the path of the file it concerns (which the message need not name: "Line too long").
class FileError : public Error {
 public:
  FileError(std::string path, const std::string& message) : Error(message), path_(std::move(path)) {}
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

// Returns format with its one "%s" replaced by argument.
std::string FormatMessage(const std::string& format, const std::string& argument);

// The message with the cause a file service gave for the failure behind it ("Cannot
// create file C:\WIN.002: No space left on device"); the message alone when none.
inline std::string WithCause(std::string message, const std::string& cause) {
  return cause.empty() ? message : message + ": " + cause;
}

}  // namespace tidemark
