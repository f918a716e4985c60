// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/qemu_export.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string_view>

extern char** environ;

namespace tidemark {

namespace fs = std::filesystem;

namespace {

// How long the daemons may take to show the view, and to end once it is unmounted.
constexpr std::chrono::seconds kStartTimeout{30};
constexpr std::chrono::seconds kStopTimeout{30};
// Deeper backing chains than this are taken for a loop.
constexpr int kMostBackingFiles = 16;

const std::string kInstallLine = "apt-get install qemu-utils libnbd-bin fuse3";

void Nap(std::chrono::microseconds pause) {
  const timespec nap{0, static_cast<long>(std::chrono::nanoseconds(pause).count())};
  ::nanosleep(&nap, nullptr);
}

std::optional<fs::path> FindProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream folders(path ? path : "/usr/bin:/bin");
  std::string folder;
  while (std::getline(folders, folder, ':')) {
    if (folder.empty()) continue;
    const fs::path candidate = fs::path(folder) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

std::string ReadFileText(const fs::path& path, std::size_t most = 4096) {
  std::ifstream in(path, std::ios::binary);
  std::string text(most, '\0');
  in.read(text.data(), static_cast<std::streamsize>(most));
  text.resize(static_cast<std::size_t>(in.gcount()));
  return text;
}

std::uint32_t Big32(const unsigned char* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}
std::uint64_t Big64(const unsigned char* p) { return std::uint64_t{Big32(p)} << 32 | Big32(p + 4); }
std::uint64_t Little64(const unsigned char* p) {
  std::uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = value << 8 | p[i];
  return value;
}

// Bytes of the file at offset; fewer when it ends sooner.
std::string ReadAtOffset(const fs::path& path, std::uint64_t offset, std::size_t size) {
  std::ifstream in(path, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(offset));
  std::string bytes(size, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(size));
  bytes.resize(in ? size : static_cast<std::size_t>(std::max<std::streamsize>(in.gcount(), 0)));
  return bytes;
}

ImageKind KindOf(const fs::path& path) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  if (ec) return ImageKind{ImageFormat::kRaw, 0, "cannot be read"};
  return DetectImageFormat(
      [&](std::uint64_t offset, char* buffer, std::size_t count) {
        const std::string bytes = ReadAtOffset(path, offset, count);
        std::copy(bytes.begin(), bytes.end(), buffer);
        return bytes.size();
      },
      size);
}

// A value in QEMU's option syntax: a comma is doubled.
std::string OptionValue(const std::string& value) {
  std::string escaped;
  for (const char c : value) {
    escaped += c;
    if (c == ',') escaped += ',';
  }
  return escaped;
}

// Whether real (a canonical path) lies in folder or below it.
bool InFolder(const fs::path& real, const fs::path& folder) {
  const auto inside = real.lexically_relative(folder);
  return !inside.empty() && *inside.begin() != "..";
}

// The VMDK descriptor's text: the file itself, or the one embedded in a sparse extent.
// names is set when QEMU takes the extents from it: a descriptor file, or a sparse
// extent of no capacity of its own, whose descriptor QEMU reads as it reads a file's
// (up to 1 MiB from where the header points, to the first NUL).
std::string VmdkDescriptor(const fs::path& path, bool& names) {
  constexpr std::size_t kMost = (1 << 20) - 1;
  const std::string head = ReadAtOffset(path, 0, 512);
  names = true;
  std::string text;
  if (head.size() < 44 || head.compare(0, 4, "KDMV") != 0) {
    text = ReadFileText(path, kMost);
  } else {
    const auto* bytes = reinterpret_cast<const unsigned char*>(head.data());
    const std::uint64_t capacity = Little64(bytes + 12), offset = Little64(bytes + 28), sectors = Little64(bytes + 36);
    names = capacity == 0;
    if (offset == 0 || offset > (std::uint64_t{1} << 40)) return "";
    if (!names && (sectors == 0 || sectors > 128)) return "";
    text = ReadAtOffset(path, offset * 512, names ? kMost : static_cast<std::size_t>(sectors * 512));
  }
  return text.substr(0, text.find('\0'));
}

// Why the extents a VMDK descriptor names cannot be guarded, "" when each is a file in
// folder (or below it). QEMU opens every one for writing, named as the descriptor
// names it, relative to the descriptor's own folder.
std::string VmdkExtentProblem(const fs::path& path, const std::string& descriptor, const fs::path& folder) {
  std::istringstream lines(descriptor);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string access;
    words >> access;
    const auto open = line.find('"');
    if ((access != "RW" && access != "RDONLY" && access != "NOACCESS") || open == std::string::npos) continue;
    const auto close = line.find_first_of("\"\r", open + 1);
    const std::string name = line.substr(open + 1, close == std::string::npos ? std::string::npos : close - open - 1);
    // A name with a colon may be taken for a protocol (nbd:, file:, json:) by a QEMU that
    // does not join it to the folder: never a file Tidemark can vouch for.
    if (name.find(':') != std::string::npos)
      return "names an extent that is no plain file (" + name +
             "); Tidemark can guard a copy made with qemu-img convert";
    const fs::path extent = fs::path(name).is_absolute() ? fs::path(name) : fs::absolute(path).parent_path() / name;
    std::error_code ec;
    const fs::path real = fs::canonical(extent, ec);
    if (ec) return "needs its extent " + name + ", which is missing";
    if (!InFolder(real, folder))
      return "names an extent outside its own folder (" + extent.string() +
             "); Tidemark can guard a copy made with qemu-img convert";
  }
  return "";
}

// Why a VMDK cannot be guarded, "" when it can.
std::string VmdkProblem(const fs::path& path, const fs::path& folder) {
  const std::string head = ReadAtOffset(path, 0, 80);
  if (head.size() >= 80 && head.compare(0, 4, "KDMV") == 0) {
    // A compressed (stream-optimised) VMDK is written only from start to end.
    const std::uint16_t compression = static_cast<unsigned char>(head[77]) | static_cast<unsigned char>(head[78]) << 8;
    if (compression != 0)
      return "is a stream-optimised VMDK, which cannot be written in place; guard a copy made with qemu-img convert";
  }
  // QEMU looks for a parent anywhere in the descriptor's first 10 KiB (at 512 in a sparse
  // extent, whatever its header says).
  const bool sparse = head.size() >= 4 && head.compare(0, 4, "KDMV") == 0;
  std::string parentText = ReadAtOffset(path, sparse ? 512 : 0, 10 * 1024);
  parentText.resize(std::min(parentText.size(), parentText.find('\0')));
  if (parentText.find("parentFileNameHint") != std::string::npos)
    return "is a differencing VMDK; Tidemark can guard its parent, or a copy made with qemu-img convert";
  bool namesExtents = false;
  const std::string descriptor = VmdkDescriptor(path, namesExtents);
  if (namesExtents)
    if (std::string problem = VmdkExtentProblem(path, descriptor, folder); !problem.empty()) return problem;
  std::istringstream lines(descriptor);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.starts_with("createType")) {
      const bool known = line.find("\"monolithicSparse\"") != std::string::npos ||
                         line.find("\"monolithicFlat\"") != std::string::npos;
      if (!known)
        return "is a VMDK of a kind Tidemark does not guard (" + line + "); guard a copy made with qemu-img convert";
    }
  }
  return "";
}

