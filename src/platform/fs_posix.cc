// The POSIX file system behind fs.h: directory listings, stamps, the folder chains that keep
// every lookup below a root off links, and folder creation.
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "platform/faults.h"
#include "platform/fs.h"
#include "platform/fs_common.h"
#include "platform/tree_posix.h"

namespace tandemir::platform {

namespace {

struct ListedItem {
  std::size_t name_offset;
  std::size_t name_size;
  ItemKind kind;
  bool read_only;
  std::int64_t mtime;
};

ItemKind KindFromMode(mode_t mode) {
  if (S_ISREG(mode)) return ItemKind::kFile;
  if (S_ISDIR(mode)) return ItemKind::kDirectory;
  if (S_ISLNK(mode)) return ItemKind::kSymlink;
  return ItemKind::kOther;
}

void CloseQuietly(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

}  // namespace

FileId IdFromStat(const struct stat& st) {
  FileId id;
  id.kind = S_ISREG(st.st_mode) ? FileId::Kind::kFile : FileId::Kind::kOther;
  id.device = st.st_dev;
  id.inode = st.st_ino;
  id.size = static_cast<std::uint64_t>(st.st_size);
  id.mtime = st.st_mtim.tv_sec;
  id.mtime_nsec = static_cast<std::uint32_t>(st.st_mtim.tv_nsec);
  id.ctime = st.st_ctim.tv_sec;
  id.ctime_nsec = static_cast<std::uint32_t>(st.st_ctim.tv_nsec);
  return id;
}

Folder::Folder() = default;
Folder::~Folder() { CloseQuietly(fd_); }
Folder::Folder(Folder&& other) noexcept : fd_(std::exchange(other.fd_, -1)), id_(other.id_) {}
Folder& Folder::operator=(Folder&& other) noexcept {
  if (this != &other) {
    CloseQuietly(fd_);
    fd_ = std::exchange(other.fd_, -1);
    id_ = other.id_;
  }
  return *this;
}

bool Folder::is_open() const { return fd_ >= 0; }

namespace {

// O_DIRECTORY refuses anything but a directory before it is opened, and O_NONBLOCK keeps a FIFO
// named as the path from blocking the open.
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC;

bool Adopt(int fd, int& out_fd, FolderId& id, int& error) {
  if (fd < 0) {
    error = errno;
    return false;
  }
  struct stat st;
  if (fstat(fd, &st) != 0) {
    error = errno;
    close(fd);
    return false;
  }
  CloseQuietly(out_fd);
  out_fd = fd;
  id = {st.st_dev, st.st_ino};
  return true;
}

}  // namespace

bool Folder::OpenRoot(const std::string& path, int& error) {
  if (!Passable(path)) {
    error = EINVAL;
    return false;
  }
  return Adopt(open(path.empty() ? "." : path.c_str(), kFolderFlags), fd_, id_, error);
}

bool Folder::OpenChild(const Folder& parent, std::string_view name, int& error) {
  const std::string own(name);
  if (!Passable(name) || IsDotOrDotDot(name) || own.find('/') != std::string::npos) {
    error = EINVAL;
    return false;
  }
  if (const int injected = faults::At(faults::Point::kOpenFolder, name)) {
    error = injected;
    return false;
  }
  return Adopt(openat(parent.fd_, own.c_str(), kFolderFlags | O_NOFOLLOW), fd_, id_, error);
}

bool Folder::List(const std::function<void(const DirItem&)>& visit, int& error) const {
  // A descriptor of its own, so that the listing starts at the beginning whoever read before.
  const int fd = openat(fd_, ".", kFolderFlags);
  if (fd < 0) {
    error = errno;
    return false;
  }
  DIR* dir = fdopendir(fd);
  if (dir == nullptr) {
    error = errno;
    close(fd);
    return false;
  }

  std::string names;
  std::vector<ListedItem> items;
  error = 0;
  while (true) {
    errno = 0;
    const dirent* entry = readdir(dir);
    if (entry == nullptr) {
      error = errno;  // 0 at the end, else the listing broke off
      break;
    }
    const std::string_view name(entry->d_name);
    if (IsDotOrDotDot(name)) continue;

    ItemKind kind = ItemKind::kOther;
    bool read_only = false;
    std::int64_t mtime = 0;
    switch (entry->d_type) {
      case DT_DIR:
        kind = ItemKind::kDirectory;
        break;
      case DT_LNK:
        kind = ItemKind::kSymlink;
        break;
      case DT_REG:
      case DT_UNKNOWN: {
        // A regular file needs its mode for the read-only flag; an unknown type needs it to be
        // told apart. A link is never followed here.
        struct stat st;
        if (fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
          if (errno == ENOENT) continue;  // gone since the listing: there is nothing to pair
          error = errno;
          break;
        }
        kind = KindFromMode(st.st_mode);
        read_only = kind == ItemKind::kFile && (st.st_mode & S_IWUSR) == 0;
        mtime = st.st_mtim.tv_sec;
        break;
      }
      default:  // FIFO, socket, character or block device
        kind = ItemKind::kOther;
        break;
    }
    if (error != 0) break;
    items.push_back({names.size(), name.size(), kind, read_only, mtime});
    names.append(name);
  }
  closedir(dir);  // closes fd too
  if (error != 0) return false;

  const std::string_view all(names);
  for (const ListedItem& item : items) {
    DirItem visited;
    visited.name = all.substr(item.name_offset, item.name_size);
    visited.kind = item.kind;
    visited.read_only = item.read_only;
    visited.mtime = item.mtime;
    visited.hidden = visited.name.front() == '.';
    visit(visited);
  }
  return true;
}

namespace {

std::atomic<std::uint64_t> folders_made{0};

void NoteFolderMade() { folders_made.fetch_add(1, std::memory_order_release); }

thread_local std::uint64_t root_opens = 0;

}  // namespace

std::uint64_t RootOpens() { return root_opens; }

std::uint64_t FoldersMade() { return folders_made.load(std::memory_order_acquire); }

void TreeCursor::Impl::Close() {
  ++version;
  for (Level& level : levels) CloseQuietly(level.fd);
  levels.clear();
  root.clear();
}

namespace {

// The steps of the walk down a cursor's chain (see WalkToFolder).
struct Steps {
  TreeCursor::Impl& impl;

