// The file-system calls the engine needs, one implementation per OS (fs_posix.cc, fs_win.cc).
// Paths are raw bytes on POSIX: nothing is decoded, and a name that is not valid UTF-8 works like
// any other. On Windows they are UTF-8, turned into the system's UTF-16 at every call (names the
// system lists come back losslessly, unpaired surrogates included); a path that does not convert
// exactly reaches nothing (EINVAL), as a path with a NUL byte reaches nothing on either system.
//
// An entry's two roots are the user's choice and are taken as named, links included, but held to
// the folder they led to when the tree was scanned (see FileRef). Below a root nothing is ever
// reached through a link: folders are opened level by level, refusing links, and every stat,
// open, create and rename is made relative to such a folder.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/file_stamp.h"
#include "base/path_parts.h"
#include "platform/versions.h"

namespace tandemir::platform {

// The separator written between folders, and what ends a path's folder part (base/path_parts.h).
using base::IsFolderDelimiter;
using base::kSeparator;

enum class ItemKind : std::uint8_t {
  kFile,       // a regular file
  kDirectory,  // a real directory (never a link to one)
  kSymlink,    // a symbolic link, whatever it points at
  kOther,      // FIFO, socket, device: never opened
};

// One directory item. The attribute flags follow the Windows ones the pair list filters on. On
// POSIX read_only = the owner has no write permission, hidden = the name begins with ".",
// system = kOther. On Windows they are the item's attributes, and a file with the system
// attribute (or a device) is kOther; a reparse point of any kind is kSymlink. A volume label
// never occurs.
struct DirItem {
  std::string_view name;
  ItemKind kind = ItemKind::kFile;
  bool read_only = false;
  bool hidden = false;
  std::int64_t mtime = 0;  // a file's modification time (UTC seconds), read with its kind
  bool system() const { return kind == ItemKind::kOther; }
};

// Where a folder is on its device: two equal ids are the same folder, whatever the paths.
struct FolderId {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  bool operator==(const FolderId&) const = default;
};

// An open directory. A root is opened as named; its children are opened below it without
// following links, so a walk never leaves the tree it started in.
class Folder {
 public:
  Folder();
  ~Folder();
  Folder(Folder&& other) noexcept;
  Folder& operator=(Folder&& other) noexcept;

  // A root (a link is followed). False with `error` (an errno) when it is not an open directory.
  bool OpenRoot(const std::string& path, int& error);
  // The directory `name` inside `parent`; a link, a file or anything else there is refused
  // (ELOOP or ENOTDIR).
  bool OpenChild(const Folder& parent, std::string_view name, int& error);
  bool is_open() const;
  FolderId id() const { return id_; }

  // Reads the whole listing, then calls `visit` for each item except "." and "..", in the order
  // the file system returned them. A listing that fails at any point, or an item whose kind or
  // attributes cannot be read, makes it return false with `error`, without calling `visit`: a
  // folder that was read in part must not pass for one that holds fewer files.
  bool List(const std::function<void(const DirItem&)>& visit, int& error) const;

 private:
#ifdef _WIN32
  // The system opens nothing relative to a folder: a folder is its path, with a handle held open
  // that keeps it from being renamed or removed while it is in use.
  void* handle_ = nullptr;
  std::wstring path_;
  // Takes an open folder's handle in place of the one held.
  void Adopt(void* handle, std::wstring path, FolderId id);
#else
  int fd_ = -1;
#endif
  FolderId id_;
};

// The same for a path, as one call; false when the folder cannot be opened or listed.
bool EnumerateDir(const std::string& path, const std::function<void(const DirItem&)>& visit);

// One side of a pair: the file `rel` below the folder `root` (folders in rel joined by the
// separator), or, when rel is empty, `root` itself naming a file (a file entry's own path).
// `root_id`, when set, is the folder the root's path led to when the tree was scanned: a cursor
// that finds the path leading elsewhere now reaches nothing (kRootMoved). Without it, a cursor
// takes the root's identity at its first open and holds the root to it from then on.
struct FileRef {
  std::string_view root;
  std::string_view rel;
  const FolderId* root_id = nullptr;
};

// The error of a lookup or copy whose root is no longer the folder it was (see FileRef): a root
// swapped, for a link or another folder, since the scan.
#ifdef _WIN32
inline constexpr int kRootMoved = EXDEV;  // the system's C library knows no ESTALE
#else
inline constexpr int kRootMoved = ESTALE;
#endif

// What was seen at one side of a pair. A check records it, and a copy goes ahead only while the
// files are still what the check saw.
struct FileId {
  enum class Kind : std::uint8_t {
    kMissing,      // nothing there (or a folder on the way is missing)
    kFile,         // a regular file
    kOther,        // a folder, a link, a device, or a link or file in place of a folder on the way
    kUnreachable,  // it could not be looked at (permission, I/O error)
  };
  Kind kind = Kind::kMissing;
  int error = 0;  // the errno of kUnreachable
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t mtime = 0;  // UTC seconds
  std::uint32_t mtime_nsec = 0;
  std::int64_t ctime = 0;
  std::uint32_t ctime_nsec = 0;

