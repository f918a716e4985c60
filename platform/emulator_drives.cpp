// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/emulator_drives.h"

#include <algorithm>
#include <cstdlib>

#include "platform/ascii.h"
#include "platform/known_drives.h"

namespace tidemark {

namespace fs = std::filesystem;

namespace {

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

// The value of key in section ("" for any) of an INI-style text of "key = value" lines.
std::optional<std::string> IniValue(std::string_view text, std::string_view section, std::string_view key) {
  std::string_view current;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    const std::string_view line = Trimmed(text.substr(start, end - start));
    start = end + 1;
    if (line.size() > kMostLineBytes) continue;
    if (line.starts_with('[') && line.ends_with(']')) {
      current = line.substr(1, line.size() - 2);
      continue;
    }
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    if (!section.empty() && !EqualsNoCase(current, section)) continue;
    if (!EqualsNoCase(Trimmed(line.substr(0, equals)), key)) continue;
    return std::string(Trimmed(line.substr(equals + 1)));
  }
  return std::nullopt;
}

std::optional<fs::path> AbsoluteIn(const std::string& name, const fs::path& folder) {
  if (name.empty()) return std::nullopt;
  fs::path path(name);
  if (path.is_relative()) {
    if (folder.empty()) return std::nullopt;
    path = folder / path;
  }
  return path.lexically_normal();
}

std::string Unescaped(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '&') {
      out += text[i];
      continue;
    }
    const std::size_t end = text.find(';', i);
    if (end == std::string_view::npos) {
      out += text.substr(i);
      break;
    }
    const std::string_view entity = text.substr(i + 1, end - i - 1);
    if (entity == "amp") out += '&';
    else if (entity == "lt") out += '<';
    else if (entity == "gt") out += '>';
    else if (entity == "quot") out += '"';
    else if (entity == "apos") out += '\'';
    else out += text.substr(i, end - i + 1);
    i = end;
  }
  return out;
}

// One XML start tag: its name and where its attributes lie.
struct Tag {
  std::string_view name;
  std::string_view attributes;
  std::size_t end = 0;  // one past its ">"
  bool closing = false;
  std::optional<std::string> Attribute(std::string_view wanted) const {
    std::size_t at = 0;
    while (at < attributes.size()) {
      const std::size_t equals = attributes.find('=', at);
      if (equals == std::string_view::npos) break;
      const std::string_view key = Trimmed(attributes.substr(at, equals - at));
      std::size_t open = equals + 1;
      while (open < attributes.size() && attributes[open] == ' ') ++open;
      if (open >= attributes.size() || (attributes[open] != '"' && attributes[open] != '\'')) break;
      const std::size_t close = attributes.find(attributes[open], open + 1);
      if (close == std::string_view::npos) break;
      if (key == wanted) return Unescaped(attributes.substr(open + 1, close - open - 1));
      at = close + 1;
    }
    return std::nullopt;
  }
};

// The next tag from at on (comments and declarations skipped); nullopt at the end.
std::optional<Tag> NextTag(std::string_view xml, std::size_t at) {
  for (;;) {
    const std::size_t open = xml.find('<', at);
    if (open == std::string_view::npos) return std::nullopt;
    if (xml.substr(open, 4) == "<!--") {
      const std::size_t close = xml.find("-->", open);
      if (close == std::string_view::npos) return std::nullopt;
      at = close + 3;
      continue;
    }
    const std::size_t close = xml.find('>', open);
    if (close == std::string_view::npos) return std::nullopt;
    if (xml[open + 1] == '?' || xml[open + 1] == '!') {
      at = close + 1;
      continue;
    }
    Tag tag;
    tag.closing = xml[open + 1] == '/';
    std::string_view inside = xml.substr(open + 1 + (tag.closing ? 1 : 0), close - open - 1 - (tag.closing ? 1 : 0));
    if (inside.ends_with('/')) inside.remove_suffix(1);
    const std::size_t space = inside.find_first_of(" \t\r\n");
    tag.name = inside.substr(0, space);
    tag.attributes = space == std::string_view::npos ? std::string_view() : inside.substr(space + 1);
    tag.end = close + 1;
    return tag;
  }
}

// The text between the tag that ends at and its closing tag.
std::string TextAfter(std::string_view xml, std::size_t at) {
  const std::size_t close = xml.find('<', at);
  return Unescaped(Trimmed(xml.substr(at, close == std::string_view::npos ? 0 : close - at)));
}

template <typename Each>
void EachFile(const fs::path& folder, std::string_view extension, Each each) {
  std::vector<fs::path> files;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    if (it->path().extension() == extension && it->is_regular_file(ec)) files.push_back(it->path());
  std::sort(files.begin(), files.end());
  for (const auto& file : files) each(file);
}

template <typename Each>
void EachFolder(const fs::path& folder, Each each) {
  std::vector<fs::path> folders;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    if (it->is_directory(ec)) folders.push_back(it->path());
  std::sort(folders.begin(), folders.end());
  for (const auto& each_folder : folders) each(each_folder);
}

}  // namespace

