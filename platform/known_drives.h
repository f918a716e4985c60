// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <algorithm>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/drive_search.h"

namespace tidemark {

// What is read of the files that name drives, whatever they hold: a start never waits on
// them nor fills its memory with them.
inline constexpr std::size_t kMostListBytes = 64 * 1024;             // the remembered drives
inline constexpr std::size_t kMostConfigurationBytes = 1024 * 1024;  // each DOSBox configuration
inline constexpr std::size_t kMostLineBytes = 4096;                  // longer lines are skipped

// The first limit bytes of the regular file path, up to the end of its last whole line
// when it holds more; "" for anything that is no regular file (a FIFO, a device, a
// folder), which is opened without blocking and never read. A file cut short is told to
// notices in one line, when notices is given.
std::string ReadBounded(const std::filesystem::path& path, std::size_t limit, std::ostream* notices);

// The drives the user started the window program on, newest first: each a drive root
// folder or a disk image file, as an absolute path.
class KnownDrives {
 public:
  virtual ~KnownDrives() = default;

  // The remembered drives, newest first; none when nothing was remembered or the list
  // cannot be read.
  virtual std::vector<std::filesystem::path> Remembered() const = 0;

  // Puts drive first in the list (once). A write that fails is ignored: a list that
  // cannot be kept costs the user a choice, never a start.
  virtual void Remember(const std::filesystem::path& drive) = 0;
};

// The list in the file "drives" of the folder "tidemark" in the user's configuration
// folder ($XDG_CONFIG_HOME when set to an absolute path, else $HOME/.config, unless
// configHome names another): one path a line, "\" and line breaks escaped as "\\" and
// "\n", at most kMostDrives of them, the file replaced whole at each change. Nothing is
// written until a drive is remembered.
class XdgKnownDrives final : public KnownDrives {
 public:
  static constexpr std::size_t kMostDrives = 20;

  // notices, when given, is told when the list is longer than is read of it.
  explicit XdgKnownDrives(std::optional<std::filesystem::path> configHome = std::nullopt,
                          std::ostream* notices = nullptr);

  std::vector<std::filesystem::path> Remembered() const override;
  void Remember(const std::filesystem::path& drive) override;

  // The list's file; empty when no configuration folder is known.
  const std::filesystem::path& ListFile() const { return file_; }

 private:
  std::filesystem::path file_;
  std::ostream* notices_;
};

// The drives that the DOSBox configuration text mounts as C: in its [autoexec] section,
// in order: the folder of each "mount c PATH" line and the image of each
// "imgmount c PATH ..." line (command and letter in any case, the letter with or without
// ":", a leading "@" allowed). PATH may be quoted with double quotes; a leading "~"
// stands for home. Comment lines ("#", "rem", "::"), other drive letters, relative paths
// (DOSBox takes them from wherever it was started), unmounts, CD-ROM or floppy types and
// lines longer than kMostLineBytes are left out.
std::vector<std::filesystem::path> DosboxMounts(std::string_view configuration, const std::filesystem::path& home);

// A drive the chooser may offer, and who names it.
struct DriveOffer {
  std::filesystem::path drive;
  // The emulator and its machine or configuration that mount it as C: ("86Box: win311",
  // "DOSBox: dosbox-0.74"); empty when only the remembered list names it.
  std::string label;
  bool remembered = false;  // the user started the window program on it before
  friend bool operator==(const DriveOffer&, const DriveOffer&) = default;
};

// The drives a chooser offers: remembered first (newest first), then configured ones,
// each once and each checked once, only those that guards let it offer
// (SearchGuards::OfferRefusal): a folder that could be a drive, or a regular file. A
// remembered drive that a configuration names too carries that configuration's label.
std::vector<DriveOffer> OfferedDrives(const std::vector<std::filesystem::path>& remembered,
                                      const std::vector<DriveOffer>& configured,
                                      const SearchGuards& guards = SearchGuards::FromEnvironment());

// Calls each with every line of text (without its line feed) that is no longer than
// kMostLineBytes, until each returns false.
template <typename Each>
void ForEachLine(std::string_view text, Each each) {
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    if (end - start <= kMostLineBytes && !each(text.substr(start, end - start))) return;
    start = end + 1;
  }
}

}  // namespace tidemark
