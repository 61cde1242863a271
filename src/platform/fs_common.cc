// What the file layer computes the same way on every system: the listing of a whole path, the
// comparison of what a check saw with what is there now, and the root a cursor holds to.
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "platform/fs.h"
#include "platform/fs_common.h"

namespace tandemir::platform {

bool EnumerateDir(const std::string& path, const std::function<void(const DirItem&)>& visit) {
  // The items are kept and the folder closed before the first visit, so that a deep recursion
  // from `visit` holds no descriptors.
  std::vector<std::pair<std::string, DirItem>> items;
  {
    Folder folder;
    int error = 0;
    const bool listed =
        folder.OpenRoot(path, error) &&
        folder.List([&](const DirItem& item) { items.emplace_back(item.name, item); }, error);
    if (!listed) return false;
  }
  for (auto& [name, item] : items) {
    item.name = name;
    visit(item);
  }
  return true;
}

bool SameState(const FileId& a, const FileId& b) {
  if (a.kind != b.kind) return false;
  if (a.kind != FileId::Kind::kFile) return true;
  return a.device == b.device && a.inode == b.inode && a.size == b.size && a.mtime == b.mtime &&
         a.mtime_nsec == b.mtime_nsec && a.ctime == b.ctime && a.ctime_nsec == b.ctime_nsec;
}

base::FileStamp StampOf(const FileId& file) { return StampFromTime(file.mtime); }
base::FileStamp StampOf(const SeenFile& file) { return StampFromTime(file.mtime); }

namespace {

std::uint64_t Mix(std::uint64_t hash, std::uint64_t value) {
  hash ^= value + 0x9E3779B97F4A7C15ull + (hash << 6) + (hash >> 2);
  hash ^= hash >> 31;
  hash *= 0xBF58476D1CE4E5B9ull;
  return hash ^ (hash >> 29);
}

// Of exactly what SameState compares: a file's identity and times, any other kind alone.
std::uint64_t Fingerprint(const FileId& file) {
  std::uint64_t hash = Mix(0, static_cast<std::uint64_t>(file.kind));
  if (file.kind != FileId::Kind::kFile) return hash;
  for (const std::uint64_t value :
       {file.device, file.inode, file.size, static_cast<std::uint64_t>(file.mtime),
        std::uint64_t{file.mtime_nsec}, static_cast<std::uint64_t>(file.ctime),
        std::uint64_t{file.ctime_nsec}}) {
    hash = Mix(hash, value);
  }
  return hash;
}

}  // namespace

SeenFile Seen(const FileId& file) {
  SeenFile seen;
  seen.kind = file.kind;
  seen.mtime = file.mtime;
  seen.size = file.size;
  seen.fingerprint = Fingerprint(file);
  return seen;
}

bool SameState(const FileId& now, const SeenFile& seen) {
  return now.kind == seen.kind && Fingerprint(now) == seen.fingerprint;
}

bool RootAsTaken(std::vector<std::pair<std::string, FolderId>>& taken, const std::string& root,
                 const FolderId& open, const FolderId* expected) {
  if (expected == nullptr) {
    const auto known = std::find_if(taken.begin(), taken.end(),
                                    [&root](const auto& one) { return one.first == root; });
    if (known == taken.end()) {
      taken.emplace_back(root, open);
      return true;
    }
    expected = &known->second;
  }
  return *expected == open;
}

}  // namespace tandemir::platform
