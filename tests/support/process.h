#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace tidemark::test {

struct ProcessResult {
  int exitCode = -1;  // -1 when it did not exit normally
  std::string out;
  std::string err;
};

// Runs program with args in directory cwd, with extra environment variables, waits at
// most timeoutSeconds (then kills it), and returns what it printed.
ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& args,
                         const std::filesystem::path& cwd, const std::map<std::string, std::string>& env = {},
                         int timeoutSeconds = 60);

}  // namespace tidemark::test