  // The root's path is opened again by each cursor; a path that leads to another folder than the
  // one the scan (or this cursor's first open) found would let a copy write wherever a link put in
  // the root's place points.
  bool RootAsExpected(const FolderId* expected, int& error) {
    if (RootAsTaken(impl.taken_roots, impl.root, impl.root_id, expected)) return true;
    impl.Close();
    error = kRootMoved;
    return false;
  }

  bool OpenRootLevel(std::string_view root_path, int& error) {
    impl.Close();
    impl.root.assign(root_path);
    ++root_opens;
    const int fd =
        open(impl.root.empty() ? "." : impl.root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) {
      error = errno;
      if (fd >= 0) close(fd);
      impl.root.clear();  // not kept: the root may be made before the next call
      return false;
    }
    impl.levels.push_back({std::string(), fd});
    impl.root_id = {st.st_dev, st.st_ino};
    ++impl.version;
    return true;
  }

  bool OpenLevel(std::string_view name, bool create, bool& made, int& error) {
    const std::string own(name);
    const int parent = impl.levels.back().fd;
    // O_PATH needs only search permission; O_NOFOLLOW with O_DIRECTORY refuses a link.
    constexpr int kLevelFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    int fd = openat(parent, own.c_str(), kLevelFlags);
    if (fd < 0 && errno == ENOENT && create) {
      if (mkdirat(parent, own.c_str(), 0777) == 0) {
        made = true;
        NoteFolderMade();
      } else if (errno != EEXIST) {
        error = errno;
        return false;
      }
      fd = openat(parent, own.c_str(), kLevelFlags);
    }
    if (fd < 0) {
      error = errno;
      return false;
    }
    impl.levels.push_back({own, fd});
    ++impl.version;
    return true;
  }

  void CloseBelow(std::size_t depth) {
    while (impl.levels.size() > depth) {
      CloseQuietly(impl.levels.back().fd);
      impl.levels.pop_back();
      ++impl.version;
    }
  }
};

}  // namespace

int TreeCursor::Impl::FolderOf(FileRef file, bool create, std::string_view& name, int& error,
                               std::vector<std::string>* created) {
  if (!Passable(file.root) || !Passable(file.rel)) {
    error = EINVAL;
    return -1;
  }
  // The root's path, as WalkToFolder takes it.
  const std::string_view root_path = file.rel.empty() ? FolderOfPath(file.root) : file.root;
  if (!create && !failed_root.empty() && failed_root == root_path && failed_at == FoldersMade()) {
    error = failed_error;
    return -1;
  }
  const std::uint64_t made_before = FoldersMade();
  Steps steps{*this};
  if (WalkToFolder(steps, file, create, name, error, created)) {
    failed_root.clear();
    return levels.back().fd;
  }
  // Only a root that is not there is remembered: any other failure is asked again.
  if (levels.empty() && (error == ENOENT || error == ENOTDIR)) {
    failed_root.assign(root_path);
    failed_error = error;
    failed_at = made_before;
  } else {
    failed_root.clear();
  }
  return -1;
}

TreeCursor::TreeCursor() : impl_(std::make_unique<Impl>()) {}
TreeCursor::~TreeCursor() = default;

FileId TreeCursor::Stat(FileRef file) {
  struct stat st;
  if (file.rel.empty()) {  // a file entry's own path: the user's choice, a link is followed
    if (!Passable(file.root)) return Unreachable(EINVAL);
    const std::string path(file.root);
    if (stat(path.c_str(), &st) != 0) {
      return errno == ENOENT || errno == ENOTDIR ? FileId{} : Unreachable(errno);
    }
    return IdFromStat(st);
  }
  int error = 0;
  std::string_view name;
  const int folder = impl_->FolderOf(file, /*create=*/false, name, error);
  if (folder < 0) return FromLookupError(error, !impl_->levels.empty());
  const std::string own(name);
  if (fstatat(folder, own.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return errno == ENOENT ? FileId{} : Unreachable(errno);
  }
  return IdFromStat(st);
}

base::FileStamp GetFileStamp(const std::string& path) {
  struct stat st;
  if (!Passable(path) || stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    return base::kNoStamp;
  return StampFromTime(st.st_mtim.tv_sec);
}

bool IsDirectory(const std::string& path) {
  struct stat st;
  return Passable(path) && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool MakeDirectory(const std::string& path) {
  if (!Passable(path)) {
    errno = EINVAL;
    return false;
  }
  if (mkdir(path.c_str(), 0777) != 0) return false;
  NoteFolderMade();
  return true;
}

unsigned UsableCpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  const int count = CPU_COUNT(&set);
  return count > 0 ? static_cast<unsigned>(count) : 1;
}

std::size_t OpenFileLimit() {
  struct rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 1 << 20;
  return static_cast<std::size_t>(limit.rlim_cur);
}

}  // namespace tandemir::platform
