// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/emulator_drives.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <utility>

#include "platform/ascii.h"
#include "platform/config_home.h"

namespace tidemark {

namespace fs = std::filesystem;

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

// Calls each(section, key, value) for every "key = value" line of an INI-like text, the
// section and key in lower case, both sides trimmed.
template <typename Each>
void ForEachSetting(std::string_view text, Each each) {
  std::string section;
  ForEachLine(text, [&](std::string_view whole) {
    const std::string_view line = Trimmed(whole);
    if (line.empty() || line.front() == '#' || line.front() == ';') return true;
    if (line.front() == '[') {
      const auto close = line.find(']');
      if (close != std::string_view::npos) section = LowerAscii(Trimmed(line.substr(1, close - 1)));
      return true;
    }
    const auto equals = line.find('=');
    if (equals == std::string_view::npos) return true;
    each(std::string_view(section), LowerAscii(Trimmed(line.substr(0, equals))), Trimmed(line.substr(equals + 1)));
    return true;
  });
}

// A path written on another system ("E:\VMs\c.vhd", "\\server\share") is nothing here.
bool IsForeignPath(std::string_view path) {
  if (path.size() >= 2 && path[1] == ':' && ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')))
    return true;
  return path.find('\\') != std::string_view::npos;
}

// --- A reader of just enough XML: tags, their attributes and the text between them.

struct XmlEvent {
  enum class Kind { kStart, kEnd, kText } kind = Kind::kText;
  std::string_view name{};        // local name, without a prefix; kStart and kEnd
  std::string_view attributes{};  // kStart
  bool empty = false;             // kStart of an element closed in its own tag ("<x/>")
  std::string_view text{};        // kText, entities still in it
};

std::string_view LocalName(std::string_view name) {
  const auto colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

void AppendUtf8(std::string& out, std::uint32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x110000) {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// text with its character and entity references replaced; an unknown one is kept.
std::string Decoded(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto semicolon = text[i] == '&' ? text.find(';', i) : std::string_view::npos;
    if (semicolon == std::string_view::npos || semicolon - i > 10) {
      out += text[i];
      continue;
    }
    const std::string_view entity = text.substr(i + 1, semicolon - i - 1);
    static constexpr std::pair<std::string_view, char> kNamed[] = {
        {"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}};
    const auto named =
        std::find_if(std::begin(kNamed), std::end(kNamed), [&](const auto& n) { return n.first == entity; });
    if (named != std::end(kNamed)) {
      out += named->second;
    } else if (entity.size() > 1 && entity[0] == '#') {
      const bool hex = entity[1] == 'x' || entity[1] == 'X';
      const std::string digits(entity.substr(hex ? 2 : 1));
      char* end = nullptr;
      const unsigned long code = std::strtoul(digits.c_str(), &end, hex ? 16 : 10);
      if (digits.empty() || *end != '\0' || code == 0) {
        out.append(text.substr(i, semicolon - i + 1));
      } else {
        AppendUtf8(out, static_cast<std::uint32_t>(code));
      }
    } else {
      out.append(text.substr(i, semicolon - i + 1));
    }
    i = semicolon;
  }
  return out;
}

// The value of attribute key among attributes, decoded; nullopt when it is not there.
std::optional<std::string> Attribute(std::string_view attributes, std::string_view key) {
  std::size_t at = 0;
  while (at < attributes.size()) {
    while (at < attributes.size() && (IsBlank(attributes[at]) || attributes[at] == '/')) ++at;
    const std::size_t nameStart = at;
    while (at < attributes.size() && attributes[at] != '=' && !IsBlank(attributes[at])) ++at;
    const std::string_view name = attributes.substr(nameStart, at - nameStart);
    while (at < attributes.size() && IsBlank(attributes[at])) ++at;
    if (at >= attributes.size() || attributes[at] != '=') {
      if (name.empty()) ++at;
      continue;
    }
    ++at;
    while (at < attributes.size() && IsBlank(attributes[at])) ++at;
    if (at >= attributes.size() || (attributes[at] != '"' && attributes[at] != '\'')) return std::nullopt;
    const char quote = attributes[at++];
    const auto close = attributes.find(quote, at);
    if (close == std::string_view::npos) return std::nullopt;
    if (name == key) return Decoded(attributes.substr(at, close - at));
    at = close + 1;
  }
  return std::nullopt;
}

// Calls each with every tag and text of xml in order, until each returns false; stops
// where the text is cut short. Comments, processing instructions and declarations are
// passed over; CDATA is text.
template <typename Each>
void ForEachXmlEvent(std::string_view xml, Each each) {
  std::size_t at = 0;
  while (at < xml.size()) {
    const auto open = xml.find('<', at);
    if (open == std::string_view::npos) return;
    if (open > at && !each(XmlEvent{.kind = XmlEvent::Kind::kText, .text = xml.substr(at, open - at)})) return;
    const std::string_view rest = xml.substr(open);
    std::string_view closer;
    if (rest.starts_with("<!--"))
      closer = "-->";
    else if (rest.starts_with("<![CDATA["))
      closer = "]]>";
    else if (rest.starts_with("<?"))
      closer = "?>";
    else if (rest.starts_with("<!"))
      closer = ">";
    if (!closer.empty()) {
      const auto end = xml.find(closer, open + 2);
      if (end == std::string_view::npos) return;
      if (rest.starts_with("<![CDATA[") &&
          !each(XmlEvent{.kind = XmlEvent::Kind::kText, .text = xml.substr(open + 9, end - open - 9)}))
        return;
      at = end + closer.size();
      continue;
    }
    // A ">" inside a quoted attribute value does not end the tag.
    std::size_t end = open + 1;
    for (char quote = 0; end < xml.size(); ++end) {
      const char c = xml[end];
      if (quote != 0) {
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '>') {
        break;
      }
    }
    if (end >= xml.size()) return;
    std::string_view body = xml.substr(open + 1, end - open - 1);
    at = end + 1;
    const bool closing = !body.empty() && body.front() == '/';
    if (closing) body.remove_prefix(1);
    const bool empty = !closing && !body.empty() && body.back() == '/';
    if (empty) body.remove_suffix(1);
    std::size_t nameEnd = 0;
    while (nameEnd < body.size() && !IsBlank(body[nameEnd])) ++nameEnd;
    XmlEvent event{.kind = closing ? XmlEvent::Kind::kEnd : XmlEvent::Kind::kStart,
                   .name = LocalName(body.substr(0, nameEnd)),
                   .attributes = body.substr(nameEnd),
                   .empty = empty};
    if (!each(event)) return;
  }
}

// The elements open at an event, outermost first, as ForEachXmlEvent's events open and
// close them.
class ElementPath {
 public:
  // Call before looking at an event: an end pops its element.
  void Before(const XmlEvent& event) {
    if (event.kind == XmlEvent::Kind::kEnd && !open_.empty()) open_.pop_back();
  }
  // Call after: a start that is not empty pushes its element.
  void After(const XmlEvent& event) {
    if (event.kind == XmlEvent::Kind::kStart && !event.empty) open_.push_back(event.name);
  }
  std::size_t Depth() const { return open_.size(); }
  bool Inside(std::string_view name) const { return std::find(open_.begin(), open_.end(), name) != open_.end(); }
  std::string_view Innermost() const { return open_.empty() ? std::string_view() : open_.back(); }

 private:
  std::vector<std::string_view> open_;
};

// --- Folders of configurations and machines.

// The files named *extension in folder, in name order, from at most kMostFolderEntries
// of its entries.
std::vector<fs::path> FilesIn(const fs::path& folder, std::string_view extension) {
  std::vector<fs::path> files;
  std::error_code ec;
  std::size_t entries = 0;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end && entries < kMostFolderEntries;
       it.increment(ec), ++entries) {
    // What each file is, ReadBounded finds out without waiting on it.
    if (it->path().extension() == extension) files.push_back(it->path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

// The folders in folder, in name order, from at most kMostFolderEntries of its entries.
std::vector<fs::path> FoldersIn(const fs::path& folder) {
  std::vector<fs::path> folders;
  std::error_code ec;
  std::size_t entries = 0;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end && entries < kMostFolderEntries;
       it.increment(ec), ++entries) {
    std::error_code notAFolder;
    if (it->is_directory(notAFolder)) folders.push_back(it->path());
  }
  std::sort(folders.begin(), folders.end());
  return folders;
}

void Offer(std::vector<DriveOffer>& offers, const fs::path& drive, const std::string& emulator,
           const std::string& name) {
  if (drive.empty()) return;
  if (std::any_of(offers.begin(), offers.end(), [&](const DriveOffer& o) { return o.drive == drive; })) return;
  offers.push_back({drive, emulator + ": " + name});
}

// The file read bounded, without its lines longer than kMostLineBytes: an XML
// element is never read out of a line that long either.
std::string Read(const fs::path& file, std::ostream* notices) {
  std::string text;
  ForEachLine(ReadBounded(file, kMostConfigurationBytes, notices), [&](std::string_view line) {
    text.append(line).push_back('\n');
    return true;
  });
  return text;
}

// The first hard disk of the machine in a VirtualBox machine folder: its .vbox file is
// named after the folder; any other one there is tried after it.
std::optional<fs::path> VirtualBoxFolderDrive(const fs::path& folder, std::string* name, std::ostream* notices) {
  std::vector<fs::path> files = FilesIn(folder, ".vbox");
  std::stable_partition(files.begin(), files.end(),
                        [&](const fs::path& file) { return file.stem() == folder.filename(); });
  for (const fs::path& file : files) {
    const auto machine = VirtualBoxDisk(Read(file, notices), folder);
    if (!machine) continue;
    if (name != nullptr) *name = machine->name.empty() ? folder.filename().string() : machine->name;
    return machine->disk;
  }
  return std::nullopt;
}

}  // namespace

std::optional<fs::path> Box86HardDisk(std::string_view configuration, const fs::path& machineFolder) {
  std::optional<std::pair<long, std::string>> first;
  ForEachSetting(configuration, [&](std::string_view section, const std::string& key, std::string_view value) {
    // hdd_01_fn, hdd_02_fn, ...: the number orders the disks.
    if (section != "hard disks" || !key.starts_with("hdd_") || !key.ends_with("_fn") || value.empty()) return;
    const std::string number = key.substr(4, key.size() - 7);
    if (number.empty() || !std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return;
    const long n = std::strtol(number.c_str(), nullptr, 10);
    if (!first || n < first->first) first = std::pair{n, std::string(value)};
  });
  if (!first || IsForeignPath(first->second)) return std::nullopt;
  fs::path disk(first->second);
  if (disk.is_relative()) {
    if (machineFolder.empty()) return std::nullopt;
    disk = machineFolder / disk;
  }
  return disk.lexically_normal();
}

std::optional<fs::path> PcemHardDisk(std::string_view configuration) {
  std::optional<fs::path> disk;
  ForEachSetting(configuration, [&](std::string_view, const std::string& key, std::string_view value) {
    if (key == "hdc_fn" && !disk && !value.empty() && !IsForeignPath(value)) disk = fs::path(value);
  });
  if (!disk || !disk->is_absolute()) return std::nullopt;
  return disk->lexically_normal();
}

std::optional<MachineDisk> LibvirtDisk(std::string_view domain) {
  ElementPath path;
  std::string name;
  std::string title;
  std::optional<fs::path> disk;
  bool inDisk = false;
  ForEachXmlEvent(domain, [&](const XmlEvent& event) {
    path.Before(event);
    if (event.kind == XmlEvent::Kind::kText && path.Depth() == 2) {
      if (path.Innermost() == "name")
        name += Decoded(event.text);
      else if (path.Innermost() == "title")
        title += Decoded(event.text);
    } else if (event.kind == XmlEvent::Kind::kStart && path.Depth() == 2 && path.Innermost() == "devices" &&
               event.name == "disk") {
      // A disk without a device attribute is a disk; cdrom, floppy and lun are not.
      inDisk = Attribute(event.attributes, "device").value_or("disk") == "disk" && !event.empty;
    } else if (event.kind == XmlEvent::Kind::kStart && inDisk && path.Innermost() == "disk" && event.name == "source") {
      const auto file = Attribute(event.attributes, "file");
      if (file && !disk && fs::path(*file).is_absolute()) disk = fs::path(*file).lexically_normal();
    } else if (event.kind == XmlEvent::Kind::kEnd && event.name == "disk") {
      inDisk = false;
    }
    path.After(event);
    return true;
  });
  if (!disk) return std::nullopt;
  const std::string shown(Trimmed(title.empty() ? name : title));
  return MachineDisk{shown, *disk};
}

std::optional<MachineDisk> VirtualBoxDisk(std::string_view machine, const fs::path& machineFolder) {
  ElementPath path;
  std::string name;
  std::vector<std::pair<std::string, std::string>> locations;  // uuid (lower case), location
  std::optional<std::string> attached;                         // the uuid of the first hard disk attached
  bool inHardDiskAttachment = false;
  ForEachXmlEvent(machine, [&](const XmlEvent& event) {
    path.Before(event);
    if (event.kind == XmlEvent::Kind::kStart) {
      if (event.name == "Machine" && name.empty()) {
        name = Attribute(event.attributes, "name").value_or("");
      } else if (event.name == "HardDisk" && path.Inside("MediaRegistry")) {
        const auto uuid = Attribute(event.attributes, "uuid");
        const auto location = Attribute(event.attributes, "location");
        if (uuid && location) locations.emplace_back(LowerAscii(*uuid), *location);
      } else if (path.Inside("Snapshot")) {
        // A snapshot keeps the machine as it was; its attachments are not the current ones.
      } else if (event.name == "AttachedDevice" && path.Innermost() == "StorageController") {
        inHardDiskAttachment = !event.empty && Attribute(event.attributes, "type").value_or("") == "HardDisk";
      } else if (event.name == "Image" && inHardDiskAttachment && path.Innermost() == "AttachedDevice" && !attached) {
        if (const auto uuid = Attribute(event.attributes, "uuid")) attached = LowerAscii(*uuid);
      }
    } else if (event.kind == XmlEvent::Kind::kEnd && event.name == "AttachedDevice") {
      inHardDiskAttachment = false;
    }
    path.After(event);
    return true;
  });
  if (!attached) return std::nullopt;
  const auto found =
      std::find_if(locations.begin(), locations.end(), [&](const auto& l) { return l.first == *attached; });
  if (found == locations.end() || found->second.empty() || IsForeignPath(found->second)) return std::nullopt;
  fs::path disk(found->second);
  if (disk.is_relative()) {
    if (machineFolder.empty()) return std::nullopt;
    disk = machineFolder / disk;
  }
  return MachineDisk{name, disk.lexically_normal()};
}

EmulatorPlaces EmulatorPlaces::FromEnvironment() {
  EmulatorPlaces places{HomeDirectory(), DefaultConfigHome(), {}};
  const char* data = std::getenv("XDG_DATA_HOME");
  // A relative value is invalid and to be ignored.
  if (data != nullptr && data[0] == '/')
    places.dataHome = data;
  else if (!places.home.empty())
    places.dataHome = places.home / ".local" / "share";
  return places;
}

std::vector<DriveOffer> ConfiguredDrives(const EmulatorPlaces& places, std::ostream* notices) {
  std::vector<DriveOffer> offers;
  const auto dosbox = [&](const fs::path& folder, const std::string& emulator) {
    if (folder.empty()) return;
    for (const fs::path& file : FilesIn(folder, ".conf"))
      for (const fs::path& drive : DosboxMounts(Read(file, notices), places.home))
        Offer(offers, drive, emulator, file.stem().string());
  };
  const auto libvirt = [&](const fs::path& folder, const std::string& keeper) {
    for (const fs::path& file : FilesIn(folder, ".xml"))
      if (const auto domain = LibvirtDisk(Read(file, notices)))
        Offer(offers, domain->disk, keeper, domain->name.empty() ? file.stem().string() : domain->name);
  };
  const fs::path& home = places.home;
  if (!home.empty()) dosbox(home / ".dosbox", "DOSBox");
  if (!places.configHome.empty()) {
    dosbox(places.configHome / "dosbox", "DOSBox");
    dosbox(places.configHome / "dosbox-x", "DOSBox-X");
  }
  if (!places.dataHome.empty()) {
    for (const fs::path& machine : FoldersIn(places.dataHome / "86Box" / "Virtual Machines"))
      if (const auto disk = Box86HardDisk(Read(machine / "86box.cfg", notices), machine))
        Offer(offers, *disk, "86Box", machine.filename().string());
  }
  if (!home.empty()) {
    for (const fs::path& file : FilesIn(home / ".pcem" / "configs", ".cfg"))
      if (const auto disk = PcemHardDisk(Read(file, notices))) Offer(offers, *disk, "PCem", file.stem().string());
  }
  if (!places.configHome.empty()) libvirt(places.configHome / "libvirt" / "qemu", "libvirt");
  if (!home.empty()) {
    libvirt(home / ".var" / "app" / "org.gnome.Boxes" / "config" / "libvirt" / "qemu", "GNOME Boxes");
    for (const fs::path& machine : FoldersIn(home / "VirtualBox VMs")) {
      std::string name;
      if (const auto disk = VirtualBoxFolderDrive(machine, &name, notices)) Offer(offers, *disk, "VirtualBox", name);
    }
  }
  return offers;
}

std::optional<fs::path> MachineFolderDrive(const fs::path& folder, std::ostream* notices) {
  if (const auto disk = Box86HardDisk(Read(folder / "86box.cfg", notices), folder)) return disk;
  return VirtualBoxFolderDrive(folder, nullptr, notices);
}

}  // namespace tidemark
