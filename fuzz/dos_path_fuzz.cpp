// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
// DOS path expansion and resolution on the host under arbitrary paths.
//
// Input: separator byte, a DOS path, a current directory, a second current directory
// (see SplitFields).
// Properties:
//  - ExpandDosPath gives a full path ("X:\" and 8.3 names in upper case, no "." or ".."
//    steps, no empty steps) and is idempotent: expanding an expanded path with any
//    current directory gives it back;
//  - Drive::Resolve refuses exactly the paths on other drives and those holding a NUL,
//    and every host path it gives lies inside the drive root: it starts with the root,
//    and no step after the root is empty, "." or "..";
//  - neither ever crashes.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "platform/drive.h"

namespace tidemark::fuzz {
namespace {

namespace fs = std::filesystem;

// A drive with the names that make resolution take its less common turns: case twins,
// long names that only an alias matches, dots in odd places, a file where a
// directory could be.
const fs::path& TreeRoot() {
  static const fs::path root = [] {
    const fs::path base = ProcessDrive::Root();
    for (const char* directory : {"WINDOWS/SYSTEM", "Program Files/Accessories", "LongDirectoryName.extension", "Mixed",
                                  "MIXED/sub", "a.b.c", "...", ".. ", ".hidden", "UTIL"})
      fs::create_directories(base / directory);
    for (const char* file : {"WINDOWS/WIN.INI", "AUTOEXEC.BAT", "UTIL/FILE.TXT", "util.txt"})
      ProcessDrive::Write(file, "x");
    return base;
  }();
  return root;
}

bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// A name cut to 8.3: up to 8 characters before an optional dot, and 1 to 3 after it.
bool Is83(std::string_view name) {
  const auto dot = name.find('.');
  if (dot == std::string_view::npos) return name.size() <= 8;
  const std::string_view extension = name.substr(dot + 1);
  return dot <= 8 && !extension.empty() && extension.size() <= 3 && extension.find('.') == std::string_view::npos;
}

template <typename Where>
void CheckExpanded(std::string_view expanded, const Where& where) {
  FUZZ_CHECK(expanded.size() >= 3 && expanded[0] >= 'A' && expanded[0] <= 'Z' && expanded.substr(1, 2) == ":\\",
             "the expansion does not start with a drive and its root: " + where());
  std::string_view rest = expanded.substr(3);
  FUZZ_CHECK(rest.find('/') == std::string_view::npos, "the expansion holds a \"/\": " + where());
  for (const char c : rest) FUZZ_CHECK(!(c >= 'a' && c <= 'z'), "the expansion is not in upper case: " + where());
  if (rest.empty()) return;
  for (;;) {
    const auto end = rest.find('\\');
    const std::string_view name = rest.substr(0, end);
    FUZZ_CHECK(!name.empty() && name != "." && name != "..",
               "the expansion holds an empty, \".\" or \"..\" step: " + where());
    FUZZ_CHECK(Is83(name), "the expansion holds a name longer than 8.3: " + where());
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
}

void CheckExpansion(std::string_view path, std::string_view current, std::string_view other) {
  const std::string expanded = ExpandDosPath(path, current);
  const auto where = [&] {
    return "path " + Shown(path) + " current directory " + Shown(current) + " -> " + Shown(expanded);
  };
  CheckExpanded(expanded, where);
  const std::string again = ExpandDosPath(expanded, current);
  FUZZ_CHECK(again == expanded, "expanding again gave " + Shown(again) + ": " + where());
  const std::string elsewhere = ExpandDosPath(expanded, other);
  FUZZ_CHECK(elsewhere == expanded,
             "expanding again from " + Shown(other) + " gave " + Shown(elsewhere) + ": " + where());
}

bool OnOtherDrive(std::string_view path) {
  return path.size() >= 2 && path[1] == ':' && IsLetter(path[0]) && path[0] != 'C' && path[0] != 'c';
}

void CheckResolve(const Drive& drive, std::string_view path) {
  const auto host = drive.Resolve(path);
  const auto where = [&] { return "path " + Shown(path) + " current directory " + Shown(drive.CurrentDirectory()); };
  const bool refused = path.find('\0') != std::string_view::npos || OnOtherDrive(path);
  FUZZ_CHECK(host.has_value() != refused,
             std::string(host ? "Resolve gave a path for " : "Resolve refused ") + where());
  if (!host) return;
  const auto shownHost = [&] { return " -> " + Shown(host->string()); };

  // Lexically inside the root ...
  const fs::path root = drive.Root().lexically_normal();
  const fs::path normal = host->lexically_normal();
  auto r = root.begin();
  auto h = normal.begin();
  for (; r != root.end() && h != normal.end(); ++r, ++h)
    if (*r != *h) break;
  FUZZ_CHECK(r == root.end(), "Resolve left the drive root: " + where() + shownHost());

  // ... and with no step that the host would take as a climb or a no-op.
  auto step = host->begin();
  for (auto rootStep = drive.Root().begin(); rootStep != drive.Root().end(); ++rootStep, ++step)
    FUZZ_CHECK(step != host->end() && *step == *rootStep,
               "Resolve's path does not start with the root: " + where() + shownHost());
  for (; step != host->end(); ++step) {
    const std::string name = step->string();
    FUZZ_CHECK(!name.empty() && name != "." && name != "..",
               "Resolve's path holds an empty, \".\" or \"..\" step: " + where() + shownHost());
    FUZZ_CHECK(name.find('\0') == std::string::npos && name.find('/') == std::string::npos,
               "Resolve's path holds a NUL or \"/\" in a name: " + where() + shownHost());
  }
}

}  // namespace
}  // namespace tidemark::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tidemark;
  using namespace tidemark::fuzz;
  const auto fields = SplitFields(data, size, 3);
  const std::string_view path = fields[0], current = fields[1], other = fields[2];

  CheckExpansion(path, current, other);

  // The drive's current directory is a full path on C: by contract; what follows the
  // root is taken as it comes, "..", doubled separators and all.
  std::string_view below = current;
  if (below.size() >= 2 && (below[0] == 'C' || below[0] == 'c') && below[1] == ':') below.remove_prefix(2);
  while (!below.empty() && (below.front() == '\\' || below.front() == '/')) below.remove_prefix(1);
  if (below.find('\0') != std::string_view::npos) below = below.substr(0, below.find('\0'));
  const Drive drive(TreeRoot(), "C:\\" + std::string(below));
  CheckResolve(drive, path);
  CheckResolve(drive, drive.ExpandPath(path));
  return 0;
}
