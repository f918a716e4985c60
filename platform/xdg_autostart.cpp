// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/xdg_autostart.h"

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <exception>
#include <iostream>
#include <algorithm>
#include <string_view>
#include <vector>

#include "platform/ascii.h"
#include "platform/config_home.h"

namespace tidemark {

namespace fs = std::filesystem;

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

// ---------------------------------------------------------------------------------------
// The request string

struct Command {
  std::string name;
  std::vector<std::string> arguments;
};

class CommandParser {
 public:
  explicit CommandParser(std::string_view text) : text_(text) {}

  // Every command of the text, or nullopt when any part of it does not parse.
  std::optional<std::vector<Command>> ParseAll() {
    std::vector<Command> commands;
    for (SkipBlanks(); pos_ < text_.size(); SkipBlanks()) {
      auto command = ParseCommand();
      if (!command) return std::nullopt;
      commands.push_back(std::move(*command));
    }
    return commands;
  }

 private:
  std::optional<Command> ParseCommand() {
    if (!Take('[')) return std::nullopt;
    SkipBlanks();
    Command command;
    while (pos_ < text_.size() && IsNameChar(text_[pos_])) command.name += text_[pos_++];
    if (command.name.empty()) return std::nullopt;
    SkipBlanks();
    if (Take('(')) {
      SkipBlanks();
      if (!Take(')')) {
        for (;;) {
          auto argument = ParseArgument();
          if (!argument) return std::nullopt;
          command.arguments.push_back(std::move(*argument));
          if (Take(',')) continue;
          if (Take(')')) break;
          return std::nullopt;
        }
      }
      SkipBlanks();
    }
    if (!Take(']')) return std::nullopt;
    return command;
  }

  // One argument, up to (not including) the "," or ")" after it.
  std::optional<std::string> ParseArgument() {
    SkipBlanks();
    std::string argument;
    if (Take('"')) {
      for (;;) {
        if (pos_ >= text_.size()) return std::nullopt;
        const char c = text_[pos_++];
        if (c != '"') {
          argument += c;
        } else if (Take('"')) {
          argument += '"';
        } else {
          break;
        }
      }
      SkipBlanks();
      return argument;
    }
    const auto end = text_.find_first_of(",)", pos_);
    if (end == std::string_view::npos) return std::nullopt;
    argument = TrimBlanks(text_.substr(pos_, end - pos_));
    pos_ = end;
    return argument;
  }

  static bool IsNameChar(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }
  void SkipBlanks() {
    while (pos_ < text_.size() && IsBlank(text_[pos_])) ++pos_;
  }
  bool Take(char c) {
    if (pos_ >= text_.size() || text_[pos_] != c) return false;
    ++pos_;
    return true;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

bool IsDecimal(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

// The commands this layer carries out, with the arguments Program Manager takes.
bool IsKnown(const Command& command) {
  const auto count = command.arguments.size();
  if (EqualsNoCase(command.name, "ShowGroup"))
    return count >= 2 && count <= 3 && IsDecimal(TrimBlanks(command.arguments[1]));
  if (EqualsNoCase(command.name, "AddItem")) return count >= 1 && count <= 10;
  return false;
}

// ---------------------------------------------------------------------------------------
// The desktop entry

bool IsValidUtf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = 0;
    char32_t code = 0;
    if (lead < 0x80) {
      ++i;
      continue;
    } else if ((lead & 0xE0) == 0xC0) {
      length = 2;
      code = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
      length = 3;
      code = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
      length = 4;
      code = lead & 0x07;
    } else {
      return false;
    }
    if (i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = (code << 6) | (next & 0x3F);
    }
    static constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < kSmallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    i += length;
  }
  return true;
}

}  // namespace

// What a desktop entry's Name needs, so that every drive name gives one.
std::string XdgAutostart::ShownText(std::string_view text) {
  std::string shown;
  std::size_t i = 0;
  const auto hex = [&shown](unsigned char byte) {
    char code[5];
    std::snprintf(code, sizeof code, "\\x%02X", byte);
    shown += code;
  };
  while (i < text.size()) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {
      if ((byte < 0x20 && byte != '\n' && byte != '\t' && byte != '\r') || byte == 0x7f)
        hex(byte);
      else
        shown += text[i];
      ++i;
      continue;
    }
    std::size_t length = 1;
    while (length < 4 && i + length <= text.size() && !IsValidUtf8(text.substr(i, length))) ++length;
    if (i + length <= text.size() && IsValidUtf8(text.substr(i, length))) {
      shown += text.substr(i, length);
      i += length;
    } else {
      hex(byte);
      ++i;
    }
  }
  return shown;
}

