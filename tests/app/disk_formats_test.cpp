// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
// Drives kept in the disk formats other emulators use, each made here with qemu-img
// convert from one raw FAT16 drive: real tidemark-scan starts on them, the image read
// back independently (converted to raw, read with mtools) and checked with qemu-img
// check; images Tidemark refuses stay byte for byte as they were.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/drive_lock.h"
#include "platform/image_format.h"
#include "platform/qemu_export.h"
#include "tests/support/process.h"
#include "tests/support/temp_image.h"

extern char** environ;

namespace tidemark {
namespace {

namespace fs = std::filesystem;

// The exports need FUSE, which a machine may keep to root (as here, and for the users
// Debian's build daemons build as): without it there is nothing to test but the refusal.
bool FuseUsable() { return ::access("/dev/fuse", R_OK | W_OK) == 0; }
#define SKIP_WITHOUT_FUSE() \
  if (!FuseUsable()) GTEST_SKIP() << "/dev/fuse cannot be opened by this user, so no image can be exported"
using test::RunProcess;
using test::TempImage;

std::string Slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void Spill(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

const std::map<std::string, std::string> kMtoolsEnv = {{"MTOOLS_SKIP_CHECK", "1"}, {"MTOOLS_NO_VFAT", "1"}};

test::ProcessResult Scan(const fs::path& image, std::vector<std::string> args = {}) {
  args.push_back(image.string());
  return RunProcess(TIDEMARK_SCAN_EXE, args, image.parent_path(), {}, 120);
}

// The file at the DOS path ("WINDOWS/WIN.INI") inside image, read without Tidemark:
// the image converted to raw by qemu-img and read with mtools.
std::optional<std::string> ReadInside(const fs::path& image, const std::string& format, std::uint64_t offset,
                                      const std::string& path) {
  const fs::path raw = image.parent_path() / "read-back.raw";
  const auto converted = RunProcess(
      "/usr/bin/qemu-img", {"convert", "-f", format, "-O", "raw", image.string(), raw.string()}, image.parent_path());
  if (converted.exitCode != 0) return std::nullopt;
  const auto read = RunProcess("/usr/bin/mtype", {"-i", raw.string() + "@@" + std::to_string(offset), "::/" + path},
                               image.parent_path(), kMtoolsEnv);
  fs::remove(raw);
  if (read.exitCode != 0) return std::nullopt;
  return read.out;
}

// What QEMU's own check says of the image: "" when clean or when the format has no check.
std::string Check(const fs::path& image, const std::string& format) {
  const auto checked = RunProcess("/usr/bin/qemu-img", {"check", "-f", format, image.string()}, image.parent_path());
  if (checked.exitCode == 0 || checked.err.find("does not support checks") != std::string::npos) return "";
  return "qemu-img check: " + std::to_string(checked.exitCode) + " " + checked.out + checked.err;
}

// An emulator at work: the guest's writes, made through QEMU's block layer while no
// Tidemark runs. Each command is "mcopy SOURCE DOSPATH" from a host file, or, with a
// DOS path for source, a copy inside the image.
class Guest {
 public:
  Guest(const fs::path& image, std::uint64_t offset) : image_(image), offset_(offset) {
    const auto kind = DetectImageFormat(image);
    auto lock = DriveLock::Acquire(image, std::chrono::milliseconds(0));
    auto started = QemuExport::Start(image, *kind, std::move(*lock));
    if (!started.exported) throw std::runtime_error("no export: " + started.message);
    export_ = std::move(started.exported);
  }
  ~Guest() { export_->Stop(); }

  std::string Target() const { return export_->View().string() + "@@" + std::to_string(offset_); }
  void Write(const std::string& path, const std::string& bytes) {
    const fs::path host = image_.parent_path() / "guest.tmp";
    Spill(host, bytes);
    const auto copied = RunProcess("/usr/bin/mcopy", {"-o", "-i", Target(), host.string(), "::/" + path},
                                   image_.parent_path(), kMtoolsEnv);
    fs::remove(host);
    if (copied.exitCode != 0) throw std::runtime_error("mcopy: " + copied.err);
  }
  std::string Read(const std::string& path) {
    return RunProcess("/usr/bin/mtype", {"-i", Target(), "::/" + path}, image_.parent_path(), kMtoolsEnv).out;
  }
  // DOS's COPY of each line "Copy C:\FROM C:\TO" of the restore script.
  void RunScript(const std::string& script) {
    std::istringstream lines(Read(script));
    for (std::string line; std::getline(lines, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      std::istringstream words(line);
      std::string copy, from, to;
      if (!(words >> copy >> from >> to) || copy != "Copy") continue;
      const auto path = [](std::string dos) {
        dos = dos.substr(3);
        for (char& c : dos)
          if (c == '\\') c = '/';
        return dos;
      };
      // COPY keeps the source's date and time.
      const auto copied =
          RunProcess("/usr/bin/mcopy", {"-o", "-m", "-i", Target(), "::/" + path(from), "::/" + path(to)},
                     image_.parent_path(), kMtoolsEnv);
      if (copied.exitCode != 0) throw std::runtime_error("mcopy: " + copied.err);
    }
  }

 private:
  fs::path image_;
  std::uint64_t offset_;
  std::unique_ptr<QemuExport> export_;
};

// One small raw FAT16 drive with Windows' set-up files.
void FillDrive(const TempImage& raw) {
  raw.Put("WINDOWS/WIN.INI", "[windows]\r\nload=\r\n", 2026, 12, 22, 9, 0, 0);
  raw.Put("WINDOWS/SYSTEM.INI", "[boot]\r\nshell=progman.exe\r\n", 2026, 12, 22, 9, 0, 0);
  raw.Put("AUTOEXEC.BAT", "@ECHO OFF\r\n", 2026, 12, 22, 9, 0, 0);
  raw.Put("CONFIG.SYS", "FILES=40\r\n", 2026, 12, 22, 9, 0, 0);
}

struct Format {
  std::string name;
  std::string driver;                // qemu-img's -O
  std::vector<std::string> options;  // its -o
  ImageFormat expected;
  bool backing = false;  // made as a qcow2 over a backing file
  friend void PrintTo(const Format& format, std::ostream* out) { *out << format.name; }
};

const Format kFormats[] = {
    {"qcow2", "qcow2", {}, ImageFormat::kQcow2},
    {"qcow2_over_backing", "qcow2", {}, ImageFormat::kQcow2, true},
    {"dynamic_vhd", "vpc", {}, ImageFormat::kDynamicVhd},
    {"fixed_vhd", "vpc", {"-o", "subformat=fixed"}, ImageFormat::kFixedVhd},
    {"vhdx", "vhdx", {}, ImageFormat::kVhdx},
    {"vdi", "vdi", {}, ImageFormat::kVdi},
    {"vmdk", "vmdk", {}, ImageFormat::kVmdk},
    {"vmdk_flat", "vmdk", {"-o", "subformat=monolithicFlat"}, ImageFormat::kVmdk},
    // Its clusters in a file beside it, which the header names.
    {"qcow2_data_file", "qcow2", {"-o", "data_file=drive.data,data_file_raw=on"}, ImageFormat::kQcow2},
};

fs::path Convert(const TempImage& raw, const Format& format) {
  const fs::path folder = raw.Scratch();
  const fs::path image = folder / ("drive." + format.driver);
  if (format.backing) {
    const fs::path base = folder / "base.qcow2";
    EXPECT_EQ(RunProcess("/usr/bin/qemu-img",
                         {"convert", "-f", "raw", "-O", "qcow2", raw.Path().string(), base.string()}, folder)
                  .exitCode,
              0);
    EXPECT_EQ(RunProcess("/usr/bin/qemu-img",
                         {"create", "-q", "-f", "qcow2", "-b", "base.qcow2", "-F", "qcow2", image.string()}, folder)
                  .exitCode,
              0);
    return image;
  }
  std::vector<std::string> args{"convert", "-f", "raw", "-O", format.driver};
  args.insert(args.end(), format.options.begin(), format.options.end());
  args.insert(args.end(), {raw.Path().string(), image.string()});
  EXPECT_EQ(RunProcess("/usr/bin/qemu-img", args, folder).exitCode, 0);
  return image;
}

class DiskFormatTest : public ::testing::TestWithParam<Format> {};

TEST_P(DiskFormatTest, EveryStartWorksAsOnARawImage) {
  SKIP_WITHOUT_FUSE();
  const Format& format = GetParam();
  const TempImage raw(16, TempImage::Layout::kPartitioned);
  FillDrive(raw);
  const fs::path image = Convert(raw, format);
  const std::string& qemuFormat = format.driver;
  ASSERT_EQ(DetectImageFormat(image)->format, format.expected);
  const std::string base = format.backing ? Slurp(raw.Scratch() / "base.qcow2") : "";
  const std::string footer = Slurp(image).substr(fs::file_size(image) - 512);
  const auto inside = [&](const std::string& path) { return ReadInside(image, qemuFormat, raw.Offset(), path); };

  // The first start backs up all four files.
  auto first = Scan(image);
  ASSERT_EQ(first.exitCode, 0) << first.err;
  EXPECT_NE(first.out.find("C:\\WINDOWS\\Win.Ini: backed up to C:\\WINDOWS\\WIN.001"), std::string::npos) << first.out;
  EXPECT_EQ(inside("WINDOWS/WIN.001"), "[windows]\r\nload=\r\n");
  EXPECT_EQ(Check(image, qemuFormat), "");

  // The guest changes WIN.INI; the next start backs it up.
  { Guest(image, raw.Offset()).Write("WINDOWS/WIN.INI", "[windows]\r\nload=broken.exe\r\n"); }
  auto changed = Scan(image);
  ASSERT_EQ(changed.exitCode, 0) << changed.err;
  EXPECT_NE(changed.out.find("Win.Ini: backed up to C:\\WINDOWS\\WIN.002"), std::string::npos) << changed.out;
  EXPECT_EQ(inside("WINDOWS/WIN.002"), "[windows]\r\nload=broken.exe\r\n");
  EXPECT_EQ(Check(image, qemuFormat), "");

  // An installation in the guest breaks WIN.INI, and the user runs the restore script;
  // the next start sees the restore.
  {
    Guest guest(image, raw.Offset());
    guest.Write("WINDOWS/WIN.INI", "[windows]\r\nload=virus.exe\r\n");
    guest.RunScript("WINFIX.BAT");
  }
  auto restored = Scan(image);
  ASSERT_EQ(restored.exitCode, 0) << restored.err;
  EXPECT_NE(restored.out.find("A restore has been detected."), std::string::npos) << restored.out;
  EXPECT_EQ(inside("WINDOWS/WIN.INI"), "[windows]\r\nload=broken.exe\r\n");

  const auto listed = Scan(image, {"--list"});
  ASSERT_EQ(listed.exitCode, 0) << listed.err;
  EXPECT_NE(listed.out.find("WIN.002"), std::string::npos) << listed.out;

  const auto back = Scan(image, {"--restore", "WIN.INI", "1"});
  ASSERT_EQ(back.exitCode, 0) << back.err;
  EXPECT_EQ(inside("WINDOWS/WIN.INI"), "[windows]\r\nload=\r\n");
  EXPECT_EQ(Check(image, qemuFormat), "");

  // What lies outside the drive is as it was.
  if (format.expected == ImageFormat::kFixedVhd) {
    EXPECT_EQ(Slurp(image).substr(fs::file_size(image) - 512), footer);
  }
  if (format.backing) {
    EXPECT_EQ(Slurp(raw.Scratch() / "base.qcow2"), base);
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, DiskFormatTest, ::testing::ValuesIn(kFormats),
                         [](const auto& info) { return info.param.name; });

// Bytes at offset of a copy of the file, changed.
void Patch(const fs::path& path, std::uint64_t offset, const std::string& bytes) {
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  file.seekp(static_cast<std::streamoff>(offset));
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string Big32(std::uint32_t value) {
  return {static_cast<char>(value >> 24), static_cast<char>(value >> 16), static_cast<char>(value >> 8),
          static_cast<char>(value)};
}

TEST(DiskFormatRefusalTest, EachCauseIsSaidAndNothingIsWritten) {
  SKIP_WITHOUT_FUSE();
  const TempImage raw(16, TempImage::Layout::kPartitioned);
  FillDrive(raw);
  const fs::path folder = raw.Scratch();
  const auto make = [&](const std::string& name, const std::string& driver) {
    const fs::path image = folder / name;
    EXPECT_EQ(RunProcess("/usr/bin/qemu-img",
                         {"convert", "-f", "raw", "-O", driver, raw.Path().string(), image.string()}, folder)
                  .exitCode,
              0);
    return image;
  };
  const auto rebase = [&](const fs::path& image, const std::string& backing) {
    EXPECT_EQ(RunProcess("/usr/bin/qemu-img",
                         {"rebase", "-u", "-f", "qcow2", "-b", backing, "-F", "qcow2", image.string()}, folder)
                  .exitCode,
              0);
  };
  // Images in a folder of their own, and files outside it that a crafted one names.
  fs::create_directories(folder / "inner");
  const fs::path outsideData = folder / "outside-data.raw", outsideExtent = folder / "outside-extent.raw";
  fs::copy_file(raw.Path(), outsideExtent);
  const auto descriptor = [&](const std::string& extent) {
    return "# Disk DescriptorFile\nversion=1\nCID=12345678\nparentCID=ffffffff\ncreateType=\"monolithicFlat\"\n\n"
           "RW " +
           std::to_string(fs::file_size(raw.Path()) / 512) + " FLAT \"" + extent + "\" 0\n";
  };

  struct Case {
    std::string name;
    std::function<fs::path()> made;
    std::string said;
  };
  const Case cases[] = {
      {"differencing VHD",
       [&] {
         const fs::path image = make("diff.vhd", "vpc");
         Patch(image, 60, Big32(4));
         Patch(image, fs::file_size(image) - 512 + 60, Big32(4));
         return image;
       },
       "diff.vhd is a differencing VHD; Tidemark can guard its parent, or a copy made with qemu-img convert"},
      {"encrypted qcow2",
       [&] {
         const fs::path image = make("secret.qcow2", "qcow2");
         Patch(image, 32, Big32(2));
         return image;
       },
       "secret.qcow2 is an encrypted qcow2 image"},
      {"old qcow version",
       [&] {
         const fs::path image = make("old.qcow2", "qcow2");
         Patch(image, 4, Big32(1));
         return image;
       },
       "old.qcow2 is a qcow image of version 1"},
      {"missing backing file",
       [&] {
         const fs::path image = make("orphan.qcow2", "qcow2");
         rebase(image, "gone.qcow2");
         return image;
       },
       "orphan.qcow2 needs its backing file gone.qcow2, which is missing"},
      {"backing file elsewhere",
       [&] {
         make("away-base.qcow2", "qcow2");
         const fs::path image = make("inner/away.qcow2", "qcow2");
         rebase(image, (folder / "away-base.qcow2").string());
         return image;
       },
       "away.qcow2 has a backing file outside its own folder"},
      {"backing chain loop",
       [&] {
         const fs::path a = make("loop-a.qcow2", "qcow2");
         const fs::path b = make("loop-b.qcow2", "qcow2");
         rebase(a, "loop-b.qcow2");
         rebase(b, "loop-a.qcow2");
         return a;
       },
       "loop-a.qcow2 has a backing chain that loops"},
      {"VHD cut short",
       [&] {
         const fs::path image = make("short.vhd", "vpc");
         fs::resize_file(image, 700);
         return image;
       },
       "short.vhd is a VHD cut short: its footer is missing"},
      {"data file elsewhere",
       [&] {
         const fs::path image = folder / "inner/data.qcow2";
         EXPECT_EQ(RunProcess(
                       "/usr/bin/qemu-img",
                       {"convert", "-f", "raw", "-O", "qcow2", "-o",
                        "data_file=" + outsideData.string() + ",data_file_raw=on", raw.Path().string(), image.string()},
                       folder)
                       .exitCode,
                   0);
         return image;
       },
       "data.qcow2 keeps its data in a file outside its own folder"},
      {"extent elsewhere",
       [&] {
         Spill(folder / "inner/flat.vmdk", descriptor("../outside-extent.raw"));
         return folder / "inner/flat.vmdk";
       },
       "flat.vmdk names an extent outside its own folder"},
      {"extent of a system file",
       [&] {
         Spill(folder / "inner/passwd.vmdk", descriptor("/etc/passwd"));
         return folder / "inner/passwd.vmdk";
       },
       "passwd.vmdk names an extent outside its own folder (/etc/passwd)"},
      {"extent in a sparse VMDK's own descriptor",
       [&] {
         // No capacity of its own: QEMU takes the extents its embedded descriptor names.
         const fs::path image = make("inner/embedded.vmdk", "vmdk");
         Patch(image, 12, std::string(8, '\0'));
         Patch(image, 512, descriptor("../outside-extent.raw") + '\0');
         return image;
       },
       "embedded.vmdk names an extent outside its own folder"},
      {"extent through a protocol",
       [&] {
         Spill(folder / "inner/nbd.vmdk", descriptor("nbd+unix:///c?socket=/run/c"));
         return folder / "inner/nbd.vmdk";
       },
       "nbd.vmdk names an extent that is no plain file (nbd+unix:///c?socket=/run/c)"},
      {"damaged qcow2 header",
       [&] {
         const fs::path image = make("damaged.qcow2", "qcow2");
         Patch(image, 20, Big32(3));  // cluster bits: clusters of 8 bytes
         return image;
       },
       "Cannot use disk image " + (folder / "damaged.qcow2").string() + ": QEMU cannot read it as qcow2: "},
  };
  std::string outsideDataBefore;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path image = c.made();
    if (outsideDataBefore.empty() && fs::exists(outsideData)) outsideDataBefore = Slurp(outsideData);
    const std::string before = Slurp(image);
    const auto result = Scan(image);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.err.find(c.said), std::string::npos) << result.err;
    EXPECT_EQ(Slurp(image), before);
  }
  // Those made only to be pointed at were never written either.
  EXPECT_TRUE(fs::exists(folder / "away-base.qcow2"));
  EXPECT_EQ(Slurp(outsideData), outsideDataBefore);
  EXPECT_EQ(Slurp(outsideExtent), Slurp(raw.Path()));
}

TEST(DiskFormatRefusalTest, MissingToolsNameThePackageAndTheConversion) {
  const TempImage raw(16, TempImage::Layout::kPartitioned);
  FillDrive(raw);
  const fs::path image = raw.Scratch() / "drive.qcow2";
  ASSERT_EQ(RunProcess("/usr/bin/qemu-img",
                       {"convert", "-f", "raw", "-O", "qcow2", raw.Path().string(), image.string()}, raw.Scratch())
                .exitCode,
            0);
  // A PATH with mtools but none of QEMU's tools.
  const fs::path bin = raw.Scratch() / "bin";
  fs::create_directories(bin);
  for (const char* tool : {"mcopy", "mdel", "mren", "mmove", "mtype"})
    fs::create_symlink("/usr/bin/" + std::string(tool), bin / tool);
  const auto result = RunProcess(TIDEMARK_SCAN_EXE, {image.string()}, raw.Scratch(), {{"PATH", bin.string()}}, 60);
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_NE(result.err.find("(Debian package qemu-utils)"), std::string::npos) << result.err;
  EXPECT_NE(result.err.find("apt-get install qemu-utils libnbd-bin fuse3"), std::string::npos) << result.err;
  EXPECT_NE(result.err.find("qemu-img convert -f qcow2 -O raw " + image.string()), std::string::npos) << result.err;
}

// Where /dev/fuse is there but closed to the user (mode 600, as on some build hosts),
// installing fuse3 would change nothing: the refusal says what is wrong instead.
TEST(DiskFormatRefusalTest, AClosedDevFuseIsNamedAsClosed) {
  const TempImage raw(16, TempImage::Layout::kPartitioned);
  FillDrive(raw);
  const fs::path image = raw.Scratch() / "drive.qcow2";
  ASSERT_EQ(RunProcess("/usr/bin/qemu-img",
                       {"convert", "-f", "raw", "-O", "qcow2", raw.Path().string(), image.string()}, raw.Scratch())
                .exitCode,
            0);
  test::GiveToUnprivileged(raw.Scratch());
  fs::permissions(raw.Scratch(), fs::perms::all);
  const test::ReachableCopy scan(TIDEMARK_SCAN_EXE);
  const auto said = test::RunUnprivileged([&]() -> std::string {
    if (FuseUsable()) return "open";
    if (!scan.Runnable()) return "unreachable";
    const auto result = RunProcess(scan.Path(), {image.string()}, raw.Scratch(), {{"XDG_RUNTIME_DIR", ""}});
    return std::to_string(result.exitCode) + " " + result.err;
  });
  if (!said) GTEST_SKIP() << "cannot run as another user here";
  if (*said == "open") GTEST_SKIP() << "/dev/fuse is open to every user here";
  if (*said == "unreachable") GTEST_SKIP() << "the temporary directory is closed to the other user";
  EXPECT_EQ(said->rfind("1 ", 0), 0u) << *said;
  EXPECT_NE(said->find("/dev/fuse is closed to this user (Permission denied)"), std::string::npos) << *said;
  EXPECT_EQ(said->find("apt-get install"), std::string::npos) << *said;
  EXPECT_NE(said->find("qemu-img convert -f qcow2 -O raw " + image.string()), std::string::npos) << *said;
}

// A process of our own, ended at the end of the test.
class Background {
 public:
  explicit Background(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Background() { End(SIGKILL); }
  pid_t Pid() const { return pid_; }
  int End(int signal) {
    if (pid_ <= 0) return -1;
    ::kill(pid_, signal);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return status;
  }

 private:
  pid_t pid_ = -1;
};

bool WaitFor(const std::function<bool()>& condition) {
  for (int i = 0; i < 3000 && !condition(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return condition();
}

TEST(DiskFormatInUseTest, ARunningQemuOrAnotherWriterKeepsTidemarkOff) {
  SKIP_WITHOUT_FUSE();
  const TempImage raw(16, TempImage::Layout::kPartitioned);
  FillDrive(raw);
  const fs::path image = raw.Scratch() / "drive.qcow2";
  ASSERT_EQ(RunProcess("/usr/bin/qemu-img",
                       {"convert", "-f", "raw", "-O", "qcow2", raw.Path().string(), image.string()}, raw.Scratch())
                .exitCode,
            0);
  const std::string before = Slurp(image);
  if (::access("/usr/bin/qemu-system-i386", X_OK) == 0) {
    Background qemu({"qemu-system-i386", "-display", "none", "-S", "-nodefaults", "-drive",
                     "file=" + image.string() + ",format=qcow2,if=ide"});
    // Up once the image carries QEMU's lock, looked at without taking one: a qemu-img
    // info run as QEMU starts would hold a lock of its own that QEMU then fails to get.
    ASSERT_TRUE(WaitFor([&] { return QemuExport::LockedByQemu(image); }));
    const auto result = Scan(image);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.err.find(image.string() + " is in use by another program (QEMU); close it first"),
              std::string::npos)
        << result.err;
  }
  {
    // An emulator that takes no QEMU lock, holding the image open for writing.
    Background holder({"sh", "-c", "exec 3<>\"$0\"; exec sleep 60", image.string()});
    ASSERT_TRUE(WaitFor([&] { return fs::exists("/proc/" + std::to_string(holder.Pid()) + "/fd/3"); }));
    const auto result = Scan(image);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.err.find(image.string() + " is in use by another program; close the emulator first"),
              std::string::npos)
        << result.err;
  }
  EXPECT_EQ(Slurp(image), before);
  EXPECT_EQ(Scan(image).exitCode, 0);
}

// Sets an environment variable for one scope, and puts back what it was.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* was = std::getenv(name)) was_ = was;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() { was_ ? ::setenv(name_, was_->c_str(), 1) : ::unsetenv(name_); }

 private:
  const char* name_;
  std::optional<std::string> was_;
};

// The mount points live only where no other user can swap them for a link: a runtime
// folder others may rename entries of is passed over for a private one in TMPDIR, and
// one that cannot take the export's folder says why.
TEST(DiskFormatRuntimeFolderTest, OnlyAFolderOthersCannotRenameInHoldsTheExports) {
  const TempImage raw(16, TempImage::Layout::kWhole);
  const fs::path temporary = raw.Scratch() / "tmp";
  fs::create_directories(temporary);
  fs::permissions(temporary, fs::perms::owner_all);
  const ScopedEnv tmpdir("TMPDIR", temporary.string());
  const fs::path fallback = temporary / ("tidemark-" + std::to_string(::geteuid()));
  struct Case {
    std::string name;
    fs::perms mode;
    bool used;
  };
  const Case cases[] = {
      {"private", fs::perms::owner_all, true},
      {"open to all", fs::perms::all, false},
      {"open to the group", fs::perms::owner_all | fs::perms::group_all, false},
      {"open to all but sticky", fs::perms::all | fs::perms::sticky_bit, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path runtime = raw.Scratch() / "runtime";
    fs::create_directories(runtime);
    fs::permissions(runtime, c.mode);
    const ScopedEnv xdg("XDG_RUNTIME_DIR", runtime.string());
    std::string problem;
    EXPECT_EQ(QemuExport::RuntimeFolder(problem), c.used ? runtime / "tidemark" : fallback) << problem;
    fs::remove_all(runtime);
  }
  if (::geteuid() != 0) GTEST_SKIP() << "a full file system needs a tmpfs mounted, which needs root";
  const fs::path full = raw.Scratch() / "full";
  fs::create_directories(full);
  ASSERT_EQ(RunProcess("/usr/bin/mount", {"-t", "tmpfs", "-o", "size=4k,nr_inodes=2,mode=700", "tmpfs", full.string()},
                       raw.Scratch())
                .exitCode,
            0);
  Spill(full / "filler", "");
  const ScopedEnv xdg("XDG_RUNTIME_DIR", full.string());
  std::string problem;
  EXPECT_EQ(QemuExport::RuntimeFolder(problem), std::nullopt);
  EXPECT_NE(problem.find("cannot make " + (full / "tidemark").string() + ": No space left on device"),
            std::string::npos)
      << problem;
  RunProcess("/usr/bin/umount", {full.string()}, raw.Scratch());
}

// The children of pid, as the kernel lists them.
std::vector<pid_t> ChildrenOf(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
  std::vector<pid_t> children;
  for (pid_t child; in >> child;) children.push_back(child);
  return children;
}

std::string CommandName(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(in, name);
  return name;
}

// Each way a start can be told to end takes the export down whole: nothing left mounted
// or running, the mount point gone, the image clean, the next start silent about it.
TEST(DiskFormatEndTest, EndingSignalsCloseTheExport) {
  SKIP_WITHOUT_FUSE();
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal));
    const TempImage raw(16, TempImage::Layout::kPartitioned);
    FillDrive(raw);
    const fs::path image = Convert(raw, {"qcow2", "qcow2", {}, ImageFormat::kQcow2});
    const fs::path runtime = raw.Scratch() / "runtime";
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms::owner_all);
    std::string environment = "XDG_RUNTIME_DIR=" + runtime.string();
    std::vector<char*> envp;
    for (char** e = environ; *e; ++e)
      if (!std::string_view(*e).starts_with("XDG_RUNTIME_DIR=")) envp.push_back(*e);
    envp.push_back(environment.data());
    envp.push_back(nullptr);
    std::vector<std::string> args{TIDEMARK_SCAN_EXE, image.string()};
    char* argv[] = {args[0].data(), args[1].data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t scan = -1;
    ASSERT_EQ(posix_spawn(&scan, argv[0], &actions, nullptr, argv, envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    // Told to end as soon as the export is up.
    const auto mounted = [&] {
      std::error_code ec;
      for (const auto& entry : fs::recursive_directory_iterator(runtime, ec))
        if (entry.path().filename() == "pid") return true;
      return false;
    };
    ASSERT_TRUE(WaitFor(mounted));
    // Only the daemons: an mtools command the start had running may outlive it briefly,
    // failing on the view that is gone, and says nothing about the export's end.
    std::vector<pid_t> daemons;
    for (const pid_t child : ChildrenOf(scan))
      if (const std::string name = CommandName(child); name == "qemu-nbd" || name == "nbdfuse")
        daemons.push_back(child);
    EXPECT_EQ(daemons.size(), 2u);
    ::kill(scan, signal);
    int status = 0;
    ::waitpid(scan, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << status;
    for (const pid_t daemon : daemons) EXPECT_FALSE(fs::exists("/proc/" + std::to_string(daemon) + "/cmdline"));
    EXPECT_TRUE(fs::is_empty(runtime / "tidemark"));
    EXPECT_EQ(Check(image, "qcow2"), "");
    const auto next =
        RunProcess(TIDEMARK_SCAN_EXE, {image.string()}, raw.Scratch(), {{"XDG_RUNTIME_DIR", runtime.string()}});
    EXPECT_EQ(next.exitCode, 0) << next.err;
    EXPECT_EQ(next.out.find("was stopped"), std::string::npos) << next.out;
  }
}

// The named Unix sockets pid holds, as the kernel lists them (a name its file is gone
// from included).
std::vector<fs::path> SocketNames(pid_t pid) {
  std::set<std::string> held;
  std::error_code ec;
  for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    const std::string target = fs::read_symlink(fd.path(), ec).string();
    if (target.starts_with("socket:[")) held.insert(target.substr(8, target.size() - 9));
  }
  std::vector<fs::path> names;
  std::ifstream table("/proc/net/unix");
  for (std::string line; std::getline(table, line);) {
    std::istringstream fields(line);
    std::string skip, inode, name;
    for (int i = 0; i < 6; ++i) fields >> skip;
    if (fields >> inode >> name && held.count(inode) && name.starts_with("/")) names.push_back(name);
  }
  return names;
}

// A start killed outright, its export's daemons with it, leaves its mount point and
// nothing else anywhere; the next start closes it and says so.
// An ending signal at the first moment of the export, its folder just made and no
// daemon started yet, removes that folder too: the next start has nothing to close.
TEST(DiskFormatEndTest, ASignalAsTheExportBeginsLeavesNothing) {
  SKIP_WITHOUT_FUSE();
  const TempImage raw(16, TempImage::Layout::kPartitioned);
  FillDrive(raw);
  const fs::path image = Convert(raw, {"qcow2", "qcow2", {}, ImageFormat::kQcow2});
  const fs::path runtime = raw.Scratch() / "runtime";
  fs::create_directories(runtime / "tidemark");
  fs::permissions(runtime, fs::perms::owner_all);
  fs::permissions(runtime / "tidemark", fs::perms::owner_all);
  std::string environment = "XDG_RUNTIME_DIR=" + runtime.string();
  std::vector<char*> envp;
  for (char** e = environ; *e; ++e)
    if (!std::string_view(*e).starts_with("XDG_RUNTIME_DIR=")) envp.push_back(*e);
  envp.push_back(environment.data());
  envp.push_back(nullptr);
  std::vector<std::string> args{TIDEMARK_SCAN_EXE, image.string()};
  char* argv[] = {args[0].data(), args[1].data(), nullptr};
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t scan = -1;
    ASSERT_EQ(posix_spawn(&scan, argv[0], &actions, nullptr, argv, envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    // Looked for without a pause, so that the signal lands before the daemons start.
    int status = 0;
    bool ended = false;
    while (fs::is_empty(runtime / "tidemark") && !ended) ended = ::waitpid(scan, &status, WNOHANG) == scan;
    const int signal = round % 2 ? SIGTERM : SIGHUP;
    if (!ended) {
      ::kill(scan, signal);
      ::waitpid(scan, &status, 0);
    }
    for (int waited = 0; waited < 500 && !fs::is_empty(runtime / "tidemark"); ++waited)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));  // the daemons end by themselves
    std::string left;
    std::error_code ec;
    for (const auto& entry : fs::recursive_directory_iterator(runtime / "tidemark", ec))
      left += " " + entry.path().filename().string();
    EXPECT_TRUE(fs::is_empty(runtime / "tidemark")) << (ended ? "ended by itself" : strsignal(signal)) << ":" << left;
    const auto next =
        RunProcess(TIDEMARK_SCAN_EXE, {image.string()}, raw.Scratch(), {{"XDG_RUNTIME_DIR", runtime.string()}});
    ASSERT_EQ(next.exitCode, 0) << next.err;
    EXPECT_EQ(next.out.find("was stopped"), std::string::npos) << next.out;
  }
}

TEST(DiskFormatEndTest, AKilledStartsLeftoversAreClosedWithANotice) {
  SKIP_WITHOUT_FUSE();
  const TempImage raw(16, TempImage::Layout::kPartitioned);
  FillDrive(raw);
  const fs::path image = Convert(raw, {"qcow2", "qcow2", {}, ImageFormat::kQcow2});
  const fs::path runtime = raw.Scratch() / "runtime";
  fs::create_directories(runtime);
  fs::permissions(runtime, fs::perms::owner_all);
  Background scan({"/usr/bin/env", "XDG_RUNTIME_DIR=" + runtime.string(), TIDEMARK_SCAN_EXE, image.string()});
  // Held still once its export is up, so that the export is there to be killed.
  const auto up = [&] {
    std::error_code ec;
    for (const auto& entry : fs::recursive_directory_iterator(runtime, ec))
      if (entry.path().filename() == "pid" && fs::file_size(entry.path(), ec) > 0) return true;
    return false;
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!up() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  ::kill(scan.Pid(), SIGSTOP);
  std::vector<pid_t> daemons;
  for (const pid_t child : ChildrenOf(scan.Pid())) {
    daemons.push_back(child);
    for (const pid_t below : ChildrenOf(child)) daemons.push_back(below);
  }
  ASSERT_FALSE(daemons.empty());
  std::vector<fs::path> sockets;
  for (const pid_t daemon : daemons)
    for (const auto& name : SocketNames(daemon)) sockets.push_back(name);
  for (const pid_t daemon : daemons) ::kill(daemon, SIGKILL);
  scan.End(SIGKILL);
  for (const pid_t daemon : daemons) WaitFor([&] { return !fs::exists("/proc/" + std::to_string(daemon)); });

  const auto next =
      RunProcess(TIDEMARK_SCAN_EXE, {image.string()}, raw.Scratch(), {{"XDG_RUNTIME_DIR", runtime.string()}});
  EXPECT_EQ(next.exitCode, 0) << next.err;
  EXPECT_NE(next.out.find("A Tidemark start on " + image.string() + " was stopped before it closed the image"),
            std::string::npos)
      << next.out;
  EXPECT_TRUE(fs::is_empty(runtime / "tidemark"));
  for (const auto& socket : sockets) {
    EXPECT_FALSE(fs::exists(socket)) << socket;
    EXPECT_FALSE(fs::exists(socket.parent_path()) && socket.parent_path().filename().string().starts_with("libnbd"))
        << socket;
  }
  EXPECT_EQ(Check(image, "qcow2"), "");
}

// Kills Tidemark, the export's daemons, or both during changed starts and restores: in
// the suite, each of them as soon as the export is up; with TIDEMARK_KILLS set, that
// many times per format at random moments (bench/image_kills.sh runs 200).
TEST(DiskFormatKillTest, EveryFileIsOldOrNewAndTheNextStartWorks) {
  SKIP_WITHOUT_FUSE();
  const char* wanted = std::getenv("TIDEMARK_KILLS");
  const bool randomTimes = wanted != nullptr;
  const int kills = randomTimes ? std::atoi(wanted) : 4;
  std::mt19937 random(std::random_device{}());
  for (const char* driver : {"qcow2", "vpc"}) {
    SCOPED_TRACE(driver);
    const TempImage raw(16, TempImage::Layout::kPartitioned);
    FillDrive(raw);
    const Format format{driver, driver, {}, ImageFormat::kQcow2};
    const fs::path image = Convert(raw, format);
    const fs::path runtime = raw.Scratch() / "runtime";
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms::owner_all);
    std::string environment = "XDG_RUNTIME_DIR=" + runtime.string();
    std::vector<char*> envp;
    for (char** e = environ; *e; ++e)
      if (!std::string_view(*e).starts_with("XDG_RUNTIME_DIR=")) envp.push_back(*e);
    envp.push_back(environment.data());
    envp.push_back(nullptr);
    const auto scanEnv = std::map<std::string, std::string>{{"XDG_RUNTIME_DIR", runtime.string()}};
    ASSERT_EQ(RunProcess(TIDEMARK_SCAN_EXE, {image.string()}, raw.Scratch(), scanEnv).exitCode, 0);
    for (int i = 0; i < kills; ++i) {
      // 0 Tidemark, 1 nbdfuse, 2 both, 3 Tidemark and the export's whole process group
      // (nbdfuse and qemu-nbd).
      const int victim = randomTimes ? static_cast<int>(random() % 4) : i % 4;
      const bool restoring = random() % 3 == 0;
      SCOPED_TRACE("kill " + std::to_string(i) + ", victim " + std::to_string(victim) +
                   (restoring ? ", restoring" : ""));
      const std::string contents = "[windows]\r\nload=app" + std::to_string(i) + ".exe\r\n";
      { Guest(image, raw.Offset()).Write("WINDOWS/WIN.INI", contents); }
      std::vector<std::string> args{TIDEMARK_SCAN_EXE};
      if (restoring) args.insert(args.end(), {"--restore", "SYSTEM.INI", "1"});
      args.push_back(image.string());
      std::vector<char*> argv;
      for (auto& arg : args) argv.push_back(arg.data());
      argv.push_back(nullptr);
      posix_spawnattr_t attributes;
      posix_spawnattr_init(&attributes);
      posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
      posix_spawn_file_actions_t actions;
      posix_spawn_file_actions_init(&actions);
      posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
      posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
      pid_t scan = -1;
      ASSERT_EQ(posix_spawn(&scan, argv[0], &actions, &attributes, argv.data(), envp.data()), 0);
      posix_spawn_file_actions_destroy(&actions);
      posix_spawnattr_destroy(&attributes);
      if (randomTimes) {
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 150000));
      } else {
        WaitFor([&] {
          std::error_code ec;
          for (const auto& entry : fs::recursive_directory_iterator(runtime, ec))
            if (entry.path().filename() == "pid") return true;
          return false;
        });
      }
      if (victim != 0) {
        for (const pid_t child : ChildrenOf(scan))
          if (CommandName(child) == "nbdfuse") ::kill(victim == 3 ? -child : child, SIGKILL);
      }
      if (victim != 1) ::kill(-scan, SIGKILL);
      int status = 0;
      ::waitpid(scan, &status, 0);

      // The next start finds what was left, says so, and works.
      const int checked =
          RunProcess("/usr/bin/qemu-img", {"check", "-q", "-f", driver, image.string()}, raw.Scratch()).exitCode;
      EXPECT_NE(checked, 2) << "corrupt";
      const auto next = RunProcess(TIDEMARK_SCAN_EXE, {image.string()}, raw.Scratch(), scanEnv);
      ASSERT_EQ(next.exitCode, 0) << next.out << next.err;
      if (checked == 3) {
        EXPECT_NE(next.out.find("leaked clusters"), std::string::npos) << next.out;
      }
      EXPECT_EQ(ReadInside(image, driver, raw.Offset(), "WINDOWS/WIN.INI"), contents);
      EXPECT_EQ(ReadInside(image, driver, raw.Offset(), "WINDOWS/SYSTEM.INI"), "[boot]\r\nshell=progman.exe\r\n");
      const auto settings = ReadInside(image, driver, raw.Offset(), "WINDOWS/TIDEMARK.INI");
      ASSERT_TRUE(settings);
      EXPECT_NE(settings->find("RestoreBatName=C:\\Winfix.Bat"), std::string::npos) << *settings;
      const int after =
          RunProcess("/usr/bin/qemu-img", {"check", "-q", "-f", driver, image.string()}, raw.Scratch()).exitCode;
      EXPECT_TRUE(after == 0 || after == 3 || after == 63) << after;
      EXPECT_TRUE(fs::is_empty(runtime / "tidemark"));
      if (::testing::Test::HasFatalFailure()) break;
    }
  }
}

#ifdef TIDEMARK_EXE
// Whether anything is mounted at or below folder, as this process's mount table says.
bool MountedBelow(const fs::path& folder) {
  std::ifstream table("/proc/self/mountinfo");
  for (std::string line; std::getline(table, line);) {
    std::istringstream fields(line);
    std::string id, parent, device, root, point;
    fields >> id >> parent >> device >> root >> point;
    if (point.starts_with(folder.string())) return true;
  }
  return false;
}

// The window program on a qcow2 drive, offscreen: its start backs the files up through
// the export, a changed start the change, and the History opens on the drive; after
// each, nothing of the export is left mounted, running or in its folder.
TEST(DiskFormatWindowTest, StartsAndTheHistoryWorkThroughTheExport) {
  SKIP_WITHOUT_FUSE();
  const TempImage raw(16, TempImage::Layout::kPartitioned);
  FillDrive(raw);
  raw.Put("WINDOWS/TIDEMARK.INI", "[Global]\r\nIntro=Yes\r\nRestoreBatName=C:\\Winfix.Bat\r\nDisplayStatus=No\r\n");
  const fs::path image = Convert(raw, {"qcow2", "qcow2", {}, ImageFormat::kQcow2});
  const fs::path runtime = raw.Scratch() / "runtime";
  fs::create_directories(runtime);
  fs::permissions(runtime, fs::perms::owner_all);
  const std::map<std::string, std::string> session = {{"QT_QPA_PLATFORM", "offscreen"},
                                                      {"DISPLAY", ""},
                                                      {"WAYLAND_DISPLAY", ""},
                                                      {"XDG_RUNTIME_DIR", runtime.string()},
                                                      {"XDG_CONFIG_HOME", raw.Scratch().string()}};
  // The window program keeps files of its own there; an export's is a folder.
  const auto nothingLeft = [&] {
    EXPECT_FALSE(MountedBelow(runtime));
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(runtime / "tidemark", ec))
      EXPECT_FALSE(entry.is_directory()) << entry.path();
    EXPECT_EQ(Check(image, "qcow2"), "");
  };

