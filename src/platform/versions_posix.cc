// Keeping a replaced file costs one link and one folder flush where the file system has hard
// links: the kept name and the target's name are one file until the replacement's rename, so at
// any moment the old data has at least one name. Without links the file is moved first and the
// new one renamed in after it (a crash between leaves the old one kept and the target's name
// free, never neither); across file systems it is copied and flushed first.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/faults.h"
#include "platform/fs.h"
#include "platform/versions_posix.h"

namespace tandemir::platform {

namespace {

constexpr int kNameAttempts = 100;

int SyncDescriptor(int fd) {
  int result;
  do {
    result = fsync(fd);
  } while (result != 0 && errno == EINTR);
  return result == 0 || errno == EINVAL ? 0 : errno;
}

// Opens `path` as a folder, making the missing levels from the top; -1 with errno.
int OpenMadeFolder(const std::string& path) {
  for (std::size_t i = 1; i <= path.size(); ++i) {
    if (i < path.size() && path[i] != '/') continue;
    const std::string level = path.substr(0, i);
    if (mkdir(level.c_str(), 0777) != 0 && errno != EEXIST) return -1;
  }
  return open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

int CopyInto(int from_folder, const std::string& from, int to_folder, const std::string& to) {
  const int in = openat(from_folder, from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (in < 0) return errno;
  const int out =
      openat(to_folder, to.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (out < 0) {
    const int error = errno;
    close(in);
    return error;
  }
  int error = 0;
  std::vector<char> buffer(1 << 20);
  off_t offset = 0;
  for (;;) {
    const ssize_t n = pread(in, buffer.data(), buffer.size(), offset);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = errno;
      break;
    }
    if (n == 0) break;
    for (ssize_t done = 0; done < n;) {
      const ssize_t w =
          pwrite(out, buffer.data() + done, static_cast<std::size_t>(n - done), offset + done);
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) {
        error = errno;
        break;
      }
      done += w;
    }
    if (error != 0) break;
    offset += n;
  }
  struct stat st;
  if (error == 0 && fstat(in, &st) == 0) {
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    fchmod(out, st.st_mode & 0777);
    futimens(out, times);
  }
  if (error == 0) error = SyncDescriptor(out);
  if (close(out) != 0 && error == 0) error = errno;
  close(in);
  if (error != 0) unlinkat(to_folder, to.c_str(), 0);
  return error;
}

bool NoHardLinks(int error) {
  return error == EPERM || error == EOPNOTSUPP || error == ENOSYS || error == EMLINK;
}

}  // namespace

KeepInProgress::~KeepInProgress() {
  if (folder_fd >= 0) close(folder_fd);
}

int KeepBeforeReplace(int folder, const std::string& name, std::int64_t mtime,
                      const KeepReplaced& keep, KeepInProgress& kept) {
  std::string place = keep.folder;
  const std::size_t slash = keep.rel.rfind('/');
  const std::string base = slash == std::string::npos ? keep.rel : keep.rel.substr(slash + 1);
  if (slash != std::string::npos) place += keep.rel.substr(0, slash + 1);
  if (place.find('\0') != std::string::npos) return EINVAL;
  kept.folder_fd = OpenMadeFolder(place);
  if (kept.folder_fd < 0) return errno;
  int error = EEXIST;
  for (int attempt = 0; attempt < kNameAttempts && error == EEXIST; ++attempt) {
    kept.name = VersionName(base, mtime, attempt);
    error = faults::At(faults::Point::kKeepLink, name);
    if (error == 0 && linkat(folder, name.c_str(), kept.folder_fd, kept.name.c_str(), 0) != 0) {
      error = errno;
    }
    if (error == 0) {
      kept.mode = KeepInProgress::Mode::kLinked;
    } else if (NoHardLinks(error)) {
      error = renameat2(folder, name.c_str(), kept.folder_fd, kept.name.c_str(), RENAME_NOREPLACE)
                  ? errno
                  : 0;
      if (error == EINVAL) {
        struct stat st;
        error = fstatat(kept.folder_fd, kept.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 ? EEXIST
                : renameat(folder, name.c_str(), kept.folder_fd, kept.name.c_str()) != 0  ? errno
                                                                                          : 0;
      }
      if (error == 0) kept.mode = KeepInProgress::Mode::kMoved;
    } else if (error == EXDEV) {
      error = CopyInto(folder, name, kept.folder_fd, kept.name);
      if (error == 0) kept.mode = KeepInProgress::Mode::kCopied;
    }
  }
  if (error == 0) error = SyncDescriptor(kept.folder_fd);
  if (error != 0) {
    UndoKeep(folder, name, kept);
    return error;
  }
  kept.path = place + kept.name;
  return 0;
}

int RenameIntoFreedName(int folder, const std::string& temp, const std::string& name,
                        KeepInProgress& kept) {
  int error = 0;
  if (renameat2(folder, temp.c_str(), folder, name.c_str(), RENAME_NOREPLACE) != 0) {
    error = errno;
    // A file system without the no-replace rename: the name was free a moment ago.
    struct stat st;
    if ((error == EINVAL || error == ENOSYS) &&
        fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      error = renameat(folder, temp.c_str(), folder, name.c_str()) == 0 ? 0 : errno;
    } else if (error == EINVAL || error == ENOSYS) {
      error = EEXIST;
    }
  }
  if (error != 0) UndoKeep(folder, name, kept);
  return error;
}

void UndoKeep(int folder, const std::string& name, KeepInProgress& kept) {
  switch (kept.mode) {
    case KeepInProgress::Mode::kNone:
      break;
    case KeepInProgress::Mode::kLinked:
    case KeepInProgress::Mode::kCopied:
      unlinkat(kept.folder_fd, kept.name.c_str(), 0);
      break;
    case KeepInProgress::Mode::kMoved:
      if (renameat2(kept.folder_fd, kept.name.c_str(), folder, name.c_str(), RENAME_NOREPLACE) !=
              0 &&
          errno == EINVAL) {
        struct stat st;
        if (fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
          renameat(kept.folder_fd, kept.name.c_str(), folder, name.c_str());
        }
      }
      break;
  }
  kept.mode = KeepInProgress::Mode::kNone;
  kept.path.clear();
}

namespace {

bool ListBelow(int dir, const std::string& prefix,
               const std::function<void(const KeptVersion&)>& visit) {
  DIR* stream = fdopendir(dir);
  if (stream == nullptr) {
    close(dir);
    return false;
  }
  bool whole = true;
  std::vector<std::string> folders;
  errno = 0;
  while (const dirent* item = readdir(stream)) {
    const std::string name = item->d_name;
    if (name == "." || name == "..") continue;
    struct stat st;
    if (fstatat(dirfd(stream), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      whole = false;
      continue;
    }
    if (S_ISDIR(st.st_mode)) {
      folders.push_back(name);
    } else if (S_ISREG(st.st_mode)) {
      visit(KeptVersion{prefix + name, static_cast<std::int64_t>(st.st_ctim.tv_sec)});
    }
  }
  for (const std::string& name : folders) {
    const int child =
        openat(dirfd(stream), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (child < 0 || !ListBelow(child, prefix + name + "/", visit)) whole = false;
  }
  closedir(stream);
  return whole;
}

}  // namespace

bool ListVersions(const std::string& folder, const std::function<void(const KeptVersion&)>& visit) {
  const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return errno == ENOENT;
  return ListBelow(dir, {}, visit);
}

int RemoveVersion(const std::string& folder, const std::string& rel) {
  const std::string path = folder + rel;
  if (path.find('\0') != std::string::npos) return EINVAL;
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return errno;
  if (!S_ISREG(st.st_mode)) return EINVAL;
  return unlink(path.c_str()) == 0 ? 0 : errno;
}

}  // namespace tandemir::platform