// The name of a qcow2's external data file (incompatible feature bit 2: its clusters
// are in another file, which QEMU opens for writing as the header names it), from the
// header extension that holds it; nullopt when the image keeps its own data, "" when
// the header does not say where.
std::optional<std::string> QcowDataFileName(const fs::path& image, const std::string& head) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(head.data());
  if (head.size() < 104 || Big32(bytes + 4) < 3 || (Big64(bytes + 72) & 4) == 0) return std::nullopt;
  // The extensions follow the header, within its first cluster.
  const std::uint32_t clusterBits = Big32(bytes + 20);
  const std::size_t cluster = clusterBits >= 9 && clusterBits <= 21 ? std::size_t{1} << clusterBits : 0;
  const std::uint32_t start = Big32(bytes + 100);
  if (start >= cluster) return "";
  const std::string area = ReadAtOffset(image, start, cluster - start);
  const auto* at = reinterpret_cast<const unsigned char*>(area.data());
  for (std::size_t offset = 0; offset + 8 <= area.size();) {
    const std::uint32_t type = Big32(at + offset), length = Big32(at + offset + 4);
    if (type == 0 || length > area.size() - offset - 8) break;
    if (type == 0x44415441) return area.substr(offset + 8, length);
    offset += 8 + (std::size_t{length} + 7) / 8 * 8;
  }
  return "";
}