namespace {

// A string value as a desktop entry holds it, or nullopt when it cannot hold it: the
// file is UTF-8, and control characters other than the escaped ones are not allowed.
// A line break can only ever reach the file as "\n", so no value can start a new key.
std::optional<std::string> EscapeString(std::string_view text) {
  if (!IsValidUtf8(text)) return std::nullopt;
  // Readers trim the blanks around a value, so those are escaped; inner ones stay
  // plain, which keeps an Exec line readable.
  const auto firstKept = text.find_first_not_of(' ');
  const auto lastKept = text.find_last_not_of(' ');
  std::string escaped;
  escaped.reserve(text.size() + 8);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    switch (c) {
      case '\\':
        escaped += "\\\\";
        break;
      case '\n':
        escaped += "\\n";
        break;
      case '\t':
        escaped += "\\t";
        break;
      case '\r':
        escaped += "\\r";
        break;
      case ' ':
        escaped += (i < firstKept || i > lastKept) ? "\\s" : " ";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 || c == '\x7f') return std::nullopt;
        escaped += c;
    }
  }
  return escaped;
}

// One argument of an Exec value, quoted whole, so that no character of it is taken as
// a separator, a field code or a shell character.
std::string QuotedExecArgument(const std::string& argument) {
  std::string quoted = "\"";
  for (char c : argument) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  return quoted + '"';
}

// Whether text reads the same to every launcher as an Exec argument without quotes or
// escapes: some (dex) undo none of the Desktop Entry escapes.
bool IsPlainArgument(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       std::string_view("/._-+,@:").find(c) != std::string_view::npos;
    if (!plain) return false;
  }
  return true;
}

std::string ExecArgument(const std::string& argument) {
  return IsPlainArgument(argument) ? argument : QuotedExecArgument(argument);
}

// The Exec value that starts program with the one argument given.
std::optional<std::string> ExecValue(const std::string& program, const std::string& argument) {
  // Not even quoting lets the program's path hold an "=".
  if (program.find('=') != std::string::npos) return std::nullopt;
  std::string exec;
  // GLib looks for the program before it undoes "%%" and so never finds one whose
  // path holds a "%": env looks for it instead, once the "%" is back.
  if (program.find('%') != std::string::npos) exec = "env ";
  exec += ExecArgument(program) + " " + ExecArgument(argument);
  return EscapeString(exec);
}

// The name the drive's entry and link share: the hash of the drive's whole path, so
// that two drives of the same folder name stay apart and the same drive always gets
// the same name.
std::string DriveHash(const fs::path& drive) {
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (const char c : drive.string()) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001b3ULL;
  }
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
  return hex;
}

// Points link at target, replacing what link was in one rename.
bool ReplaceLink(const fs::path& link, const fs::path& target) {
  const fs::path temporary = link.string() + ".new";
  std::error_code ec;
  fs::remove(temporary, ec);
  fs::create_symlink(target, temporary, ec);
  if (ec) return false;
  fs::rename(temporary, link, ec);
  if (ec) fs::remove(temporary, ec);
  return !ec;
}