  bool is_file() const { return kind == Kind::kFile; }
};

// True when both name the same state: the same kind, and for a file the same device, inode,
// size, modification and change times. A rewrite that puts the old modification time back
// still changes the change time.
bool SameState(const FileId& a, const FileId& b);

// What a check keeps of one side of a pair, in a third of a FileId: its kind, time and size, and
// a 64-bit fingerprint of the state SameState compares.
struct SeenFile {
  std::int64_t mtime = 0;
  std::uint64_t size = 0;
  std::uint64_t fingerprint = 0;
  FileId::Kind kind = FileId::Kind::kMissing;

  bool is_file() const { return kind == FileId::Kind::kFile; }
};
SeenFile Seen(const FileId& file);
// SameState against what was kept.
bool SameState(const FileId& now, const SeenFile& seen);

// The two-second stamp of a file's modification time, or kNoStamp when it cannot be packed
// (before 1980 or after 2107 in local time).
base::FileStamp StampOf(const FileId& file);
base::FileStamp StampOf(const SeenFile& file);
// The modification time rounded down to the even second (base/file_stamp.h).
using base::EvenSeconds;

// Looks at files below roots without following links below them, keeping the chain of folders
// of the last lookup open, so that the files of one folder cost one call each. One per thread.
class TreeCursor {
 public:
  TreeCursor();
  ~TreeCursor();
  TreeCursor(const TreeCursor&) = delete;
  TreeCursor& operator=(const TreeCursor&) = delete;

  FileId Stat(FileRef file);

