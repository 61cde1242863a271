// A leftover is removed only through a descriptor that holds its lock: the name is read without
// following a link, opened afresh without following one, locked, and unlinked only while the name
// still leads to the inode locked. A copy's own lock is on another open file description, which
// conflicts with ours even within this process.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/leftovers.h"
#include "platform/tree_posix.h"

namespace tandemir::platform {

namespace {

bool SameInode(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool RemoveIfUnheld(int folder, const std::string& name, std::int64_t started) {
  struct stat listed;
  if (fstatat(folder, name.c_str(), &listed, AT_SYMLINK_NOFOLLOW) != 0 ||
      !S_ISREG(listed.st_mode) ||
      std::int64_t{listed.st_ctim.tv_sec} * 1'000'000'000 + listed.st_ctim.tv_nsec >= started) {
    return false;
  }
  const int fd =
      openat(folder, name.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  bool removed = false;
  struct stat opened;
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  struct stat now;
  if (fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && SameInode(opened, listed) &&
      fcntl(fd, F_OFD_SETLK, &lock) == 0 &&
      fstatat(folder, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && SameInode(now, opened)) {
    removed = unlinkat(folder, name.c_str(), 0) == 0;
  }
  close(fd);
  return removed;
}

// `folder` may be an O_PATH descriptor: the listing reads through a descriptor of its own.
std::size_t SweepFolder(int folder, std::int64_t started) {
  const int listing = openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing < 0) return 0;
  DIR* dir = fdopendir(listing);
  if (dir == nullptr) {
    close(listing);
    return 0;
  }
  std::vector<std::string> names;
  while (const dirent* entry = readdir(dir)) {
    if ((entry->d_type == DT_REG || entry->d_type == DT_UNKNOWN) &&
        IsTemporaryName(entry->d_name)) {
      names.emplace_back(entry->d_name);
    }
  }
  closedir(dir);
  std::size_t removed = 0;
  for (const std::string& name : names) removed += RemoveIfUnheld(folder, name, started) ? 1 : 0;
  return removed;
}

}  // namespace

std::size_t LeftoverSweep::SweepBeside(TreeCursor& tree, FileRef file, std::int64_t started) {
  std::string_view name;
  int error = 0;
  const int folder = tree.impl().FolderOf(file, /*create=*/false, name, error);
  return folder < 0 ? 0 : SweepFolder(folder, started);
}

}  // namespace tandemir::platform