// name as a file name: no "/" (or other character that would change what the name
// means), no leading dot that would hide it, short enough for any file system.
std::string SafeFileName(std::string_view name, std::size_t longest = 200) {
  std::string safe;
  for (char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    safe += (c == '/' || c == '\\' || byte < 0x20 || byte == 0x7f) ? '_' : c;
  }
  const auto first = safe.find_first_not_of('.');
  safe.erase(0, first == std::string::npos ? safe.size() : first);
  if (safe.size() > longest) {
    std::size_t cut = longest;
    while (cut > 0 && (static_cast<unsigned char>(safe[cut]) & 0xC0) == 0x80) --cut;
    safe.resize(cut);
  }
  return safe;
}

// What follows the last "\", "/" or ":" of a DOS path.
std::string_view DosFileName(std::string_view path) {
  const auto cut = path.find_last_of("\\/:");
  return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

}  // namespace

XdgAutostart::XdgAutostart(const Drive& drive, fs::path startDirectory, fs::path executable,
                           std::optional<fs::path> configHome)
    : drive_(drive), startDirectory_(std::move(startDirectory)), executable_(std::move(executable)) {
  autostartDirectory_ = AutostartFolder(configHome);
}

fs::path XdgAutostart::AutostartFolder(const std::optional<fs::path>& configHome) {
  const fs::path home = configHome ? *configHome : DefaultConfigHome();
  return home.empty() ? fs::path() : home / "autostart";
}

std::string XdgAutostart::ShownPath(const fs::path& path) {
  // The way a user types it: a path in the home folder from "~". The drive paths kept
  // are real ones, so a home folder that is a link is also tried as the folder it names.
  const std::string text = path.string();
  const fs::path home = HomeDirectory().lexically_normal();
  std::error_code noHome;
  const fs::path realHome = home.empty() ? fs::path() : fs::canonical(home, noHome);
  for (const fs::path& each : {home, realHome}) {
    std::string prefix = each.string();
    while (prefix.size() > 1 && prefix.back() == '/') prefix.pop_back();
    if (prefix.size() <= 1) continue;
    if (text.size() > prefix.size() && text.compare(0, prefix.size(), prefix) == 0 && text[prefix.size()] == '/')
      return "~" + text.substr(prefix.size());
    if (text == prefix) return "~";
  }
  return text;
}

fs::path XdgAutostart::EntryFile(const std::string& title, const fs::path& drive) {
  // The name shows which drive, and the hash keeps drives apart: a second Yes for the
  // same drive replaces its own entry.
  const std::string hex = DriveHash(drive);
  // The folder's own name in plain letters only: desktops are strict about the
  // characters of an entry's file name, and the Name says it whole anyway.
  std::string leaf = SafeFileName(drive.filename().string(), 40);
  for (char& c : leaf) {
    const bool plain =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
    if (!plain) c = '_';
  }
  const std::string base = SafeFileName(title);
  if (base.empty()) return {};
  return base + "-" + (leaf.empty() ? std::string() : leaf + "-") + hex + ".desktop";
}

std::optional<fs::path> XdgAutostart::EntryNaming(const fs::path& argument, const std::optional<fs::path>& configHome) {
  const fs::path folder = AutostartFolder(configHome);
  if (folder.empty()) return std::nullopt;
  std::error_code ec;
  fs::path path = fs::absolute(argument, ec).lexically_normal();
  if (ec) return std::nullopt;
  if (!path.has_filename() && path != path.root_path()) path = path.parent_path();
  // The entry is named after the drive root, which lies at or above the directory the
  // entry starts the program in.
  for (;; path = path.parent_path()) {
    const fs::path entry = folder / EntryFile(kEntryTitle, path);
    if (fs::is_regular_file(entry, ec)) return entry;
    if (path == path.parent_path()) return std::nullopt;
  }
}

void XdgAutostart::Execute(const std::string& service, const std::string& topic, const std::string& command) {
  // The caller relies on nothing coming back, so whatever goes wrong stays here.
  try {
    if (!EqualsNoCase(service, "Progman") || !topic.empty()) return;
    const auto commands = CommandParser(command).ParseAll();
    if (!commands) return;
    for (const auto& each : *commands)
      if (!IsKnown(each)) return;

    std::string group;
    for (const auto& each : *commands) {
      if (EqualsNoCase(each.name, "ShowGroup")) {
        group = TrimBlanks(each.arguments[0]);
      } else if (EqualsNoCase(group, "StartUp")) {
        AddItem(each.arguments[0], each.arguments.size() > 1 ? each.arguments[1] : std::string());
      }
    }
  } catch (const std::exception&) {
  }
}

