// The safe whole-file copy. The data never goes into the target itself: it is written to a
// temporary beside it, flushed to disk, and renamed over the target only then, so at any moment
// the target is either the old file, whole, or the new one, whole.
//
// The flush is what makes this sound. Without it a power cut after the rename can leave a target
// that carries the source's time but lost its data (an empty or short file): the next check would
// then call the pair identical, and never copy it again.
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>

#include "platform/fs.h"

namespace tandemir::platform {

namespace {

constexpr std::string_view kTempPrefix = ".tdm";
constexpr int kTempAttempts = 64;
constexpr std::size_t kBufferSize = 1 << 20;

// The folder part of a path, or "" when the path has none (the current directory).
std::string FolderOf(const std::string& path) {
  for (std::size_t i = path.size(); i > 0; --i) {
    if (IsFolderDelimiter(path[i - 1])) return path.substr(0, i);
  }
  return {};
}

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

// Creates the temporary exclusively (O_EXCL never follows a link) in `folder`.
int CreateTemp(const std::string& folder, std::string& temp) {
  for (int attempt = 0; attempt < kTempAttempts; ++attempt) {
    temp = folder;
    temp += kTempPrefix;
    temp += TempSuffix();
    const int fd =
        openat(AT_FDCWD, temp.c_str(), O_CREAT | O_EXCL | O_NOFOLLOW | O_WRONLY | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
    if (errno != EEXIST) break;
  }
  temp.clear();
  return -1;
}

bool WriteAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Copies from the current offset of `in` to its end. The kernel's copy call does the work where
// the file systems support it; whatever it leaves (an unsupported pair of file systems, or a
// file system that reports a short copy) is finished with read and write, which also finds the
// true end of a file that grew meanwhile. Returns false with errno set.
bool CopyData(int in, int out, std::uint64_t& copied) {
  for (;;) {
    const ssize_t n = copy_file_range(in, nullptr, out, nullptr, std::size_t{1} << 30, 0);
    if (n > 0) {
      copied += static_cast<std::uint64_t>(n);
      continue;
    }
    if (n == 0) break;
    if (errno == EINTR) continue;
    if (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP) {
      break;
    }
    return false;
  }
  thread_local std::unique_ptr<char[]> buffer(new char[kBufferSize]);
  for (;;) {
    const ssize_t n = read(in, buffer.get(), kBufferSize);
    if (n == 0) return true;
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (!WriteAll(out, buffer.get(), static_cast<std::size_t>(n))) return false;
    copied += static_cast<std::uint64_t>(n);
  }
}

// Why an existing target may not be replaced: it is not a plain file (a directory, a link, a
// device), or its owner has no write permission, as a read-only file would be on Windows.
// Returns 0 when the target may be written or does not exist, else an errno for the report.
int TargetRefusal(const struct stat& st) {
  if (S_ISDIR(st.st_mode)) return EISDIR;
  if (!S_ISREG(st.st_mode)) return EEXIST;
  if ((st.st_mode & S_IWUSR) == 0) return EACCES;
  return 0;
}

// True when the target may be replaced or is absent; otherwise fills `copy` with the reason.
bool TargetWritable(const std::string& target, PreparedCopy& copy) {
  struct stat st;
  if (lstat(target.c_str(), &st) != 0) {
    if (errno == ENOENT) return true;
    copy.status = CopyStatus::kFailed;
    copy.error = errno;
    return false;
  }
  if (const int refusal = TargetRefusal(st); refusal != 0) {
    copy.status = CopyStatus::kTargetRefused;
    copy.error = refusal;
    return false;
  }
  return true;
}

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
         a.st_mtim.tv_nsec == b.st_mtim.tv_nsec && a.st_ino == b.st_ino && a.st_dev == b.st_dev;
}

void CloseQuietly(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

void Discard(PreparedCopy& copy) {
  CloseQuietly(copy.fd);
  if (!copy.temp.empty()) unlink(copy.temp.c_str());
  copy.temp.clear();
}

void Fail(PreparedCopy& copy, CopyStatus status, int error) {
  Discard(copy);
  copy.status = status;
  copy.error = error;
}

// The folders that received a rename since the last FlushCopies. Syncing a folder costs about
// as much as syncing a small file, so it is done once per folder per batch rather than once per
// rename: the caller commits a batch and then calls FlushCopies (with no copies, or with the
// next batch), which makes those renames durable too.
thread_local std::vector<std::string> unsynced_folders;

// A failure here is not reported: the data is already safe in the file, and at worst the old
// target comes back after a power cut, which the next check finds older than the source and
// copies again.
void SyncFolders() {
  std::sort(unsynced_folders.begin(), unsynced_folders.end());
  const auto end = std::unique(unsynced_folders.begin(), unsynced_folders.end());
  for (auto it = unsynced_folders.begin(); it != end; ++it) {
    const int fd = open(it->empty() ? "." : it->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) continue;
    fsync(fd);
    close(fd);
  }
  unsynced_folders.clear();
}

}  // namespace

PreparedCopy PrepareCopy(const std::string& source, const std::string& target) {
  PreparedCopy copy;
  copy.target = target;

  // A link the user named as the source is followed: its file is what gets copied. O_NONBLOCK
  // keeps a FIFO put in the file's place from blocking the open; it is refused just below.
  int in = open(source.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (in < 0) {
    copy.error = errno;
    return copy;
  }
  struct stat before;
  if (fstat(in, &before) != 0) {
    copy.error = errno;
    close(in);
    return copy;
  }
  if (!S_ISREG(before.st_mode)) {
    copy.error = S_ISDIR(before.st_mode) ? EISDIR : EINVAL;
    close(in);
    return copy;
  }
  if (!TargetWritable(target, copy)) {
    close(in);
    return copy;
  }

  copy.fd = CreateTemp(FolderOf(target), copy.temp);
  if (copy.fd < 0) {
    copy.error = errno;
    close(in);
    return copy;
  }

  std::uint64_t copied = 0;
  if (!CopyData(in, copy.fd, copied)) {
    const int error = errno;
    close(in);
    Fail(copy, CopyStatus::kFailed, error);
    return copy;
  }
  copy.size = copied;

  // The source's permission bits (never set-id bits) and its two-second stamp as the time, so
  // that the next check finds both sides equal. A source whose time cannot be stamped (before
  // 1980) passes its exact time on instead.
  copy.stamp = StampFromTime(before.st_mtim.tv_sec);
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;
  if (copy.stamp != kNoStamp) {
    times[1].tv_sec = TimeFromStamp(copy.stamp);
    times[1].tv_nsec = 0;
  } else {
    times[1] = before.st_mtim;
  }
  if (fchmod(copy.fd, before.st_mode & 0777) != 0 || futimens(copy.fd, times) != 0) {
    const int error = errno;
    close(in);
    Fail(copy, CopyStatus::kFailed, error);
    return copy;
  }

  // A source written to while it was read gives a copy that matches no state of it.
  struct stat after;
  const bool stable = fstat(in, &after) == 0 && SameFile(before, after) &&
                      copied == static_cast<std::uint64_t>(before.st_size);
  close(in);
  if (!stable) {
    Fail(copy, CopyStatus::kSourceChanged, 0);
    return copy;
  }
  copy.status = CopyStatus::kOk;
  return copy;
}

void FlushCopies(std::vector<PreparedCopy*>& copies) {
  // Start the write-back of every file first, so the disk sees the whole batch at once, then
  // wait for each with fsync, which also reports each file's own write errors.
  for (PreparedCopy* copy : copies) {
    if (copy->status == CopyStatus::kOk && copy->fd >= 0) {
      sync_file_range(copy->fd, 0, 0, SYNC_FILE_RANGE_WRITE);
    }
  }
  for (PreparedCopy* copy : copies) {
    if (copy->status != CopyStatus::kOk) continue;
    if (copy->fd < 0) {
      Fail(*copy, CopyStatus::kFailed, EBADF);
      continue;
    }
    int result;
    do {
      result = fsync(copy->fd);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
      Fail(*copy, CopyStatus::kFailed, errno);
      continue;
    }
    if (close(copy->fd) != 0) {
      copy->fd = -1;
      Fail(*copy, CopyStatus::kFailed, errno);
      continue;
    }
    copy->fd = -1;
  }
  SyncFolders();
}

void CommitCopy(PreparedCopy& copy) {
  if (copy.status != CopyStatus::kOk) {
    Discard(copy);
    return;
  }
  if (copy.fd >= 0) {
    // Not flushed: that is a caller's mistake, and renaming unflushed data is what must not
    // happen, so flush it here.
    std::vector<PreparedCopy*> one{&copy};
    FlushCopies(one);
    if (copy.status != CopyStatus::kOk) return;
  }
  // The target may have been replaced by a directory or a link since the copy was prepared.
  if (!TargetWritable(copy.target, copy)) {
    Discard(copy);
    return;
  }
  if (renameat(AT_FDCWD, copy.temp.c_str(), AT_FDCWD, copy.target.c_str()) != 0) {
    Fail(copy, CopyStatus::kFailed, errno);
    return;
  }
  copy.temp.clear();
  std::string folder = FolderOf(copy.target);
  if (unsynced_folders.empty() || unsynced_folders.back() != folder) {
    unsynced_folders.push_back(std::move(folder));
  }
}

void AbortCopy(PreparedCopy& copy) { Discard(copy); }

PreparedCopy CopyFileSafely(const std::string& source, const std::string& target) {
  PreparedCopy copy = PrepareCopy(source, target);
  if (copy.status != CopyStatus::kOk) return copy;
  std::vector<PreparedCopy*> one{&copy};
  FlushCopies(one);
  CommitCopy(copy);
  std::vector<PreparedCopy*> none;
  FlushCopies(none);  // makes the rename durable
  return copy;
}

}  // namespace tandemir::platform