// The options that open image (of kind) with every format named: a qcow2's backing
// chain is followed here, from the headers, and each of its files must lie in the
// image's own folder (or below it) and be read in a format told by its content.
// Sets problem when the chain cannot be guarded.
std::string ImageOptions(const fs::path& image, const ImageKind& kind, std::string& problem) {
  std::error_code ec;
  const fs::path folder = fs::canonical(image, ec).parent_path();
  std::string options = "driver=" + std::string(QemuDriver(kind.format)) +
                        ",file.driver=file,file.filename=" + OptionValue(fs::absolute(image, ec).string());
  if (kind.format == ImageFormat::kQcow2) options += ",lazy-refcounts=off";
  if (kind.format == ImageFormat::kVmdk) {
    problem = VmdkProblem(image, folder);
    return options;
  }
  if (kind.format != ImageFormat::kQcow2) return options;

  std::set<std::pair<dev_t, ino_t>> seen;
  std::string prefix;
  fs::path at = image;
  for (int depth = 0;; ++depth) {
    struct stat info {};
    if (::stat(at.c_str(), &info) != 0) break;
    if (!seen.insert({info.st_dev, info.st_ino}).second || depth > kMostBackingFiles) {
      problem = "has a backing chain that loops (" + at.filename().string() + " again)";
      return options;
    }
    const std::string head = ReadAtOffset(at, 0, 104);
    if (head.size() < 72) {
      problem = "has a qcow2 header cut short in " + at.filename().string();
      return options;
    }
    // A data file is named to QEMU as the backing files are, and must lie beside them.
    if (const auto data = QcowDataFileName(at, head)) {
      const fs::path named = fs::path(*data).is_absolute() ? fs::path(*data) : at.parent_path() / *data;
      const fs::path real = fs::canonical(named, ec);
      if (data->empty() || data->find('\0') != std::string::npos) {
        problem = "has a damaged header: " + at.filename().string() + " keeps its data in a file it does not name";
        return options;
      }
      if (ec) {
        problem = "needs its data file " + *data + ", which is missing";
        return options;
      }
      if (!InFolder(real, folder)) {
        problem = "keeps its data in a file outside its own folder (" + named.string() +
                  "); Tidemark can guard a copy made with qemu-img convert";
        return options;
      }
      options += "," + prefix + "data-file.driver=file," + prefix + "data-file.filename=" + OptionValue(real.string());
    }
    const auto* bytes = reinterpret_cast<const unsigned char*>(head.data());
    const std::uint64_t nameOffset = Big64(bytes + 8);
    const std::uint32_t nameSize = Big32(bytes + 16);
    if (nameOffset == 0 || nameSize == 0) break;
    if (nameSize > 1023) {
      problem = "has a damaged header: its backing file's name is " + std::to_string(nameSize) + " bytes long";
      return options;
    }
    const std::string name = ReadAtOffset(at, nameOffset, nameSize);
    if (name.size() != nameSize) {
      problem = "has a damaged header: its backing file's name lies past the end of " + at.filename().string();
      return options;
    }
    if (name.find(':') != std::string::npos && !fs::exists(at.parent_path() / name)) {
      problem = "names a backing file that is no plain file (" + name +
                "); Tidemark can guard a copy made with qemu-img convert";
      return options;
    }
    const fs::path backing = fs::path(name).is_absolute() ? fs::path(name) : at.parent_path() / name;
    if (!fs::exists(backing, ec)) {
      problem = "needs its backing file " + name + ", which is missing";
      return options;
    }
    const fs::path real = fs::canonical(backing, ec);
    if (ec || !InFolder(real, folder)) {
      problem = "has a backing file outside its own folder (" + backing.string() +
                "); Tidemark can guard a copy made with qemu-img convert";
      return options;
    }
    const ImageKind below = KindOf(real);
    if (!below.refusal.empty()) {
      problem = "has a backing file that " + below.refusal;
      return options;
    }
    prefix += "backing.";
    options += "," + prefix + "driver=" + QemuDriver(below.format) + "," + prefix + "file.driver=file," + prefix +
               "file.filename=" + OptionValue(real.string());
    if (below.format != ImageFormat::kQcow2) {
      // A fixed VHD as a backing file would be read with its footer as data.
      if (below.format != ImageFormat::kRaw) {
        problem = "has a backing file in a format Tidemark does not follow (" + std::string(FormatName(below.format)) +
                  "); Tidemark can guard a copy made with qemu-img convert";
        return options;
      }
      break;
    }
    at = real;
  }
  return options;
}

// The virtual size the header names, when Tidemark knows where it is; 0 otherwise.
std::uint64_t HeaderSize(const fs::path& image, const ImageKind& kind) {
  if (kind.format != ImageFormat::kQcow2) return 0;
  const std::string head = ReadAtOffset(image, 0, 32);
  return head.size() == 32 ? Big64(reinterpret_cast<const unsigned char*>(head.data()) + 24) : 0;
}

std::string RawCopyLine(const fs::path& image, const ImageKind& kind) {
  return "guard a raw copy made with \"qemu-img convert -f " + std::string(QemuDriver(kind.format)) + " -O raw " +
         image.string() + " " + image.stem().string() + ".img\"";
}

std::string MissingTool(const std::string& what, const std::string& package, const fs::path& image,
                        const ImageKind& kind) {
  return "it is a " + std::string(FormatName(kind.format)) + " image, which Tidemark reads through " + what +
         " (Debian package " + package + "): install it with \"" + kInstallLine + "\", or " + RawCopyLine(image, kind);
}

// /dev/fuse there but closed to this user: installing fuse3 again would not help.
std::string FuseClosed(int error, const fs::path& image, const ImageKind& kind) {
  return "it is a " + std::string(FormatName(kind.format)) +
         " image, which Tidemark reads through FUSE, but /dev/fuse is closed to this user (" + std::strerror(error) +
         "): ask for it to be opened to you, or " + RawCopyLine(image, kind);
}

// An fd of bytes in memory, for the daemons' messages: no pipe to fill up.
int MemoryFile() { return static_cast<int>(::syscall(SYS_memfd_create, "tidemark-export", MFD_CLOEXEC)); }

std::string ReadBack(int fd) {
  std::string text(16 * 1024, '\0');
  const ssize_t n = ::pread(fd, text.data(), text.size(), 0);
  text.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return text;
}