void XdgAutostart::AddItem(const std::string& path, const std::string& name) const {
  if (autostartDirectory_.empty()) return;
  const std::string_view dosPath = TrimBlanks(path);
  const std::string_view programName = DosFileName(dosPath);
  if (programName.empty() || programName == "." || programName == "..") return;
  // Program Manager names an item after its program when no name is given.
  std::string title(TrimBlanks(name));
  if (title.empty()) title = programName.substr(0, programName.find('.'));

  const auto argument = HostDirectory(dosPath);
  if (!argument) return;
  std::error_code ec;
  // A drive in a disk image is started on the image.
  const fs::path directory = fs::is_regular_file(*argument, ec) ? argument->parent_path() : *argument;
  const fs::path executable = fs::absolute(executable_, ec).lexically_normal();
  if (ec) return;
  // The desktop would not start an entry whose program or directory is not there.
  if (!fs::is_directory(directory, ec) || !fs::is_regular_file(executable, ec) ||
      ::access(executable.c_str(), X_OK) != 0)
    return;

  // The user answered Yes and believes login backups are on: a failure is left on
  // record, where a login start's journal keeps it.
  if (!WriteEntry(title, DrivePath(), *argument, executable, autostartDirectory_.parent_path()))
    std::cerr << "Tidemark: Cannot write the login entry in " << ShownPath(autostartDirectory_) << ".\n" << std::flush;
}

fs::path XdgAutostart::DriveLinkFolder(const std::optional<fs::path>& configHome) {
  const fs::path home = configHome ? *configHome : DefaultConfigHome();
  return home.empty() ? fs::path() : home / "tidemark" / "drives.d";
}

fs::path XdgAutostart::DriveLinkFor(const fs::path& drive, const std::optional<fs::path>& configHome) {
  const fs::path folder = DriveLinkFolder(configHome);
  return folder.empty() ? fs::path() : folder / DriveHash(drive);
}

fs::path XdgAutostart::ResolveDriveLink(const fs::path& argument, const std::optional<fs::path>& configHome) {
  const fs::path folder = DriveLinkFolder(configHome);
  std::error_code ec;
  const fs::path path = fs::absolute(argument, ec).lexically_normal();
  // Compared as folders, whatever slashes end the configured one.
  if (folder.empty() || ec || path.parent_path() != (folder / "link").lexically_normal().parent_path() ||
      !fs::is_symlink(path, ec))
    return argument;
  const fs::path target = fs::read_symlink(path, ec);
  if (ec) return argument;
  return (folder / target).lexically_normal();
}

std::optional<fs::path> XdgAutostart::WriteEntry(const std::string& title, const fs::path& drive,
                                                 const fs::path& argument, const fs::path& executable,
                                                 const std::optional<fs::path>& configHome) {
  const fs::path folder = AutostartFolder(configHome);
  const fs::path links = DriveLinkFolder(configHome);
  const fs::path driveFile = EntryFile(title, drive);
  if (folder.empty() || links.empty() || driveFile.empty()) return std::nullopt;
  // The entry names the drive through a link of ours with a plain name, so its Exec
  // needs no quote or escape that a launcher could read otherwise, whatever bytes the
  // drive's path holds; the start follows the link before anything else.
  const fs::path link = DriveLinkFor(drive, configHome);
  const auto escapedName = EscapeString(ShownText(title + ": " + ShownPath(drive)));
  const auto exec = ExecValue(executable.string(), link.string());
  const auto tryExec = EscapeString(executable.string());
  if (!escapedName || !exec || !tryExec) return std::nullopt;

  // No Path key: a launcher changes to it before the program runs and fails there
  // silently once the drive has moved, where the program itself would say so. TryExec
  // lets a leftover entry rest once the program is removed.
  const std::string entry =
      "[Desktop Entry]\nType=Application\nName=" + *escapedName + "\nTryExec=" + *tryExec + "\nExec=" + *exec + "\n";
  if (!MakePrivateDirectories(folder) || !MakePrivateDirectories(links)) return std::nullopt;
  if (!ReplaceLink(link, argument) || !ReplaceFileWhole(folder / driveFile, entry)) return std::nullopt;
  return folder / driveFile;
}

