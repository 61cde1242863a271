// The safe copy's POSIX calls (see copy_common.cc for the steps they serve).
//
// Everything below a root goes through folder descriptors opened without following links, and
// the temporary is created and renamed relative to its folder's descriptor: a folder swapped for
// a link at any moment cannot send the data elsewhere.
//
// An existing target is replaced by exchanging the two names in one step, so that the file the
// replacement displaces can be looked at afterwards: a file written between the last look and the
// rename is found there and put back, never lost.
//
// Each temporary is locked from its creation to its rename or removal (see leftovers.h); the lock
// is on its open file description, so the descriptor that wrote the data is kept open past the
// flush, as the lock's, and closed only after the rename (or with the removal).
//
// A network folder pays a round trip for each call, and each lookup of a name the kernel makes on
// the way: what a folder's file system was found to lack is not tried again (see Lack), and a
// new file is created with the source's permission bits, so that most need no call to give them.
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "platform/copy_common.h"
#include "platform/faults.h"
#include "platform/fs.h"
#include "platform/fs_common.h"
#include "platform/leftovers.h"
#include "platform/media.h"
#include "platform/media_internal.h"
#include "platform/tree_posix.h"
#include "platform/versions_posix.h"

namespace tandemir::platform {

struct SharedFolder {
  explicit SharedFolder(int descriptor)
      : fd(descriptor), medium(MediumOfFolder(descriptor, &own)) {}
  ~SharedFolder() { close(fd); }
  SharedFolder(const SharedFolder&) = delete;
  SharedFolder& operator=(const SharedFolder&) = delete;
  // Its device number, 0 when it could not be read.
  std::uint64_t device() const { return static_cast<std::uint64_t>(own.st_dev); }
  // The group a file made in it gets.
  gid_t new_group() const {
    static const gid_t group = getegid();
    return (own.st_mode & S_ISGID) != 0 ? own.st_gid : group;
  }
  const int fd;
  struct stat own {};  // the folder's own (zero when it could not be read)
  const Medium medium;
  // Its file system cannot exchange two names. Known only while the folder is held: the fallback
  // is weaker (see ReplaceTarget), and a device number freed by an unmount may name another file
  // system later.
  std::atomic<bool> no_exchange{false};
};

namespace {

constexpr std::size_t kBufferSize = 1 << 20;
// The kernel's copy call is given this much at a time, so that a stop is heard within a large file.
constexpr std::size_t kChunkSize = std::size_t{8} << 20;

void CloseQuietly(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

bool WriteAll(int fd, const char* data, std::size_t size, off_t offset) {
  while (size > 0) {
    const ssize_t n = pwrite(fd, data, size, offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
    offset += n;
  }
  return true;
}

// The data copy's state between chunks: the caller's hook, and whether it asked to stop; whether
// the kernel's copy call is tried, and whether it refused the two file systems.
struct DataCopy {
  const CopyProgress* progress = nullptr;
  bool cancelled = false;
  bool kernel = true;
  bool kernel_refused = false;

  // Asks the hook after a chunk that ended at `offset`; false when it asked to stop.
  bool Continue(off_t offset) {
    if (progress == nullptr || !*progress) return true;
    if ((*progress)(static_cast<std::uint64_t>(offset))) return true;
    cancelled = true;
    return false;
  }
};

// True when a call of a copy reaching one byte past the expected end stopped short exactly at it.
bool EndFound(bool past_end, bool to_end, std::uint64_t left, ssize_t n, std::size_t asked) {
  return past_end && !to_end && left == 1 && static_cast<std::size_t>(n) < asked;
}

// Copies from `offset` for `length` bytes, or to the end of `in` when `to_end`, in chunks small
// enough that the caller's hook is asked often. The kernel's copy call does the work where the
// file systems support it; whatever it leaves (an unsupported pair of file systems, or one that
// reports a short copy) is finished with read and write, which also finds the true end of a file
// that grew meanwhile. With `past_end`, `length` reaches one byte past where the file should
// end, and a call that stops short exactly there found that end (no call is spent on a read that
// gives nothing). Returns false with errno set, or with data.cancelled.
bool CopyRange(int in, int out, off_t offset, std::uint64_t length, bool to_end,
               std::uint64_t& copied, DataCopy& data, bool past_end = false) {
  off_t in_offset = offset;
  off_t out_offset = offset;
  while (data.kernel && (to_end || length > 0)) {
    const std::size_t chunk =
        to_end ? kChunkSize : static_cast<std::size_t>(std::min<std::uint64_t>(length, kChunkSize));
    const ssize_t n = copy_file_range(in, &in_offset, out, &out_offset, chunk, 0);
    if (n > 0) {
      copied += static_cast<std::uint64_t>(n);
      if (!to_end) length -= static_cast<std::uint64_t>(n);
      if (!data.Continue(out_offset)) return false;
      if (EndFound(past_end, to_end, length, n, chunk)) return true;
      continue;
    }
    if (n == 0) break;
    if (errno == EINTR) continue;
    if (errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP) {
      data.kernel = false;
      data.kernel_refused = true;
      break;
    }
    if (errno == EINVAL) break;  // this file's (some report false sizes), not the file systems'
    return false;
  }
  thread_local std::unique_ptr<char[]> buffer(new char[kBufferSize]);
  while (to_end || length > 0) {
    const std::size_t chunk =
        to_end ? kBufferSize
               : static_cast<std::size_t>(std::min<std::uint64_t>(length, kBufferSize));
    const ssize_t n = pread(in, buffer.get(), chunk, in_offset);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (!WriteAll(out, buffer.get(), static_cast<std::size_t>(n), out_offset)) return false;
    in_offset += n;
    out_offset += n;
    copied += static_cast<std::uint64_t>(n);
    if (!to_end) length -= static_cast<std::uint64_t>(n);
    if (!data.Continue(out_offset)) return false;
    if (EndFound(past_end, to_end, length, n, chunk)) return true;
  }
  return true;
}

// A file with fewer blocks than its size has holes: only its data extents are copied, and the
// temporary is given the full size, so a mostly empty image stays mostly empty. Any other file is
// copied to its end.
bool CopyData(int in, int out, const struct stat& st, std::uint64_t& copied, DataCopy& data) {
  const bool sparse =
      static_cast<std::uint64_t>(st.st_blocks) * 512 < static_cast<std::uint64_t>(st.st_size);
  // The size the source had when opened and one byte more, so that the last call finds the end
  // there: a file that reports a false size (as /proc does) is read to its true end, and one that
  // changed meanwhile is found changed afterwards. An empty one is asked with one byte's read, as
  // the kernel's copy call gives nothing for some of those false sizes.
  if (!sparse) {
    const auto size = static_cast<std::uint64_t>(st.st_size);
    if (size > 0) {
      if (!CopyRange(in, out, 0, size + 1, false, copied, data, /*past_end=*/true)) return false;
      if (copied <= size) return true;
    } else {
      char probe;
      ssize_t n;
      do {
        n = pread(in, &probe, 1, 0);
      } while (n < 0 && errno == EINTR);
      if (n <= 0) return n == 0;
    }
    return CopyRange(in, out, static_cast<off_t>(copied), 0, /*to_end=*/true, copied, data);
  }
  const off_t end = st.st_size;
  off_t position = 0;
  while (position < end) {
    const off_t found = lseek(in, position, SEEK_DATA);
    if (found < 0) {
      if (errno == ENXIO) break;  // only a hole is left
      if (errno == EINVAL) return CopyRange(in, out, position, 0, /*to_end=*/true, copied, data);
      return false;
    }
    if (found >= end) break;
    off_t hole = lseek(in, found, SEEK_HOLE);
    if (hole < 0) return false;
    hole = std::min(hole, end);
    std::uint64_t part = 0;
    if (!CopyRange(in, out, found, static_cast<std::uint64_t>(hole - found), false, part, data)) {
      return false;
    }
    copied += part;
    position = hole;
  }
  if (ftruncate(out, end) != 0) return false;
  copied = static_cast<std::uint64_t>(end);  // the holes count as copied
  return true;
}

// What a file system refuses, by device (the kernel's copy call: by the pair of the source's and
// the target's), learned for the rest of the process: each refused try costs a call, and a
// network folder a lookup of the target's name and a request. Each way taken instead is as safe
// (a device number an unmount freed and another file system took costs only calls). What an
// injected errno taught holds only while its injector is installed (faults::Installation).
enum Lack : unsigned { kNoFreeRename = 1, kNoLinks = 2, kNoKernelCopy = 4 };

struct LearnedLack {
  std::uint64_t device;
  std::uint64_t from_device;  // the source's, for kNoKernelCopy; 0 for the others
  unsigned lack;
  std::uint64_t installation;  // 0 when a real call taught it
};

std::mutex lacks_mutex;
std::vector<LearnedLack> learned_lacks;

unsigned KnownLacks(std::uint64_t device, std::uint64_t from_device = 0) {
  if (device == 0) return 0;
  const std::uint64_t installation = faults::Installation();
  const std::lock_guard lock(lacks_mutex);
  unsigned lacks = 0;
  for (const LearnedLack& learned : learned_lacks) {
    if (learned.device == device &&
        (learned.from_device == 0 || learned.from_device == from_device) &&
        (learned.installation == 0 || learned.installation == installation)) {
      lacks |= learned.lack;
    }
  }
  return lacks;
}

void Learn(std::uint64_t device, Lack lack, bool injected, std::uint64_t from_device = 0) {
  if (device == 0 || (lack == kNoKernelCopy && from_device == 0)) return;
  const LearnedLack learned{device, from_device, lack, injected ? faults::Installation() : 0};
  const std::lock_guard lock(lacks_mutex);
  for (const LearnedLack& known : learned_lacks) {
    if (known.device == learned.device && known.from_device == learned.from_device &&
        known.lack == learned.lack && known.installation == learned.installation) {
      return;
    }
  }
  learned_lacks.push_back(learned);
}

// Why an existing target may not be replaced: it is not a plain file (a directory, a link, a
// device); its owner has no write permission, as a read-only file would be on Windows; or the
// running user may not write it. Returns 0 when it may be replaced, else an errno.
// With `known`, a file the running user owns (or any, for root) is not asked about again: its
// owner's bits answer as the system would, and the file system was writable when the temporary
// was made in the same folder.
int TargetRefusal(int folder, const std::string& name, const struct stat& st, bool known = false) {
  static const uid_t user = geteuid();
  if (S_ISDIR(st.st_mode)) return EISDIR;
  if (!S_ISREG(st.st_mode)) return EEXIST;
  if ((st.st_mode & S_IWUSR) == 0) return EACCES;
  if (known && (user == 0 || user == st.st_uid)) return 0;
  if (faccessat(folder, name.c_str(), W_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) != 0) {
    return errno == ENOENT ? 0 : errno;
  }
  return 0;
}

// The target folders that received a rename since the last FlushCopies. Syncing a folder costs
// about as much as syncing a small file, so it is done once per folder per batch rather than
// once per rename: the caller commits a batch and then calls FlushCopies (with no copies, or
// with the next batch), which makes those renames durable too.
thread_local std::vector<std::shared_ptr<SharedFolder>> unsynced_folders;

// Flushes one folder's entries; 0 or the errno. A file system that cannot flush a folder at all
// (EINVAL) has nothing more to give, and counts as flushed.
int SyncFolder(const SharedFolder& folder, std::string_view name) {
  if (const int injected = faults::At(faults::Point::kFlushFolder, name)) return injected;
  const int fd = openat(folder.fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  int result;
  do {
    result = fsync(fd);
  } while (result != 0 && errno == EINTR);
  const int error = result == 0 || errno == EINVAL ? 0 : errno;
  close(fd);
  return error;
}

// Flushes the folders of this thread's renames and of `committed`; a rename into a folder that
// could not be flushed is not durable, and its copy fails.
}  // namespace

void SyncFolders(const std::vector<PreparedCopy*>& committed) {
  for (PreparedCopy* copy : committed) {
    if (!copy->handles || !copy->handles->own.renamed_into) continue;
    const std::shared_ptr<SharedFolder>& folder = copy->handles->own.renamed_into;
    if (std::find(unsynced_folders.begin(), unsynced_folders.end(), folder) ==
        unsynced_folders.end()) {
      unsynced_folders.push_back(folder);
    }
  }
  for (const std::shared_ptr<SharedFolder>& folder : unsynced_folders) {
    std::string_view name;
    for (const PreparedCopy* copy : committed) {
      if (copy->handles && copy->handles->own.renamed_into == folder) {
        name = copy->handles->target_name;
        break;
      }
    }
    const int error = SyncFolder(*folder, name);
    if (error == 0) continue;
    for (PreparedCopy* copy : committed) {
      if (copy->handles && copy->handles->own.renamed_into == folder &&
          copy->status == CopyStatus::kOk) {
        copy->status = CopyStatus::kFailed;
        copy->error = error;
        copy->step = "flush the folder";
      }
    }
  }
  for (PreparedCopy* copy : committed) {
    if (copy->handles) copy->handles->own.renamed_into.reset();
  }
  unsynced_folders.clear();
}

namespace {

void RememberFolder(SystemHandles& h) {
  h.renamed_into = h.folder;
  for (const std::shared_ptr<SharedFolder>& known : unsynced_folders) {
    if (known == h.folder) return;
  }
  unsynced_folders.push_back(h.folder);
}

// The descriptor of the cursor's folder `fd` for a copy: the one the last copy on this thread
// holds while the cursor's chain has not changed since, else a new one.
std::shared_ptr<SharedFolder> FolderFor(const TreeCursor::Impl& cursor, int fd, int& error) {
  struct Last {
    std::uint64_t cursor = 0;  // its serial
    std::uint64_t version = 0;
    std::weak_ptr<SharedFolder> folder;
  };
  thread_local Last last;
  if (last.cursor == cursor.serial && last.version == cursor.version) {
    if (std::shared_ptr<SharedFolder> folder = last.folder.lock()) return folder;
  }
  const int own = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (own < 0) {
    error = errno;
    return nullptr;
  }
  auto folder = std::make_shared<SharedFolder>(own);
  last = {cursor.serial, cursor.version, folder};
  return folder;
}

}  // namespace

std::uint64_t TemporarySeed() {
  std::uint64_t value = 0;
  if (getrandom(&value, sizeof value, 0) != static_cast<ssize_t>(sizeof value)) {
    value = static_cast<std::uint64_t>(getpid()) * 0x9E3779B97F4A7C15ull ^
            static_cast<std::uint64_t>(time(nullptr));
  }
  return value;
}

// O_NONBLOCK keeps a FIFO put in the file's place from blocking the open; it is refused by the
// caller.
int OpenSourceFile(SystemHandles& h, TreeCursor& tree, FileRef source) {
  constexpr int kFlags = O_RDONLY | O_NONBLOCK | O_CLOEXEC;
  if (source.rel.empty()) {
    if (!Passable(source.root)) return EINVAL;
    h.source_fd = open(std::string(source.root).c_str(), kFlags);
  } else {
    int error = 0;
    std::string_view name;
    const int folder = tree.impl().FolderOf(source, /*create=*/false, name, error);
    if (folder < 0) return error;
    h.source_fd = openat(folder, std::string(name).c_str(), kFlags | O_NOFOLLOW);
  }
  return h.source_fd < 0 ? errno : 0;
}

int ReadOpenSource(SystemHandles& h, FileId& id, bool& folder) {
  if (fstat(h.source_fd, &h.source) != 0) return errno;
  id = IdFromStat(h.source);
  folder = S_ISDIR(h.source.st_mode);
  return 0;
}

void CloseSource(SystemHandles& h) { CloseQuietly(h.source_fd); }

std::optional<Refusal> MediumRefusesName(const SystemHandles& h, FileRef target,
                                         std::string_view name) {
  if (name.empty()) {
    // Most folder names fit every medium: only those that would not need the root's medium.
    const std::string_view folders = FolderOfPath(target.rel);
    if (PathFitsMedium(MediumKind::kNtfs, folders)) return std::nullopt;
    const MediumKind kind = MediumAt(std::string(target.root)).kind;
    if (PathFitsMedium(kind, folders)) return std::nullopt;
    return Refusal{CopyStatus::kTargetRefused, 0, NameRefusal(kind)};
  }
  const MediumKind kind = TargetMedium(h);
  if (NameFitsMedium(kind, name)) return std::nullopt;
  return Refusal{CopyStatus::kTargetRefused, 0, NameRefusal(kind)};
}

MediumKind TargetMedium(const SystemHandles& h) {
  return h.folder ? h.folder->medium.kind : MediumKind::kPlain;
}

int OpenTargetFolder(SystemHandles& h, TreeCursor& tree, FileRef target, std::string_view& name,
                     std::vector<std::string>* created) {
  int error = 0;
  const int folder = tree.impl().FolderOf(target, /*create=*/true, name, error, created);
  if (folder < 0) return error;
  h.folder = FolderFor(tree.impl(), folder, error);
  if (!h.folder) return error;
  h.folder_fd = h.folder->fd;
  return 0;
}

namespace {
thread_local std::uint64_t target_looks = 0;
}  // namespace

std::uint64_t TargetLooks() { return target_looks; }

std::optional<Refusal> LookAtTarget(PreparedCopy::Handles& h, TargetLook& look) {
  struct stat& st = h.own.old_target;
  look = {};
  ++target_looks;
  if (fstatat(h.own.folder_fd, h.target_name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno != ENOENT) return Refusal{CopyStatus::kFailed, errno, "read the target"};
    return std::nullopt;
  }
  look.exists = true;
  look.now = IdFromStat(st);
  look.link = S_ISLNK(st.st_mode);
  // The commit's last look comes once the temporary is made.
  look.refusal = TargetRefusal(h.own.folder_fd, h.target_name, st, !h.temp_name.empty());
  return std::nullopt;
}

// Creates the temporary exclusively (O_EXCL never follows a link) in the folder, and locks it
// as this run's. A file system without such locks gives none, and a later run then never takes
// a temporary there for a leftover. Where the check saw no target, or one of the owner and group
// the temporary gets, it is the new file from the start and gets the source's permission bits
// at once (unless they leave its owner without reading or writing it); one that replaces a file
// of another owner or group starts private, as it takes that file's owner later.
int CreateTemporary(PreparedCopy::Handles& h) {
  static const uid_t user = geteuid();
  const mode_t wanted = h.own.source.st_mode & 0777;
  const struct stat& old = h.own.old_target;
  const bool same_owner = h.seen_target.kind == FileId::Kind::kMissing ||
                          (old.st_uid == user && old.st_gid == h.own.folder->new_group());
  const mode_t mode = same_owner && (wanted & 0600) == 0600 ? wanted : 0600;
  return UnderTemporaryName(h.temp_name, [&h, mode](const std::string& name) {
    h.own.temp_fd = openat(h.own.folder_fd, name.c_str(),
                           O_CREAT | O_EXCL | O_NOFOLLOW | O_WRONLY | O_CLOEXEC, mode);
    if (h.own.temp_fd < 0) return errno;
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    fcntl(h.own.temp_fd, F_OFD_SETLK, &lock);
    return 0;
  });
}

// Across two file systems the kernel's copy call is refused (a USB stick, a network folder): a
// pair found so is copied with read and write at once for the rest of the process.
bool CopySourceData(SystemHandles& h, const CopyProgress& progress, std::uint64_t& copied,
                    bool& cancelled, int& error) {
  DataCopy data{&progress};
  const std::uint64_t device = h.folder->device();
  const auto from_device = static_cast<std::uint64_t>(h.source.st_dev);
  const int injected = faults::At(faults::Point::kKernelCopy, "");
  if (injected != 0 || (KnownLacks(device, from_device) & kNoKernelCopy) != 0) {
    data.kernel = false;
    data.kernel_refused = injected != 0;
  }
  const bool done = CopyData(h.source_fd, h.temp_fd, h.source, copied, data);
  if (data.kernel_refused) Learn(device, kNoKernelCopy, injected != 0, from_device);
  cancelled = data.cancelled;
  if (!done) error = errno;
  return done;
}

int AdoptStreamedSource(SystemHandles& h, const StreamedFile& file) {
  h.source = {};
  h.source.st_mode = S_IFREG | (file.mode & 0777);
  h.source.st_size = static_cast<off_t>(file.size);
  h.source.st_atim.tv_sec = static_cast<time_t>(file.mtime);
  h.source.st_mtim.tv_sec = static_cast<time_t>(file.mtime);
  h.source.st_mtim.tv_nsec = file.mtime_nsec;
  return 0;
}

// A large file's write-back is started as its data comes, so that little is left for its flush.
int WriteTemporaryData(SystemHandles& h, std::string_view bytes, std::uint64_t offset) {
  constexpr std::uint64_t kWriteBackStep = std::uint64_t{8} << 20;
  if (!WriteAll(h.temp_fd, bytes.data(), bytes.size(), static_cast<off_t>(offset))) return errno;
  if ((offset + bytes.size()) / kWriteBackStep != offset / kWriteBackStep) {
    sync_file_range(h.temp_fd, 0, 0, SYNC_FILE_RANGE_WRITE);
  }
  return 0;
}

long ReadSourceData(SystemHandles& h, char* data, std::size_t size, std::uint64_t offset,
                    int& error) {
  for (;;) {
    const ssize_t got = pread(h.source_fd, data, size, static_cast<off_t>(offset));
    if (got >= 0) return static_cast<long>(got);
    if (errno != EINTR) {
      error = errno;
      return -1;
    }
  }
}

std::uint32_t SourceMode(const SystemHandles& h) { return h.source.st_mode & 0777; }

// Called once the time is set: what the read-back showed (h.temp) says which calls are needed.
std::optional<Refusal> GiveTemporaryAttributes(SystemHandles& h, bool target_exists) {
  // A replaced file keeps its owner and group where the system lets us give them; a file of
  // another user whose ownership cannot be kept is not replaced.
  // A group we may not give is left as the folder gave it.
  const struct stat& old = h.old_target;
  const struct stat& temp = h.temp;
  bool changed = false;
  if (target_exists && (temp.st_uid != old.st_uid || temp.st_gid != old.st_gid)) {
    if (fchown(h.temp_fd, old.st_uid, old.st_gid) == 0) {
      changed = true;
    } else if (temp.st_uid != old.st_uid) {
      return Refusal{CopyStatus::kTargetRefused, errno, "keep the target's owner"};
    }
  }
  // The source's permission bits, never set-id bits, given where the temporary has others (the
  // umask, a default ACL or the medium took some of those it was created with, or it replaces a
  // file). A medium without permission bits is no failure: the front end warns once.
  const mode_t wanted = h.source.st_mode & 0777;
  int mode_error = faults::At(faults::Point::kSetPermissions, "");
  if (mode_error == 0 && (temp.st_mode & 07777) != wanted) {
    if (fchmod(h.temp_fd, wanted) == 0) {
      changed = true;
    } else {
      mode_error = errno;
    }
  }
  if (mode_error == ENOSYS || mode_error == EOPNOTSUPP) {
    NotePermissionsNotKept();
  } else if (mode_error != 0) {
    return Refusal{CopyStatus::kFailed, mode_error, "set the permissions"};
  }
  // Neither call should move the modification time; where one did, the next check would copy
  // the file again, so the time is read back once more.
  if (changed) {
    struct stat now;
    if (fstat(h.temp_fd, &now) != 0) {
      return Refusal{CopyStatus::kFailed, errno, "set the modification time"};
    }
    if (now.st_mtim.tv_sec != temp.st_mtim.tv_sec || now.st_mtim.tv_nsec != temp.st_mtim.tv_nsec) {
      return Refusal{CopyStatus::kFailed, 0, "set the modification time"};
    }
  }
  return std::nullopt;
}

int SetTemporaryTime(SystemHandles& h, std::int64_t time, std::int64_t& back) {
  // The access time is given too (the source's): some FUSE drivers set both times to now when
  // it is left out.
  struct timespec times[2];
  times[0] = h.source.st_atim;
  times[1].tv_sec = static_cast<time_t>(time);
  times[1].tv_nsec = 0;
  if (futimens(h.temp_fd, times) != 0 || fstat(h.temp_fd, &h.temp) != 0) return errno;
  back = h.temp.st_mtim.tv_sec;
  return 0;
}

bool TemporaryOpen(const SystemHandles& h) { return h.temp_fd >= 0; }

void StartWriteBack(SystemHandles& h) { sync_file_range(h.temp_fd, 0, 0, SYNC_FILE_RANGE_WRITE); }

int SyncTemporary(SystemHandles& h) {
  int result;
  do {
    result = fsync(h.temp_fd);
  } while (result != 0 && errno == EINTR);
  return result != 0 ? errno : 0;
}

// The lock is on the open file description: the flushed temporary's descriptor becomes the
// lock's, closed after the rename (FinishCommit) or with the temporary's removal (Discard).
void KeepLock(SystemHandles& h) {
  if (h.lock_fd < 0) {
    h.lock_fd = h.temp_fd;
    h.temp_fd = -1;
  }
}

// Nothing is left to close once KeepLock took the descriptor; the data was flushed by then.
int CloseTemporary(SystemHandles& h) {
  if (h.temp_fd < 0) return 0;
  const int closed = close(h.temp_fd);
  h.temp_fd = -1;
  return closed != 0 ? errno : 0;
}

// The temporary is removed before its lock goes, so that no other run finds it unheld.
void Discard(PreparedCopy& copy) {
  PreparedCopy::Handles* h = copy.handles.get();
  if (h == nullptr) return;
  if (!h->temp_name.empty() && h->own.folder_fd >= 0) {
    unlinkat(h->own.folder_fd, h->temp_name.c_str(), 0);
  }
  CloseQuietly(h->own.temp_fd);
  CloseQuietly(h->own.lock_fd);
  h->temp_name.clear();
  h->own.folder.reset();
  h->own.folder_fd = -1;
  h->own.renamed_into.reset();
}

namespace {

// Keeps the target the last look found as `looked` before it is replaced. False having failed
// the copy, the target untouched.
bool KeepFirst(PreparedCopy& copy, const FileId& looked, KeepInProgress& keeping) {
  PreparedCopy::Handles& h = *copy.handles;
  if (const int error =
          KeepBeforeReplace(h.own.folder_fd, h.target_name, looked.mtime, copy.keep, keeping)) {
    Fail(copy, CopyStatus::kFailed, error, "keep the replaced file");
    return false;
  }
  faults::At(faults::Point::kAfterKeep, h.target_name);
  return true;
}

// Where the kept file was moved away (no hard links), the temporary takes the free name.
bool MoveInAfterKeep(PreparedCopy& copy, KeepInProgress& keeping) {
  PreparedCopy::Handles& h = *copy.handles;
  if (const int error = RenameIntoFreedName(h.own.folder_fd, h.temp_name, h.target_name, keeping)) {
    const bool taken = error == EEXIST;
    Fail(copy, taken ? CopyStatus::kTargetChanged : CopyStatus::kFailed, taken ? 0 : error,
         taken ? "compare the target with the check" : "rename the temporary file");
    return false;
  }
  h.temp_name.clear();
  copy.kept = keeping.path;
  return true;
}

}  // namespace

bool ReplaceTarget(PreparedCopy& copy, const TargetLook& look) {
  PreparedCopy::Handles& h = *copy.handles;
  const int folder = h.own.folder_fd;
  const char* temp = h.temp_name.c_str();
  const char* target = h.target_name.c_str();
  const FileId& looked = look.now;
  KeepInProgress keeping;
  if (copy.keep.wanted()) {
    if (!KeepFirst(copy, looked, keeping)) return false;
    if (keeping.mode == KeepInProgress::Mode::kMoved) return MoveInAfterKeep(copy, keeping);
  }
  SharedFolder& shared = *h.own.folder;
  const bool known = shared.no_exchange.load(std::memory_order_relaxed);
  int error = 0;
  if (known) {
    error = EINVAL;  // the rename after the last look, at once
  } else if (const int fault = faults::At(faults::Point::kExchange, h.target_name)) {
    error = fault;
  } else if (renameat2(folder, temp, folder, target, RENAME_EXCHANGE) != 0) {
    error = errno;
  }
  if (error != 0) {
    struct stat gone;
    if (error == ENOENT && fstatat(folder, target, &gone, AT_SYMLINK_NOFOLLOW) != 0) {
      UndoKeep(folder, h.target_name, keeping);
      Fail(copy, CopyStatus::kTargetChanged, 0, "compare the target with the check");
      return false;
    }
    if (error != EINVAL && error != ENOSYS && error != EOPNOTSUPP) {
      UndoKeep(folder, h.target_name, keeping);
      Fail(copy, CopyStatus::kFailed, error, "rename the temporary file");
      return false;
    }
    if (!known) shared.no_exchange.store(true, std::memory_order_relaxed);
    // A file system that cannot exchange two names: the rename follows the last look, and a
    // write between the two is lost.
    if (renameat(folder, temp, folder, target) != 0) {
      const int rename_error = errno;
      UndoKeep(folder, h.target_name, keeping);
      Fail(copy, CopyStatus::kFailed, rename_error, "rename the temporary file");
      return false;
    }
    h.temp_name.clear();
    copy.kept = keeping.path;
    return true;
  }

  // The temporary's name now holds what stood at the target, unlocked; a sweep of leftovers
  // leaves it alone, as the exchange moved its change time. Only the file the last look saw may
  // go: the same inode, size and modification time. Its change time is not compared, as the
  // exchange itself moves it; the last look compared it.
  struct stat st;
  std::optional<Refusal> why;
  if (fstatat(folder, temp, &st, AT_SYMLINK_NOFOLLOW) != 0) {
    why = Refusal{CopyStatus::kFailed, errno, "read the target"};
  } else {
    const FileId displaced = IdFromStat(st);
    const bool same = displaced.kind == looked.kind && displaced.device == looked.device &&
                      displaced.inode == looked.inode && displaced.size == looked.size &&
                      displaced.mtime == looked.mtime && displaced.mtime_nsec == looked.mtime_nsec;
    if (!same) {
      why = Refusal{CopyStatus::kTargetChanged, 0, "compare the target with the check"};
    } else if (const int refusal = TargetRefusal(folder, h.temp_name, st, /*known=*/true)) {
      why = Refusal{CopyStatus::kTargetRefused, refusal, "replace the target"};
    }
  }
  if (!why) {
    unlinkat(folder, temp, 0);  // the old target; a failure leaves a leftover, not a fault
    h.temp_name.clear();
    copy.kept = keeping.path;
    return true;
  }
  UndoKeep(folder, h.target_name, keeping);
  if (renameat2(folder, temp, folder, target, RENAME_EXCHANGE) != 0 &&
      renameat(folder, temp, folder, target) != 0) {
    // The other file stays under the temporary's name, which is not removed: nothing is lost,
    // but the copy stands where it should not.
    const int error = errno;
    h.temp_name.clear();
    Fail(copy, CopyStatus::kFailed, error, "put the changed target back");
    return false;
  }
  Fail(copy, *why);
  return false;
}

int MoveToFreeName(PreparedCopy::Handles& h) {
  const int folder = h.own.folder_fd;
  const char* temp = h.temp_name.c_str();
  const char* target = h.target_name.c_str();
  const SharedFolder& shared = *h.own.folder;
  const unsigned lacks = KnownLacks(shared.device());
  // Each fallback below refuses an existing name as the no-replace rename does, so skipping a
  // call the file system is known to refuse changes only the cost. (A plain rename is never one
  // of them: over a network folder, sshfs among them, it replaces whatever appeared meanwhile.)
  if ((lacks & kNoFreeRename) == 0) {
    const int injected = faults::At(faults::Point::kFreeNameRename, h.target_name);
    if (injected == 0 && renameat2(folder, temp, folder, target, RENAME_NOREPLACE) == 0) return 0;
    const int error = injected != 0 ? injected : errno;
    if (error != EINVAL && error != ENOSYS) return error;
    Learn(shared.device(), kNoFreeRename, injected != 0);
  }
  // A file system without the no-replace rename: a hard link fails as well on an existing name.
  // The copy then stands at its name, so the temporary's lock goes first: a FUSE library would
  // otherwise hide the still open name under another one to remove it at the close, which costs
  // a server a rename and lookups per file. Its name is only a second one of the copy by then.
  if ((lacks & kNoLinks) == 0) {
    const int injected = faults::At(faults::Point::kFreeNameLink, h.target_name);
    if (injected == 0 && linkat(folder, temp, folder, target, 0) == 0) {
      CloseQuietly(h.own.lock_fd);
      unlinkat(folder, temp, 0);
      return 0;
    }
    const int error = injected != 0 ? injected : errno;
    if (error != EPERM && error != EOPNOTSUPP && error != ENOSYS && error != EMLINK) return error;
    // Too many links is this file's, not the file system's.
    if (error != EMLINK) Learn(shared.device(), kNoLinks, injected != 0);
  }
  // Nor hard links (FUSE drivers such as exfat-fuse): the name is taken first with an exclusive
  // create, which the driver's own case rules decide, and the temporary is renamed over that
  // empty placeholder. Its time is older than any file a medium holds, so that one left by a
  // run killed before the rename is always older than its source and is copied again.
  constexpr time_t kPlaceholderTime = 315619200;  // 1980-01-02 UTC
  const int placeholder =
      openat(folder, target, O_CREAT | O_EXCL | O_NOFOLLOW | O_WRONLY | O_CLOEXEC, 0600);
  if (placeholder < 0) return errno;
  const struct timespec oldest[2] = {{kPlaceholderTime, 0}, {kPlaceholderTime, 0}};
  futimens(placeholder, oldest);
  close(placeholder);
  if (renameat(folder, temp, folder, target) != 0) {
    const int error = errno;
    unlinkat(folder, target, 0);
    return error;
  }
  return 0;
}

// The rename's folder is flushed by the next FlushCopies of this thread, or of the caller's.
void FinishCommit(PreparedCopy& copy, int injected) {
  SystemHandles& h = copy.handles->own;
  CloseQuietly(h.lock_fd);
  struct stat st;
  if (injected == 0 &&
      fstatat(h.folder_fd, copy.handles->target_name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    copy.written = IdFromStat(st);
  }
  RememberFolder(h);
  h.folder.reset();
  h.folder_fd = -1;
}

}  // namespace tandemir::platform
