// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/image_file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/ascii.h"
#include "platform/drive.h"

extern char** environ;

namespace tidemark {

namespace fs = std::filesystem;

namespace {

// No mtools command takes long on a drive of a few hundred megabytes; one that does
// has met something it cannot handle, and a start must not hang on it.
constexpr int kCommandTimeoutMs = 60000;

// The image descriptor's number in an mtools child, which opens it as /dev/fd/3: the very
// file this start locked and checked, whatever happens to its name meanwhile.
constexpr int kChildImageFd = 3;
// The child's descriptor of Tidemark's own mtools configuration.
constexpr int kChildConfigFd = 4;

// The environment of every mtools command: images made by hand pass its geometry
// checks, no long names are made beside the 8.3 ones, and no configuration but
// Tidemark's own changes how names are matched. mtools reads ~/.mtoolsrc whatever
// MTOOLSRC says, so HOME names a file: nothing can be found "in" it. Its own file comes
// last, after /etc/mtools.conf, and sets every variable that changes names or checks.
const std::array<std::pair<const char*, const char*>, 4> kMtoolsEnvironment = {
    {{"MTOOLS_SKIP_CHECK", "1"}, {"MTOOLS_NO_VFAT", "1"}, {"MTOOLSRC", "/dev/fd/4"}, {"HOME", "/dev/fd/4"}}};
constexpr std::string_view kMtoolsConfiguration =
    "MTOOLS_SKIP_CHECK=1\nMTOOLS_NO_VFAT=1\nMTOOLS_LOWER_CASE=0\nMTOOLS_FAT_COMPATIBILITY=0\n"
    "MTOOLS_DOTTED_DIR=0\nMTOOLS_NAME_NUMERIC_TAIL=1\nMTOOLS_TWENTY_FOUR_HOUR_CLOCK=1\n";

// What a failed mtools command said, as a reason a person can act on.
std::string MtoolsReason(std::string said) {
  while (!said.empty() && (said.back() == '\n' || said.back() == '\r' || said.back() == ' ')) said.pop_back();
  for (char& c : said)
    if (c == '\n' || c == '\r') c = ' ';
  if (said.find("Disk full") != std::string::npos || said.find("No space") != std::string::npos)
    return "no space left on the drive";
  if (said.size() > 300) said.resize(300);
  return said.empty() ? "" : "mtools: " + said;
}

const std::string kJournalHeader = "Tidemark replace journal";

ReadAt ReaderOf(int fd) {
  return [fd](std::uint64_t offset, char* buffer, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
      const ssize_t n = ::pread(fd, buffer + done, size - done, static_cast<off_t>(offset + done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    return done;
  };
}

// An fd holding bytes, for a child's standard input: no file on disk, no pipe to deadlock.
int MemoryFile(std::string_view bytes) {
  const int fd = static_cast<int>(::syscall(SYS_memfd_create, "tidemark", MFD_CLOEXEC));
  if (fd < 0) return -1;
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ::close(fd);
      return -1;
    }
    done += static_cast<std::size_t>(n);
  }
  ::lseek(fd, 0, SEEK_SET);
  return fd;
}

// Waits for the child at most timeoutMs; kills it past that. True iff it exited with 0.
bool WaitFor(pid_t pid, int timeoutMs) {
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (pidfd >= 0) {
    pollfd poll{pidfd, POLLIN, 0};
    int ready;
    do ready = ::poll(&poll, 1, timeoutMs);
    while (ready < 0 && errno == EINTR);
    ::close(pidfd);
    if (ready == 0) ::kill(pid, SIGKILL);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool ValidDate(std::uint16_t date) {
  const int month = (date >> 5) & 0x0F, day = date & 0x1F;
  return month >= 1 && month <= 12 && day >= 1;
}
bool ValidTime(std::uint16_t time) { return (time >> 11) <= 23 && ((time >> 5) & 0x3F) <= 59 && (time & 0x1F) <= 29; }

// A stamp for contents whose entry names no real moment: month 0 and an hour from 24 up
// name no real date or time, so it never equals a real stamp, 0 or kNoStamp.
DosStamp ContentStamp(std::string_view contents) {
  const std::uint32_t crc = Crc32(contents);
  const std::uint32_t date = (crc & 0x7F) << 9 | ((crc >> 7) & 0x1F);
  const std::uint32_t time = (24 + ((crc >> 12) & 7)) << 11 | ((crc >> 15) & 0x3F) << 5 | ((crc >> 21) & 0x1F);
  return static_cast<DosStamp>(date << 16 | time);
}

// "C:\WINDOWS\WIN.INI" as mtools names it: "::/WINDOWS/WIN.INI".
std::string MtoolsPath(std::string_view expanded) {
  std::string path = "::/";
  for (const char c : expanded.substr(3)) path += c == '\\' ? '/' : c;
  return path;
}

std::string ParentOf(std::string_view expanded) {
  const auto slash = expanded.rfind('\\');
  return std::string(slash <= 2 ? expanded.substr(0, 3) : expanded.substr(0, slash));
}

std::string Join(std::string_view directory, std::string_view name) {
  std::string path(directory);
  if (!path.ends_with('\\')) path += '\\';
  return path + std::string(name);
}

// A name this program may give a new file: one DOS accepts, and plain enough that
// mtools makes exactly that 8.3 entry of it (no blank, no byte above 127).
bool IsCreatableName(std::string_view name) {
  if (!IsDosName(name)) return false;
  return std::none_of(name.begin(), name.end(), [](char c) { return c == ' ' || static_cast<unsigned char>(c) > 127; });
}

struct Journal {
  std::string temporary, target;
  std::size_t size = 0;
  std::uint32_t crc = 0;
};

std::string JournalText(const Journal& journal) {
  char crc[9];
  std::snprintf(crc, sizeof crc, "%08X", journal.crc);
  return kJournalHeader + "\r\n" + journal.temporary + "\r\n" + journal.target + "\r\n" +
         std::to_string(journal.size) + " " + crc + "\r\n";
}

std::optional<Journal> ParseJournal(const std::string& text) {
  std::vector<std::string> lines;
  for (std::size_t at = 0, end; (end = text.find("\r\n", at)) != std::string::npos; at = end + 2)
    lines.push_back(text.substr(at, end - at));
  if (lines.size() != 4 || lines[0] != kJournalHeader) return std::nullopt;
  Journal journal{lines[1], lines[2]};
  std::istringstream numbers(lines[3]);
  numbers >> journal.size >> std::hex >> journal.crc;
  if (!numbers || !numbers.eof()) return std::nullopt;
  if (JournalText(journal) != text) return std::nullopt;
  return journal;
}

}  // namespace

std::uint32_t Crc32(std::string_view bytes) {
  static const auto table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  std::uint32_t crc = 0xFFFFFFFFu;
  for (const char c : bytes) crc = table[(crc ^ static_cast<unsigned char>(c)) & 0xFF] ^ (crc >> 8);
  return crc ^ 0xFFFFFFFFu;
}

namespace {

// The first line of a small text file; empty when it cannot be read.
std::string FirstLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

// A loop device set up over the file for writing (a host-side mount of the image):
// the kernel writes through it, and no process holds the file open.
bool WritableLoopDeviceOver(const struct stat& target) {
  DIR* block = ::opendir("/sys/block");
  if (!block) return false;
  bool found = false;
  while (!found) {
    const dirent* device = ::readdir(block);
    if (!device) break;
    const std::string name = device->d_name;
    if (!name.starts_with("loop")) continue;
    std::string backing = FirstLine("/sys/block/" + name + "/loop/backing_file");
    if (backing.empty()) continue;  // not attached
    if (constexpr std::string_view deleted = " (deleted)"; backing.ends_with(deleted))
      backing.resize(backing.size() - deleted.size());
    struct stat over {};
    if (::stat(backing.c_str(), &over) != 0 || over.st_dev != target.st_dev || over.st_ino != target.st_ino)
      continue;
    found = FirstLine("/sys/block/" + name + "/ro") != "1";
  }
  ::closedir(block);
  return found;
}

}  // namespace

ImageFileSystem::OpenElsewhere ImageFileSystem::OpenElsewhereNow(const struct stat& target) {
  if (WritableLoopDeviceOver(target)) return OpenElsewhere::kForWriting;
  bool reading = false;
  const std::string self = std::to_string(::getpid());
  DIR* proc = ::opendir("/proc");
  if (!proc) return OpenElsewhere::kForWriting;  // nothing can be told: assume the worst
  bool found = false;
  while (!found) {
    const dirent* process = ::readdir(proc);
    if (!process) break;
    const std::string pid = process->d_name;
    if (pid.empty() || !std::all_of(pid.begin(), pid.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
        pid == self)
      continue;
    const std::string fdDir = "/proc/" + pid + "/fd";
    DIR* fds = ::opendir(fdDir.c_str());
    if (!fds) continue;  // gone, or another user's
    while (const dirent* fd = ::readdir(fds)) {
      if (fd->d_name[0] == '.') continue;
      struct stat open {};
      if (::stat((fdDir + "/" + fd->d_name).c_str(), &open) != 0) continue;
      if (open.st_dev != target.st_dev || open.st_ino != target.st_ino) continue;
      reading = true;
      std::ifstream info("/proc/" + pid + "/fdinfo/" + fd->d_name);
      std::string key;
      unsigned long flags = 0;
      while (info >> key)
        if (key == "flags:") {
          info >> std::oct >> flags;
          break;
        }
      const unsigned long access = flags & O_ACCMODE;
      if (access == O_WRONLY || access == O_RDWR) {
        found = true;
        break;
      }
    }
    ::closedir(fds);
  }
  ::closedir(proc);
  return found ? OpenElsewhere::kForWriting : reading ? OpenElsewhere::kForReading : OpenElsewhere::kNowhere;
}

bool OpenForWritingElsewhere(const fs::path& file) {
  struct stat target {};
  return ::stat(file.c_str(), &target) == 0 &&
         ImageFileSystem::OpenElsewhereNow(target) == ImageFileSystem::OpenElsewhere::kForWriting;
}

// ---------------------------------------------------------------------------------------
// ImageFileSystem

// Where a DOS path leads in the image: its directory exists; entry is what it names there.
struct ImageFileSystem::Located {
  std::string expanded;                // "C:\WINDOWS\WIN.INI"
  std::string name;                    // "WIN.INI"
  std::optional<DirEntry> directory;   // the parent, nullopt for the root
  std::optional<DirEntry> entry;       // nullopt when nothing has the name
  // Another entry that holds the name, or a directory's on the way, as its long name
  // ("C:\WINDOWS\SYSTEM.INI"); no command may name the path while one does.
  std::string heldBy;
  std::string heldAs;         // that long name
  bool heldOnTheWay = false;  // by a directory's name on the way, not the file's own
  bool IsFile() const { return entry && !entry->IsDirectory(); }
  // A file the DOS find-first sees: hidden and system files count as missing.
  bool IsVisibleFile() const {
    return IsFile() && (entry->attributes & (DirEntry::kHidden | DirEntry::kSystem)) == 0;
  }
};

struct ImageFileSystem::OpenFile {
  bool writing = false;
  std::string path;  // expanded
  std::string bytes;
  std::size_t position = 0;
  bool dirty = false;  // written since it last reached the image
};

ImageFileSystem::Opened ImageFileSystem::Open(const fs::path& path, std::chrono::milliseconds wait) {
  const std::string shown = path.string();
  const auto cannot = [&](const std::string& why) {
    return Opened{nullptr, "Cannot use disk image " + shown + ": " + why, false, ""};
  };
  const auto inUse = [&] { return Opened{nullptr, ImageInUseMessage(path), true, ""}; };

  const int opened = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (opened < 0) return cannot(std::strerror(errno));
  // Well away from the low numbers, so that it never is the child's kChildImageFd itself.
  const int fd = ::fcntl(opened, F_DUPFD_CLOEXEC, 10);
  ::close(opened);
  if (fd < 0) return cannot(std::strerror(errno));
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return cannot("images must be regular files");
  }
  // The lock is taken before anything is read, so that a second start never sees the
  // first one's replace half done. An emulator takes no such lock: look for its handle.
  auto lock = DriveLock::Acquire(path, wait);
  if (!lock) {
    ::close(fd);
    return inUse();
  }

  std::string problem;
  const auto volume = LocateFatVolume(ReaderOf(fd), static_cast<std::uint64_t>(info.st_size), problem);
  if (!volume) {
    ::close(fd);
    return cannot(problem);
  }
  // Before anything is written: every write goes through mtools, which would put it
  // elsewhere than DOS reads it.
  if (!volume->geometry.writeHazard.empty()) {
    ::close(fd);
    return cannot(volume->geometry.writeHazard);
  }
  std::unique_ptr<ImageFileSystem> files(new ImageFileSystem(path, fd, *volume, std::move(*lock)));
  if (!files->SoleWriter()) return inUse();
  // Read-only for everyone (even for root, who could write it): the user's way of
  // saying that nothing may change it. Reads still work; every write says why it fails.
  struct statvfs mount {};
  if ((info.st_mode & 0222) == 0)
    files->readOnly_ = "the image is read-only";
  else if (::fstatvfs(fd, &mount) == 0 && (mount.f_flag & ST_RDONLY))
    files->readOnly_ = "the image is on a read-only file system";
  else if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0)
    files->readOnly_ = "the image is read-only";
  if (const std::string damage = files->reader_.Check(); !damage.empty()) return cannot(damage);
  // Tidemark's own fixed names, held by another entry as its long name, would send the
  // journal's commands to that entry.
  for (const auto& [directory, name] :
       {std::pair{std::string("C:\\"), kJournalPath.substr(3)}, std::pair{std::string("C:\\"), kTemporaryName},
        std::pair{files->WindowsDirectory(), kTemporaryName}}) {
    const auto found = files->Find(Join(directory, name));
    if (found && !found->heldBy.empty()) return cannot(LongNameProblem(*found));
  }
  std::string notice;
  if (const std::string failure = files->Recover(notice); !failure.empty()) return cannot(failure);
  // The same test as for a folder: an empty or foreign file system is no DOS drive, and
  // nothing is written into it.
  if (!files->LooksLikeDrive())
    return cannot("no DOS drive in it (" + std::string(kDriveSigns) + ")");
  return Opened{std::move(files), "", false, notice};
}

std::string ImageFileSystem::LongNameProblem(const Located& found) {
  return found.heldBy + " holds " + found.heldAs + " as its long name, so a write to " + found.expanded +
         " could reach it instead; rename that entry (or remove its long name) first";
}

ImageFileSystem::ImageFileSystem(fs::path path, int fd, FatVolume volume, DriveLock lock)
    : path_(std::move(path)), fd_(fd), lock_(std::move(lock)), reader_(ReaderOf(fd), volume) {}

void ImageFileSystem::Watch() {
  if (watchTried_) return;
  watchTried_ = true;
  watch_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (watch_ >= 0 && ::inotify_add_watch(watch_, ("/proc/self/fd/" + std::to_string(fd_)).c_str(),
                                         IN_OPEN | IN_MODIFY | IN_CLOSE) < 0) {
    ::close(watch_);
    watch_ = -1;
  }
}

ImageFileSystem::~ImageFileSystem() {
  // Not while an emulator has the image: the next open deletes it then.
  if (journalLeft_) {
    const auto journal = Find(std::string(kJournalPath));
    if (journal && journal->IsFile() && journal->heldBy.empty() && DeleteFile(std::string(kJournalPath))) FlushImage();
  }
  if (watch_ >= 0) ::close(watch_);
  ::close(fd_);
}

std::optional<std::string> ImageFileSystem::NameHeldElsewhere(const std::string& path) {
  const auto found = Find(path);
  if (!found || found->heldBy.empty()) return std::nullopt;
  return LongNameProblem(*found);
}

std::optional<std::vector<DirEntry>> ImageFileSystem::ListDirectory(const std::optional<DirEntry>& directory) {
  const std::uint32_t key = directory ? directory->firstCluster : 0;
  if (const auto cached = directories_.find(key); cached != directories_.end()) return cached->second;
  std::string problem;
  auto entries = reader_.List(directory, problem);
  if (!entries) return std::nullopt;
  return directories_[key] = std::move(*entries);
}

std::optional<std::string> ImageFileSystem::ReadEntry(const DirEntry& entry) {
  std::string problem;
  return reader_.ReadFile(entry, problem);
}

std::optional<ImageFileSystem::Located> ImageFileSystem::Find(const std::string& path) {
  if (path.find('\0') != std::string::npos) return std::nullopt;
  Located found;
  found.expanded = ExpandDosPath(path, "C:\\");
  if (found.expanded[0] != 'C' || found.expanded.size() <= 3) return std::nullopt;

  std::vector<std::string> names;
  for (std::size_t at = 3, end; at <= found.expanded.size(); at = end + 1) {
    end = std::min(found.expanded.find('\\', at), found.expanded.size());
    names.push_back(found.expanded.substr(at, end - at));
  }
  std::string here = "C:";
  for (std::size_t i = 0; i < names.size(); ++i) {
    const auto entries = ListDirectory(found.directory);
    if (!entries) return std::nullopt;
    const auto match = std::find_if(entries->begin(), entries->end(), [&](const DirEntry& e) { return e.name == names[i]; });
    // mtools finds an entry by its long name too: a name another entry holds so is one
    // that a command could reach the wrong file by.
    if (found.heldBy.empty()) {
      const auto holder = std::find_if(entries->begin(), entries->end(), [&](const DirEntry& e) {
        return EqualsNoCase(e.longName, names[i]) && (match == entries->end() || e.name != match->name);
      });
      if (holder != entries->end()) {
        found.heldBy = here + "\\" + holder->name;
        found.heldAs = holder->longName;
        found.heldOnTheWay = i + 1 < names.size();
      }
    }
    here += "\\" + names[i];
    if (i + 1 == names.size()) {
      found.name = names[i];
      if (match != entries->end()) found.entry = *match;
      return found;
    }
    if (match == entries->end() || !match->IsDirectory()) return std::nullopt;
    found.directory = *match;
  }
  return std::nullopt;
}

bool ImageFileSystem::Mtools(const std::string& command, std::vector<std::string> args, std::string_view input) {
  // Before every command, not once per change: an emulator started meanwhile stops the
  // very next one, and a replace it cuts short is finished at the next start.
  if (!readOnly_.empty()) return Fail(readOnly_);
  if (!SoleWriter()) return Fail("the image is in use by another program; close the emulator first");
  ++commands_;
  // Whatever the command did, what was read before may no longer be so.
  reader_.Reset();
  directories_.clear();

  std::vector<std::string> argv{command, "-i", "/dev/fd/" + std::to_string(kChildImageFd) + "@@" +
                                                   std::to_string(reader_.Volume().offset)};
  argv.insert(argv.end(), std::make_move_iterator(args.begin()), std::make_move_iterator(args.end()));
  std::vector<char*> argp;
  for (auto& arg : argv) argp.push_back(arg.data());
  argp.push_back(nullptr);

  std::vector<std::string> environment;
  for (char** e = environ; *e; ++e) {
    const std::string_view entry(*e);
    const bool ours = entry.starts_with("MTOOLS") ||
                      std::any_of(kMtoolsEnvironment.begin(), kMtoolsEnvironment.end(),
                                  [&](const auto& pair) { return entry.starts_with(std::string(pair.first) + "="); });
    if (!ours) environment.emplace_back(entry);
  }
  for (const auto& [name, value] : kMtoolsEnvironment) environment.push_back(std::string(name) + "=" + value);
  std::vector<char*> envp;
  for (auto& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);

  const int in = MemoryFile(input);
  const int said = MemoryFile("");
  const int configuration = MemoryFile(kMtoolsConfiguration);
  const auto closeAll = [&] {
    for (const int fd : {in, said, configuration})
      if (fd >= 0) ::close(fd);
  };
  if (in < 0 || said < 0 || configuration < 0) {
    closeAll();
    return Fail(std::strerror(errno));
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in, STDIN_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, said, STDERR_FILENO);
  posix_spawn_file_actions_adddup2(&actions, fd_, kChildImageFd);
  posix_spawn_file_actions_adddup2(&actions, configuration, kChildConfigFd);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, command.c_str(), &actions, nullptr, argp.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  bool ok = false;
  if (spawned == 0) ok = WaitFor(pid, kCommandTimeoutMs);
  std::string reason = spawned != 0 ? command + ": " + std::strerror(spawned) : "";
  if (spawned == 0 && !ok) {
    char buffer[1024];
    const ssize_t n = ::pread(said, buffer, sizeof buffer, 0);
    reason = MtoolsReason(std::string(buffer, n > 0 ? static_cast<std::size_t>(n) : 0));
    if (reason.empty()) reason = command + " failed";
  }
  closeAll();
  // The command's own opens and writes of the image are no sign of another writer.
  writers_.Settle(watch_, true);
  return ok || Fail(reason);
}

bool ImageFileSystem::Fail(std::string reason) {
  failure_ = std::move(reason);
  return false;
}

std::string ImageInUseMessage(const fs::path& path) {
  return path.string() + " is in use by another program; close the emulator first";
}

std::string ImageFileSystem::UsedElsewhere() { return SoleWriter() ? std::string() : ImageInUseMessage(path_); }

bool ImageFileSystem::FlushImage() { return ::fsync(fd_) == 0 || Fail(std::strerror(errno)); }

void ImageFileSystem::WriterWatch::Settle(int watch, bool ownCommand) {
  if (watch < 0) {
    doubt = true;
    return;
  }
  alignas(inotify_event) char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(watch, buffer, sizeof buffer);
    if (n <= 0) break;
    for (ssize_t at = 0; at < n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      if (event->mask & (IN_Q_OVERFLOW | IN_IGNORED)) doubt = true;
      if (event->mask & IN_OPEN) ++open;
      if (event->mask & IN_CLOSE) --open;
      // A write between two commands of ours is another program's.
      if ((event->mask & IN_MODIFY) && !ownCommand) doubt = true;
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
}

namespace {

// Whether any process has the file open for writing, as the kernel itself counts it (a
// loop device included): a read lease is granted only when none has. Taken and given back
// at once. nullopt when no lease can be had here (the file is another user's, leases are
// off, the file system has none).
std::optional<bool> OpenForWritingByLease(int fd) {
  // A lease broken in the instant it is held signals its holder with SIGIO, whose default
  // would end the program; nothing in Tidemark uses SIGIO otherwise.
  static const bool ignored = [] {
    struct sigaction now {};
    if (::sigaction(SIGIO, nullptr, &now) == 0 && now.sa_handler == SIG_DFL) ::signal(SIGIO, SIG_IGN);
    return true;
  }();
  static_cast<void>(ignored);
  if (::fcntl(fd, F_SETLEASE, F_RDLCK) == 0) {
    ::fcntl(fd, F_SETLEASE, F_UNLCK);
    return false;
  }
  if (errno == EAGAIN) return true;
  return std::nullopt;
}

}  // namespace

bool ImageFileSystem::SoleWriter() {
  if (const auto writing = OpenForWritingByLease(fd_)) return !*writing;
  // Without leases: one walk of /proc costs as much as the processes on the machine; the
  // watch on the image tells whether it is needed. Since a walk that found the image
  // open nowhere else, every open of it shows on the watch before the opener can write, and so does
  // every close: while each open has had its close, and nobody wrote between two
  // commands of ours, nobody else has the image open now. In any doubt (a queue that
  // overflowed, a holder still open, a loop device that took the file) it walks again.
  // The watch is set up before the first walk, so that no open after it goes unseen.
  Watch();
  writers_.Settle(watch_, false);
  if (!writers_.doubt && writers_.open == 0) return true;
  struct stat image {};
  if (::fstat(fd_, &image) != 0) return false;
  const OpenElsewhere found = OpenElsewhereNow(image);
  if (found == OpenElsewhere::kForWriting) return false;
  if (found == OpenElsewhere::kNowhere) {
    writers_ = {};
    // Another program wrote and went away: what was read before is stale.
    reader_.Reset();
    directories_.clear();
  }
  return true;
}

bool ImageFileSystem::WriteFile(const std::string& expandedPath, std::string_view contents) {
  return Mtools("mcopy", {"-o", "-", MtoolsPath(expandedPath)}, contents);
}

bool ImageFileSystem::DeleteFile(const std::string& expandedPath) { return Mtools("mdel", {MtoolsPath(expandedPath)}); }

bool ImageFileSystem::RenameFile(const std::string& fromExpanded, const std::string& toName) {
  return Mtools("mren", {MtoolsPath(fromExpanded), toName});
}

bool ImageFileSystem::MoveOverFile(const std::string& fromExpanded, const std::string& toExpanded) {
  return Mtools("mmove", {"-o", MtoolsPath(fromExpanded), MtoolsPath(toExpanded)});
}

bool ImageFileSystem::LooksLikeDrive() {
  if (Exists("C:\\AUTOEXEC.BAT") || Exists("C:\\CONFIG.SYS")) return true;
  const auto root = ListDirectory(std::nullopt);
  if (!root) return false;
  for (const auto& entry : *root) {
    if (!entry.IsDirectory()) continue;
    const std::string path = "C:\\" + entry.name;
    if (Exists(path + "\\WIN.INI") || Exists(path + "\\SYSTEM.INI")) return true;
  }
  return false;
}

std::string ImageFileSystem::WindowsDirectory() {
  const auto root = ListDirectory(std::nullopt);
  if (!root) return "C:\\WINDOWS";
  std::vector<DirEntry> directories;
  for (const auto& entry : *root)
    if (entry.IsDirectory()) directories.push_back(entry);
  std::sort(directories.begin(), directories.end(), [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  for (const auto& directory : directories)
    if (directory.name == "WINDOWS") return "C:\\WINDOWS";
  for (const auto& directory : directories) {
    const std::string path = "C:\\" + directory.name;
    const auto win = Find(path + "\\WIN.INI"), system = Find(path + "\\SYSTEM.INI");
    if (win && win->IsFile() && system && system->IsFile()) return path;
  }
  return "C:\\WINDOWS";
}

DosStamp ImageFileSystem::Stamp(const std::string& path) {
  const auto found = Find(path);
  if (!found || !found->IsVisibleFile()) return kNoStamp;
  const DirEntry& entry = *found->entry;
  if (ValidDate(entry.date) && ValidTime(entry.time))
    return static_cast<DosStamp>(static_cast<std::uint32_t>(entry.date) << 16 | entry.time);
  return ContentStamp(ReadEntry(entry).value_or(std::string()));
}

bool ImageFileSystem::Exists(const std::string& path) {
  const auto found = Find(path);
  return found && found->IsVisibleFile();
}

bool ImageFileSystem::Pending(const std::string& expandedPath) const {
  return std::any_of(files_.begin(), files_.end(),
                     [&](const auto& open) { return open.second.writing && open.second.path == expandedPath; });
}

CreateResult ImageFileSystem::Create(const std::string& path) {
  failure_.clear();
  const auto found = Find(path);
  if (!found) return {};
  // A file created here reaches the image at its first Flush or Close; until then its
  // name is taken all the same.
  // A name another entry holds as its long name is taken too: mcopy would overwrite that
  // entry. A directory's name held so fails every name in it, and says why.
  if (found->heldOnTheWay) {
    Fail(LongNameProblem(*found));
    return {};
  }
  if (found->entry || Pending(found->expanded) || !found->heldBy.empty()) return {std::nullopt, true};
  if (!IsCreatableName(found->name) || found->name == kTemporaryName || found->expanded == kJournalPath) return {};
  if (!readOnly_.empty()) {
    Fail(readOnly_);
    return {};
  }
  const FileHandle handle = nextHandle_++;
  files_[handle] = OpenFile{true, found->expanded, "", 0, true};
  return {handle, false};
}

std::optional<FileHandle> ImageFileSystem::OpenRead(const std::string& path) {
  const auto found = Find(path);
  if (!found || !found->IsFile()) return std::nullopt;
  auto bytes = ReadEntry(*found->entry);
  if (!bytes) return std::nullopt;
  const FileHandle handle = nextHandle_++;
  files_[handle] = OpenFile{false, found->expanded, std::move(*bytes), 0, false};
  return handle;
}

std::optional<FileVersion> ImageFileSystem::Version(const std::string& path) {
  const auto found = Find(path);
  struct stat image {};
  if (!found || !found->IsFile() || ::fstat(fd_, &image) != 0) return std::nullopt;
  FileVersion version;
  version.device = image.st_dev;
  version.inode = image.st_ino;
  version.size = found->entry->size;
  version.modifiedNs = static_cast<std::int64_t>(image.st_mtim.tv_sec) * 1000000000 + image.st_mtim.tv_nsec;
  version.changedNs = static_cast<std::int64_t>(found->entry->date) << 16 | found->entry->time;
  return version;
}

std::optional<Location> ImageFileSystem::Locate(const std::string& path) {
  if (path.find('\0') != std::string::npos) return std::nullopt;
  const std::string expanded = ExpandPath(path);
  if (expanded[0] != 'C' || expanded.size() <= 3) return std::nullopt;
  return Location{ParentOf(expanded), expanded.substr(expanded.rfind('\\') + 1)};
}

std::ptrdiff_t ImageFileSystem::Read(FileHandle file, char* buffer, std::size_t size) {
  const auto open = files_.find(file);
  if (open == files_.end() || open->second.writing) return -1;
  OpenFile& f = open->second;
  const std::size_t n = std::min(size, f.bytes.size() - f.position);
  std::memcpy(buffer, f.bytes.data() + f.position, n);
  f.position += n;
  return static_cast<std::ptrdiff_t>(n);
}

std::ptrdiff_t ImageFileSystem::Write(FileHandle file, const char* data, std::size_t size) {
  const auto open = files_.find(file);
  if (open == files_.end() || !open->second.writing) return 0;
  open->second.bytes.append(data, size);
  open->second.dirty = true;
  return static_cast<std::ptrdiff_t>(size);
}

bool ImageFileSystem::Flush(FileHandle file) {
  failure_.clear();
  const auto open = files_.find(file);
  if (open == files_.end()) return false;
  OpenFile& f = open->second;
  if (!f.writing) return true;
  if (f.dirty) {
    if (!WriteFile(f.path, f.bytes)) return false;
    f.dirty = false;
  }
  return FlushImage();
}

bool ImageFileSystem::Close(FileHandle file) {
  failure_.clear();
  const auto open = files_.find(file);
  if (open == files_.end()) return false;
  const OpenFile f = std::move(open->second);
  files_.erase(open);
  return !f.dirty || WriteFile(f.path, f.bytes);
}

bool ImageFileSystem::Rename(const std::string& from, const std::string& to) {
  failure_.clear();
  const auto source = Find(from);
  const auto target = Find(to);
  if (!source || !source->IsFile() || !target || target->entry || !IsCreatableName(target->name)) return false;
  if (!source->heldBy.empty() || !target->heldBy.empty())
    return Fail(LongNameProblem(source->heldBy.empty() ? *target : *source));
  // mren renames within a directory, which is all the program ever asks for.
  if (ParentOf(source->expanded) != ParentOf(target->expanded)) return false;
  return RenameFile(source->expanded, target->name) && FlushImage();
}

bool ImageFileSystem::Delete(const std::string& path) {
  failure_.clear();
  const auto found = Find(path);
  if (!found || !found->IsFile()) return false;
  if (!found->heldBy.empty()) return Fail(LongNameProblem(*found));
  return DeleteFile(found->expanded) && FlushImage();
}

std::string ImageFileSystem::ExpandPath(const std::string& path) { return ExpandDosPath(path, "C:\\"); }

std::string ImageFileSystem::CurrentDirectory() { return "C:\\"; }

std::optional<std::string> ImageFileSystem::ReadAll(const std::string& path) {
  const auto found = Find(path);
  if (!found || !found->IsFile()) return std::nullopt;
  return ReadEntry(*found->entry);
}

ReplaceResult ImageFileSystem::Replace(const std::string& path, std::string_view contents) {
  failure_.clear();
  const auto found = Find(path);
  if (!found || !IsCreatableName(found->name) || found->name == kTemporaryName || found->expanded == kJournalPath)
    return ReplaceResult::kCannotCreate;
  if (found->entry) {
    const char* refusal = found->entry->IsDirectory() ? "it is a directory"
                          : (found->entry->attributes & (DirEntry::kReadOnly | DirEntry::kHidden | DirEntry::kSystem))
                              ? "it is a read-only, hidden or system file"
                              : nullptr;
    if (refusal) {
      Fail(refusal);
      return ReplaceResult::kCannotCreate;
    }
    // Every write to a FAT drive is a window for a crash; one that changes nothing is
    // not made at all.
    if (ReadEntry(*found->entry) == contents) return ReplaceResult::kUnchanged;
  }
  const Journal journal{Join(ParentOf(found->expanded), kTemporaryName), found->expanded, contents.size(),
                        Crc32(contents)};
  // Every name the journal's commands give must reach the entry meant, and no other.
  for (const std::string& name : {found->expanded, journal.temporary, std::string(kJournalPath)}) {
    const auto named = Find(name);
    if (!named || !named->heldBy.empty()) {
      Fail(named ? LongNameProblem(*named) : "no such directory");
      return ReplaceResult::kCannotCreate;
    }
  }
  if (!readOnly_.empty()) {
    Fail(readOnly_);
    return ReplaceResult::kCannotCreate;
  }
  // The clean-up after a failed write says why the write failed, not why the clean-up
  // did (a journal that never reached a full image is "not found" by mdel).
  const auto undo = [this, &journal](bool temporaryToo) {
    const std::string cause = failure_;
    if (temporaryToo) DeleteFile(journal.temporary);
    DeleteFile(std::string(kJournalPath));
    if (temporaryToo) FlushImage();
    failure_ = cause;
  };
  Step("write journal");
  if (!WriteFile(std::string(kJournalPath), JournalText(journal))) {
    // Whatever of it reached the image names nothing that was touched.
    undo(false);
    return ReplaceResult::kCannotCreate;
  }
  Step("write temporary");
  const bool written = WriteFile(journal.temporary, contents);
  Step("flush");
  if (!written || !FlushImage()) {
    undo(true);
    return ReplaceResult::kWriteFailed;
  }
  // From here on the journal and a whole temporary are on disk: a crash at any later
  // point is finished by the next start.
  if (found->entry) {
    // One command, not a delete and a rename: mmove drops the old file and renames the
    // temporary into its place, so a crash leaves at most the state between the two,
    // which the journal finishes like any other.
    Step("move over old");
    if (!MoveOverFile(journal.temporary, found->expanded)) {
      // Only while the old file is still there may the temporary go: once the old file
      // is gone, the temporary is the one whole copy, and the next start finishes it.
      const std::string cause = failure_;
      const auto after = Find(found->expanded);
      if (after && after->entry) undo(true);
      failure_ = cause;
      return ReplaceResult::kCannotCreate;
    }
  } else {
    Step("rename");
    if (!RenameFile(journal.temporary, found->name)) return ReplaceResult::kCannotCreate;
  }
  Step("flush");
  if (!FlushImage()) return ReplaceResult::kWriteFailed;
  // The journal of a finished replace names a temporary that is gone, so a later open
  // only deletes it, and the next replace writes its own over it: it is deleted once, at
  // the end, rather than after every replace of a start.
  journalLeft_ = true;
  return ReplaceResult::kOk;
}

bool ImageFileSystem::MayReplace(const Located& target) {
  // A replace only ever writes the settings file or a restore script (a .BAT file), and
  // never a watched one: a journal naming anything else was not written by a replace.
  const bool settings = target.expanded == Join(WindowsDirectory(), "TIDEMARK.INI");
  const bool script = target.name.ends_with(".BAT") && target.expanded != "C:\\AUTOEXEC.BAT";
  if (!(settings || script) || !target.heldBy.empty() || !IsCreatableName(target.name)) return false;
  return !target.entry ||
         (!target.entry->IsDirectory() &&
          (target.entry->attributes & (DirEntry::kReadOnly | DirEntry::kHidden | DirEntry::kSystem)) == 0);
}

std::string ImageFileSystem::Recover(std::string& notice) {
  const auto journalFile = Find(std::string(kJournalPath));
  if (!journalFile || !journalFile->IsFile()) return "";
  const std::string failure = "could not finish the replace that " + std::string(kJournalPath) + " records";
  const auto text = ReadEntry(*journalFile->entry);
  const auto journal = text ? ParseJournal(*text) : std::nullopt;
  // A journal that is not whole was cut short before the temporary was flushed, so the
  // old file was never touched: dropping the journal leaves the old state.
  if (journal) {
    const auto temporary = Find(journal->temporary);
    const auto target = Find(journal->target);
    const bool sane = temporary && target && MayReplace(*target) && temporary->heldBy.empty() &&
                      temporary->expanded == Join(ParentOf(target->expanded), kTemporaryName);
    const auto bytes = sane && temporary->IsFile() ? ReadEntry(*temporary->entry) : std::nullopt;
    const bool whole = bytes && bytes->size() == journal->size && Crc32(*bytes) == journal->crc;
    const auto drop = [&](const std::string& why) {
      notice = std::string(kJournalPath) + " recorded " + why + "; it was dropped and " + journal->target +
               " left as it was";
    };
    if (!sane) {
      drop("a replace of " + journal->target + ", which Tidemark never makes");
    } else if (whole) {
      // The new state is whole: finish the replace. Until the old file is gone, giving
      // up leaves the old state.
      if (target->entry && (!DeleteFile(target->expanded) || !FlushImage())) {
        drop("a replace of " + journal->target + " that could not be finished (" + failure_ + ")");
        if (!DeleteFile(temporary->expanded) || !FlushImage()) return failure + " (" + failure_ + ")";
      } else if (!RenameFile(temporary->expanded, target->name) || !FlushImage()) {
        return failure + " (" + failure_ + ")";
      }
    } else if (temporary->IsFile() && (!DeleteFile(temporary->expanded) || !FlushImage())) {
      return failure + " (" + failure_ + ")";
    }
  }
  if (!DeleteFile(std::string(kJournalPath)) || !FlushImage()) return failure + " (" + failure_ + ")";
  return "";
}

}  // namespace tidemark
