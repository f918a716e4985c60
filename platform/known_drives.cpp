// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/known_drives.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "platform/ascii.h"
#include "platform/config_home.h"
#include "platform/shown_text.h"

namespace tidemark {

namespace fs = std::filesystem;

namespace {

std::string Escaped(const std::string& path) {
  std::string line;
  for (const char c : path) {
    if (c == '\\')
      line += "\\\\";
    else if (c == '\n')
      line += "\\n";
    else
      line += c;
  }
  return line;
}

std::string Unescaped(const std::string& line) {
  std::string path;
  for (std::size_t i = 0; i < line.size(); ++i) {
    // Pairs are consumed left to right, so an escaped backslash followed by a plain "n" stays
    // those two characters and does not become a line break. A lone backslash at the end of the
    // line is kept as it is.
    if (line[i] == '\\' && i + 1 < line.size()) {
      ++i;
      path += line[i] == 'n' ? '\n' : line[i];
    } else {
      path += line[i];
    }
  }
  return path;
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

// The words of a command line as DOSBox's shell splits them: at blanks, a double-quoted
// stretch kept together without its quotes.
std::vector<std::string> Words(std::string_view line) {
  std::vector<std::string> words;
  std::size_t at = 0;
  while (at < line.size()) {
    while (at < line.size() && IsBlank(line[at])) ++at;
    if (at >= line.size()) break;
    std::string word;
    bool quoted = false;
    for (; at < line.size() && (quoted || !IsBlank(line[at])); ++at) {
      if (line[at] == '"')
        quoted = !quoted;
      else
        word += line[at];
    }
    words.push_back(std::move(word));
  }
  return words;
}

// The drive C: that one [autoexec] line mounts, if it mounts one.
std::optional<fs::path> MountedDrive(std::string_view line, const fs::path& home) {
  if (!line.empty() && line.front() == '@') line.remove_prefix(1);
  const std::vector<std::string> words = Words(line);
  if (words.empty()) return std::nullopt;
  const bool image = EqualsNoCase(words[0], "imgmount");
  if (!image && !EqualsNoCase(words[0], "mount")) return std::nullopt;
  std::vector<std::string> positional;
  std::string type;
  for (std::size_t i = 1; i < words.size(); ++i) {
    const std::string option = LowerAscii(words[i]);
    if (option.size() < 2 || option.front() != '-') {
      positional.push_back(words[i]);
      continue;
    }
    if (option == "-u") return std::nullopt;  // an unmount
    static constexpr std::string_view kWithValue[] = {"-t", "-size", "-label", "-freesize", "-fs", "-ide", "-usecd"};
    // The value is stepped over so that it is not counted as positional: in "mount -t dir c
    // /games", "dir" would otherwise stand where the drive letter is expected.
    if (std::find(std::begin(kWithValue), std::end(kWithValue), option) != std::end(kWithValue) &&
        i + 1 < words.size()) {
      if (option == "-t") type = LowerAscii(words[i + 1]);
      ++i;
    }
  }
  if (positional.size() < 2) return std::nullopt;
  if (!EqualsNoCase(positional[0], "c") && !EqualsNoCase(positional[0], "c:")) return std::nullopt;
  if (type == "cdrom" || type == "floppy" || type == "iso" || type == "overlay") return std::nullopt;
  std::string path = positional[1];
  // With home /home/u, "~/dos" becomes /home/u/dos. A form such as "~other/dos" is not expanded
  // and is dropped below as a relative path.
  if (path == "~" || path.rfind("~/", 0) == 0) {
    if (home.empty()) return std::nullopt;
    path = home.string() + path.substr(1);
  }
  fs::path drive = fs::path(path).lexically_normal();
  if (!drive.is_absolute()) return std::nullopt;
  // A normalized "/games/" still ends in a slash and has no file name; taking its parent gives
  // "/games", so both spellings compare equal in AddOnce. The root itself is left alone.
  if (!drive.has_filename() && drive != drive.root_path()) drive = drive.parent_path();
  return drive;
}

void AddOnce(std::vector<fs::path>& list, const fs::path& drive) {
  if (std::find(list.begin(), list.end(), drive) == list.end()) list.push_back(drive);
}

std::string SizeText(std::size_t bytes) {
  return bytes % (1024 * 1024) == 0 ? std::to_string(bytes / (1024 * 1024)) + " MiB"
                                    : std::to_string(bytes / 1024) + " KiB";
}

}  // namespace

std::string ReadBounded(const fs::path& path, std::size_t limit, std::ostream* notices) {
  // Without O_NONBLOCK a FIFO would wait for a writer for ever; fstat then tells what
  // was opened, and only a regular file is read.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return {};
  struct stat info {};
  std::string text;
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
    // One byte past the limit tells a longer file.
    text.resize(limit + 1);
    std::size_t got = 0;
    while (got < text.size()) {
      const ssize_t n = ::read(fd, text.data() + got, text.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    text.resize(got);
    if (got > limit) {
      // The line the limit cuts through is no line of the file.
      text.resize(limit);
      const auto lastBreak = text.rfind('\n');
      text.resize(lastBreak == std::string::npos ? 0 : lastBreak + 1);
      if (notices != nullptr)
        *notices << "Tidemark: " << EscapeControls(path.string()) << " is longer than " << SizeText(limit)
                 << "; only that much of it was read.\n";
    }
  }
  ::close(fd);
  return text;
}

XdgKnownDrives::XdgKnownDrives(std::optional<fs::path> configHome, std::ostream* notices) : notices_(notices) {
  const fs::path home = configHome ? *configHome : DefaultConfigHome();
  if (!home.empty()) file_ = home / "tidemark" / "drives";
}

std::vector<fs::path> XdgKnownDrives::Remembered() const {
  std::vector<fs::path> drives;
  if (file_.empty()) return drives;
  ForEachLine(ReadBounded(file_, kMostListBytes, notices_), [&](std::string_view line) {
    if (!line.empty()) AddOnce(drives, Unescaped(std::string(line)));
    return drives.size() < kMostDrives;
  });
  return drives;
}

void XdgKnownDrives::Remember(const fs::path& drive) {
  if (file_.empty() || drive.empty()) return;
  std::vector<fs::path> drives = Remembered();
  // Erasing before inserting moves a known drive to the front without a second copy. A new drive
  // on a full list makes 21 entries, and the resize drops the last, the oldest.
  drives.erase(std::remove(drives.begin(), drives.end(), drive), drives.end());
  drives.insert(drives.begin(), drive);
  if (drives.size() > kMostDrives) drives.resize(kMostDrives);
  std::string contents;
  for (const fs::path& each : drives) contents += Escaped(each.string()) + "\n";
  if (MakePrivateDirectories(file_.parent_path())) ReplaceFileWhole(file_, contents);
}

std::vector<fs::path> DosboxMounts(std::string_view configuration, const fs::path& home) {
  std::vector<fs::path> drives;
  bool inAutoexec = false;
  ForEachLine(configuration, [&](std::string_view whole) {
    const std::string_view line = Trimmed(whole);
    if (line.empty() || line.front() == '#' || line.front() == '%') return true;
    if (line.front() == '[') {
      const auto close = line.find(']');
      if (close != std::string_view::npos) {
        inAutoexec = EqualsNoCase(Trimmed(line.substr(1, close - 1)), "autoexec");
        return true;
      }
    }
    if (!inAutoexec) return true;
    const auto words = Words(line);
    if (words.empty() || EqualsNoCase(words[0], "rem") || words[0].rfind("::", 0) == 0) return true;
    if (const auto drive = MountedDrive(line, home)) AddOnce(drives, *drive);
    return true;
  });
  return drives;
}

std::vector<DriveOffer> OfferedDrives(const std::vector<fs::path>& remembered,
                                      const std::vector<DriveOffer>& configured, const SearchGuards& guards) {
  std::vector<DriveOffer> all;
  for (const fs::path& drive : remembered) all.push_back({drive, "", true});
  all.insert(all.end(), configured.begin(), configured.end());
  std::vector<DriveOffer> offered;
  // A drive reached through a link (a linked home folder, a shortcut folder) is the
  // same drive: the first path, the remembered one when there is one, is shown.
  std::vector<std::pair<fs::path, std::size_t>> seen;  // each real path, and where it is offered
  constexpr std::size_t kNotOffered = static_cast<std::size_t>(-1);
  for (const DriveOffer& each : all) {
    std::error_code ec;
    const fs::path real = fs::canonical(each.drive, ec);
    if (ec) continue;
    const auto at = std::find_if(seen.begin(), seen.end(), [&](const auto& s) { return s.first == real; });
    if (at != seen.end()) {
      if (at->second != kNotOffered && offered[at->second].label.empty()) offered[at->second].label = each.label;
      continue;
    }
    // A list anyone could have written to (a configuration copied from elsewhere)
    // offers no more than the search would take.
    const bool refused = guards.OfferRefusal(each.drive).has_value();
    seen.emplace_back(real, refused ? kNotOffered : offered.size());
    if (!refused) offered.push_back(each);
  }
  return offered;
}

}  // namespace tidemark
