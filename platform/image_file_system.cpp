// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/image_file_system.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/ascii.h"
#include "platform/dos_names.h"
#include "platform/drive.h"
#include "platform/image_format.h"
#include "platform/replace_journal.h"

namespace tidemark {

namespace fs = std::filesystem;

namespace {

std::uint16_t U16At(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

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

}  // namespace

// ---------------------------------------------------------------------------------------
// ImageFileSystem

// Where a DOS path leads in the image: its directory exists; entry is what it names there.
struct ImageFileSystem::Located {
  std::string expanded;               // "C:\WINDOWS\WIN.INI"
  std::string name;                   // "WIN.INI"
  std::optional<DirEntry> directory;  // the parent, nullopt for the root
  std::optional<DirEntry> entry;      // nullopt when nothing has the name
  // Another entry that holds the name, or a directory's on the way, as its long name
  // ("C:\WINDOWS\SYSTEM.INI"); no command may name the path while one does.
  std::string heldBy;
  std::string heldAs;         // that long name
  bool heldOnTheWay = false;  // by a directory's name on the way, not the file's own
  bool IsFile() const { return entry && !entry->IsDirectory(); }
  // A file the DOS find-first sees: hidden and system files count as missing.
  bool IsVisibleFile() const { return IsFile() && (entry->attributes & (DirEntry::kHidden | DirEntry::kSystem)) == 0; }
};

struct ImageFileSystem::OpenFile {
  bool writing = false;
  std::string path;  // expanded
  std::string bytes;
  std::size_t position = 0;
  bool dirty = false;  // written since it last reached the image
};

ImageFileSystem::Opened ImageFileSystem::Open(const fs::path& path, std::chrono::milliseconds wait,
                                              std::unique_ptr<Mtools> mtools, std::optional<Exported> exported,
                                              bool readOnly) {
  const fs::path& image = exported ? exported->image : path;
  const std::string shown = image.string();
  const auto cannot = [&](const std::string& why) {
    return Opened{nullptr, "Cannot use disk image " + shown + ": " + why, false, ""};
  };
  const auto inUse = [&] { return Opened{nullptr, ImageInUseMessage(image), true, ""}; };

  const int opened = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (opened < 0) return cannot(std::strerror(errno));
  // Well away from the low numbers, so that it never is one that an mtools child's own
  // descriptors are made at.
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

  // A raw view is raw, whatever its first bytes look like.
  const ImageKind kind = exported ? ImageKind{ImageFormat::kRaw, static_cast<std::uint64_t>(info.st_size), ""}
                                  : DetectImageFormat(ReaderOf(fd), static_cast<std::uint64_t>(info.st_size));
  if (!kind.refusal.empty() || kind.NeedsExport()) {
    ::close(fd);
    return cannot(kind.refusal.empty() ? "it is a " + std::string(FormatName(kind.format)) + " image" : kind.refusal);
  }
  std::string problem;
  const auto volume = LocateFatVolume(ReaderOf(fd), kind.rawBytes, problem);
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
  std::unique_ptr<ImageFileSystem> files(
      new ImageFileSystem(image, fd, *volume, std::move(*lock), std::move(mtools), std::move(exported)));
  if (!files->SoleWriter()) return Opened{nullptr, files->NotSoleWriter(), true, ""};
  // Read-only for everyone (even for root, who could write it): the user's way of
  // saying that nothing may change it. Reads still work; every write says why it fails.
  struct statvfs mount {};
  if ((info.st_mode & 0222) == 0)
    files->readOnly_ = "the image is read-only";
  else if (::fstatvfs(fd, &mount) == 0 && (mount.f_flag & ST_RDONLY))
    files->readOnly_ = "the image is on a read-only file system";
  else if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0)
    files->readOnly_ = "the image is read-only";
  if (readOnly && files->readOnly_.empty()) files->readOnly_ = "the image was opened to be read only";
  // What a start killed inside one of its own mtools commands leaves (an entry written
  // before its clusters were) is dropped; any other damage is the user's to repair.
  std::string notice;
  std::vector<FatReader::HalfWritten> halfWritten;
  const std::string windows = files->WindowsDirectory();
  const auto ours = [&](const std::string& path) { return IsOwnNewFile(path, windows); };
  std::string damage = files->reader_.Check(ours, &halfWritten);
  // Two entries on one chain may be a replace stopped inside its rename, which the
  // journal tells; set right, the volume is checked again.
  if (!damage.empty() && files->readOnly_.empty()) {
    if (!files->DropRenamedTemporary(notice))
      return cannot("could not drop the temporary of a stopped replace" +
                    (files->failure_.empty() ? std::string() : " (" + files->failure_ + ")"));
    if (!notice.empty()) {
      halfWritten.clear();
      damage = files->reader_.Check(ours, &halfWritten);
    }
  }
  if (!damage.empty()) return cannot(damage);
  for (const auto& entry : halfWritten) {
    const std::string problem = entry.path + ": its cluster chain runs into a free cluster";
    if (readOnly)
      return cannot(entry.path +
                    " was left half-written by a start that was stopped; a start that writes the image "
                    "drops it");
    if (!files->readOnly_.empty() || !files->DropEntry(entry.entry))
      return cannot(problem + "; fsck.fat -a on the host, or CHKDSK /F in DOS, repairs it");
    notice += (notice.empty() ? "" : "\n") + entry.path +
              " was left half-written by a start that was stopped; it was dropped";
  }
  // Tidemark's own fixed names, held by another entry as its long name, would send the
  // journal's commands to that entry.
  for (const auto& [directory, name] :
       {std::pair{std::string("C:\\"), kJournalPath.substr(3)}, std::pair{std::string("C:\\"), kTemporaryName},
        std::pair{files->WindowsDirectory(), kTemporaryName}}) {
    const auto found = files->Find(Join(directory, name));
    if (found && !found->heldBy.empty()) return cannot(LongNameProblem(*found));
  }
  // mtools writes a command's directory sectors before its FAT: stopped between the two,
  // a removed entry's clusters stay given out to no file. They are given back, as
  // fsck.fat -a gives them back, so that no stopped start leaves the image unclean.
  if (const auto lost = files->reader_.LostClusters(); !lost.empty() && files->readOnly_.empty()) {
    if (!files->FreeClusters(lost)) return cannot("could not give back its lost clusters (" + files->failure_ + ")");
    notice += (notice.empty() ? "" : "\n") + std::to_string(lost.size()) +
              " lost cluster(s), held by no file, were given back";
  }
  std::string journalNotice;
  if (readOnly) {
    if (const std::string unfinished = files->UnfinishedReplace(); !unfinished.empty()) return cannot(unfinished);
  } else if (const std::string failure = files->Recover(journalNotice); !failure.empty()) {
    return cannot(failure);
  }
  if (!journalNotice.empty()) notice += (notice.empty() ? "" : "\n") + journalNotice;
  // The same test as for a folder: an empty or foreign file system is no DOS drive, and
  // nothing is written into it.
  if (!files->LooksLikeDrive()) return cannot("no DOS drive in it (" + std::string(kDriveSigns) + ")");
  return Opened{std::move(files), "", false, notice};
}

bool ImageFileSystem::IsOwnNewFile(const std::string& path, const std::string& windowsDirectory) {
  const std::string directory = ParentOf(path), name = path.substr(path.rfind('\\') + 1);
  if (path == kJournalPath || name == kTemporaryName) return true;
  // A numbered backup of a watched file, which a start creates with one mcopy.
  const auto dot = name.find('.');
  if (dot == std::string::npos || name.size() != dot + 4) return false;
  const std::string base = name.substr(0, dot), number = name.substr(dot + 1);
  if (number.find_first_not_of("0123456789") != std::string::npos || number == "000") return false;
  return (directory == windowsDirectory && (base == "WIN" || base == "SYSTEM")) ||
         (directory == "C:\\" && (base == "AUTOEXEC" || base == "CONFIG"));
}

bool ImageFileSystem::DropEntry(const DirEntry& entry) {
  // mdel would follow the entry's chain into the free cluster and on into the FAT's own
  // first entries: the entry is marked deleted in place instead, as DOS deletes, once it
  // is checked to be still the one read. None of its clusters is in use.
  if (!SoleWriter()) return false;
  const int writable = ::open(("/proc/self/fd/" + std::to_string(fd_)).c_str(), O_WRONLY | O_CLOEXEC);
  if (writable < 0) return Fail(std::strerror(errno));
  unsigned char record[32];
  bool done = ::pread(fd_, record, sizeof record, static_cast<off_t>(entry.offset)) == sizeof record &&
              U16At(record + 26) == (entry.firstCluster & 0xFFFF) && record[0] != 0xE5 && record[0] != 0;
  const unsigned char deleted = 0xE5;
  done = done && ::pwrite(writable, &deleted, 1, static_cast<off_t>(entry.offset)) == 1 && ::fsync(writable) == 0;
  ::close(writable);
  writers_.OwnCommandEnded();
  reader_.Reset();
  directories_.clear();
  return done;
}

bool ImageFileSystem::DropRenamedTemporary(std::string& notice) {
  const auto journalFile = Find(std::string(kJournalPath));
  if (!journalFile || !journalFile->IsFile()) return true;
  const auto text = ReadEntry(*journalFile->entry);
  const auto journal = text ? ParseJournal(*text) : std::nullopt;
  if (!journal) return true;
  const auto temporary = Find(journal->temporary);
  const auto target = Find(journal->target);
  if (!temporary || !target || !temporary->IsFile() || !target->IsFile()) return true;
  const DirEntry& left = *temporary->entry;
  const DirEntry& renamed = *target->entry;
  if (left.firstCluster == 0 || left.firstCluster != renamed.firstCluster || left.size != journal->size ||
      renamed.size != journal->size)
    return true;
  const auto bytes = ReadEntry(renamed);
  if (!bytes || Crc32(*bytes) != journal->crc) return true;
  if (!DropEntry(left)) return false;
  notice += (notice.empty() ? "" : "\n") + temporary->expanded + " was left beside " + target->expanded +
            " by a replace that was stopped; it was dropped";
  return true;
}

bool ImageFileSystem::FreeClusters(const std::vector<std::uint32_t>& clusters) {
  if (!SoleWriter()) return Fail("the image is in use by another program");
  const FatVolume& volume = reader_.Volume();
  const FatGeometry& g = volume.geometry;
  const std::uint64_t firstFat = volume.offset + std::uint64_t{g.reservedSectors} * g.bytesPerSector;
  const int writable = ::open(("/proc/self/fd/" + std::to_string(fd_)).c_str(), O_WRONLY | O_CLOEXEC);
  if (writable < 0) return Fail(std::strerror(errno));
  bool done = true;
  // The FAT that is read goes last: stopped before it, the next open finds them again.
  std::vector<std::uint32_t> order;
  for (std::uint32_t fat = 0; fat < g.fatCount; ++fat)
    if (fat != g.activeFat) order.push_back(fat);
  order.push_back(g.activeFat);
  for (const std::uint32_t fat : order) {
    const std::uint64_t base = firstFat + std::uint64_t{fat} * volume.fatBytes;
    for (const std::uint32_t cluster : clusters) {
      // The bytes that hold the entry, its neighbour's bits (FAT12) and FAT32's top four kept.
      std::uint64_t at = 0;
      std::size_t width = 2;
      std::uint32_t keep = 0;
      switch (volume.type) {
        case FatType::kFat12:
          at = cluster + cluster / 2;
          keep = (cluster & 1) ? 0x000F : 0xF000;
          break;
        case FatType::kFat16:
          at = std::uint64_t{cluster} * 2;
          break;
        case FatType::kFat32:
          at = std::uint64_t{cluster} * 4;
          width = 4;
          keep = 0xF0000000;
          break;
      }
      unsigned char bytes[4] = {};
      const auto offset = static_cast<off_t>(base + at);
      done = done && ::pread(fd_, bytes, width, offset) == static_cast<ssize_t>(width);
      std::uint32_t value = 0;
      for (std::size_t i = 0; i < width; ++i) value |= std::uint32_t{bytes[i]} << (8 * i);
      value &= keep;
      for (std::size_t i = 0; i < width; ++i) bytes[i] = static_cast<unsigned char>(value >> (8 * i));
      done = done && ::pwrite(writable, bytes, width, offset) == static_cast<ssize_t>(width);
    }
    done = done && ::fsync(writable) == 0;
  }
  if (!done) Fail(std::strerror(errno));
  ::close(writable);
  writers_.OwnCommandEnded();
  reader_.Reset();
  directories_.clear();
  return done;
}

std::string ImageFileSystem::LongNameProblem(const Located& found) {
  return found.heldBy + " holds " + found.heldAs + " as its long name, so a write to " + found.expanded +
         " could reach it instead; rename that entry (or remove its long name) first";
}

ImageFileSystem::ImageFileSystem(fs::path path, int fd, FatVolume volume, DriveLock lock,
                                 std::unique_ptr<Mtools> mtools, std::optional<Exported> exported)
    : path_(std::move(path)),
      fd_(fd),
      lock_(std::move(lock)),
      reader_(ReaderOf(fd), volume),
      mtools_(std::move(mtools)),
      writers_(fd),
      exported_(std::move(exported)) {
  if (exported_) {
    const int image = ::open(exported_->image.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    imageFd_ = image < 0 ? -1 : ::fcntl(image, F_DUPFD_CLOEXEC, 10);
    if (image >= 0) ::close(image);
    if (imageFd_ >= 0) imageWriters_ = std::make_unique<ImageWriters>(imageFd_, exported_->daemons);
  }
}

ImageFileSystem::~ImageFileSystem() {
  // Not while an emulator has the image: the next open deletes it then.
  if (journalLeft_) {
    const auto journal = Find(std::string(kJournalPath));
    if (journal && journal->IsFile() && journal->heldBy.empty() && DeleteFile(std::string(kJournalPath))) FlushImage();
  }
  imageWriters_.reset();
  if (imageFd_ >= 0) ::close(imageFd_);
  ::close(fd_);
}

std::optional<std::string> ImageFileSystem::NameHeldElsewhere(const std::string& path) {
  const auto found = Find(path);
  if (!found || found->heldBy.empty()) return std::nullopt;
  return LongNameProblem(*found);
}

const ImageFileSystem::Listing* ImageFileSystem::ListDirectory(const std::optional<DirEntry>& directory) {
  const std::uint32_t key = directory ? directory->firstCluster : 0;
  if (const auto cached = directories_.find(key); cached != directories_.end()) return &cached->second;
  std::string problem;
  auto entries = reader_.List(directory, problem);
  if (!entries) return nullptr;
  Listing& listing = directories_[key];
  listing.entries = std::move(*entries);
  for (std::size_t i = 0; i < listing.entries.size(); ++i) {
    const DirEntry& entry = listing.entries[i];
    listing.byName.try_emplace(entry.name, i);
    if (!entry.longName.empty()) listing.byLongName[UpperAscii(entry.longName)].push_back(i);
  }
  return &listing;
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
    const Listing* listing = ListDirectory(found.directory);
    if (!listing) return std::nullopt;
    const auto named = listing->byName.find(names[i]);
    const DirEntry* match = named == listing->byName.end() ? nullptr : &listing->entries[named->second];
    // mtools finds an entry by its long name too: a name another entry holds so is one
    // that a command could reach the wrong file by.
    if (found.heldBy.empty()) {
      if (const auto held = listing->byLongName.find(UpperAscii(names[i])); held != listing->byLongName.end()) {
        for (const std::size_t at : held->second) {
          const DirEntry& holder = listing->entries[at];
          if (match && holder.name == match->name) continue;
          found.heldBy = here + "\\" + holder.name;
          found.heldAs = holder.longName;
          found.heldOnTheWay = i + 1 < names.size();
          break;
        }
      }
    }
    here += "\\" + names[i];
    if (i + 1 == names.size()) {
      found.name = names[i];
      if (match) found.entry = *match;
      return found;
    }
    if (!match || !match->IsDirectory()) return std::nullopt;
    found.directory = *match;
  }
  return std::nullopt;
}

bool ImageFileSystem::RunMtools(const std::string& program, std::vector<std::string> args, std::string_view input) {
  // Before every command, not once per change: an emulator started meanwhile stops the
  // very next one, and a replace it cuts short is finished at the next start.
  if (!readOnly_.empty()) return Fail(readOnly_);
  if (!SoleWriter())
    return Fail(unknowable_ ? NotSoleWriter() : "the image is in use by another program; close the emulator first");
  ++commands_;
  // Whatever the command did, what was read before may no longer be so.
  reader_.Reset();
  directories_.clear();
  const MtoolsOutcome outcome = mtools_->Run(fd_, reader_.Volume().offset, {program, std::move(args), input});
  // The command's own opens and writes of the image are no sign of another writer.
  writers_.OwnCommandEnded();
  using End = MtoolsOutcome::End;
  switch (outcome.end) {
    case End::kNotStarted:
      return Fail(outcome.error);
    case End::kTimedOut:
      return Fail(program + " did not finish in time and was stopped");
    case End::kKilled:
    case End::kExited:
      break;
  }
  // The commands run here print nothing when they do what they are told. Words beside
  // a success are a question it answered itself or a file it skipped: not to be taken
  // for the change asked for.
  if (outcome.Succeeded()) {
    const std::string said = MtoolsReason(outcome.error + outcome.output);
    return said.empty() || Fail(said);
  }
  const std::string reason = MtoolsReason(outcome.error);
  return Fail(reason.empty() ? program + " failed" : reason);
}

bool ImageFileSystem::Fail(std::string reason) {
  failure_ = std::move(reason);
  return false;
}

std::string ImageFileSystem::UsedElsewhere() { return SoleWriter() ? std::string() : NotSoleWriter(); }

bool ImageFileSystem::FlushImage() { return ::fsync(fd_) == 0 || Fail(std::strerror(errno)); }

bool ImageFileSystem::SoleWriter() {
  unknowable_ = false;
  // Nobody but this process opens the view; an emulator that takes no QEMU lock opens
  // the image itself, which the export's daemons hold open too.
  if (exported_ && exported_->lookedAt) {
    exported_->lookedAt = false;
  } else if (exported_) {
    const auto verdict = imageWriters_ ? imageWriters_->Check() : ImageWriters::Verdict::kAnother;
    unknowable_ = verdict == ImageWriters::Verdict::kCannotTell;
    if (verdict == ImageWriters::Verdict::kAnother || unknowable_) return false;
  }
  switch (writers_.Check()) {
    case ImageWriters::Verdict::kNoOther:
      return true;
    case ImageWriters::Verdict::kNoOtherNow:
      // Another program may have written and gone away: what was read before is stale.
      reader_.Reset();
      directories_.clear();
      return true;
    case ImageWriters::Verdict::kAnother:
      break;
    case ImageWriters::Verdict::kCannotTell:
      unknowable_ = true;
      break;
  }
  return false;
}

std::string ImageFileSystem::NotSoleWriter() const {
  if (!unknowable_) return ImageInUseMessage(path_);
  if (::faccessat(AT_FDCWD, path_.c_str(), W_OK, AT_EACCESS) != 0) return ReadOnlyForUserMessage(path_);
  return SharedImageMessage(path_);
}

bool ImageFileSystem::WriteFile(const std::string& expandedPath, std::string_view contents) {
  return RunMtools("mcopy", {"-o", "-", MtoolsPath(expandedPath)}, contents);
}

bool ImageFileSystem::DeleteFile(const std::string& expandedPath) {
  return RunMtools("mdel", {MtoolsPath(expandedPath)});
}

bool ImageFileSystem::RenameFile(const std::string& fromExpanded, const std::string& toName) {
  return RunMtools("mren", {MtoolsPath(fromExpanded), toName});
}

bool ImageFileSystem::MoveOverFile(const std::string& fromExpanded, const std::string& toExpanded) {
  return RunMtools("mmove", {"-o", MtoolsPath(fromExpanded), MtoolsPath(toExpanded)});
}

bool ImageFileSystem::LooksLikeDrive() {
  if (Exists("C:\\AUTOEXEC.BAT") || Exists("C:\\CONFIG.SYS")) return true;
  const Listing* root = ListDirectory(std::nullopt);
  if (!root) return false;
  for (const auto& entry : root->entries) {
    if (!entry.IsDirectory()) continue;
    const std::string path = "C:\\" + entry.name;
    if (Exists(path + "\\WIN.INI") || Exists(path + "\\SYSTEM.INI")) return true;
  }
  return false;
}

std::string ImageFileSystem::WindowsDirectory() {
  const Listing* root = ListDirectory(std::nullopt);
  if (!root) return "C:\\WINDOWS";
  std::vector<DirEntry> directories;
  for (const auto& entry : root->entries)
    if (entry.IsDirectory()) directories.push_back(entry);
  std::sort(directories.begin(), directories.end(),
            [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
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
  const auto found = Find(path);
  if (!found) return {};
  // A file created here reaches the image at its first Flush or Close; until then its
  // name is taken all the same.
  // A name another entry holds as its long name is taken too: mcopy would overwrite that
  // entry. A directory's name held so fails every name in it, and says why.
  if (found->heldOnTheWay) return {std::nullopt, false, LongNameProblem(*found)};
  if (found->entry || Pending(found->expanded) || !found->heldBy.empty()) return {std::nullopt, true};
  if (!IsCreatableName(found->name) || found->name == kTemporaryName || found->expanded == kJournalPath) return {};
  if (!readOnly_.empty()) return {std::nullopt, false, readOnly_};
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

Outcome ImageFileSystem::Write(FileHandle file, const char* data, std::size_t size) {
  const auto open = files_.find(file);
  if (open == files_.end() || !open->second.writing) return Outcome::Failed();
  open->second.bytes.append(data, size);
  open->second.dirty = true;
  return {};
}

Outcome ImageFileSystem::Flush(FileHandle file) {
  failure_.clear();
  const auto open = files_.find(file);
  if (open == files_.end()) return Outcome::Failed();
  OpenFile& f = open->second;
  if (!f.writing) return {};
  if (f.dirty) {
    if (!WriteFile(f.path, f.bytes)) return Outcome::Failed(failure_);
    f.dirty = false;
  }
  const bool flushed = FlushImage();  // before failure_ is read
  return Outcome::Of(flushed, failure_);
}

Outcome ImageFileSystem::Close(FileHandle file) {
  failure_.clear();
  const auto open = files_.find(file);
  if (open == files_.end()) return Outcome::Failed();
  const OpenFile f = std::move(open->second);
  files_.erase(open);
  const bool written = !f.dirty || WriteFile(f.path, f.bytes);
  return Outcome::Of(written, failure_);
}

Outcome ImageFileSystem::Rename(const std::string& from, const std::string& to) {
  failure_.clear();
  const auto source = Find(from);
  const auto target = Find(to);
  if (!source || !source->IsFile() || !target || target->entry || !IsCreatableName(target->name))
    return Outcome::Failed();
  if (!source->heldBy.empty() || !target->heldBy.empty())
    return Outcome::Failed(LongNameProblem(source->heldBy.empty() ? *target : *source));
  // mren renames within a directory, which is all the program ever asks for.
  if (ParentOf(source->expanded) != ParentOf(target->expanded)) return Outcome::Failed();
  const bool renamed = RenameFile(source->expanded, target->name) && FlushImage();
  return Outcome::Of(renamed, failure_);
}

Outcome ImageFileSystem::Delete(const std::string& path) {
  failure_.clear();
  const auto found = Find(path);
  if (!found || !found->IsFile()) return Outcome::Failed();
  if (!found->heldBy.empty()) return Outcome::Failed(LongNameProblem(*found));
  const bool deleted = DeleteFile(found->expanded) && FlushImage();
  return Outcome::Of(deleted, failure_);
}

std::string ImageFileSystem::ExpandPath(const std::string& path) { return ExpandDosPath(path, "C:\\"); }

std::string ImageFileSystem::CurrentDirectory() { return "C:\\"; }

std::optional<std::vector<std::string>> ImageFileSystem::NamesIn(const std::string& directory) {
  std::optional<DirEntry> at;
  if (ExpandPath(directory).size() > 3) {
    const auto found = Find(directory);
    if (!found || !found->entry || !found->entry->IsDirectory()) return std::nullopt;
    at = found->entry;
  }
  const Listing* listing = ListDirectory(at);
  if (!listing) return std::nullopt;
  std::vector<std::string> names;
  names.reserve(listing->entries.size());
  for (const DirEntry& entry : listing->entries) names.push_back(entry.name);
  return names;
}

std::optional<std::string> ImageFileSystem::ReadAll(const std::string& path) {
  const auto found = Find(path);
  if (!found || !found->IsFile()) return std::nullopt;
  return ReadEntry(*found->entry);
}

const char* ImageFileSystem::EntryRefusal(const Located& found) {
  if (!found.entry) return nullptr;
  if (found.entry->IsDirectory()) return "it is a directory";
  if (found.entry->attributes & (DirEntry::kReadOnly | DirEntry::kHidden | DirEntry::kSystem))
    return "it is a read-only, hidden or system file";
  return nullptr;
}

std::string ImageFileSystem::ReplaceRefusal(const std::string& path) {
  const auto found = Find(path);
  if (!found) return "no such directory";
  if (!IsCreatableName(found->name) || found->name == kTemporaryName || found->expanded == kJournalPath)
    return "Tidemark gives no file that name";
  if (const char* refusal = EntryRefusal(*found)) return refusal;
  if (!found->heldBy.empty()) return LongNameProblem(*found);
  return readOnly_;
}

Replaced ImageFileSystem::Replace(const std::string& path, std::string_view contents) {
  failure_.clear();
  const ReplaceResult result = ReplaceThroughJournal(path, contents);
  if (result == ReplaceResult::kOk || result == ReplaceResult::kUnchanged) return result;
  return {result, failure_};
}

ReplaceResult ImageFileSystem::ReplaceThroughJournal(const std::string& path, std::string_view contents) {
  const auto found = Find(path);
  if (!found || !IsCreatableName(found->name)) return ReplaceResult::kCannotCreate;
  if (found->name == kTemporaryName || found->expanded == kJournalPath) {
    Fail(kKeptFileCause);
    return ReplaceResult::kCannotCreate;
  }
  if (found->entry) {
    if (const char* refusal = EntryRefusal(*found)) {
      Fail(refusal);
      return ReplaceResult::kCannotCreate;
    }
    // Every write to a FAT drive is a window for a crash; one that changes nothing is
    // not made at all.
    if (ReadEntry(*found->entry) == contents) return ReplaceResult::kUnchanged;
  }
  const ReplaceJournal journal{Join(ParentOf(found->expanded), kTemporaryName), found->expanded, contents.size(),
                               Crc32(contents), purpose_};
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
  // the end, rather than after every replace of a start. One that names what it was part
  // of goes at once: found later, it would tell of a cut that never came.
  if (!journal.purpose.empty()) {
    Step("delete journal");
    if (DeleteFile(std::string(kJournalPath))) FlushImage();
    failure_.clear();
  } else {
    journalLeft_ = true;
  }
  return ReplaceResult::kOk;
}

bool ImageFileSystem::MayReplace(const Located& target, bool restore) {
  // A restore writes a watched file and its copy target, which may be any plain file.
  if (restore)
    return target.heldBy.empty() && IsCreatableName(target.name) && target.name != kTemporaryName &&
           target.expanded != kJournalPath && EntryRefusal(target) == nullptr;
  // A replace only ever writes the settings file or a restore script (a .BAT file), and
  // never a watched one: a journal naming anything else was not written by a replace.
  const bool settings = target.expanded == Join(WindowsDirectory(), "TIDEMARK.INI");
  const bool script = target.name.ends_with(".BAT") && target.expanded != "C:\\AUTOEXEC.BAT";
  if (!(settings || script) || !target.heldBy.empty() || !IsCreatableName(target.name)) return false;
  return !target.entry ||
         (!target.entry->IsDirectory() &&
          (target.entry->attributes & (DirEntry::kReadOnly | DirEntry::kHidden | DirEntry::kSystem)) == 0);
}

std::string ImageFileSystem::UnfinishedReplace() {
  const auto journalFile = Find(std::string(kJournalPath));
  if (!journalFile || !journalFile->IsFile()) return "";
  const auto text = ReadEntry(*journalFile->entry);
  const auto journal = text ? ParseJournal(*text) : std::nullopt;
  // Without its temporary, the replace left the target as the next start leaves it: it
  // only deletes the journal (and a journal not whole never touched the target).
  const auto temporary = journal ? Find(journal->temporary) : std::nullopt;
  if (!temporary || !temporary->IsFile()) return "";
  return std::string(kJournalPath) + " records a replace of " + journal->target +
         " that was cut short; a start that writes the image finishes it";
}

std::string ImageFileSystem::Recover(std::string& notice) {
  const auto journalFile = Find(std::string(kJournalPath));
  if (!journalFile || !journalFile->IsFile()) return "";
  const std::string failure = "could not finish the replace that " + std::string(kJournalPath) + " records";
  const auto text = ReadEntry(*journalFile->entry);
  const auto journal = text ? ParseJournal(*text) : std::nullopt;
  // A journal that is not whole was cut short before the temporary was flushed, so the
  // old file was never touched: dropping the journal leaves the old state.
  if (!journal) {
    notice = std::string(kJournalPath) + " held no whole journal (" + std::to_string(journalFile->entry->size) +
             " bytes); it was deleted, and nothing it may name was touched";
  } else {
    const auto temporary = Find(journal->temporary);
    const auto target = Find(journal->target);
    const bool sane = temporary && target && MayReplace(*target, !journal->purpose.empty()) &&
                      temporary->heldBy.empty() &&
                      temporary->expanded == Join(ParentOf(target->expanded), kTemporaryName);
    const auto bytes = sane && temporary->IsFile() ? ReadEntry(*temporary->entry) : std::nullopt;
    const bool whole = bytes && bytes->size() == journal->size && Crc32(*bytes) == journal->crc;
    const auto holdsNew = [&] {
      const auto now = Find(journal->target);
      const auto read = now && now->IsFile() ? ReadEntry(*now->entry) : std::nullopt;
      return read && read->size() == journal->size && Crc32(*read) == journal->crc;
    };
    const auto drop = [&](const std::string& why) {
      notice = std::string(kJournalPath) + " recorded " + why + "; it was dropped and " + journal->target +
               " left as it was";
    };
    bool finished = false;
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
      } else {
        finished = true;
      }
    } else {
      if (temporary->IsFile() && (!DeleteFile(temporary->expanded) || !FlushImage()))
        return failure + " (" + failure_ + ")";
      // With the temporary gone, the target holds the new contents when the replace ended.
      finished = holdsNew();
      if (!finished && journal->purpose.empty())
        drop("a replace of " + journal->target + " that was cut short before its new contents were whole");
    }
    if (sane && !journal->purpose.empty())
      notice = journal->purpose + " was cut short; it was " + (finished ? "finished" : "undone");
  }
  if (!DeleteFile(std::string(kJournalPath)) || !FlushImage()) return failure + " (" + failure_ + ")";
  return "";
}

}  // namespace tidemark
