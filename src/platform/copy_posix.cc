// The safe whole-file copy. The data never goes into the target itself: it is written to a
// temporary beside it, flushed to disk, and renamed over the target only then, so at any moment
// the target is either the old file, whole, or the new one, whole.
//
// The flush is what makes this sound. Without it a power cut after the rename can leave a target
// that carries the source's time but lost its data (an empty or short file): the next check would
// then call the pair identical, and never copy it again.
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
// is on its open file description, which the flush's close would end, so a second descriptor of
// the same description keeps it until then.
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>

#include "platform/copy_common.h"
#include "platform/faults.h"
#include "platform/fs.h"
#include "platform/leftovers.h"
#include "platform/tree_posix.h"
#include "platform/versions_posix.h"

namespace tandemir::platform {

namespace {

// A target folder's descriptor (O_PATH), shared by the copies prepared into it one after another
// on one thread, so that a copy in flight costs one descriptor of its own.
struct SharedFolder {
  explicit SharedFolder(int descriptor) : fd(descriptor) {}
  ~SharedFolder() { close(fd); }
  SharedFolder(const SharedFolder&) = delete;
  SharedFolder& operator=(const SharedFolder&) = delete;
  const int fd;
};

}  // namespace

struct PreparedCopy::Handles {
  int temp_fd = -1;
  int lock_fd = -1;  // holds the temporary's lock once temp_fd is closed
  std::shared_ptr<SharedFolder> folder;
  int folder_fd = -1;  // folder->fd while it is held
  std::string temp_name;
  std::string target_name;
  SeenFile seen_target;
  // The folder the copy was renamed into, held until that rename is flushed.
  std::shared_ptr<SharedFolder> renamed_into;
};

namespace {

constexpr int kTempAttempts = 64;
constexpr std::size_t kBufferSize = 1 << 20;
// The kernel's copy call is given this much at a time, so that a stop is heard within a large file.
constexpr std::size_t kChunkSize = std::size_t{8} << 20;

// A short, hard-to-guess suffix: a random seed drawn once per process, mixed with a counter so
// that names never repeat within the process.
std::string TempSuffix() {
  static const std::uint64_t seed = [] {
    std::uint64_t value = 0;
    if (getrandom(&value, sizeof value, 0) != static_cast<ssize_t>(sizeof value)) {
      value = static_cast<std::uint64_t>(getpid()) * 0x9E3779B97F4A7C15ull ^
              static_cast<std::uint64_t>(time(nullptr));
    }
    return value;
  }();
  static std::atomic<std::uint64_t> counter{0};
  std::uint64_t x = seed + 0x9E3779B97F4A7C15ull * (counter.fetch_add(1) + 1);
  x ^= x >> 31;
  x *= 0xBF58476D1CE4E5B9ull;
  x ^= x >> 29;
  static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string suffix(8, '0');
  for (char& c : suffix) {
    c = kDigits[x % 36];
    x /= 36;
  }
  return suffix;
}

// Creates the temporary exclusively (O_EXCL never follows a link) in the folder, and locks it
// as this run's. A file system without such locks gives none, and a later run then never takes
// a temporary there for a leftover.
int CreateTemp(int folder, std::string& name) {
  for (int attempt = 0; attempt < kTempAttempts; ++attempt) {
    name = kTempPrefix;
    name += TempSuffix();
    const int fd =
        openat(folder, name.c_str(), O_CREAT | O_EXCL | O_NOFOLLOW | O_WRONLY | O_CLOEXEC, 0600);
    if (fd >= 0) {
      struct flock lock {};
      lock.l_type = F_WRLCK;
      lock.l_whence = SEEK_SET;
      fcntl(fd, F_OFD_SETLK, &lock);
      return fd;
    }
    if (errno != EEXIST) break;
  }
  name.clear();
  return -1;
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

// The data copy's state between chunks: the caller's hook, and whether it asked to stop.
struct DataCopy {
  const CopyProgress* progress = nullptr;
  bool cancelled = false;

  // Asks the hook after a chunk that ended at `offset`; false when it asked to stop.
  bool Continue(off_t offset) {
    if (progress == nullptr || !*progress) return true;
    if ((*progress)(static_cast<std::uint64_t>(offset))) return true;
    cancelled = true;
    return false;
  }
};

// Copies from `offset` for `length` bytes, or to the end of `in` when `to_end`, in chunks small
// enough that the caller's hook is asked often. The kernel's copy call does the work where the
// file systems support it; whatever it leaves (an unsupported pair of file systems, or one that
// reports a short copy) is finished with read and write, which also finds the true end of a file
// that grew meanwhile. Returns false with errno set, or with data.cancelled.
bool CopyRange(int in, int out, off_t offset, std::uint64_t length, bool to_end,
               std::uint64_t& copied, DataCopy& data) {
  off_t in_offset = offset;
  off_t out_offset = offset;
  while (to_end || length > 0) {
    const std::size_t chunk =
        to_end ? kChunkSize : static_cast<std::size_t>(std::min<std::uint64_t>(length, kChunkSize));
    const ssize_t n = copy_file_range(in, &in_offset, out, &out_offset, chunk, 0);
    if (n > 0) {
      copied += static_cast<std::uint64_t>(n);
      if (!to_end) length -= static_cast<std::uint64_t>(n);
      if (!data.Continue(out_offset)) return false;
      continue;
    }
    if (n == 0) break;
    if (errno == EINTR) continue;
    if (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP) break;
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
  }
  return true;
}

// A file with fewer blocks than its size has holes: only its data extents are copied, and the
// temporary is given the full size, so a mostly empty image stays mostly empty. Any other file is
// copied to its end.
bool CopyData(int in, int out, const struct stat& st, std::uint64_t& copied, DataCopy& data) {
  const bool sparse =
      static_cast<std::uint64_t>(st.st_blocks) * 512 < static_cast<std::uint64_t>(st.st_size);
  // The size the source had when opened, then one byte's read to find its end there: a file
  // that reports a false size (as /proc does) is read to its true end, and one that changed
  // meanwhile is found changed afterwards.
  if (!sparse) {
    const auto size = static_cast<std::uint64_t>(st.st_size);
    if (!CopyRange(in, out, 0, size, false, copied, data)) return false;
    char probe;
    ssize_t n;
    do {
      n = pread(in, &probe, 1, static_cast<off_t>(copied));
    } while (n < 0 && errno == EINTR);
    if (n < 0) return false;
    if (n == 0) return true;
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

// Why an existing target may not be replaced: it is not a plain file (a directory, a link, a
// device); its owner has no write permission, as a read-only file would be on Windows; or the
// running user may not write it. Returns 0 when it may be replaced, else an errno.
int TargetRefusal(int folder, const std::string& name, const struct stat& st) {
  if (S_ISDIR(st.st_mode)) return EISDIR;
  if (!S_ISREG(st.st_mode)) return EEXIST;
  if ((st.st_mode & S_IWUSR) == 0) return EACCES;
  if (faccessat(folder, name.c_str(), W_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) != 0) {
    return errno == ENOENT ? 0 : errno;
  }
  return 0;
}

void CloseQuietly(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

// Why a copy stops: its status, the errno and the step.
struct Refusal {
  CopyStatus status;
  int error;
  std::string_view step;
};

// Reads the target `name` in `folder` without following a link: `exists` says whether there is
// one. Fails only when it cannot be looked at.
std::optional<Refusal> ReadTarget(int folder, const std::string& name, struct stat& st,
                                  bool& exists) {
  exists = fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
  if (!exists && errno != ENOENT) return Refusal{CopyStatus::kFailed, errno, "read the target"};
  return std::nullopt;
}

// Why the target may not be replaced now: it is not what the check saw (`now`), or, being
// there, it is not ours to replace.
std::optional<Refusal> TargetUnfit(int folder, const std::string& name, const FileId& now,
                                   const SeenFile& seen, const struct stat* st) {
  if (!SameState(now, seen)) {
    return Refusal{CopyStatus::kTargetChanged, 0, "compare the target with the check"};
  }
  if (st != nullptr) {
    if (const int refusal = TargetRefusal(folder, name, *st)) {
      return Refusal{CopyStatus::kTargetRefused, refusal, "replace the target"};
    }
  }
  return std::nullopt;
}

// The temporary is removed before its lock goes, so that no other run finds it unheld.
void Discard(PreparedCopy& copy) {
  PreparedCopy::Handles* h = copy.handles.get();
  if (h == nullptr) return;
  if (!h->temp_name.empty() && h->folder_fd >= 0) unlinkat(h->folder_fd, h->temp_name.c_str(), 0);
  CloseQuietly(h->temp_fd);
  CloseQuietly(h->lock_fd);
  h->temp_name.clear();
  h->folder.reset();
  h->folder_fd = -1;
  h->renamed_into.reset();
}

void Fail(PreparedCopy& copy, CopyStatus status, int error, std::string_view step) {
  Discard(copy);
  copy.status = status;
  copy.error = error;
  copy.step = step;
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
void SyncFolders(const std::vector<PreparedCopy*>& committed) {
  for (PreparedCopy* copy : committed) {
    if (!copy->handles || !copy->handles->renamed_into) continue;
    const std::shared_ptr<SharedFolder>& folder = copy->handles->renamed_into;
    if (std::find(unsynced_folders.begin(), unsynced_folders.end(), folder) ==
        unsynced_folders.end()) {
      unsynced_folders.push_back(folder);
    }
  }
  for (const std::shared_ptr<SharedFolder>& folder : unsynced_folders) {
    std::string_view name;
    for (const PreparedCopy* copy : committed) {
      if (copy->handles && copy->handles->renamed_into == folder) {
        name = copy->handles->target_name;
        break;
      }
    }
    const int error = SyncFolder(*folder, name);
    if (error == 0) continue;
    for (PreparedCopy* copy : committed) {
      if (copy->handles && copy->handles->renamed_into == folder &&
          copy->status == CopyStatus::kOk) {
        copy->status = CopyStatus::kFailed;
        copy->error = error;
        copy->step = "flush the folder";
      }
    }
  }
  for (PreparedCopy* copy : committed) {
    if (copy->handles) copy->handles->renamed_into.reset();
  }
  unsynced_folders.clear();
}

void RememberFolder(PreparedCopy& copy) {
  PreparedCopy::Handles& h = *copy.handles;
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

// Opens the source without following a link below its root; a file entry's own path (no rel)
// is the user's choice and may be one. O_NONBLOCK keeps a FIFO put in the file's place from
// blocking the open; it is refused by the caller.
int OpenSource(TreeCursor& tree, FileRef source, int& error) {
  constexpr int kFlags = O_RDONLY | O_NONBLOCK | O_CLOEXEC;
  error = faults::At(faults::Point::kOpenSource, source.rel.empty() ? source.root : source.rel);
  if (error != 0) return -1;
  if (source.rel.empty()) {
    if (!Passable(source.root)) {
      error = EINVAL;
      return -1;
    }
    const int fd = open(std::string(source.root).c_str(), kFlags);
    if (fd < 0) error = errno;
    return fd;
  }
  std::string_view name;
  const int folder = tree.impl().FolderOf(source, /*create=*/false, name, error);
  if (folder < 0) return -1;
  const int fd = openat(folder, std::string(name).c_str(), kFlags | O_NOFOLLOW);
  if (fd < 0) error = errno;
  return fd;
}

// The source side, then the target side, then the data: each returns false having filled in
// `copy` with the reason.
class Preparer {
 public:
  explicit Preparer(PreparedCopy& copy) : copy_(copy) {}
  ~Preparer() { CloseQuietly(in_); }

  bool OpenSourceAsSeen(TreeCursor& tree, FileRef source, const SeenFile& seen) {
    int error = 0;
    in_ = OpenSource(tree, source, error);
    if (in_ < 0 && error == kRootMoved) {
      return Refuse(CopyStatus::kSourceChanged, 0, "find the source's root as the scan found it");
    }
    // Gone since the check: it changed. A link or anything else put in its place is refused.
    if (in_ < 0 && error == ENOENT && seen.is_file()) {
      return Refuse(CopyStatus::kSourceChanged, error, "open the source");
    }
    if (in_ < 0) return Refuse(CopyStatus::kFailed, error, "open the source");
    if (fstat(in_, &before_) != 0) return Refuse(CopyStatus::kFailed, errno, "read the source");
    if (!S_ISREG(before_.st_mode)) {
      return Refuse(CopyStatus::kFailed, S_ISDIR(before_.st_mode) ? EISDIR : EINVAL,
                    "open the source");
    }
    copy_.source = IdFromStat(before_);
    if (!SameState(copy_.source, seen)) {
      return Refuse(CopyStatus::kSourceChanged, 0, "compare the source with the check");
    }
    return true;
  }

  bool OpenTargetAsSeen(TreeCursor& tree, FileRef target, const SeenFile& seen) {
    auto handles = std::make_unique<PreparedCopy::Handles>();
    int error = 0;
    std::string_view name;
    const int folder = tree.impl().FolderOf(target, /*create=*/true, name, error, &copy_.created);
    if (folder < 0 && error == kRootMoved) {
      return Refuse(CopyStatus::kTargetChanged, 0, "find the target's root as the scan found it");
    }
    if (folder < 0) return Refuse(CopyStatus::kFailed, error, "open the target folder");
    handles->folder = FolderFor(tree.impl(), folder, error);
    if (!handles->folder) return Refuse(CopyStatus::kFailed, error, "open the target folder");
    handles->folder_fd = handles->folder->fd;
    handles->target_name.assign(name);
    handles->seen_target = seen;
    copy_.handles = std::move(handles);
    PreparedCopy::Handles& h = *copy_.handles;

    if (const auto why = ReadTarget(h.folder_fd, h.target_name, old_target_, target_exists_)) {
      return Refuse(*why);
    }
    FileId now = target_exists_ ? IdFromStat(old_target_) : FileId{};
    // A file entry's own path was looked at as named, a link followed: it is compared the same
    // way, so that a link the check saw through is refused below rather than taken for a change.
    if (target.rel.empty() && target_exists_ && S_ISLNK(old_target_.st_mode)) {
      now = tree.Stat(target);
    }
    if (const auto why = TargetUnfit(h.folder_fd, h.target_name, now, seen,
                                     target_exists_ ? &old_target_ : nullptr)) {
      return Refuse(*why);
    }
    return true;
  }

  bool WriteTemporary(const std::function<void()>& after_data, const CopyProgress& progress) {
    PreparedCopy::Handles& h = *copy_.handles;
    h.temp_fd = CreateTemp(h.folder_fd, h.temp_name);
    if (h.temp_fd < 0) return Refuse(CopyStatus::kFailed, errno, "create the temporary file");

    std::uint64_t copied = 0;
    DataCopy data{&progress};
    if (!CopyData(in_, h.temp_fd, before_, copied, data)) {
      if (data.cancelled) return Refuse(CopyStatus::kCancelled, 0, "copy the data");
      return Refuse(CopyStatus::kFailed, errno, "copy the data");
    }
    if (const int injected = faults::At(faults::Point::kWriteData, h.target_name)) {
      return Refuse(CopyStatus::kFailed, injected, "copy the data");
    }
    copy_.size = copied;
    if (after_data) after_data();

    // A replaced file keeps its owner and group where the system lets us give them; a file of
    // another user whose ownership cannot be kept is not replaced.
    // A group we may not give is left as the folder gave it.
    struct stat temp;
    if (target_exists_ && fstat(h.temp_fd, &temp) == 0 &&
        (temp.st_uid != old_target_.st_uid || temp.st_gid != old_target_.st_gid) &&
        fchown(h.temp_fd, old_target_.st_uid, old_target_.st_gid) != 0 &&
        temp.st_uid != old_target_.st_uid) {
      return Refuse(CopyStatus::kTargetRefused, errno, "keep the target's owner");
    }

    // The source's permission bits (never set-id bits), and its time rounded down to the even
    // second, so that the next check finds both sides equal. The time is read back: a file
    // system that cannot hold it would have the next check copy the file again.
    const std::int64_t time = EvenSeconds(before_.st_mtim.tv_sec);
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = static_cast<time_t>(time);
    times[1].tv_nsec = 0;
    if (fchmod(h.temp_fd, before_.st_mode & 0777) != 0) {
      return Refuse(CopyStatus::kFailed, errno, "set the permissions");
    }
    struct stat written;
    if (futimens(h.temp_fd, times) != 0 || fstat(h.temp_fd, &written) != 0) {
      return Refuse(CopyStatus::kFailed, errno, "set the modification time");
    }
    if (EvenSeconds(written.st_mtim.tv_sec) != time) {
      return Refuse(CopyStatus::kFailed, EOVERFLOW, "set the modification time");
    }

    // A source written to while it was read gives a copy that matches no state of it.
    struct stat after;
    const bool stable = fstat(in_, &after) == 0 && SameState(IdFromStat(after), copy_.source) &&
                        copied == static_cast<std::uint64_t>(before_.st_size);
    if (!stable) return Refuse(CopyStatus::kSourceChanged, 0, "read the source unchanged");
    copy_.status = CopyStatus::kOk;
    copy_.error = 0;
    copy_.step = {};
    return true;
  }

 private:
  bool Refuse(CopyStatus status, int error, std::string_view step) {
    Fail(copy_, status, error, step);
    return false;
  }
  bool Refuse(const Refusal& why) { return Refuse(why.status, why.error, why.step); }

  PreparedCopy& copy_;
  int in_ = -1;
  struct stat before_ {};
  struct stat old_target_ {};
  bool target_exists_ = false;
};

}  // namespace

PreparedCopy::PreparedCopy() = default;
PreparedCopy::~PreparedCopy() { Discard(*this); }
PreparedCopy::PreparedCopy(PreparedCopy&& other) noexcept = default;
PreparedCopy& PreparedCopy::operator=(PreparedCopy&& other) noexcept {
  if (this != &other) {
    Discard(*this);
    status = other.status;
    error = other.error;
    step = other.step;
    size = other.size;
    source = other.source;
    written = other.written;
    created = std::move(other.created);
    keep = std::move(other.keep);
    kept = std::move(other.kept);
    handles = std::move(other.handles);
  }
  return *this;
}

bool PreparedCopy::holds_temporary() const {
  return handles != nullptr && (handles->temp_fd >= 0 || !handles->temp_name.empty());
}

PreparedCopy PrepareCopy(TreeCursor& source_tree, FileRef source, const SeenFile& seen_source,
                         TreeCursor& target_tree, FileRef target, const SeenFile& seen_target,
                         const std::function<void()>& after_data, const CopyProgress& progress) {
  PreparedCopy copy;
  Preparer preparer(copy);
  if (preparer.OpenSourceAsSeen(source_tree, source, seen_source) &&
      preparer.OpenTargetAsSeen(target_tree, target, seen_target)) {
    preparer.WriteTemporary(after_data, progress);
  }
  return copy;
}

namespace {

// Keeps the temporary's lock past the close of its descriptor, which the flush does.
void KeepLock(PreparedCopy::Handles& h) {
  if (h.lock_fd < 0) h.lock_fd = fcntl(h.temp_fd, F_DUPFD_CLOEXEC, 0);
}

// Waits for one temporary's data to be on disk, then closes it; a failure fails the copy.
void Flush(PreparedCopy& copy) {
  PreparedCopy::Handles& h = *copy.handles;
  int error = faults::At(faults::Point::kFlushTemporary, h.target_name);
  if (error == 0) {
    int result;
    do {
      result = fsync(h.temp_fd);
    } while (result != 0 && errno == EINTR);
    if (result != 0) error = errno;
  }
  if (error != 0) return Fail(copy, CopyStatus::kFailed, error, "write the data to disk");
  KeepLock(h);
  const int closed = close(h.temp_fd);
  h.temp_fd = -1;
  error = closed != 0 ? errno : faults::At(faults::Point::kCloseTemporary, h.target_name);
  if (error != 0) Fail(copy, CopyStatus::kFailed, error, "write the data to disk");
}

bool Unflushed(const PreparedCopy& copy) {
  return copy.status == CopyStatus::kOk && copy.handles && copy.handles->temp_fd >= 0;
}

}  // namespace

void FlushCopies(std::vector<PreparedCopy*>& copies, const std::vector<PreparedCopy*>& committed,
                 const FlushProgress& progress) {
  // Start the write-back of every file first, so the disk sees the whole batch at once, then
  // wait for each with fsync, which also reports each file's own write errors.
  for (PreparedCopy* copy : copies) {
    if (Unflushed(*copy)) sync_file_range(copy->handles->temp_fd, 0, 0, SYNC_FILE_RANGE_WRITE);
  }
  FlushInOrder(copies, progress, Unflushed, Flush, [](PreparedCopy& copy) {
    Fail(copy, CopyStatus::kCancelled, 0, "write the data to disk");
  });
  SyncFolders(committed);
}

namespace {

// Keeps the target the last look found as `looked` before it is replaced. False having failed
// the copy, the target untouched.
bool KeepFirst(PreparedCopy& copy, const FileId& looked, KeepInProgress& keeping) {
  PreparedCopy::Handles& h = *copy.handles;
  if (const int error =
          KeepBeforeReplace(h.folder_fd, h.target_name, looked.mtime, copy.keep, keeping)) {
    Fail(copy, CopyStatus::kFailed, error, "keep the replaced file");
    return false;
  }
  faults::At(faults::Point::kAfterKeep, h.target_name);
  return true;
}

// Where the kept file was moved away (no hard links), the temporary takes the free name.
bool MoveInAfterKeep(PreparedCopy& copy, KeepInProgress& keeping) {
  PreparedCopy::Handles& h = *copy.handles;
  if (const int error = RenameIntoFreedName(h.folder_fd, h.temp_name, h.target_name, keeping)) {
    const bool taken = error == EEXIST;
    Fail(copy, taken ? CopyStatus::kTargetChanged : CopyStatus::kFailed, taken ? 0 : error,
         taken ? "compare the target with the check" : "rename the temporary file");
    return false;
  }
  h.temp_name.clear();
  copy.kept = keeping.path;
  return true;
}

// Renames the temporary over the existing target the last look found as `looked`. Returns false
// having failed the copy.
bool ReplaceTarget(PreparedCopy& copy, const FileId& looked) {
  PreparedCopy::Handles& h = *copy.handles;
  const int folder = h.folder_fd;
  const char* temp = h.temp_name.c_str();
  const char* target = h.target_name.c_str();
  faults::At(faults::Point::kAfterLastLook, h.target_name);
  KeepInProgress keeping;
  if (copy.keep.wanted()) {
    if (!KeepFirst(copy, looked, keeping)) return false;
    if (keeping.mode == KeepInProgress::Mode::kMoved) return MoveInAfterKeep(copy, keeping);
  }
  int exchanged = -1;
  if (const int injected = faults::At(faults::Point::kExchange, h.target_name)) {
    errno = injected;
  } else {
    exchanged = renameat2(folder, temp, folder, target, RENAME_EXCHANGE);
  }
  if (exchanged != 0) {
    const int error = errno;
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
    } else if (const int refusal = TargetRefusal(folder, h.temp_name, st)) {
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
  Fail(copy, why->status, why->error, why->step);
  return false;
}

}  // namespace

void CommitCopy(PreparedCopy& copy) {
  if (copy.status != CopyStatus::kOk || !copy.handles) {
    Discard(copy);
    return;
  }
  PreparedCopy::Handles& h = *copy.handles;
  if (h.temp_fd >= 0) {
    // Not flushed: that is a caller's mistake, and renaming unflushed data is what must not
    // happen, so flush it here.
    std::vector<PreparedCopy*> one{&copy};
    FlushCopies(one);
    if (copy.status != CopyStatus::kOk) return;
  }

  // The last look: the target must still be what the check saw.
  struct stat st;
  bool exists = false;
  std::optional<Refusal> why = ReadTarget(h.folder_fd, h.target_name, st, exists);
  const FileId looked = exists ? IdFromStat(st) : FileId{};
  if (!why) {
    why = TargetUnfit(h.folder_fd, h.target_name, looked, h.seen_target, exists ? &st : nullptr);
  }
  if (why) return Fail(copy, why->status, why->error, why->step);
  if (const int e = faults::At(faults::Point::kRename, h.target_name)) {
    return Fail(copy, CopyStatus::kFailed, e, "rename the temporary file");
  }
  if (exists) {
    if (!ReplaceTarget(copy, looked)) return;
  } else if (renameat2(h.folder_fd, h.temp_name.c_str(), h.folder_fd, h.target_name.c_str(),
                       RENAME_NOREPLACE) != 0) {
    if (errno == EEXIST) {
      return Fail(copy, CopyStatus::kTargetChanged, 0, "compare the target with the check");
    }
    if (errno != EINVAL && errno != ENOSYS) {
      return Fail(copy, CopyStatus::kFailed, errno, "rename the temporary file");
    }
    // A file system without the no-replace rename: a hard link fails as well on an existing name.
    if (linkat(h.folder_fd, h.temp_name.c_str(), h.folder_fd, h.target_name.c_str(), 0) != 0) {
      const int error = errno;
      return Fail(copy, error == EEXIST ? CopyStatus::kTargetChanged : CopyStatus::kFailed,
                  error == EEXIST ? 0 : error, "rename the temporary file");
    }
    unlinkat(h.folder_fd, h.temp_name.c_str(), 0);
  }
  h.temp_name.clear();
  CloseQuietly(h.lock_fd);
  if (fstatat(h.folder_fd, h.target_name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    copy.written = IdFromStat(st);
  }
  RememberFolder(copy);
  h.folder.reset();
  h.folder_fd = -1;
}

void AbortCopy(PreparedCopy& copy) { Discard(copy); }

PreparedCopy CopyFileSafely(const std::string& source, const std::string& target) {
  const std::string_view folder = FolderOfPath(target);
  const FileRef from{source, {}};
  const FileRef to{folder, std::string_view(target).substr(folder.size())};
  TreeCursor source_tree;
  TreeCursor target_tree;
  const SeenFile seen_source = Seen(source_tree.Stat(from));
  const SeenFile seen_target = Seen(target_tree.Stat(to));
  PreparedCopy copy = PrepareCopy(source_tree, from, seen_source, target_tree, to, seen_target);
  if (copy.status != CopyStatus::kOk) return copy;
  std::vector<PreparedCopy*> one{&copy};
  FlushCopies(one);
  CommitCopy(copy);
  std::vector<PreparedCopy*> none;
  FlushCopies(none, {&copy});  // makes the rename durable
  return copy;
}

}  // namespace tandemir::platform