// Whether pid still runs (a zombie nobody reaps counts as ended).
bool Running(pid_t pid) {
  const std::string stat = ReadFileText("/proc/" + std::to_string(pid) + "/stat", 512);
  const auto close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

// Runs program with args, without a shell, and waits for it; its exit status, -1 when it
// did not exit.
int RunQuietly(const fs::path& program, const std::vector<std::string>& args, std::string* said = nullptr) {
  const int messages = MemoryFile();
  std::vector<std::string> argv{program.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> pointers;
  for (auto& arg : argv) pointers.push_back(arg.data());
  pointers.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int none = ::open("/dev/null", O_RDWR);
    ::dup2(none, 0);
    ::dup2(messages >= 0 ? messages : none, 1);
    ::dup2(messages >= 0 ? messages : none, 2);
    ::execve(pointers[0], pointers.data(), environ);
    ::_exit(127);
  }
  int status = 0;
  if (pid > 0)
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  if (said && messages >= 0) *said = ReadBack(messages);
  if (messages >= 0) ::close(messages);
  if (pid < 0 || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// Waits until deadline for the child pid to end; then tells it to end and waits on
// (late is set). Whether it ended by itself with status 0; one already waited for counts.
bool EndedWell(pid_t pid, std::chrono::steady_clock::time_point deadline, bool& late) {
  for (;;) {
    int status = 0;
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (done < 0 && errno != EINTR) return true;
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(pid, SIGTERM);
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      late = true;
      return false;
    }
    Nap(std::chrono::microseconds{500});
  }
}

// A listening Unix socket (named at path, which is removed again) and a socket
// connected to it, both close-on-exec; false with errno set when they cannot be made.
bool SocketPair(const fs::path& path, int& listening, int& connected) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.native().size() >= sizeof address.sun_path) {
    errno = ENAMETOOLONG;
    return false;
  }
  std::memcpy(address.sun_path, path.c_str(), path.native().size());
  ::unlink(path.c_str());
  listening = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  connected = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const auto* at = reinterpret_cast<const sockaddr*>(&address);
  const bool made = listening >= 0 && connected >= 0 && ::bind(listening, at, sizeof address) == 0 &&
                    ::listen(listening, 1) == 0 && ::connect(connected, at, sizeof address) == 0;
  const int error = errno;
  ::unlink(path.c_str());
  if (!made) {
    if (listening >= 0) ::close(listening);
    if (connected >= 0) ::close(connected);
    errno = error;
  }
  return made;
}

// Starts a daemon of the export (args, without a shell) in process group group (0: a
// new one it leads), with fd as its descriptor 3, standard error to messages and the
// others on /dev/null. A socket-activated one is told that 3 is its listening socket.
// Everything the child uses is made before the fork: the window program has threads.
pid_t SpawnDaemon(std::vector<std::string> args, int fd, pid_t group, int messages, bool socketActivated) {
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (char** e = environ; *e; ++e)
    if (!std::string_view(*e).starts_with("LISTEN_")) envp.push_back(*e);
  char listenPid[32] = "LISTEN_PID=";
  char listenFds[] = "LISTEN_FDS=1";
  if (socketActivated) envp.insert(envp.end(), {listenPid, listenFds});
  envp.push_back(nullptr);
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Out of Tidemark's process group, so that a Ctrl+C meant for Tidemark does not cut
    // it off mid-write. nbdfuse is ended (and so unmounts) when Tidemark dies; qemu-nbd
    // then ends, flushed, as its client has gone.
    ::setpgid(0, group);
    // The start holds its ending signals off while it forks the daemons: theirs are theirs.
    sigset_t ending;
    sigemptyset(&ending);
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&ending, signal);
    ::sigprocmask(SIG_UNBLOCK, &ending, nullptr);
    if (!socketActivated) {
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      if (::getppid() != parent) ::_exit(1);
    } else {
      char digits[16];
      int count = 0;
      for (unsigned value = static_cast<unsigned>(::getpid()); value > 0 || count == 0; value /= 10)
        digits[count++] = static_cast<char>('0' + value % 10);
      char* end = listenPid + std::strlen(listenPid);
      while (count > 0) *end++ = digits[--count];
      *end = '\0';
    }
    const int none = ::open("/dev/null", O_RDWR);
    ::dup2(none, 0);
    ::dup2(none, 1);
    ::dup2(messages >= 0 ? messages : none, 2);
    if (fd == 3)
      ::fcntl(3, F_SETFD, 0);
    else
      ::dup2(fd, 3);
    ::syscall(SYS_close_range, 4, ~0u, 0);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  // Set here too, so that the group is there whichever of the two runs first.
  if (pid > 0) ::setpgid(pid, group == 0 ? pid : group);
  return pid;
}

// Unmounts the mount point of a view (a dead mount too).
void Unmount(const fs::path& mount) {
  if (const auto fusermount = FindProgram("fusermount3")) {
    if (RunQuietly(*fusermount, {"-u", "-q", mount.string()}) == 0) return;
    RunQuietly(*fusermount, {"-u", "-q", "-z", mount.string()});
  }
}

// The processes of the export of image that still run: those of the process group
// nbdfuse was started in (qemu-nbd, and whatever nbdfuse forked on the way to it), and
// any nbdfuse on the mount point or qemu-nbd on the image this user runs. fresh: the
// group was made by this process, and nothing else can have it yet.
std::vector<pid_t> ExportDaemons(const fs::path& image, const fs::path& mount, pid_t group, bool fresh) {
  std::error_code ec;
  const std::string served = "file.filename=" + OptionValue(fs::absolute(image, ec).string()) + ",";
  std::vector<pid_t> daemons;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
    struct stat owner {};
    if (::stat(entry.path().c_str(), &owner) != 0 || owner.st_uid != ::geteuid()) continue;
    const pid_t pid = static_cast<pid_t>(std::stol(name));
    if (!Running(pid)) continue;
    const std::string command = ReadFileText(entry.path() / "comm", 64);
    const bool nbdfuse = command.starts_with("nbdfuse"), qemuNbd = command.starts_with("qemu-nbd");
    // A group left by an earlier start may have a new owner by now: only its daemons count.
    if (group > 0 && ::getpgid(pid) == group && (fresh || nbdfuse || qemuNbd)) {
      daemons.push_back(pid);
      continue;
    }
    if (!nbdfuse && !qemuNbd) continue;
    std::string line = ReadFileText(entry.path() / "cmdline", 64 * 1024);
    // Its arguments, each ended by a comma, as the options' own values are.
    std::replace(line.begin(), line.end(), '\0', ',');
    if (line.find(nbdfuse ? "," + mount.string() + "," : served) != std::string::npos) daemons.push_back(pid);
  }
  return daemons;
}