  const auto first = RunProcess(TIDEMARK_EXE, {image.string()}, raw.Scratch(), session, 120);
  ASSERT_EQ(first.exitCode, 0) << first.err;
  EXPECT_NE(first.out.find("C:\\WINDOWS\\Win.Ini: backed up to C:\\WINDOWS\\WIN.001"), std::string::npos) << first.out;
  EXPECT_EQ(ReadInside(image, "qcow2", raw.Offset(), "WINDOWS/WIN.001"), "[windows]\r\nload=\r\n");
  nothingLeft();

  { Guest(image, raw.Offset()).Write("WINDOWS/WIN.INI", "[windows]\r\nload=broken.exe\r\n"); }
  const auto changed = RunProcess(TIDEMARK_EXE, {image.string()}, raw.Scratch(), session, 120);
  ASSERT_EQ(changed.exitCode, 0) << changed.err;
  EXPECT_NE(changed.out.find("Win.Ini: backed up to C:\\WINDOWS\\WIN.002"), std::string::npos) << changed.out;
  EXPECT_EQ(ReadInside(image, "qcow2", raw.Offset(), "WINDOWS/WIN.002"), "[windows]\r\nload=broken.exe\r\n");
  nothingLeft();

  // The History stays open until the session ends it.
  std::vector<std::string> args{"/usr/bin/env"};
  for (const auto& [name, value] : session) args.push_back(name + "=" + value);
  args.insert(args.end(), {TIDEMARK_EXE, "--history", image.string()});
  Background history(args);
  ASSERT_TRUE(WaitFor([&] {
    std::error_code ec;
    for (const auto& entry : fs::recursive_directory_iterator(runtime, ec))
      if (entry.path().filename() == "pid" && fs::file_size(entry.path(), ec) > 0) return true;
    return false;
  }));
  EXPECT_TRUE(MountedBelow(runtime));
  // Still open a moment later: the History came up rather than a refusal.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_TRUE(fs::exists("/proc/" + std::to_string(history.Pid()) + "/cmdline"));
  const int status = history.End(SIGTERM);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
  nothingLeft();
}
#endif

}  // namespace
}  // namespace tidemark
