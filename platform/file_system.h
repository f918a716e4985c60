#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tidemark {

// A file's last-modification date and time packed as DOS packs it: the date in the
// high 16 bits ((year - 1980) * 512 + month * 32 + day), the time in the low 16 bits
// (hour * 2048 + minute * 32 + second / 2).
using DosStamp = std::int32_t;

// The stamp of a file that is not found.
inline constexpr DosStamp kNoStamp = -1;

// An open file. Valid from a successful Create or OpenRead until Close.
using FileHandle = int;

// Outcome of FileSystem::Replace.
enum class ReplaceResult {
  kOk,
  kCannotCreate,  // the file (or its temporary) could not be created or moved into place
  kWriteFailed,   // fewer bytes reached the disk than were given
};

// The DOS file services of drive C:. Every path is a DOS path as the program forms it
// ("C:\WINDOWS\Win.Ini", "c:\winfix.bat", or relative to the DOS current directory);
// letter case never matters when a path names an existing file.
class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // Returns the DOS stamp of the regular file at path, or kNoStamp when there is
  // none. Directories and anything else that is not a regular file count as missing.
  virtual DosStamp Stamp(const std::string& path) = 0;

  // Returns true iff Stamp(path) != kNoStamp.
  virtual bool Exists(const std::string& path) = 0;

  // Creates the file, or empties an existing one, and opens it for writing.
  // Returns nullopt when that is not possible.
  virtual std::optional<FileHandle> Create(const std::string& path) = 0;

  // Opens an existing regular file read-only. Returns nullopt when that is not possible.
  virtual std::optional<FileHandle> OpenRead(const std::string& path) = 0;

  // Reads up to size bytes. Returns the number read (0 at the end), or -1 on failure.
  virtual std::ptrdiff_t Read(FileHandle file, char* buffer, std::size_t size) = 0;

  // Writes size bytes. Returns the number written; less than size is a failure.
  virtual std::ptrdiff_t Write(FileHandle file, const char* data, std::size_t size) = 0;

  // Makes everything written to file durable. Returns false on failure.
  virtual bool Flush(FileHandle file) = 0;

  // Closes file. Returns false when the close reported a failure.
  virtual bool Close(FileHandle file) = 0;

  // Renames from to to; fails when to exists. Returns true on success.
  virtual bool Rename(const std::string& from, const std::string& to) = 0;

  // Deletes the regular file at path. Returns true on success.
  virtual bool Delete(const std::string& path) = 0;

  // The full DOS path: drive and current directory added, "." and ".." removed,
  // names cut to 8.3, upper case. A pure function of path and the current directory.
  virtual std::string ExpandPath(const std::string& path) = 0;

  // The DOS current directory of drive C: ("C:\" at the root, "C:\UTIL" below it).
  virtual std::string CurrentDirectory() = 0;

  // Reads the whole regular file at path. Returns nullopt when it cannot be read.
  virtual std::optional<std::string> ReadAll(const std::string& path) = 0;

  // Replaces the file at path by contents atomically: afterwards the file holds either
  // its old contents or all of contents, whatever happens meanwhile (a crash, a full
  // disk). An existing file keeps its permissions.
  virtual ReplaceResult Replace(const std::string& path, std::string_view contents) = 0;
};

}  // namespace tidemark
