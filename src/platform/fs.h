// The file-system calls the engine needs, one implementation per OS (fs_posix.cc here).
// Paths are raw bytes: nothing is decoded, and a name that is not valid UTF-8 works like any other.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_stamp.h"

namespace tandemir::platform {

// The separator written between folders, and the characters that end a path's folder part.
inline constexpr char kSeparator = '/';
inline constexpr bool IsFolderDelimiter(char c) { return c == '/'; }

enum class ItemKind : std::uint8_t {
  kFile,       // a regular file
  kDirectory,  // a real directory (never a link to one)
  kSymlink,    // a symbolic link, whatever it points at
  kOther,      // FIFO, socket, device: never opened
};

// One directory item. The attribute flags follow the Windows ones the pair list filters on:
// read_only = the owner has no write permission, hidden = the name begins with ".",
// system = kOther. A volume label never occurs.
struct DirItem {
  std::string_view name;
  ItemKind kind = ItemKind::kFile;
  bool read_only = false;
  bool hidden = false;
  bool system() const { return kind == ItemKind::kOther; }
};

// Lists the directory at `path` (with or without a trailing separator) and calls `visit` for each
// item except "." and "..", in the order the file system returns them. The listing is read whole
// and the directory closed before the first call, so a deep recursion from `visit` holds no
// descriptors. Returns false, without calling `visit`, when the directory cannot be opened.
bool EnumerateDir(const std::string& path, const std::function<void(const DirItem&)>& visit);

// The stamp of the regular file at `path` (a link is followed), or kNoStamp.
FileStamp GetFileStamp(const std::string& path);

// Conversions between a file time (UTC seconds) and a stamp, through local time.
FileStamp StampFromTime(std::time_t utc);
// The UTC time of the stamp read as local time; -1 for kNoStamp.
std::time_t TimeFromStamp(FileStamp stamp);

// True when `path` names an existing directory (a link to one counts).
bool IsDirectory(const std::string& path);
// Creates one directory level; false on failure (errno is kept).
bool MakeDirectory(const std::string& path);

// A whole-file copy done safely: the data goes to a temporary file in the target's folder, which
// is flushed to disk and only then renamed over the target. Split in three steps so that a caller
// can prepare several copies, flush them with one call and then commit them.
enum class CopyStatus : std::uint8_t {
  kOk,
  kFailed,         // could not read the source or write the temporary; target untouched
  kTargetRefused,  // the target exists and is read-only, a directory or not a regular file
  kSourceChanged,  // the source's size or time differed before and after the copy
};

struct PreparedCopy {
  CopyStatus status = CopyStatus::kFailed;
  int error = 0;                // errno of the failure, 0 when none
  std::string target;           // final path
  std::string temp;             // temporary file, empty when none exists
  int fd = -1;                  // the temporary, still open until Flush/Commit/Abort
  FileStamp stamp = kNoStamp;   // the source's stamp, written as the temporary's mtime
  std::uint64_t size = 0;       // bytes copied
};

// Writes the temporary: created exclusively in the target's folder (never through a link) with a
// short name that begins with ".", the data copied with the kernel's copy call where it can,
// given the source's permission bits and the source's stamp as its modification time.
// On any failure the temporary is already removed and status says why.
PreparedCopy PrepareCopy(const std::string& source, const std::string& target);
// Makes the data of every prepared (status kOk) copy durable. A failure turns a copy's status
// to kFailed and removes its temporary.
void FlushCopies(std::vector<PreparedCopy*>& copies);
// Renames the flushed temporary over the target. On failure the temporary is removed.
void CommitCopy(PreparedCopy& copy);
// Drops a prepared copy that will not be committed.
void AbortCopy(PreparedCopy& copy);

// One copy from start to end: prepare, flush, commit.
PreparedCopy CopyFileSafely(const std::string& source, const std::string& target);

}  // namespace tandemir::platform