// Tells each of daemons to end (qemu-nbd flushes and lets go of the image; one that
// never had a client has nothing to flush) and waits for them; one that does not end
// soon is killed.
void EndDaemons(const std::vector<pid_t>& daemons) {
  for (const pid_t daemon : daemons) ::kill(daemon, SIGTERM);
  for (const int signal : {SIGTERM, SIGKILL}) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(signal == SIGTERM ? 5 : 2);
    bool running = true;
    while (running && std::chrono::steady_clock::now() < deadline) {
      running = std::any_of(daemons.begin(), daemons.end(), [](pid_t daemon) { return Running(daemon); });
      if (running) Nap(std::chrono::microseconds{1000});
    }
    if (!running) return;
    for (const pid_t daemon : daemons)
      if (Running(daemon)) ::kill(daemon, SIGKILL);
  }
}

// Removes an export's folder: the files in it (whatever an earlier Tidemark kept there)
// and its mount point, which is only removed once nothing is mounted on it; nothing
// below the mount point is ever touched.
void RemoveExportFolder(const fs::path& folder) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    if (entry.is_directory(ec) && !entry.is_symlink(ec))
      ::rmdir(entry.path().c_str());
    else
      ::unlink(entry.path().c_str());
  }
  ::rmdir(folder.c_str());
}

// ---------------------------------------------------------------------------------------
// What the signal handler needs, in plain memory: it may use nothing else.

struct Live {
  volatile sig_atomic_t used = 0;
  pid_t nbdfuse = -1;
  pid_t qemuNbd = -1;
  char pidFile[512] = {};
  char daemons[512] = {};
  char socket[512] = {};  // the socket's name, there only while the socket is made
  char mount[512] = {};
  char folder[512] = {};
};
std::array<Live, 4> live;
const std::array<int, 3> kEndingSignals = {SIGTERM, SIGINT, SIGHUP};

void CopyPath(char (&to)[512], const fs::path& from) { std::snprintf(to, sizeof to, "%s", from.c_str()); }

void EndExports(int signal) {
  for (auto& entry : live) {
    if (!entry.used) continue;
    // nbdfuse unmounts when it is told to end; qemu-nbd, its client gone, flushes the
    // image and ends. Both are waited for, so that nothing of the export outlives this.
    // No daemon yet (or none left): only the folder is there to remove.
    int status;
    if (entry.nbdfuse > 0) ::kill(entry.nbdfuse, SIGTERM);
    while (entry.nbdfuse > 0 && ::waitpid(entry.nbdfuse, &status, 0) < 0 && errno == EINTR) {
    }
    // A qemu-nbd whose client was ended before it connected waits for none: it is told
    // to end (and flushes all the same) when it has not ended by itself soon.
    for (int waited = 0; entry.qemuNbd > 0 && ::waitpid(entry.qemuNbd, &status, WNOHANG) == 0; ++waited) {
      if (waited == 100) ::kill(entry.qemuNbd, SIGTERM);    // after 0.1 s
      if (waited == 10000) ::kill(entry.qemuNbd, SIGKILL);  // after 10 s
      const timespec nap{0, 1000000};
      ::nanosleep(&nap, nullptr);
    }
    ::unlink(entry.pidFile);
    ::unlink(entry.daemons);
    ::unlink(entry.socket);
    ::rmdir(entry.mount);
    ::rmdir(entry.folder);
    entry.used = 0;
  }
  ::signal(signal, SIG_DFL);
  ::raise(signal);
}

void HandleEndingSignals() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  for (const int signal : kEndingSignals) {
    struct sigaction now {};
    if (::sigaction(signal, nullptr, &now) != 0 || now.sa_handler != SIG_DFL) continue;
    struct sigaction ending {};
    ending.sa_handler = EndExports;
    sigfillset(&ending.sa_mask);
    ::sigaction(signal, &ending, nullptr);
  }
}

// A slot for an export whose folder is about to be made, its daemons not yet started.
int TakeSlot(const fs::path& pidFile, const fs::path& mount, const fs::path& folder) {
  for (std::size_t i = 0; i < live.size(); ++i) {
    if (live[i].used) continue;
    // Filled before it is marked used, with the ending signals held off.
    sigset_t all, before;
    sigfillset(&all);
    ::pthread_sigmask(SIG_BLOCK, &all, &before);
    live[i].nbdfuse = -1;
    live[i].qemuNbd = -1;
    CopyPath(live[i].pidFile, pidFile);
    CopyPath(live[i].daemons, folder / "group");
    CopyPath(live[i].socket, folder / "socket");
    CopyPath(live[i].mount, mount);
    CopyPath(live[i].folder, folder);
    live[i].used = 1;
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return static_cast<int>(i);
  }
  return -1;
}

