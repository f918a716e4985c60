#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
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

// Runs body in a forked child that, when the tests run as root, first becomes the user
// nobody, so that file permissions bind; returns what body returned. nullopt when the
// child could not give up root. Everything body touches must be open to that user.
std::optional<std::string> RunUnprivileged(const std::function<std::string()>& body);

// Makes root and everything below it (links not followed) the own of the user that
// RunUnprivileged runs as, as a drive unpacked from an archive by its user: the owner's
// permission bits are then the ones that bind. Nothing changes when the tests do not run
// as root; they own what they made already.
void GiveToUnprivileged(const std::filesystem::path& root);

}  // namespace tidemark::test