std::optional<fs::path> Box86HardDisk(std::string_view configuration, const fs::path& machineFolder) {
  const auto name = IniValue(configuration, "Hard disks", "hdd_01_fn");
  return name ? AbsoluteIn(*name, machineFolder) : std::nullopt;
}

std::optional<fs::path> PcemHardDisk(std::string_view configuration) {
  const auto name = IniValue(configuration, "", "hdc_fn");
  return name ? AbsoluteIn(*name, {}) : std::nullopt;
}

std::optional<EmulatorDrive> LibvirtDisk(std::string_view domain) {
  EmulatorDrive found{"libvirt", "", {}};
  bool inDisk = false;
  for (auto tag = NextTag(domain, 0); tag; tag = NextTag(domain, tag->end)) {
    if (tag->name == "name" && !tag->closing && found.machine.empty()) found.machine = TextAfter(domain, tag->end);
    if (tag->name == "disk") {
      inDisk = !tag->closing && tag->Attribute("device").value_or("disk") == "disk" &&
               tag->Attribute("type").value_or("") == "file";
      continue;
    }
    if (inDisk && tag->name == "source") {
      if (const auto file = tag->Attribute("file")) {
        found.drive = fs::path(*file).lexically_normal();
        if (found.drive.is_absolute()) return found;
      }
    }
  }
  return std::nullopt;
}

std::optional<EmulatorDrive> VirtualBoxDisk(std::string_view vbox, const fs::path& folder) {
  EmulatorDrive found{"VirtualBox", "", {}};
  std::map<std::string, std::string> locations;  // by uuid
  std::string attached;
  int controllers = 0;
  bool inHardDiskDevice = false;
  for (auto tag = NextTag(vbox, 0); tag; tag = NextTag(vbox, tag->end)) {
    if (tag->closing) {
      if (tag->name == "AttachedDevice") inHardDiskDevice = false;
      continue;
    }
    if (tag->name == "Machine" && found.machine.empty()) found.machine = tag->Attribute("name").value_or("");
    if (tag->name == "HardDisk") {
      if (const auto uuid = tag->Attribute("uuid")) locations[*uuid] = tag->Attribute("location").value_or("");
    }
    if (tag->name == "StorageController") ++controllers;
    if (tag->name == "AttachedDevice" && controllers == 1 && attached.empty())
      inHardDiskDevice = tag->Attribute("type").value_or("") == "HardDisk";
    if (tag->name == "Image" && inHardDiskDevice && attached.empty()) attached = tag->Attribute("uuid").value_or("");
  }
  const auto location = locations.find(attached);
  if (attached.empty() || location == locations.end()) return std::nullopt;
  const auto drive = AbsoluteIn(location->second, folder);
  if (!drive) return std::nullopt;
  found.drive = *drive;
  return found;
}

fs::path DefaultDataHome(const fs::path& home) {
  const char* data = std::getenv("XDG_DATA_HOME");
  if (data && data[0] == '/') return data;
  return home.empty() ? fs::path() : home / ".local/share";
}

std::vector<EmulatorDrive> EmulatorConfiguredDrives(const fs::path& home, const fs::path& configHome,
                                                    const fs::path& dataHome, std::ostream* notices) {
  std::vector<EmulatorDrive> drives;
  const auto add = [&](EmulatorDrive drive) {
    if (drive.drive.empty()) return;
    for (const auto& known : drives)
      if (known.drive == drive.drive) return;
    drives.push_back(std::move(drive));
  };
  const auto read = [&](const fs::path& file) { return ReadBounded(file, kMostConfigurationBytes, notices); };
  if (!configHome.empty()) {
    EachFile(configHome / "dosbox-x", ".conf", [&](const fs::path& file) {
      for (const auto& drive : DosboxMounts(read(file), home)) add({"DOSBox-X", file.stem().string(), drive});
    });
  }
  for (const fs::path& machines : {dataHome.empty() ? fs::path() : dataHome / "86Box/Virtual Machines",
                                   home.empty() ? fs::path() : home / "86box"}) {
    if (machines.empty()) continue;
    EachFolder(machines, [&](const fs::path& machine) {
      if (const auto drive = Box86HardDisk(read(machine / "86box.cfg"), machine))
        add({"86Box", machine.filename().string(), *drive});
    });
  }
  if (!home.empty()) {
    EachFile(home / ".pcem/configs", ".cfg", [&](const fs::path& file) {
      if (const auto drive = PcemHardDisk(read(file))) add({"PCem", file.stem().string(), *drive});
    });
  }
  if (!configHome.empty()) {
    EachFile(configHome / "libvirt/qemu", ".xml", [&](const fs::path& file) {
      if (auto drive = LibvirtDisk(read(file))) add(std::move(*drive));
    });
  }
  if (!home.empty()) {
    EachFolder(home / "VirtualBox VMs", [&](const fs::path& machine) {
      EachFile(machine, ".vbox", [&](const fs::path& file) {
        if (auto drive = VirtualBoxDisk(read(file), machine)) add(std::move(*drive));
      });
    });
  }
  return drives;
}

}  // namespace tidemark