// The daemons the signal handler ends and waits for (-1: none, once they are reaped).
void SetSlotDaemons(int slot, pid_t nbdfuse, pid_t qemuNbd) {
  if (slot < 0) return;
  sigset_t all, before;
  sigfillset(&all);
  ::pthread_sigmask(SIG_BLOCK, &all, &before);
  live[static_cast<std::size_t>(slot)].nbdfuse = nbdfuse;
  live[static_cast<std::size_t>(slot)].qemuNbd = qemuNbd;
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

void FreeSlot(int slot) {
  if (slot < 0) return;
  sigset_t all, before;
  sigfillset(&all);
  ::pthread_sigmask(SIG_BLOCK, &all, &before);
  live[static_cast<std::size_t>(slot)].used = 0;
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

// The folder of one image's export: named by its device and inode, so that the next
// start on the image finds what a killed one left.
std::string FolderName(const struct stat& image) {
  char name[64];
  std::snprintf(name, sizeof name, "%llx-%llx", static_cast<unsigned long long>(image.st_dev),
                static_cast<unsigned long long>(image.st_ino));
  return name;
}

// A folder that only this user can enter, made when missing: "" when it is that, else
// why not (it cannot be made; an existing one is a link, another user's, open to others).
std::string PrivateFolder(const fs::path& path) {
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
    return "cannot make " + path.string() + ": " + std::strerror(errno);
  struct stat info {};
  if (::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() &&
      (info.st_mode & 0077) == 0)
    return "";
  return path.string() + " is no private folder of this user's";
}

}  // namespace

std::string QemuInUseMessage(const fs::path& image) {
  return image.string() + " is in use by another program (QEMU); close it first";
}

bool QemuExport::LockedByQemu(const fs::path& image) {
  const int fd = ::open(image.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return false;
  // QEMU locks one byte from 100 up for each permission it takes, and from 200 up for
  // each it shares.
  struct flock probe {};
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  probe.l_start = 100;
  probe.l_len = 200;
  const bool held = ::fcntl(fd, F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
  ::close(fd);
  return held;
}

std::optional<fs::path> QemuExport::RuntimeFolder(std::string& problem) {
  // A folder in which others may rename what this user made (writable by them, and not
  // sticky) could have the mount point swapped for a link between its check and mtools'
  // writes through it.
  const auto othersCannotRename = [](const struct stat& info) {
    return (info.st_mode & 0022) == 0 || (info.st_mode & S_ISVTX) != 0;
  };
  fs::path base;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  struct stat info {};
  if (runtime && runtime[0] == '/' && ::stat(runtime, &info) == 0 && S_ISDIR(info.st_mode) &&
      info.st_uid == ::geteuid() && othersCannotRename(info)) {
    base = fs::path(runtime) / "tidemark";
  } else {
    // No session's runtime folder: a private one of this user's in the temporary folder.
    const char* temporary = std::getenv("TMPDIR");
    const bool usable = temporary && temporary[0] == '/' && ::stat(temporary, &info) == 0 && S_ISDIR(info.st_mode) &&
                        othersCannotRename(info);
    base = fs::path(usable ? temporary : "/tmp") / ("tidemark-" + std::to_string(::geteuid()));
  }
  if (problem = PrivateFolder(base); !problem.empty()) {
    problem += ", so no image can be shown there";
    return std::nullopt;
  }
  return base;
}

QemuExport::Started QemuExport::Start(const fs::path& image, const ImageKind& kind, DriveLock lock) {
  Started started;
  const auto fail = [&](Failure failure, std::string message) {
    started.failure = failure;
    started.message = std::move(message);
    return std::move(started);
  };
  if (!kind.refusal.empty()) return fail(Failure::kRefused, image.string() + " " + kind.refusal);

  const auto qemuNbd = FindProgram("qemu-nbd");
  if (!qemuNbd) return fail(Failure::kNoTools, MissingTool("qemu-nbd", "qemu-utils", image, kind));
  const auto nbdfuse = FindProgram("nbdfuse");
  if (!nbdfuse) return fail(Failure::kNoTools, MissingTool("nbdfuse", "libnbd-bin", image, kind));
  if (!FindProgram("fusermount3")) return fail(Failure::kNoTools, MissingTool("fusermount3", "fuse3", image, kind));
  const int fuse = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
  if (fuse < 0 && (errno == EACCES || errno == EPERM)) return fail(Failure::kNoTools, FuseClosed(errno, image, kind));
  if (fuse < 0)
    return fail(Failure::kNoTools,
                MissingTool("FUSE (/dev/fuse: " + std::string(std::strerror(errno)) + ")", "fuse3", image, kind));
  ::close(fuse);

  std::string problem;
  const std::string options = ImageOptions(image, kind, problem);
  if (!problem.empty()) return fail(Failure::kRefused, image.string() + " " + problem);

  const auto base = RuntimeFolder(problem);
  if (!base) return fail(Failure::kFailed, problem);
  struct stat info {};
  if (::stat(image.c_str(), &info) != 0) return fail(Failure::kFailed, std::strerror(errno));

  std::unique_ptr<QemuExport> exported(new QemuExport);
  exported->image_ = image;
  exported->folder_ = *base / FolderName(info);
  exported->mount_ = exported->folder_ / "view";
  exported->view_ = exported->mount_ / "nbd";
  exported->pidFile_ = exported->folder_ / "pid";
  exported->readOnly_ = ::access(image.c_str(), W_OK) != 0;
  // With the lock held and the leftovers closed, a mount point still there is a dead one.
  const auto makeMountPoint = [](const fs::path& mount) {
    if (::mkdir(mount.c_str(), 0700) == 0) return true;
    if (errno != EEXIST) return false;
    Unmount(mount);
    return ::rmdir(mount.c_str()) == 0 && ::mkdir(mount.c_str(), 0700) == 0;
  };
  // In the signal handler's table before the folder is made: an ending signal from here
  // on removes it.
  HandleEndingSignals();
  exported->slot_ = TakeSlot(exported->pidFile_, exported->mount_, exported->folder_);
  if (!PrivateFolder(exported->folder_).empty() || !makeMountPoint(exported->mount_))
    return fail(Failure::kFailed, "cannot make a mount point in " + base->string() + ": " + std::strerror(errno));

  // qemu-nbd serves the image on a socket Tidemark made and connected nbdfuse to
  // already, so that neither makes one of its own (nbdfuse would leave it in /tmp when
  // killed) and both start at once. The socket's name, in the private folder, is gone
  // before either runs.
  const fs::path socketPath = exported->folder_ / "socket";
  int listening = -1, connected = -1;
  if (!SocketPair(socketPath, listening, connected))
    return fail(Failure::kFailed, "cannot make the export's socket in " + base->string() + ": " + std::strerror(errno));
  // Writethrough: each write is in the image file, with the tables that map it, before
  // it is acknowledged, as a raw image's writes are in the page cache. With writeback
  // qcow2 keeps its tables in qemu-nbd's memory until a flush: a qemu-nbd killed then
  // loses writes that later ones, already in the file, point to (a FAT naming clusters
  // whose data never arrived), which no repair of a killed start can tell from damage.
  std::vector<std::string> serve{qemuNbd->string(), "--image-opts", "--cache=writethrough"};
  if (exported->readOnly_) serve.push_back("--read-only");
  serve.push_back(options);
  std::vector<std::string> show{nbdfuse->string()};
  if (exported->readOnly_) show.push_back("--readonly");
  // The kernel keeps what it read of the view from one open to the next (each mtools
  // command opens it anew): every write of the view goes through this mount, so what it
  // keeps cannot go stale.
  show.insert(show.end(),
              {"-o", "kernel_cache", "--pidfile", exported->pidFile_.string(), exported->mount_.string(), "--fd", "3"});

  const int messages = MemoryFile();
  // nbdfuse leads the export's process group, which qemu-nbd joins.
  // The ending signals are held off from the first fork until the handler knows both
  // daemons: a qemu-nbd it did not know of would outlive the start, its lock on the
  // image with it, and nothing left in the folder to find it by.
  sigset_t ending, before;
  sigemptyset(&ending);
  for (const int signal : kEndingSignals) sigaddset(&ending, signal);
  ::pthread_sigmask(SIG_BLOCK, &ending, &before);
  const pid_t pid = SpawnDaemon(show, connected, 0, messages, false);
  const pid_t server = pid > 0 ? SpawnDaemon(serve, listening, pid, messages, true) : -1;
  const int spawnError = errno;
  if (pid > 0 && server > 0) SetSlotDaemons(exported->slot_, pid, server);
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  ::close(listening);
  ::close(connected);
  if (pid < 0 || server < 0) {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
    }
    if (messages >= 0) ::close(messages);
    ::rmdir(exported->mount_.c_str());
    ::rmdir(exported->folder_.c_str());
    return fail(Failure::kFailed, std::string("cannot start the export: ") + std::strerror(spawnError));
  }
  exported->nbdfuse_ = pid;
  exported->qemuNbd_ = server;
  exported->group_ = pid;
  exported->daemons_ = {pid, server};
  // For the next start, should this one be killed: what it started may outlive it.
  std::ofstream(exported->folder_ / "group") << pid << "\n";

  // Ready once nbdfuse has written its process number; ended when QEMU refused.
  const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
  std::chrono::microseconds pause{200};
  bool ready = false, ended = false;
  while (!ready && !ended && std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      ended = true;
      break;
    }
    ready = !ReadFileText(exported->pidFile_, 32).empty();
    if (!ready) {
      Nap(pause);
      pause = std::min(pause * 2, std::chrono::microseconds{1000});
    }
  }
  std::string said = messages >= 0 ? ReadBack(messages) : "";
  if (messages >= 0) ::close(messages);
  if (ended) exported->nbdfuse_ = -1;
  if (!ready) {
    // nbdfuse ended (QEMU refused the image, or nbdfuse was killed): whatever of the
    // export still runs is told to end.
    if (ended) EndDaemons(ExportDaemons(image, exported->mount_, pid, true));
    exported->Stop();
    if (said.find("lock") != std::string::npos) return fail(Failure::kInUse, QemuInUseMessage(image));
    // qemu-nbd's own words, less its name and nbdfuse's report of the closed socket.
    std::string why;
    std::istringstream lines(said);
    for (std::string line; std::getline(lines, line);) {
      if (line.starts_with("nbd_connect") || line.starts_with("nbdfuse:") || line.empty()) continue;
      if (line.starts_with("qemu-nbd: ")) line.erase(0, 10);
      why += (why.empty() ? "" : " ") + line;
    }
    if (why.size() > 300) why.resize(300);
    if (!ended) return fail(Failure::kFailed, "QEMU did not show it in time");
    return fail(Failure::kFailed, "QEMU cannot read it as " + std::string(FormatName(kind.format)) +
                                      (why.empty() ? std::string() : ": " + why));
  }

  std::error_code ec;
  const auto shown = fs::file_size(exported->view_, ec);
  const std::uint64_t expected = HeaderSize(image, kind);
  if (ec || shown == 0 || (expected != 0 && shown != expected)) {
    exported->Stop();
    return fail(Failure::kFailed,
                "QEMU showed it as " + std::to_string(ec ? 0 : shown) + " bytes, not " + std::to_string(expected));
  }
  exported->lock_.emplace(std::move(lock));
  started.exported = std::move(exported);
  return started;
}

QemuExport::~QemuExport() { Stop(); }

std::string QemuExport::Stop() {
  if (stopped_) return "";
  stopped_ = true;
  std::string problem;
  bool clean = true;
  if (nbdfuse_ > 0) {
    // What the file services flushed is in the image already; this is for any other write.
    if (!readOnly_) {
      const int view = ::open(view_.c_str(), O_RDWR | O_CLOEXEC);
      if (view >= 0) {
        if (::fsync(view) != 0) problem = std::string("cannot flush the image: ") + std::strerror(errno);
        ::close(view);
      }
    }
    Unmount(mount_);
    const auto deadline = std::chrono::steady_clock::now() + kStopTimeout;
    bool late = false;
    // Killed, or failed: the image may hold what a cut-off write left, which the next
    // start looks for, as it does after a killed start.
    if (!EndedWell(nbdfuse_, deadline, late)) clean = false;
    // qemu-nbd ends once its client has gone, having flushed and let go of the image
    // (and its lock).
    if (qemuNbd_ > 0 && !EndedWell(qemuNbd_, deadline, late)) clean = false;
    if (late) problem = "the image's export did not end in time and was stopped";
    nbdfuse_ = qemuNbd_ = -1;
    if (!clean) EndDaemons(ExportDaemons(image_, mount_, group_, true));
  } else if (qemuNbd_ > 0) {
    // nbdfuse ended before it showed the view (QEMU refused the image): qemu-nbd has
    // ended too, or ends now that its client is gone.
    bool late = false;
    EndedWell(qemuNbd_, std::chrono::steady_clock::now() + kStopTimeout, late);
    qemuNbd_ = -1;
  }
  if (clean) {
    // Kept in the handler's table until the folder is gone, its daemons reaped.
    SetSlotDaemons(slot_, -1, -1);
    ::unlink(pidFile_.c_str());
    RemoveExportFolder(folder_);
    FreeSlot(slot_);
  } else {
    FreeSlot(slot_);
    ::unlink(pidFile_.c_str());
    Unmount(mount_);
    problem = "the image's export ended early";
  }
  slot_ = -1;
  lock_.reset();
  return problem;
}

std::string QemuExport::CloseLeftovers(const fs::path& image, const ImageKind& kind) {
  std::string problem;
  const auto base = RuntimeFolder(problem);
  struct stat info {};
  if (!base || ::stat(image.c_str(), &info) != 0) return "";
  const fs::path folder = *base / FolderName(info);
  struct stat left {};
  if (::lstat(folder.c_str(), &left) != 0) return "";
  const fs::path mount = folder / "view";
  const fs::path pidFile = folder / "pid";
  // A daemon that still serves it: told to end by an unmount, as at a normal end.
  pid_t pid = 0;
  std::istringstream(ReadFileText(pidFile, 32)) >> pid;
  const bool serving =
      pid > 0 && Running(pid) &&
      ReadFileText("/proc/" + std::to_string(pid) + "/cmdline").find(mount.string()) != std::string::npos;
  pid_t group = 0;
  std::istringstream(ReadFileText(folder / "group", 32)) >> group;
  std::vector<pid_t> daemons = ExportDaemons(image, mount, group, false);
  Unmount(mount);
  // A serving nbdfuse ends its qemu-nbd once unmounted; one whose nbdfuse is gone serves
  // nobody and is told to end.
  if (serving) {
    const auto deadline = std::chrono::steady_clock::now() + kStopTimeout;
    while (Running(pid) && std::chrono::steady_clock::now() < deadline) Nap(std::chrono::microseconds{1000});
  }
  EndDaemons(daemons);
  // One that was still mounting when it was told to end may have left a dead mount.
  if (!daemons.empty()) Unmount(mount);
  RemoveExportFolder(folder);
  std::string notice = "A Tidemark start on " + image.string() + " was stopped before it closed the image; " +
                       (serving ? "its export was still running and is now closed" : "what it left was removed");
  // The daemon may have been killed between two writes of the image's own tables.
  if (kind.format == ImageFormat::kQcow2) {
    if (const auto qemuImg = FindProgram("qemu-img")) {
      const int checked = RunQuietly(*qemuImg, {"check", "-q", "-f", "qcow2", image.string()});
      if (checked == 3)
        notice +=
            ". qemu-img check finds leaked clusters in it, which waste space but lose nothing; "
            "\"qemu-img check -r leaks " +
            image.string() + "\" frees them";
      else if (checked == 2)
        notice += ". qemu-img check finds errors in it; close Tidemark and run \"qemu-img check -r all " +
                  image.string() + "\"";
    }
  }
  return notice;
}

}  // namespace tidemark