bool XdgAutostart::RemoveEntry(const fs::path& entry, const std::optional<fs::path>& configHome) {
  std::error_code ec;
  const bool removed = fs::remove(entry, ec);
  if (ec) return false;
  // The link goes with the last entry of its drive (one per title may share it).
  const std::string name = entry.stem().string();
  const auto dash = name.rfind('-');
  if (dash == std::string::npos) return removed;
  const std::string hash = name.substr(dash + 1);
  const fs::path folder = entry.parent_path();
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string other = it->path().stem().string();
    if (it->path().extension() == ".desktop" && other.size() > hash.size() && other.ends_with("-" + hash))
      return removed;
  }
  fs::remove(DriveLinkFolder(configHome) / hash, ec);
  return removed;
}

std::vector<fs::path> XdgAutostart::EntriesOfMovedDrive(const fs::path& drive,
                                                        const std::optional<fs::path>& configHome) {
  std::vector<fs::path> entries;
  const fs::path folder = AutostartFolder(configHome);
  const fs::path links = DriveLinkFolder(configHome);
  if (folder.empty() || links.empty()) return entries;
  const std::string own = EntryFile(kEntryTitle, drive).string();
  const std::string hash = DriveHash(drive);
  // Entry names are "Tidemark-LEAF-HASH.desktop": the same LEAF, another HASH.
  const std::string prefix = own.substr(0, own.size() - hash.size() - std::string(".desktop").size());
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name == own || !name.starts_with(prefix) || !name.ends_with(".desktop") || name.size() != own.size()) continue;
    const std::string other = name.substr(prefix.size(), hash.size());
    if (other.find_first_not_of("0123456789abcdef") != std::string::npos) continue;
    std::error_code gone;
    const fs::path link = links / other;
    if (!fs::is_symlink(link, gone)) continue;
    const fs::path target = ResolveDriveLink(link, configHome);
    if (!fs::exists(target, gone) && !gone) entries.push_back(it->path());
  }
  std::sort(entries.begin(), entries.end());
  return entries;
}

fs::path XdgAutostart::DrivePath() const {
  std::error_code ec;
  const fs::path path = fs::absolute(drive_.Root(), ec).lexically_normal();
  return ec ? drive_.Root() : path;
}

std::optional<fs::path> XdgAutostart::HostDirectory(std::string_view dosPath) const {
  const auto cut = dosPath.find_last_of("\\/:");
  std::string_view dosDirectory = cut == std::string_view::npos ? std::string_view() : dosPath.substr(0, cut + 1);
  std::string_view current = drive_.CurrentDirectory();
  while (!dosDirectory.empty() && (dosDirectory.back() == '\\' || dosDirectory.back() == '/'))
    dosDirectory.remove_suffix(1);
  while (!current.empty() && current.back() == '\\') current.remove_suffix(1);
  // The first run's request names the current directory exactly as the drive spells
  // it, and only the directory the program started in is sure to be that one.
  fs::path directory;
  if (dosDirectory.empty() || dosDirectory == current) {
    directory = startDirectory_;
  } else {
    const auto program = drive_.Resolve(dosPath);
    if (!program) return std::nullopt;
    directory = program->parent_path();
  }
  std::error_code ec;
  directory = fs::absolute(directory, ec).lexically_normal();
  if (ec) return std::nullopt;
  if (!directory.has_filename() && directory != directory.root_path()) directory = directory.parent_path();
  return directory;
}

}  // namespace tidemark