  struct Impl;
  Impl& impl() { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

// The stamp of the regular file at `path` (a link is followed), or kNoStamp.
base::FileStamp GetFileStamp(const std::string& path);

// Conversions between a file time (UTC seconds) and a stamp, through local time.
base::FileStamp StampFromTime(std::time_t utc);
// To be called after the process changes its time zone (TZ and tzset), which the conversion to
// stamps otherwise keeps from before.
void TimeZoneChanged();
// The UTC time of the stamp read as local time; -1 for kNoStamp.
std::time_t TimeFromStamp(base::FileStamp stamp);
// The local wall-clock fields of a UTC time, whatever its year (tm_year etc. as localtime_r).
bool LocalFields(std::time_t utc, std::tm& local);
#ifndef _WIN32
// How many times this thread has asked the C library for a local time: the conversions above
// keep what holds through a day and ask again only for another day or one with a change.
std::uint64_t SystemTimeConversions();
// How many times this thread has opened a root's path for a cursor (a root found missing is
// asked again only once this process has made a folder), and looked at a copy's target by name
// (a name the check found free is left to the rename that replaces nothing).
std::uint64_t RootOpens();
std::uint64_t TargetLooks();
#endif

// True when `path` names an existing directory (a link to one counts).
bool IsDirectory(const std::string& path);
// Creates one directory level; false on failure (errno is kept).
bool MakeDirectory(const std::string& path);

// The CPUs this process may run on (its affinity mask, which taskset narrows), at least 1.
unsigned UsableCpus();

// The soft limit on open files of this process (on Windows, whose handles have no such limit,
// a large constant).
std::size_t OpenFileLimit();

// A whole-file copy done safely: the data goes to a temporary file in the target's folder, which
// is flushed to disk and only then renamed over the target. Split in three steps so that a caller
// can prepare several copies, flush them with one call and then commit them.
enum class CopyStatus : std::uint8_t {
  kOk,
  kFailed,         // could not reach or read the source, or write the temporary; target untouched
  kTargetRefused,  // the target is read-only, not ours to write, a directory or not a file
  kSourceChanged,  // the source is not what the check saw, or changed while it was read
  kTargetChanged,  // the target is not what the check saw
  kCancelled,      // the caller's progress hook asked to stop; target untouched
};

// Called between chunks of a copy's data (a few megabytes each) with how far into the source the
// data is written; returning false abandons the copy.
using CopyProgress = std::function<bool(std::uint64_t bytes_done)>;

struct PreparedCopy {
  PreparedCopy();
  ~PreparedCopy();
  PreparedCopy(PreparedCopy&& other) noexcept;
  PreparedCopy& operator=(PreparedCopy&& other) noexcept;

  CopyStatus status = CopyStatus::kFailed;
  int error = 0;           // errno of the failure, 0 when none
  std::string_view step;   // what failed, in a few words ("open the source", ...)
  std::uint64_t size = 0;  // bytes copied
  FileId source;           // the source as it was read
  FileId written;          // the target after the commit
  // The folders below the target's root that had to be created.
  std::vector<std::string> created;
  // Set by the caller before CommitCopy: where an existing target is kept before it is
  // replaced. A target that cannot be kept is not replaced ("keep the replaced file").
  KeepReplaced keep;
  std::string kept;  // the kept file's path after the commit, "" when none was kept

  // The temporary, its folder and the target's name, held until Flush/Commit/Abort.
  struct Handles;
  std::unique_ptr<Handles> handles;
  bool holds_temporary() const;
};

// Writes the temporary for copying `source` over `target`. The source must still be the file
// `seen_source` describes and the target still `seen_target` (kMissing: nothing there). Missing
// folders below the target's root are created level by level, never through a link. The
// temporary is created exclusively with a short name that begins with "." (on Windows also with
// the hidden attribute, which the copy loses after its rename), takes the data (holes of a sparse
// file stay holes on POSIX), the source's permission bits and the old target's owner and group
// (on Windows the source's read-only attribute), and the source's time rounded down to the even
// second, which is read back. `after_data`, when
// set, runs between reading the data and checking that the source did not change meanwhile;
// `progress`, when set, between chunks of the data. On any failure, and when `progress` stops
// it, the temporary is already removed and status says why.
PreparedCopy PrepareCopy(TreeCursor& source_tree, FileRef source, const SeenFile& seen_source,
                         TreeCursor& target_tree, FileRef target, const SeenFile& seen_target,
                         const std::function<void()>& after_data = {},
                         const CopyProgress& progress = {});
// Asked by FlushCopies before each copy's data flush and once after the last, with how many of
// the copies are done; false leaves the rest unflushed: they are dropped (kCancelled, their
// temporaries removed). It may run on any thread that flushes.
using FlushProgress = std::function<bool(std::size_t done)>;

// Makes the data of every prepared (status kOk) copy in `copies` durable, then the renames of
// every commit made on this thread since the last call and of the copies in `committed` (each
// committed, on any thread, since it was last given here). A failed data flush turns that copy's
// status to kFailed and removes its temporary. A folder that cannot be flushed turns the copies
// of `committed` renamed into it kFailed ("flush the folder", with the errno): their rename may
// not survive a power cut. A file system that cannot flush a folder at all counts as flushed.
void FlushCopies(std::vector<PreparedCopy*>& copies,
                 const std::vector<PreparedCopy*>& committed = {},
                 const FlushProgress& progress = {});
// Renames the flushed temporary over the target, only if the target is still what the check saw;
// where the check saw none, only if there still is none. On failure the temporary is removed.
// Once the rename is made the copy is done (kOk): nothing that follows it fails the copy.
void CommitCopy(PreparedCopy& copy);
// Drops a prepared copy that will not be committed.
void AbortCopy(PreparedCopy& copy);

// One copy from start to end of two whole paths (the source followed if it is a link, the target
// never): prepare, flush, commit, against the files as they are now.
PreparedCopy CopyFileSafely(const std::string& source, const std::string& target);

}  // namespace tandemir::platform
