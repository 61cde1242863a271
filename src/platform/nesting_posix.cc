#include "platform/nesting.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/nesting_common.h"

namespace tandemir::platform {

namespace {

// A directory opened only to be stood in: no read permission on it is needed where the system
// offers a search-only open.
#if defined(O_PATH)
constexpr int kDirFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;
#elif defined(O_SEARCH)
constexpr int kDirFlags = O_SEARCH | O_DIRECTORY | O_CLOEXEC;
#else
constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif

// Far deeper than any real tree; only a broken file system walks up that long.
constexpr int kMaxDepth = 1 << 16;

class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) close(fd_);
  }
  Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Descriptor& operator=(Descriptor&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }

  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }

 private:
  int fd_;
};

struct Identity {
  dev_t dev = 0;
  ino_t ino = 0;
  bool operator==(const Identity&) const = default;
};

std::optional<Identity> Identify(int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return std::nullopt;
  return Identity{st.st_dev, st.st_ino};
}

// Where a path leads: the deepest directory that exists on the way, and the names still to be
// created below it.
struct Location {
  Descriptor anchor;
  Identity id;
  std::vector<std::string> missing;
};

std::optional<Location> Locate(const std::string& path) {
  Location where;
  const bool absolute = !path.empty() && path.front() == '/';
  where.anchor = Descriptor(open(absolute ? "/" : ".", kDirFlags));
  if (!where.anchor.ok()) return std::nullopt;
  const std::string_view text(path);
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t end = text.find('/', begin);
    if (end == std::string_view::npos) end = text.size();
    const std::string name(text.substr(begin, end - begin));
    begin = end + 1;
    if (name.empty() || name == ".") continue;
    if (name == "..") {
      if (!where.missing.empty()) {
        where.missing.pop_back();
        continue;
      }
      Descriptor parent(openat(where.anchor.get(), "..", kDirFlags));
      if (!parent.ok()) return std::nullopt;
      where.anchor = std::move(parent);
      continue;
    }
    if (where.missing.empty()) {
      Descriptor child(openat(where.anchor.get(), name.c_str(), kDirFlags));
      if (child.ok()) {
        where.anchor = std::move(child);
        continue;
      }
    }
    where.missing.push_back(name);
  }
  const std::optional<Identity> id = Identify(where.anchor.get());
  if (!id) return std::nullopt;
  where.id = *id;
  return where;
}

// True when `outer` is met walking up from the directory `inner` (not counting itself).
bool HasAncestor(int inner, const Identity& outer) {
  std::optional<Identity> current = Identify(inner);
  Descriptor walk;
  int at = inner;
  for (int depth = 0; current && depth < kMaxDepth; ++depth) {
    Descriptor parent(openat(at, "..", kDirFlags));
    if (!parent.ok()) return false;
    const std::optional<Identity> up = Identify(parent.get());
    if (!up || *up == *current) return false;  // the root is its own parent
    if (*up == outer) return true;
    current = up;
    walk = std::move(parent);
    at = walk.get();
  }
  return false;
}

}  // namespace

Nesting CompareDirs(const std::string& a, const std::string& b) {
  return CompareLocations(Locate(a), Locate(b), [](const auto& anchor, const Identity& id) {
    return HasAncestor(anchor.get(), id);
  });
}

}  // namespace tandemir::platform
