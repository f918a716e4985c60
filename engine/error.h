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

// Returns format with its one "%s" replaced by argument.
std::string FormatMessage(const std::string& format, const std::string& argument);

}  // namespace tidemark
