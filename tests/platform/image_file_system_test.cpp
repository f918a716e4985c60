// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
// The file services over a drive in a disk image, on real images made with mkfs.fat and
// read back with mtools.
#include "platform/image_file_system.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/drive.h"
#include "platform/replace_journal.h"
#include "platform/xdg_autostart.h"
#include "tests/support/desktop_entry.h"
#include "tests/support/file_bytes.h"
#include "tests/support/process.h"
#include "tests/support/temp_image.h"

namespace tidemark {
namespace {

using test::RunProcess;
using test::TempImage;

std::unique_ptr<ImageFileSystem> OpenImage(const TempImage& image) {
  auto opened = ImageFileSystem::Open(image.Path());
  EXPECT_TRUE(opened.files) << opened.error;
  return std::move(opened.files);
}

bool Lists(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

std::string Pattern(std::size_t size) {
  std::string bytes;
  for (std::size_t i = 0; bytes.size() < size; ++i) bytes += static_cast<char>(i * 7 + i / 251);
  bytes.resize(size);
  return bytes;
}

struct Layout {
  int bits;
  TempImage::Layout layout;
  std::string Label() const {
    return "FAT" + std::to_string(bits) + (layout == TempImage::Layout::kWhole ? " whole" : " partitioned");
  }
};
const Layout kLayouts[] = {{12, TempImage::Layout::kPartitioned}, {12, TempImage::Layout::kWhole},
                           {16, TempImage::Layout::kPartitioned}, {16, TempImage::Layout::kWhole},
                           {32, TempImage::Layout::kPartitioned}, {32, TempImage::Layout::kWhole}};

TEST(ImageFileSystemTest, EveryOperationOnEveryFatType) {
  for (const auto& layout : kLayouts) {
    const std::string label = layout.Label();
    const TempImage image(layout.bits, layout.layout);
    const std::string big = Pattern(70000);  // many clusters, more than one read block
    image.Put("WINDOWS/WIN.INI", "[windows]\r\nload=\r\n", 2023, 5, 1, 10, 20, 30);
    image.Put("WINDOWS/SYSTEM/BIG.DRV", big);
    auto files = OpenImage(image);
    ASSERT_TRUE(files) << label;

    EXPECT_EQ(files->WindowsDirectory(), "C:\\WINDOWS") << label;
    EXPECT_EQ(files->Stamp("c:\\windows\\Win.Ini"), PackDosStamp(2023, 5, 1, 10, 20, 30)) << label;
    EXPECT_TRUE(files->Exists("C:\\WINDOWS\\WIN.INI")) << label;
    EXPECT_EQ(files->ReadAll("C:\\WINDOWS\\..\\WINDOWS\\.\\WIN.INI"), "[windows]\r\nload=\r\n") << label;
    EXPECT_EQ(files->ReadAll("WINDOWS\\SYSTEM\\BIG.DRV"), big) << label;
    for (const char* missing :
         {"C:\\WINDOWS", "C:\\WINDOWS\\NONE.INI", "C:\\NODIR\\WIN.INI", "D:\\WINDOWS\\WIN.INI", "C:\\"})
      EXPECT_EQ(files->Stamp(missing), kNoStamp) << label << " " << missing;

    // A backup as the engine makes it: created, written in blocks, flushed, closed.
    const auto handle = files->Create("C:\\WINDOWS\\WIN.001").file;
    ASSERT_TRUE(handle) << label;
    const auto source = files->OpenRead("C:\\WINDOWS\\SYSTEM\\BIG.DRV");
    ASSERT_TRUE(source) << label;
    std::vector<char> block(4097);
    for (std::ptrdiff_t n; (n = files->Read(*source, block.data(), block.size())) > 0;)
      ASSERT_TRUE(files->Write(*handle, block.data(), static_cast<std::size_t>(n))) << label;
    EXPECT_TRUE(files->Close(*source));
    EXPECT_TRUE(files->Flush(*handle)) << label;
    EXPECT_TRUE(files->Close(*handle)) << label;
    EXPECT_EQ(image.Get("WINDOWS/WIN.001"), big) << label;
    EXPECT_TRUE(files->Exists("C:\\WINDOWS\\WIN.001")) << label;

    EXPECT_TRUE(files->Rename("C:\\WINDOWS\\WIN.001", "C:\\WINDOWS\\WIN.002")) << label;
    EXPECT_FALSE(files->Rename("C:\\WINDOWS\\WIN.002", "C:\\WINDOWS\\WIN.INI")) << label << ": renamed over a file";
    EXPECT_EQ(image.Get("WINDOWS/WIN.002"), big) << label;
    EXPECT_FALSE(image.Get("WINDOWS/WIN.001")) << label;
    EXPECT_TRUE(files->Delete("C:\\WINDOWS\\WIN.002")) << label;
    EXPECT_FALSE(files->Delete("C:\\WINDOWS")) << label << ": deleted a directory";
    EXPECT_FALSE(image.Get("WINDOWS/WIN.002")) << label;

    // Replace, of a new file and of an existing one, leaves no temporary; the journal of
    // the last one goes when the file services end.
    EXPECT_EQ(files->Replace("C:\\Winfix.Bat", "Copy A B\r\n"), ReplaceResult::kOk) << label;
    EXPECT_EQ(files->Replace("C:\\WINDOWS\\tidemark.ini", "[Global]\r\n"), ReplaceResult::kOk) << label;
    EXPECT_EQ(files->Replace("C:\\WINDOWS\\tidemark.ini", "[Global]\r\nIntro=Yes\r\n"), ReplaceResult::kOk) << label;
    EXPECT_EQ(image.Get("WINFIX.BAT"), "Copy A B\r\n") << label;
    EXPECT_EQ(image.Get("WINDOWS/TIDEMARK.INI"), "[Global]\r\nIntro=Yes\r\n") << label;
    EXPECT_EQ(files->ReadAll("C:\\WINDOWS\\TIDEMARK.INI"), "[Global]\r\nIntro=Yes\r\n") << label;
    files.reset();
    const auto root = image.List(), windows = image.List("WINDOWS");
    EXPECT_FALSE(Lists(root, "TIDEMARK.JNL") || Lists(root, "TIDEMARK.$$$") || Lists(windows, "WINDOWS/TIDEMARK.$$$"))
        << label;
  }
}

// One mtools command per file written, none for reading, none for a replace that would
// change nothing.
TEST(ImageFileSystemTest, CommandsPerOperation) {
  const TempImage image(16, TempImage::Layout::kPartitioned);
  image.Put("WINDOWS/WIN.INI", "[windows]\r\n");
  image.Put("WINFIX.BAT", "Copy A B\r\n");
  const auto files = OpenImage(image);
  ASSERT_TRUE(files);
  const auto count = [&](const std::function<void()>& operation) {
    const int before = files->CommandCount();
    operation();
    return files->CommandCount() - before;
  };
  EXPECT_EQ(count([&] {
              files->Stamp("C:\\WINDOWS\\WIN.INI");
              files->Exists("C:\\WINDOWS\\WIN.INI");
              files->ReadAll("C:\\WINDOWS\\WIN.INI");
              files->WindowsDirectory();
            }),
            0);
  EXPECT_EQ(count([&] { files->Replace("C:\\WINFIX.BAT", "Copy A B\r\n"); }), 0);
  EXPECT_EQ(count([&] {
              const auto handle = files->Create("C:\\WINDOWS\\WIN.001").file;
              for (int i = 0; i < 3; ++i) files->Write(*handle, "block\r\n", 7);
              files->Flush(*handle);
              files->Close(*handle);
            }),
            1);
  // The journal of a finished replace is left for the next one to write over.
  EXPECT_EQ(count([&] { files->Replace("C:\\WINFIX.BAT", "Copy B A\r\n"); }), 3);
  EXPECT_EQ(count([&] { files->Replace("C:\\NEW.BAT", "Copy B A\r\n"); }), 3);
}

TEST(ImageFileSystemTest, AttributesAndNamesAsDosHasThem) {
  const TempImage image(16, TempImage::Layout::kWhole);
  image.Put("WINDOWS/WIN.INI", "[windows]\r\n");
  image.Put("HIDDEN.SYS", "hidden");
  image.Put("LOCKED.INI", "locked");
  ASSERT_EQ(image.Mtools("mattrib", {"+h", "::/HIDDEN.SYS"}), 0);
  ASSERT_EQ(image.Mtools("mattrib", {"+r", "::/LOCKED.INI"}), 0);
  const auto files = OpenImage(image);
  ASSERT_TRUE(files);

  // Find-first does not see hidden files; reading them works as it does on DOS.
  EXPECT_EQ(files->Stamp("C:\\HIDDEN.SYS"), kNoStamp);
  EXPECT_FALSE(files->Exists("C:\\HIDDEN.SYS"));
  EXPECT_EQ(files->ReadAll("C:\\HIDDEN.SYS"), "hidden");
  // A read-only file is not written over.
  EXPECT_EQ(files->Replace("C:\\LOCKED.INI", "new"), ReplaceResult::kCannotCreate);
  EXPECT_EQ(image.Get("LOCKED.INI"), "locked");

  // Creation is exclusive: any name that holds something is taken, hidden files and
  // directories too, and so is a name created here that has not reached the image yet.
  for (const char* taken : {"C:\\LOCKED.INI", "c:\\hidden.sys", "C:\\WINDOWS", "C:\\WINDOWS\\WIN.INI"}) {
    const auto created = files->Create(taken);
    EXPECT_TRUE(!created.file && created.taken) << taken;
  }
  const auto pending = files->Create("C:\\NEW.TXT");
  ASSERT_TRUE(pending.file);
  EXPECT_TRUE(files->Create("C:\\NEW.TXT").taken);
  EXPECT_TRUE(files->Close(*pending.file));
  EXPECT_EQ(image.Get("NEW.TXT"), "");

  // Names are cut to 8.3 as DOS cuts them; names DOS cannot hold are not created.
  const auto cut = files->Create("C:\\LONGNAME1.TEXT").file;
  ASSERT_TRUE(cut);
  EXPECT_TRUE(files->Close(*cut));
  EXPECT_TRUE(image.Get("LONGNAME.TEX"));
  for (const char* bad : {"C:\\A*B.TXT", "C:\\A B.TXT", "C:\\NODIR\\X.TXT", "D:\\X.TXT", "C:\\TIDEMARK.JNL",
                          "C:\\WINDOWS\\TIDEMARK.$$$"}) {
    const auto created = files->Create(bad);
    EXPECT_TRUE(!created.file && !created.taken) << bad;
    EXPECT_EQ(files->Replace(bad, "x"), ReplaceResult::kCannotCreate) << bad;
  }
  // (mdir leaves hidden files out.)
  EXPECT_EQ(image.List(), (std::vector<std::string>{"WINDOWS", "LOCKED.INI", "NEW.TXT", "LONGNAME.TEX"}));

  // Places, for the checks that a script never lands on a guarded file.
  const auto place = files->Locate("c:\\windows\\..\\windows\\win.ini");
  ASSERT_TRUE(place);
  EXPECT_EQ(place->directory, "C:\\WINDOWS");
  EXPECT_EQ(place->name, "WIN.INI");
  EXPECT_TRUE(SamePlace(*place, *files->Locate("C:\\WINDOWS\\Win.Ini")));
  EXPECT_FALSE(files->Locate("D:\\WIN.INI"));
}

// A version tells whether anything wrote to the file: here, to the image at all.
TEST(ImageFileSystemTest, VersionChangesWithEveryWrite) {
  const TempImage image(16, TempImage::Layout::kWhole);
  image.Put("WINDOWS/WIN.INI", "[windows]\r\n");
  const auto files = OpenImage(image);
  ASSERT_TRUE(files);
  const auto before = files->Version("C:\\WINDOWS\\WIN.INI");
  ASSERT_TRUE(before);
  EXPECT_EQ(files->Version("C:\\WINDOWS\\WIN.INI"), before);
  EXPECT_FALSE(files->Version("C:\\WINDOWS"));
  EXPECT_FALSE(files->Version("C:\\NONE.INI"));
  // One mtools command later (and a moment, so that the modification time moves on).
  ::usleep(10000);
  EXPECT_EQ(files->Replace("C:\\WINDOWS\\WIN.INI", "[windows]\r\nload=\r\n"), ReplaceResult::kOk);
  EXPECT_NE(files->Version("C:\\WINDOWS\\WIN.INI"), before);
}

// A full image: the replace fails whole, the old file stays, no journal or temporary
// is left; a backup that does not fit is reported at its flush.
TEST(ImageFileSystemTest, FullImageLeavesEveryFileWhole) {
  const TempImage image(12, TempImage::Layout::kWhole);
  image.Put("WINDOWS/TIDEMARK.INI", "[Global]\r\nIntro=Yes\r\n");
  image.Put("CONFIG.SYS", "FILES=40\r\n");
  const auto files = OpenImage(image);
  ASSERT_TRUE(files);
  const std::uint64_t free = std::uint64_t{files->Volume().clusterCount} * files->Volume().bytesPerCluster;
  image.Put("FILLER.DAT", std::string(free - 4 * files->Volume().bytesPerCluster, 'x'));
  const std::string big(8 * files->Volume().bytesPerCluster, 'y');

  const Replaced replaced = files->Replace("C:\\WINDOWS\\TIDEMARK.INI", big);
  EXPECT_EQ(replaced, ReplaceResult::kWriteFailed);
  // The clean-up's own failures do not hide the cause.
  EXPECT_EQ(replaced.failure, "no space left on the drive");
  EXPECT_EQ(image.Get("WINDOWS/TIDEMARK.INI"), "[Global]\r\nIntro=Yes\r\n");
  EXPECT_FALSE(image.Get("TIDEMARK.JNL"));
  EXPECT_FALSE(image.Get("WINDOWS/TIDEMARK.$$$"));

  const auto backup = files->Create("C:\\WINDOWS\\WIN.001").file;
  ASSERT_TRUE(backup);
  EXPECT_TRUE(files->Write(*backup, big.data(), big.size()));
  const Outcome flushed = files->Flush(*backup);
  EXPECT_FALSE(flushed);
  EXPECT_EQ(flushed.Reason(), "no space left on the drive");
}

// An image with no free cluster at all: not even the journal fits, and the message says so.
TEST(ImageFileSystemTest, AnImageWithNoRoomForTheJournalSaysItIsFull) {
  const TempImage image(12, TempImage::Layout::kWhole);
  image.Put("WINDOWS/TIDEMARK.INI", "[Global]\r\nIntro=Yes\r\n");
  image.Put("CONFIG.SYS", "FILES=40\r\n");
  {
    const auto files = OpenImage(image);
    ASSERT_TRUE(files);
    // Every cluster but the three of C:\WINDOWS, the settings and CONFIG.SYS.
    image.Put("FILLER.DAT", std::string((files->Volume().clusterCount - 3) * files->Volume().bytesPerCluster, 'x'));
  }
  const auto files = OpenImage(image);
  ASSERT_TRUE(files);
  const Replaced replaced = files->Replace("C:\\WINDOWS\\TIDEMARK.INI", "[Global]\r\nIntro=No\r\n");
  EXPECT_EQ(replaced, ReplaceResult::kCannotCreate);
  EXPECT_EQ(replaced.failure, "no space left on the drive");
  EXPECT_EQ(image.Get("WINDOWS/TIDEMARK.INI"), "[Global]\r\nIntro=Yes\r\n");
  EXPECT_FALSE(image.Get("TIDEMARK.JNL"));
}

// An emulator's copy can leave an entry's date and time zero: such a file still gets a
// stamp that is neither "not found" nor the 0 of "nothing recorded", and that changes
// with its contents.
TEST(ImageFileSystemTest, EntriesWithoutARealDateGetAStampFromTheirContents) {
  const TempImage image(16, TempImage::Layout::kPartitioned);
  const auto stampOf = [&](const std::string& bytes, std::uint16_t date, std::uint16_t time) {
    image.Put("WINDOWS/WIN.INI", bytes);
    image.SetEntryDateTime("WIN     INI", date, time);
    return OpenImage(image)->Stamp("C:\\WINDOWS\\WIN.INI");
  };
  const DosStamp zero = stampOf("[windows]\r\n", 0, 0);
  EXPECT_NE(zero, 0);
  EXPECT_NE(zero, kNoStamp);
  EXPECT_EQ(stampOf("[windows]\r\n", 0, 0), zero);
  EXPECT_NE(stampOf("[windows]\r\nload=\r\n", 0, 0), zero);
  // The same for a date without a month, and a time past midnight.
  EXPECT_EQ(stampOf("[windows]\r\n", (43 << 9) | 1, 0), zero);
  EXPECT_EQ(stampOf("[windows]\r\n", (43 << 9) | (5 << 5) | 1, 24 << 11), zero);
  // A real date is taken exactly, whatever the contents.
  const std::uint16_t date = (43 << 9) | (5 << 5) | 1, time = (10 << 11) | (20 << 5) | 15;
  EXPECT_EQ(stampOf("[windows]\r\n", date, time), static_cast<DosStamp>(date << 16 | time));
}

TEST(ImageFileSystemTest, WindowsDirectoryAsOnAHostDrive) {
  struct Case {
    std::vector<std::string> files;
    std::string expected;
  } cases[] = {
      {{"WINDOWS/X.TXT", "WIN31/WIN.INI", "WIN31/SYSTEM.INI"}, "C:\\WINDOWS"},
      {{"WIN31/WIN.INI", "WIN31/SYSTEM.INI", "AAA/WIN.INI"}, "C:\\WIN31"},
      {{"AAA/WIN.INI", "AUTOEXEC.BAT"}, "C:\\WINDOWS"},
  };
  for (const auto& c : cases) {
    const TempImage image(12, TempImage::Layout::kWhole);
    for (const auto& file : c.files) image.Put(file, "x");
    EXPECT_EQ(OpenImage(image)->WindowsDirectory(), c.expected) << c.files.front();
  }
}

// A second process: started through the shell, it reports on standard output once it
// holds what the command line makes it hold.
class Holder {
 public:
  explicit Holder(const std::string& script, const std::string& image) {
    int out[2];
    if (::pipe(out) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      ::setpgid(0, 0);
      ::dup2(out[1], STDOUT_FILENO);
      ::close(out[0]);
      ::execl("/bin/sh", "sh", "-c", script.c_str(), image.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    ::close(out[1]);
    char ready[6] = {};
    ready_ = ::read(out[0], ready, 5) == 5 && std::string(ready) == "ready";
    ::close(out[0]);
  }
  ~Holder() {
    if (pid_ > 0) {
      ::kill(-pid_, SIGKILL);  // the shell and whatever it started
      ::waitpid(pid_, nullptr, 0);
    }
  }
  bool Ready() const { return ready_; }

 private:
  pid_t pid_ = -1;
  bool ready_ = false;
};

TEST(ImageFileSystemTest, RefusedWhileAnotherProgramHoldsTheImage) {
  const TempImage image(16, TempImage::Layout::kPartitioned);
  image.Put("WINDOWS/WIN.INI", "[windows]\r\n");
  const std::string inUse = image.Path().string() + " is in use by another program; close the emulator first";
  struct Case {
    const char* label;
    const char* script;  // $0 is the image
    bool refused;
  } cases[] = {
      {"open for reading and writing", "exec 3<>\"$0\"; echo ready; exec sleep 60", true},
      {"open for writing", "exec 3>>\"$0\"; echo ready; exec sleep 60", true},
      // -o: only flock itself holds the lock, so it is gone once the holder was waited for.
      {"locked by another start", "exec flock -o \"$0\" sh -c 'echo ready; exec sleep 60'", true},
      {"open for reading only", "exec 3<\"$0\"; echo ready; exec sleep 60", false},
  };
  for (const auto& c : cases) {
    const Holder holder(c.script, image.Path().string());
    ASSERT_TRUE(holder.Ready()) << c.label;
    const auto opened = ImageFileSystem::Open(image.Path(), std::chrono::milliseconds(0));
    EXPECT_EQ(!opened.files, c.refused) << c.label;
    EXPECT_EQ(opened.error, c.refused ? inUse : "") << c.label;
  }
  // Two starts in one process are two starts all the same.
  const auto first = OpenImage(image);
  EXPECT_EQ(ImageFileSystem::Open(image.Path(), std::chrono::milliseconds(100)).error, inUse);
}

// Without a lease another user's image cannot be vouched for. The refusal says what
// stands in the way: the sharing, or, for an image this user may only read, that.
TEST(ImageFileSystemTest, AnotherUsersImageIsRefusedForWhatStandsInTheWay) {
  namespace fs = std::filesystem;
  const struct {
    const char* label;
    fs::perms mode;
    std::string (*message)(const fs::path&);
  } cases[] = {
      {"writable by all",
       fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::group_write |
           fs::perms::others_read | fs::perms::others_write,
       SharedImageMessage},
      {"readable by all, writable by its owner",
       fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read,
       ReadOnlyForUserMessage},
  };
  for (const auto& c : cases) {
    const TempImage image(16, TempImage::Layout::kPartitioned);
    image.Put("WINDOWS/WIN.INI", "[windows]\r\n");
    fs::permissions(image.Scratch(), fs::perms::all);
    fs::permissions(image.Path(), c.mode);
    const auto error = test::RunUnprivileged([&]() -> std::string {
      const int fd = ::open(image.Path().c_str(), O_RDONLY);
      const bool noLease = ::fcntl(fd, F_SETLEASE, F_RDLCK) != 0;
      ::close(fd);
      if (!noLease) return "a lease was granted: the fallback is not what runs";
      return ImageFileSystem::Open(image.Path(), std::chrono::milliseconds(0)).error;
    });
    if (!error) GTEST_SKIP() << "cannot run as another user here";
    // Not root: the run stays this user, who owns the image and so gets a lease.
    if (*error == "a lease was granted: the fallback is not what runs")
      GTEST_SKIP() << "needs another user than the image's owner, which only root can switch to";
    EXPECT_EQ(*error, c.message(image.Path())) << c.label;
  }
}

std::string ImageBytes(const TempImage& image) { return test::ReadBytes(image.Path()); }

// The window program writes long after its start: an emulator started meanwhile, or a
// loop device set up over the image, stops every write, and nothing reaches the image.
TEST(ImageFileSystemTest, NothingIsWrittenOnceAnotherProgramWritesTheImage) {
  const TempImage image(16, TempImage::Layout::kPartitioned);
  image.Put("WINDOWS/WIN.INI", "[windows]\r\n");
  const auto files = OpenImage(image);
  const std::string before = ImageBytes(image);
  {
    const Holder emulator("exec 3<>\"$0\"; echo ready; exec sleep 60", image.Path().string());
    ASSERT_TRUE(emulator.Ready());
    EXPECT_NE(files->Replace("C:\\WINDOWS\\TIDEMARK.INI", "[Global]\r\n"), ReplaceResult::kOk);
    const auto created = files->Create("C:\\WINDOWS\\WIN.001");
    ASSERT_TRUE(created.file);
    EXPECT_FALSE(files->Close(*created.file));
    EXPECT_FALSE(files->Delete("C:\\WINDOWS\\WIN.INI"));
    EXPECT_TRUE(ImageBytes(image) == before);
  }
  // Once the emulator is closed, the next write goes through.
  EXPECT_EQ(files->Replace("C:\\WINDOWS\\TIDEMARK.INI", "[Global]\r\n"), ReplaceResult::kOk);
  EXPECT_EQ(image.Get("WINDOWS/TIDEMARK.INI"), "[Global]\r\n");

  // A loop device needs root and a kernel that lends one here.
  struct LoopDevice {
    std::string name;
    ~LoopDevice() {
      if (!name.empty()) RunProcess("/usr/sbin/losetup", {"-d", name}, "/");
    }
  } loop;
  // A read-only one counts too: it can be switched to read-write at any time.
  for (const bool readOnly : {false, true}) {
    std::vector<std::string> args{"-f", "--show", image.Path().string()};
    if (readOnly) args.insert(args.begin(), "-r");
    const auto attach = RunProcess("/usr/sbin/losetup", args, image.Scratch());
    if (attach.exitCode != 0) GTEST_SKIP() << "no loop device: " << attach.err;
    loop.name = attach.out.substr(0, attach.out.find('\n'));
    const std::string attached = ImageBytes(image);
    EXPECT_NE(files->Replace("C:\\WINDOWS\\TIDEMARK.INI", "[Global]\r\nIntro=Yes\r\n"), ReplaceResult::kOk) << readOnly;
    EXPECT_TRUE(ImageBytes(image) == attached);
    EXPECT_TRUE(OpenForWritingElsewhere(image.Path())) << "what a start asks before it takes the image";
    RunProcess("/usr/sbin/losetup", {"-d", loop.name}, "/");
    loop.name.clear();
  }
}

// A program that opens the image between two commands of one replace stops the very
// next command: the check comes before each, not once per replace. Run as the image's
// owner, who asks the kernel through a lease. A user who may write the image but cannot
// take a lease on it (another user's, open to all) cannot see whether that user's
// programs hold it, and is refused before anything is written.
TEST(ImageFileSystemTest, AWriterThatAppearsMidReplaceStopsTheNextCommand) {
  const auto replaceWithAnEmulatorStartingAt = [](const TempImage& image, const std::string& step) -> std::string {
    std::string during;
    {
      auto opened = ImageFileSystem::Open(image.Path());
      if (!opened.files) return step + ": " + opened.error;
      std::optional<Holder> emulator;
      opened.files->SetStepHook([&](std::string_view now) {
        if (now == step && !emulator) {
          emulator.emplace("exec 3<>\"$0\"; echo ready; exec sleep 60", image.Path().string());
          during = ImageBytes(image);
        }
      });
      if (opened.files->Replace("C:\\WINDOWS\\TIDEMARK.INI", "[Global]\r\nIntro=No\r\n") == ReplaceResult::kOk)
        return step + ": the replace went through";
      if (!emulator || !emulator->Ready()) return step + ": no emulator";
      if (ImageBytes(image) != during) return step + ": a command ran after the emulator opened the image";
    }
    // The next start finishes or undoes the replace: the settings are one whole state.
    auto again = ImageFileSystem::Open(image.Path());
    if (!again.files) return step + ": " + again.error;
    const auto settings = again.files->ReadAll("C:\\WINDOWS\\TIDEMARK.INI");
    if (settings != "[Global]\r\nIntro=Yes\r\n" && settings != "[Global]\r\nIntro=No\r\n")
      return step + ": torn settings";
    if (again.files->Exists("C:\\TIDEMARK.JNL")) return step + ": the journal stayed";
    return "";
  };
  static constexpr const char* kLeaseGranted = "a lease was granted";
  for (const bool owner : {true, false}) {
    for (const std::string step : {"write temporary", "move over old"}) {
      const TempImage image(16, TempImage::Layout::kPartitioned);
      image.Put("WINDOWS/WIN.INI", "[windows]\r\n");
      image.Put("WINDOWS/TIDEMARK.INI", "[Global]\r\nIntro=Yes\r\n");
      if (owner) {
        EXPECT_EQ(replaceWithAnEmulatorStartingAt(image, step), "");
        continue;
      }
      // Only root can become a user who may write the image without owning it.
      if (::geteuid() != 0) GTEST_SKIP() << "the run without a lease needs another user, which only root can become";
      std::filesystem::permissions(image.Scratch(), std::filesystem::perms::all);
      std::filesystem::permissions(image.Path(),
                                   std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                                       std::filesystem::perms::group_read | std::filesystem::perms::group_write |
                                       std::filesystem::perms::others_read | std::filesystem::perms::others_write);
      const auto failure = test::RunUnprivileged([&]() -> std::string {
        const int fd = ::open(image.Path().c_str(), O_RDONLY);
        const bool noLease = ::fcntl(fd, F_SETLEASE, F_RDLCK) != 0;
        ::close(fd);
        if (!noLease) return kLeaseGranted;
        return replaceWithAnEmulatorStartingAt(image, step);
      });
      if (!failure) GTEST_SKIP() << "cannot run as another user here";
      if (*failure == kLeaseGranted) GTEST_SKIP() << "the other user is granted a lease here: no fallback to test";
      EXPECT_EQ(*failure, step + ": " + SharedImageMessage(image.Path())) << "without a lease";
    }
  }
}

// A journal is carried out only when it records what a replace writes: the settings file
// or a restore script, with its temporary beside it. Any other is dropped and said so,
// and the start goes on from the old state.
// A journal of a restore names what was cut short, whether the next open finished it or
// undid it; a journal that is no journal is deleted with one line too.
TEST(ImageFileSystemTest, EveryJournalTheOpenDropsOrFinishesSaysWhat) {
  const std::string fresh = "[windows]\r\nload=clock.exe\r\n", old = "[windows]\r\nload=virus.exe\r\n";
  char crc[9];
  std::snprintf(crc, sizeof crc, "%08X", Crc32(fresh));
  const std::string journal = "Tidemark replace journal\r\nC:\\WINDOWS\\TIDEMARK.$$$\r\nC:\\WINDOWS\\WIN.INI\r\n" +
                              std::to_string(fresh.size()) + " " + crc + "\r\na restore of C:\\WINDOWS\\Win.Ini\r\n";
  const struct {
    const char* label;
    std::string journal;
    std::optional<std::string> temporary;
    std::string winIni, notice;
  } cases[] = {
      {"a restore, new contents whole", journal, fresh, fresh,
       "a restore of C:\\WINDOWS\\Win.Ini was cut short; it was finished"},
      {"a restore, new contents cut short", journal, fresh.substr(0, 7), old,
       "a restore of C:\\WINDOWS\\Win.Ini was cut short; it was undone"},
      {"a restore, no temporary yet", journal, std::nullopt, old,
       "a restore of C:\\WINDOWS\\Win.Ini was cut short; it was undone"},
      {"a megabyte of junk", std::string(1 << 20, 'j'), std::nullopt, old,
       "C:\\TIDEMARK.JNL held no whole journal (1048576 bytes); it was deleted, and nothing it may name was touched"},
  };
  for (const auto& c : cases) {
    const TempImage image(16, TempImage::Layout::kPartitioned);
    image.Put("WINDOWS/WIN.INI", old);
    image.Put("WINDOWS/SYSTEM.INI", "[boot]\r\n");
    image.Put("TIDEMARK.JNL", c.journal);
    if (c.temporary) image.Put("WINDOWS/TIDEMARK.$$$", *c.temporary);
    const auto opened = ImageFileSystem::Open(image.Path());
    ASSERT_TRUE(opened.files) << c.label << ": " << opened.error;
    EXPECT_EQ(opened.notice, c.notice) << c.label;
    EXPECT_EQ(image.Get("WINDOWS/WIN.INI"), c.winIni) << c.label;
    EXPECT_FALSE(image.Get("TIDEMARK.JNL")) << c.label;
    EXPECT_FALSE(image.Get("WINDOWS/TIDEMARK.$$$")) << c.label;
  }
}

TEST(ImageFileSystemTest, JournalsOnlyFinishWhatAReplaceWrites) {
  const std::string fresh = "[Global]\r\nIntro=Yes\r\n";
  struct Case {
    const char* label;
    const char* target;     // the journal's target
    const char* temporary;  // the DOS path of its temporary ("" for none)
    bool wholeTemporary;    // the temporary holds the journal's length and CRC
    bool dropped;           // a notice says the journal was dropped
  } cases[] = {
      {"the settings, whole", "C:\\WINDOWS\\TIDEMARK.INI", "WINDOWS/TIDEMARK.$$$", true, false},
      {"the script, cut short", "C:\\WINFIX.BAT", "TIDEMARK.$$$", false, true},
      {"a watched file", "C:\\WINDOWS\\WIN.INI", "WINDOWS/TIDEMARK.$$$", true, true},
      {"a system file", "C:\\IO.SYS", "TIDEMARK.$$$", true, true},
      {"a hidden script", "C:\\HIDDEN.BAT", "TIDEMARK.$$$", true, true},
      {"a directory", "C:\\DIR.BAT", "TIDEMARK.$$$", true, true},
      {"a temporary elsewhere", "C:\\WINFIX.BAT", "WINDOWS/TIDEMARK.$$$", true, true},
  };
  for (const auto& c : cases) {
    const TempImage image(16, TempImage::Layout::kPartitioned);
    const std::map<std::string, std::string> kept = {{"WINDOWS/WIN.INI", "[windows]\r\n"},
                                                     {"WINDOWS/TIDEMARK.INI", "[Global]\r\n"},
                                                     {"WINFIX.BAT", "Copy A B\r\n"},
                                                     {"IO.SYS", "system"},
                                                     {"HIDDEN.BAT", "hidden"}};
    for (const auto& [path, bytes] : kept) image.Put(path, bytes);
    ASSERT_EQ(image.Mtools("mattrib", {"+h", "+s", "+r", "::/IO.SYS"}), 0);
    ASSERT_EQ(image.Mtools("mattrib", {"+h", "::/HIDDEN.BAT"}), 0);
    image.MakeDirectory("DIR.BAT");
    std::string temporaryPath = "C:\\" + std::string(c.temporary);
    std::replace(temporaryPath.begin(), temporaryPath.end(), '/', '\\');
    image.Put(c.temporary, c.wholeTemporary ? fresh : fresh.substr(0, 5));
    char crc[9];
    std::snprintf(crc, sizeof crc, "%08X", Crc32(fresh));
    image.Put("TIDEMARK.JNL", "Tidemark replace journal\r\n" + temporaryPath + "\r\n" + c.target + "\r\n" +
                                  std::to_string(fresh.size()) + " " + crc + "\r\n");

    // Opened to be read, the image stays as it is: the replace waits for a start that writes.
    const std::string untouched = ImageBytes(image);
    const auto reading =
        ImageFileSystem::Open(image.Path(), DriveLock::kWait, std::make_unique<SpawnedMtools>(), std::nullopt, true);
    EXPECT_FALSE(reading.files) << c.label;
    EXPECT_NE(
        reading.error.find("C:\\TIDEMARK.JNL records a replace of " + std::string(c.target) + " that was cut short"),
        std::string::npos)
        << reading.error;
    EXPECT_EQ(ImageBytes(image), untouched) << c.label;

    const auto opened = ImageFileSystem::Open(image.Path());
    ASSERT_TRUE(opened.files) << c.label << ": " << opened.error;
    EXPECT_EQ(!opened.notice.empty(), c.dropped) << c.label << ": " << opened.notice;
    if (c.dropped) {
      EXPECT_NE(opened.notice.find(c.target), std::string::npos) << opened.notice;
    }
    EXPECT_FALSE(image.Get("TIDEMARK.JNL")) << c.label;
    for (const auto& [path, bytes] : kept) {
      const bool replaced = !c.dropped && c.wholeTemporary && path == "WINDOWS/TIDEMARK.INI";
      EXPECT_EQ(image.Get(path), replaced ? fresh : bytes) << c.label << ": " << path;
    }
    EXPECT_TRUE(Lists(image.List(), "DIR.BAT")) << c.label;
  }
}

// The start-up entry of a drive in an image starts the program on the image, in the
// folder that holds it; no other DOS directory has a host folder to start in.
TEST(ImageFileSystemTest, StartUpEntryStartsTheProgramOnTheImage) {
  const TempImage image(12, TempImage::Layout::kWhole);
  const auto program = image.Scratch() / "bin" / "tidemark";
  std::filesystem::create_directories(program.parent_path());
  std::ofstream(program) << "#!/bin/sh\n";
  std::filesystem::permissions(program, std::filesystem::perms::owner_all);
  const Drive drive(image.Path(), "C:\\", "C:\\WINDOWS");
  XdgAutostart autostart(drive, image.Path(), program, image.Scratch() / "config");
  const auto entry = image.Scratch() / "config" / "autostart" / XdgAutostart::EntryFile("Tidemark", image.Path());

  autostart.Execute("Progman", "", "[ShowGroup(StartUp,1)][AddItem(C:\\UTIL\\tidemark.exe,Tidemark)]");
  EXPECT_FALSE(std::filesystem::exists(entry));
  autostart.Execute("Progman", "", "[ShowGroup(StartUp,1)][AddItem(C:\\tidemark.exe,Tidemark)]");
  std::ifstream in(entry);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto exec = text.find("\nExec=");
  ASSERT_NE(exec, std::string::npos) << text;
  EXPECT_EQ(test::SplitExecFollowingLinks(text.substr(exec + 6, text.find('\n', exec + 1) - exec - 6)),
            (std::vector<std::string>{program.string(), image.Path().string()}));
  // The entry is the image's: named after it, and no folder to change to first.
  EXPECT_NE(text.find("\nName=Tidemark: " + image.Path().string() + "\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("\nPath="), std::string::npos) << text;
}

// Clusters the FAT gives out to no file (a start killed between mtools's directory and
// FAT writes, or an emulator's COPY that leaked them) are given back at the open, in
// every FAT and every FAT type, and the files stay as they were.
TEST(ImageFileSystemTest, LostClustersAreGivenBackAtTheOpen) {
  for (const int bits : {12, 16, 32}) {
    SCOPED_TRACE("FAT" + std::to_string(bits));
    const TempImage image(bits, TempImage::Layout::kWhole);
    image.Put("CONFIG.SYS", "FILES=40\r\n");
    image.Put("WINDOWS/WIN.INI", std::string(3000, 'w'));
    std::string bytes = ImageBytes(image);
    const auto u16 = [&](std::size_t at) {
      return static_cast<unsigned>(static_cast<unsigned char>(bytes[at]) | static_cast<unsigned char>(bytes[at + 1])
                                                                               << 8);
    };
    const std::size_t reserved = u16(14), fats = static_cast<unsigned char>(bytes[16]);
    const std::size_t fatSectors = u16(22) != 0 ? u16(22) : u16(36) | u16(38) << 16;
    // A chain of two and a single cluster, far above the files, in both FATs.
    const auto give = [&](std::uint32_t cluster, std::uint32_t next) {
      for (std::size_t fat = 0; fat < fats; ++fat) {
        const std::size_t base = (reserved + fat * fatSectors) * 512;
        if (bits == 12) {
          const std::size_t at = base + cluster + cluster / 2;
          unsigned pair = u16(at);
          pair = (cluster & 1) ? (pair & 0x000F) | (next << 4) : (pair & 0xF000) | next;
          bytes[at] = static_cast<char>(pair);
          bytes[at + 1] = static_cast<char>(pair >> 8);
        } else {
          const std::size_t width = bits / 8;
          for (std::size_t i = 0; i < width; ++i)
            bytes[base + cluster * width + i] = static_cast<char>(next >> (8 * i));
        }
      }
    };
    const std::uint32_t end = bits == 12 ? 0xFFF : bits == 16 ? 0xFFFF : 0x0FFFFFFF;
    give(200, 201);
    give(201, end);
    give(301, end);
    // And the volume's very last cluster, where the look past free entries ends.
    const std::size_t totalSectors = u16(19) != 0 ? u16(19) : u16(32) | u16(34) << 16;
    const std::size_t rootSectors = (u16(17) * 32 + 511) / 512;
    const std::size_t clusterCount =
        (totalSectors - reserved - fats * fatSectors - rootSectors) / static_cast<unsigned char>(bytes[13]);
    give(static_cast<std::uint32_t>(clusterCount + 1), end);
    test::WriteBytes(image.Path(), bytes);
    ASSERT_NE(RunProcess("/usr/sbin/fsck.fat", {"-n", image.Path().string()}, image.Scratch()).exitCode, 0);

    // Opened to be read (--list), the image is not written at all: an emulator may be
    // reading it. The lost clusters stay for the next start that writes.
    {
      const auto reading =
          ImageFileSystem::Open(image.Path(), DriveLock::kWait, std::make_unique<SpawnedMtools>(), std::nullopt, true);
      ASSERT_TRUE(reading.files) << reading.error;
      EXPECT_EQ(reading.notice, "");
      EXPECT_EQ(reading.files->ReadAll("C:\\WINDOWS\\WIN.INI"), std::string(3000, 'w'));
      EXPECT_EQ(reading.files->Replace("C:\\CONFIG.SYS", "FILES=50\r\n").failure,
                "the image was opened to be read only");
      EXPECT_EQ(ImageBytes(image), bytes);
    }

    const auto opened = ImageFileSystem::Open(image.Path());
    ASSERT_TRUE(opened.files) << opened.error;
    EXPECT_EQ(opened.notice, "4 lost cluster(s), held by no file, were given back");
    EXPECT_EQ(opened.files->ReadAll("C:\\WINDOWS\\WIN.INI"), std::string(3000, 'w'));
    const auto fsck = RunProcess("/usr/sbin/fsck.fat", {"-n", image.Path().string()}, image.Scratch());
    EXPECT_EQ(fsck.exitCode, 0) << fsck.out << fsck.err;
  }
}

// A FAT of more than one large page (FAT32 from a few hundred MB) is held in pages of its
// own: every one of them is read, to the volume's last cluster, and its files read whole.
TEST(ImageFileSystemTest, AFatOfSeveralLargePagesIsReadToItsEnd) {
  const TempImage image(32, TempImage::Layout::kWhole, 600);  // ~300 MB, sparse: a 2.4 MB FAT
  image.Put("WINDOWS/WIN.INI", std::string(3000, 'w'));
  std::fstream file(image.Path(), std::ios::in | std::ios::out | std::ios::binary);
  char boot[512] = {};
  ASSERT_TRUE(file.read(boot, sizeof boot));
  const auto u16 = [&](std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(boot[at]) |
                                      static_cast<unsigned char>(boot[at + 1]) << 8);
  };
  const std::uint32_t reserved = u16(14), fats = static_cast<unsigned char>(boot[16]);
  const std::uint32_t fatSectors = u16(36) | u16(38) << 16, totalSectors = u16(32) | u16(34) << 16;
  const std::uint32_t last = (totalSectors - reserved - fats * fatSectors) / static_cast<unsigned char>(boot[13]) + 1;
  ASSERT_GT(std::uint64_t{fatSectors} * 512, (2u << 20) + 4096);
  // Single lost clusters in the FAT's first and second large pages and at its very end.
  for (const std::uint32_t cluster : {(1u << 20) / 4, ((2u << 20) + 4096) / 4, last}) {
    for (std::uint32_t fat = 0; fat < fats; ++fat) {
      const char end[4] = {'\xFF', '\xFF', '\xFF', '\x0F'};
      file.seekp(static_cast<std::streamoff>((std::uint64_t{reserved} + fat * fatSectors) * 512 + 4ull * cluster));
      ASSERT_TRUE(file.write(end, sizeof end));
    }
  }
  file.close();

  const auto opened = ImageFileSystem::Open(image.Path());
  ASSERT_TRUE(opened.files) << opened.error;
  EXPECT_EQ(opened.notice, "3 lost cluster(s), held by no file, were given back");
  EXPECT_EQ(opened.files->ReadAll("C:\\WINDOWS\\WIN.INI"), std::string(3000, 'w'));
  const auto fsck = RunProcess("/usr/sbin/fsck.fat", {"-n", image.Path().string()}, image.Scratch());
  EXPECT_EQ(fsck.exitCode, 0) << fsck.out << fsck.err;
}

// Stopped inside the mmove of a replace, a start leaves the target's new entry on the
// temporary's clusters with the temporary's entry still there. Named so by the journal,
// with the target's bytes the journal's, the pair is set right; the same sharing that
// the journal does not account for is refused as the damage it is.
TEST(ImageFileSystemTest, AReplaceStoppedInsideItsRenameIsFinished) {
  const std::string fresh = "[Global]\r\nIntro=Yes\r\nRestoreBatName=C:\\Winfix.Bat\r\n", old = "[Global]\r\n";
  for (const bool recorded : {true, false}) {
    SCOPED_TRACE(recorded ? "as the journal records" : "not as the journal records");
    const TempImage image(16, TempImage::Layout::kPartitioned);
    image.Put("WINDOWS/WIN.INI", "[windows]\r\n");
    image.Put("WINDOWS/TIDEMARK.INI", old);
    image.Put("WINDOWS/TIDEMARK.$$$", fresh);
    char crc[9];
    std::snprintf(crc, sizeof crc, "%08X", Crc32(recorded ? fresh : old));
    image.Put("TIDEMARK.JNL", "Tidemark replace journal\r\nC:\\WINDOWS\\TIDEMARK.$$$\r\nC:\\WINDOWS\\TIDEMARK.INI\r\n" +
                                  std::to_string(fresh.size()) + " " + crc + "\r\n");
    // The settings' entry written anew over the temporary's chain; the old chain is lost.
    std::string bytes = ImageBytes(image);
    const std::size_t target = bytes.find("TIDEMARKINI"), temporary = bytes.find("TIDEMARK$$$");
    ASSERT_NE(target, std::string::npos);
    ASSERT_NE(temporary, std::string::npos);
    bytes.replace(target + 26, 6, bytes, temporary + 26, 6);
    test::WriteBytes(image.Path(), bytes);

    auto opened = ImageFileSystem::Open(image.Path());
    if (!recorded) {
      EXPECT_FALSE(opened.files);
      EXPECT_NE(opened.error.find("shares clusters"), std::string::npos) << opened.error;
      EXPECT_EQ(ImageBytes(image), bytes);
      continue;
    }
    ASSERT_TRUE(opened.files) << opened.error;
    EXPECT_EQ(
        opened.notice,
        "C:\\WINDOWS\\TIDEMARK.$$$ was left beside C:\\WINDOWS\\TIDEMARK.INI by a replace that was stopped; it was "
        "dropped\n1 lost cluster(s), held by no file, were given back");
    EXPECT_EQ(image.Get("WINDOWS/TIDEMARK.INI"), fresh);
    EXPECT_FALSE(image.Get("WINDOWS/TIDEMARK.$$$"));
    EXPECT_FALSE(image.Get("TIDEMARK.JNL"));
    // Nothing is left for the next open to set right.
    opened.files.reset();
    const auto again = ImageFileSystem::Open(image.Path());
    ASSERT_TRUE(again.files) << again.error;
    EXPECT_EQ(again.notice, "");
  }
}

TEST(ImageFileSystemTest, Crc32) {
  EXPECT_EQ(Crc32(""), 0u);
  EXPECT_EQ(Crc32("123456789"), 0xCBF43926u);
}

}  // namespace
}  // namespace tidemark
