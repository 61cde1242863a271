// The POSIX file system behind fs.h: directory listings, stamps and folder creation.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "platform/fs.h"

namespace tandemir::platform {

namespace {

struct ListedItem {
  std::size_t name_offset;
  std::size_t name_size;
  ItemKind kind;
  bool read_only;
};

bool IsDotOrDotDot(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

ItemKind KindFromMode(mode_t mode) {
  if (S_ISREG(mode)) return ItemKind::kFile;
  if (S_ISDIR(mode)) return ItemKind::kDirectory;
  if (S_ISLNK(mode)) return ItemKind::kSymlink;
  return ItemKind::kOther;
}

}  // namespace

bool EnumerateDir(const std::string& path, const std::function<void(const DirItem&)>& visit) {
  // O_DIRECTORY refuses anything but a directory before it is opened, and O_NONBLOCK keeps a
  // FIFO named as the path from blocking the open.
  const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  DIR* dir = fdopendir(fd);
  if (dir == nullptr) {
    close(fd);
    return false;
  }

  std::string names;
  std::vector<ListedItem> items;
  while (true) {
    errno = 0;
    const dirent* entry = readdir(dir);
    if (entry == nullptr) break;  // the end, or a read error: keep what was listed
    if (IsDotOrDotDot(entry->d_name)) continue;

    ItemKind kind;
    bool read_only = false;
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
        // told apart. lstat-like: a link is never followed here.
        struct stat st;
        if (fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
          continue;  // gone since the listing, or not reachable: there is nothing to pair
        }
        kind = KindFromMode(st.st_mode);
        read_only = kind == ItemKind::kFile && (st.st_mode & S_IWUSR) == 0;
        break;
      }
      default:  // FIFO, socket, character or block device
        kind = ItemKind::kOther;
        break;
    }
    const std::size_t size = std::strlen(entry->d_name);
    items.push_back({names.size(), size, kind, read_only});
    names.append(entry->d_name, size);
  }
  closedir(dir);  // closes fd too

  const std::string_view all(names);
  for (const ListedItem& item : items) {
    DirItem visited;
    visited.name = all.substr(item.name_offset, item.name_size);
    visited.kind = item.kind;
    visited.read_only = item.read_only;
    visited.hidden = visited.name.front() == '.';
    visit(visited);
  }
  return true;
}

FileStamp GetFileStamp(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return kNoStamp;
  return StampFromTime(st.st_mtim.tv_sec);
}

// Stamps are local wall-clock times, as the packed layout has no time zone. Converting through
// local time both ways means a copy's target gets back the same wall-clock second that the
// source's stamp shows, and two files stamped on the same machine compare as their clocks read.
FileStamp StampFromTime(std::time_t utc) {
  std::tm local{};
  if (localtime_r(&utc, &local) == nullptr) return kNoStamp;
  return StampFromTm(local);
}

std::time_t TimeFromStamp(FileStamp stamp) {
  if (stamp == kNoStamp) return -1;
  std::tm local = StampToTm(stamp);  // tm_isdst -1: the zone rules say whether summer time held
  return mktime(&local);
}

bool IsDirectory(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool MakeDirectory(const std::string& path) { return mkdir(path.c_str(), 0777) == 0; }

}  // namespace tandemir::platform
