#include "platform/nesting.h"

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/nesting_common.h"
#include "platform/wide_win.h"

namespace tandemir::platform {

namespace {

// Far deeper than any real tree; only a broken file system walks up that long.
constexpr int kMaxDepth = 1 << 16;

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

class Handle {
 public:
  explicit Handle(HANDLE handle = INVALID_HANDLE_VALUE) : handle_(handle) {}
  ~Handle() {
    if (ok()) CloseHandle(handle_);
  }
  Handle(Handle&& other) noexcept : handle_(std::exchange(other.handle_, INVALID_HANDLE_VALUE)) {}
  Handle& operator=(Handle&& other) noexcept {
    std::swap(handle_, other.handle_);
    return *this;
  }

  HANDLE get() const { return handle_; }
  bool ok() const { return handle_ != INVALID_HANDLE_VALUE; }

 private:
  HANDLE handle_;
};

// Opened only to be identified: no right to read the folder is needed, and others may go on
// writing, renaming and deleting in it. Links and junctions are followed to where they lead.
Handle OpenDirectory(const std::wstring& path) {
  Handle handle(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!handle.ok()) return handle;
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileInformationByHandle(handle.get(), &info) == 0 ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    return Handle();
  }
  return handle;
}

struct Identity {
  DWORD volume = 0;
  std::uint64_t index = 0;
  bool operator==(const Identity&) const = default;
};

std::optional<Identity> Identify(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileInformationByHandle(handle, &info) == 0) return std::nullopt;
  return Identity{info.dwVolumeSerialNumber,
                  (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
}

// The length of the root of a full path: "C:\", "\\server\share\", "\\?\C:\", the "\\?\UNC\"
// form of a share, "\\?\Volume{...}\" and the like; 0 when there is none.
std::size_t RootLength(std::wstring_view path) {
  auto after_names = [&](std::size_t from, int names) {
    std::size_t at = from;
    for (int i = 0; i < names; ++i) {
      while (at < path.size() && !IsSeparator(path[at])) ++at;
      if (i + 1 < names) {
        if (at == path.size()) return std::size_t{0};
        ++at;
      }
    }
    return at < path.size() ? at + 1 : at;
  };
  if (path.size() >= 4 && IsSeparator(path[0]) && IsSeparator(path[1]) &&
      (path[2] == L'?' || path[2] == L'.') && IsSeparator(path[3])) {
    const std::wstring_view rest = path.substr(4);
    if (rest.size() >= 2 && rest[1] == L':') return rest.size() > 2 ? 7 : 6;
    if (rest.size() >= 4 && (rest[0] == L'U' || rest[0] == L'u') &&
        (rest[1] == L'N' || rest[1] == L'n') && (rest[2] == L'C' || rest[2] == L'c') &&
        IsSeparator(rest[3])) {
      return after_names(8, 2);
    }
    return after_names(4, 1);
  }
  if (path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1])) {
    return after_names(2, 2);
  }
  if (path.size() >= 3 && path[1] == L':' && IsSeparator(path[2])) return 3;
  return 0;
}

// The full path of `path` as the system reads it: relative to the working folder or to a drive's
// own, "/" as "\", "." and ".." taken by name. The "\\?\" forms are kept as written.
std::wstring FullPath(const std::wstring& path) {
  const wchar_t* text = path.empty() ? L"." : path.c_str();
  std::wstring full(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        GetFullPathNameW(text, static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (length == 0) return {};
    if (length < full.size()) {
      full.resize(length);
      return full;
    }
    full.resize(length);
  }
}

// The folder's own path with every link and junction on the way resolved.
std::wstring FinalPath(HANDLE handle) {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        GetFinalPathNameByHandleW(handle, path.data(), static_cast<DWORD>(path.size()),
                                  FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0) return {};
    if (length < path.size()) {
      path.resize(length);
      return path;
    }
    path.resize(length + 1);
  }
}

// Names compare as the file system does, without case: upper case throughout.
std::wstring Folded(std::wstring name) {
  if (!name.empty()) CharUpperBuffW(name.data(), static_cast<DWORD>(name.size()));
  return name;
}

// Where a path leads: the deepest directory that exists on the way, and the names still to be
// created below it (case folded).
struct Location {
  Handle anchor;
  Identity id;
  std::vector<std::wstring> missing;
};

std::optional<Location> Locate(const std::string& path) {
  // In the long form from here on, which no limit on the length of a path applies to.
  const std::wstring full = WidePath(Utf8(FullPath(Wide(path))));
  const std::size_t root = RootLength(full);
  if (root == 0) return std::nullopt;
  std::wstring reached = full.substr(0, root);
  for (wchar_t& c : reached) {
    if (c == L'/') c = L'\\';
  }
  if (!IsSeparator(reached.back())) reached += L'\\';
  Location where;
  where.anchor = OpenDirectory(reached);
  if (!where.anchor.ok()) return std::nullopt;
  // The names on the way: GetFullPathNameW has taken "." and ".." already, except in the
  // "\\?\" forms, where they are taken here, by name too.
  std::vector<std::wstring> names;
  const std::wstring_view text(full);
  for (std::size_t begin = root; begin < text.size();) {
    std::size_t end = begin;
    while (end < text.size() && !IsSeparator(text[end])) ++end;
    const std::wstring name(text.substr(begin, end - begin));
    begin = end + 1;
    if (name.empty() || name == L".") continue;
    if (name == L"..") {
      if (!names.empty()) names.pop_back();
      continue;
    }
    names.push_back(name);
  }
  for (const std::wstring& name : names) {
    if (where.missing.empty()) {
      const std::wstring next = reached + name;
      Handle child = OpenDirectory(next);
      if (child.ok()) {
        where.anchor = std::move(child);
        reached = next + L'\\';
        continue;
      }
    }
    where.missing.push_back(Folded(name));
  }
  const std::optional<Identity> id = Identify(where.anchor.get());
  if (!id) return std::nullopt;
  where.id = *id;
  return where;
}

// True when `outer` is met walking up from the directory `inner` (not counting itself). The
// walk goes up the folder's final path, which no link or junction can turn aside.
bool HasAncestor(HANDLE inner, const Identity& outer) {
  std::wstring path = FinalPath(inner);
  const std::size_t root = RootLength(path);
  if (root == 0) return false;
  std::optional<Identity> current = Identify(inner);
  for (int depth = 0; current && depth < kMaxDepth && path.size() > root; ++depth) {
    while (path.size() > root && IsSeparator(path.back())) path.pop_back();
    while (path.size() > root && !IsSeparator(path.back())) path.pop_back();
    Handle parent = OpenDirectory(path);
    if (!parent.ok()) return false;
    const std::optional<Identity> up = Identify(parent.get());
    if (!up || *up == *current) return false;
    if (*up == outer) return true;
    current = up;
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
