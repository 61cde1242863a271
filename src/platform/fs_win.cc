// The Windows file system behind fs.h: directory listings, stamps, the folder chains that keep
// every lookup below a root off reparse points, and folder creation. Every call is a W call with
// the path in UTF-16, absolute paths in the long form.
#include <windows.h>
#include <winternl.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/civil_time.h"
#include "platform/fs.h"
#include "platform/fs_common.h"
#include "platform/tree_win.h"
#include "platform/wide_win.h"

namespace tandemir::platform {

namespace {

// 100-nanosecond ticks from 1601-01-01 (the system's epoch) to 1970-01-01.
constexpr std::int64_t kEpochTicks = 116444736000000000LL;
constexpr std::int64_t kTicksPerSecond = 10000000;

// A name that is one level: the system would read any other as a way to another level.
bool IsPlainName(std::string_view name) { return IsLevelName(name) && Passable(name); }

ItemKind KindOf(DWORD attributes) {
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return ItemKind::kSymlink;
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return ItemKind::kDirectory;
  if (attributes & (FILE_ATTRIBUTE_DEVICE | FILE_ATTRIBUTE_SYSTEM)) return ItemKind::kOther;
  return ItemKind::kFile;
}

void CloseQuietly(HANDLE& handle) {
  if (handle != INVALID_HANDLE_VALUE && handle != nullptr) CloseHandle(handle);
  handle = INVALID_HANDLE_VALUE;
}

// Opens a file or folder to read its attributes only: that conflicts with no other open, and a
// reparse point is opened itself unless `follow`.
HANDLE OpenForAttributes(const std::wstring& path, bool follow) {
  DWORD flags = FILE_FLAG_BACKUP_SEMANTICS;
  if (!follow) flags |= FILE_FLAG_OPEN_REPARSE_POINT;
  return CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                     flags, nullptr);
}

// True when the folder of `path` lists its last name (compared without case, as the system
// compares names). The name is its own search pattern, which finds few candidates: a wildcard in
// it matches itself too. The system's DOS wildcards ('<', '>', '"') need not, so a name with
// one of them is looked for in the whole listing.
bool Listed(const std::wstring& path) {
  const std::size_t slash = path.find_last_of(L"\\/");
  if (slash == std::wstring::npos || slash + 1 == path.size()) return false;
  const std::wstring_view name = std::wstring_view(path).substr(slash + 1);
  const bool dos_wildcard = name.find_first_of(L"<>\"") != std::wstring_view::npos;
  const std::wstring pattern = dos_wildcard ? path.substr(0, slash + 1) + L"*" : path;
  WIN32_FIND_DATAW data;
  HANDLE find =
      FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr, 0);
  if (find == INVALID_HANDLE_VALUE) return false;
  bool found = false;
  do {
    found = CompareStringOrdinal(data.cFileName, -1, name.data(), static_cast<int>(name.size()),
                                 TRUE) == CSTR_EQUAL;
  } while (!found && FindNextFileW(find, &data));
  FindClose(find);
  return found;
}

// Why opening `path` failed, from the error the open left. The system refuses some names
// outright, whether or not anything bears them (a '?' or a '*', names made by other systems on
// shared disks): such a name is there but cannot be reached (EINVAL) when its folder lists it,
// and nothing is there (ENOENT) when it does not.
int OpenErrno(const std::wstring& path) {
  const DWORD code = GetLastError();
  if (code != ERROR_INVALID_NAME && code != ERROR_BAD_PATHNAME) return ErrnoFromWin32(code);
  return Listed(path) ? EINVAL : ENOENT;
}

}  // namespace

bool IsFileTime(std::int64_t utc) {
  return utc >= -kEpochTicks / kTicksPerSecond &&
         utc <= (INT64_MAX - kEpochTicks) / kTicksPerSecond;
}

std::int64_t Ticks(const FILETIME& time) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(time.dwHighDateTime) << 32 |
                                   time.dwLowDateTime);
}

std::int64_t SecondsOf(const FILETIME& time, std::uint32_t* nsec) {
  const std::int64_t since_1970 = Ticks(time) - kEpochTicks;
  const std::int64_t seconds = base::FloorDiv(since_1970, kTicksPerSecond);
  if (nsec != nullptr) {
    *nsec = static_cast<std::uint32_t>((since_1970 - seconds * kTicksPerSecond) * 100);
  }
  return seconds;
}

FILETIME FileTimeOf(std::int64_t utc) {
  const auto ticks = static_cast<std::uint64_t>(utc * kTicksPerSecond + kEpochTicks);
  FILETIME time;
  time.dwLowDateTime = static_cast<DWORD>(ticks);
  time.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
  return time;
}

namespace {

// The system's query of a file's own fields by class, which also gives the file index that
// GetFileInformationByHandleEx has no class for; null where the system lacks it.
using QueryFileFields = LONG(WINAPI*)(HANDLE, IO_STATUS_BLOCK*, void*, ULONG,
                                      FILE_INFORMATION_CLASS);
QueryFileFields FileFieldsQuery() {
  static const QueryFileFields query = [] {
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    FARPROC proc = ntdll != nullptr ? GetProcAddress(ntdll, "NtQueryInformationFile") : nullptr;
    return reinterpret_cast<QueryFileFields>(reinterpret_cast<void*>(proc));
  }();
  return query;
}

// The file index (the inode's counterpart) of an open file, without asking its volume.
bool FileIndex(HANDLE file, std::uint64_t& index) {
  const QueryFileFields query = FileFieldsQuery();
  if (query == nullptr) return false;
  IO_STATUS_BLOCK status{};
  FILE_INTERNAL_INFORMATION internal{};
  if (query(file, &status, &internal, sizeof internal, FileInternalInformation) < 0) return false;
  index = static_cast<std::uint64_t>(internal.IndexNumber.QuadPart);
  return true;
}

void SetChangeTime(const LARGE_INTEGER& change_time, FileId& id) {
  // The change time moves with every write and attribute change, even one that puts the old
  // write time back; where the file system keeps none, the write time stands in.
  if (change_time.QuadPart != 0) {
    FILETIME change;
    change.dwLowDateTime = change_time.LowPart;
    change.dwHighDateTime = static_cast<DWORD>(change_time.HighPart);
    id.ctime = SecondsOf(change, &id.ctime_nsec);
  } else {
    id.ctime = id.mtime;
    id.ctime_nsec = id.mtime_nsec;
  }
}

FileId::Kind KindOfId(DWORD attributes) {
  const bool regular = (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT |
                                      FILE_ATTRIBUTE_DEVICE)) == 0;
  return regular ? FileId::Kind::kFile : FileId::Kind::kOther;
}

// The fields of a file on a known volume, from the file alone; false when a query failed.
bool OwnFields(HANDLE file, std::uint64_t volume, FileId& id, DWORD& attributes) {
  FILE_BASIC_INFO basic;
  FILE_STANDARD_INFO standard;
  std::uint64_t index = 0;
  if (!GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic) ||
      !GetFileInformationByHandleEx(file, FileStandardInfo, &standard, sizeof standard) ||
      !FileIndex(file, index)) {
    return false;
  }
  attributes = basic.FileAttributes;
  id = FileId{};
  id.kind = KindOfId(attributes);
  id.device = volume;
  id.inode = index;
  id.size = static_cast<std::uint64_t>(standard.EndOfFile.QuadPart);
  FILETIME written;
  written.dwLowDateTime = basic.LastWriteTime.LowPart;
  written.dwHighDateTime = static_cast<DWORD>(basic.LastWriteTime.HighPart);
  id.mtime = SecondsOf(written, &id.mtime_nsec);
  SetChangeTime(basic.ChangeTime, id);
  return true;
}

}  // namespace

bool IdFromHandle(HANDLE file, FileId& id, DWORD& attributes, int& error,
                  std::optional<std::uint64_t> volume) {
  if (volume && OwnFields(file, *volume, id, attributes)) return true;
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(file, &info)) {
    error = LastErrno();
    return false;
  }
  attributes = info.dwFileAttributes;
  id = FileId{};
  id.kind = KindOfId(attributes);
  id.device = info.dwVolumeSerialNumber;
  id.inode = static_cast<std::uint64_t>(info.nFileIndexHigh) << 32 | info.nFileIndexLow;
  id.size = static_cast<std::uint64_t>(info.nFileSizeHigh) << 32 | info.nFileSizeLow;
  id.mtime = SecondsOf(info.ftLastWriteTime, &id.mtime_nsec);
  FILE_BASIC_INFO basic;
  LARGE_INTEGER change{};
  if (GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic)) {
    change = basic.ChangeTime;
  }
  SetChangeTime(change, id);
  return true;
}

std::wstring Child(const std::wstring& folder, std::string_view name) {
  std::wstring path = folder;
  if (!path.empty() && path.back() != L'\\' && path.back() != L'/') path.push_back(L'\\');
  path += Wide(name);
  return path;
}

std::wstring FolderPath(std::string_view path) {
  if (path.empty()) return L".";
  std::wstring wide = WidePath(path);
  while (wide.size() > 1 && (wide.back() == L'\\' || wide.back() == L'/') &&
         wide[wide.size() - 2] != L':') {
    wide.pop_back();
  }
  return wide;
}

HANDLE OpenFolderHandle(const std::wstring& path, bool follow, FolderId& id, int& error,
                        bool hold) {
  // Some implementations of the system (wine) follow a link to a folder even when asked to open
  // the link itself, and then show the folder it leads to: the name's own attributes, looked at
  // before and after the open, tell them. Windows opens the link, whose attributes say so.
  const auto is_link = [&] {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
  };
  if (!follow && is_link()) {
    error = ELOOP;
    return INVALID_HANDLE_VALUE;
  }
  DWORD flags = FILE_FLAG_BACKUP_SEMANTICS;
  if (!follow) flags |= FILE_FLAG_OPEN_REPARSE_POINT;
  const DWORD access = hold ? FILE_READ_ATTRIBUTES | FILE_LIST_DIRECTORY : FILE_READ_ATTRIBUTES;
  const DWORD share = hold ? kFolderShare : FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  HANDLE handle = CreateFileW(path.c_str(), access, share, nullptr, OPEN_EXISTING, flags, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    error = OpenErrno(path);
    return handle;
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(handle, &info)) {
    error = LastErrno();
  } else if (!follow && ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) || is_link())) {
    error = ELOOP;
  } else if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    error = ENOTDIR;
  } else {
    id = {info.dwVolumeSerialNumber,
          static_cast<std::uint64_t>(info.nFileIndexHigh) << 32 | info.nFileIndexLow};
    return handle;
  }
  CloseHandle(handle);
  return INVALID_HANDLE_VALUE;
}

namespace {

// True when `path` still leads to the folder `id`: a link on the way to a root may have been
// pointed elsewhere since the folder was opened.
bool StillNames(const std::wstring& path, bool follow, const FolderId& id, int& error) {
  FolderId now;
  HANDLE handle = OpenFolderHandle(path, follow, now, error, /*hold=*/false);
  if (handle == INVALID_HANDLE_VALUE) return false;
  CloseHandle(handle);
  if (now == id) return true;
  error = ENOENT;  // the folder is no longer where it was
  return false;
}

}  // namespace

Folder::Folder() = default;
Folder::~Folder() {
  HANDLE handle = handle_;
  CloseQuietly(handle);
}
Folder::Folder(Folder&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)),
      path_(std::move(other.path_)),
      id_(other.id_) {}
Folder& Folder::operator=(Folder&& other) noexcept {
  if (this != &other) {
    HANDLE handle = handle_;
    CloseQuietly(handle);
    handle_ = std::exchange(other.handle_, nullptr);
    path_ = std::move(other.path_);
    id_ = other.id_;
  }
  return *this;
}

bool Folder::is_open() const { return handle_ != nullptr; }

void Folder::Adopt(void* handle, std::wstring path, FolderId id) {
  HANDLE old = handle_;
  CloseQuietly(old);
  handle_ = handle;
  path_ = std::move(path);
  id_ = id;
}

bool Folder::OpenRoot(const std::string& path, int& error) {
  if (!Passable(path)) {
    error = EINVAL;
    return false;
  }
  std::wstring wide = FolderPath(path);
  FolderId id;
  HANDLE handle = OpenFolderHandle(wide, /*follow=*/true, id, error);
  if (handle == INVALID_HANDLE_VALUE) return false;
  Adopt(handle, std::move(wide), id);
  return true;
}

bool Folder::OpenChild(const Folder& parent, std::string_view name, int& error) {
  if (!IsPlainName(name) || !parent.is_open()) {
    error = EINVAL;
    return false;
  }
  std::wstring wide = Child(parent.path_, name);
  FolderId id;
  HANDLE handle = OpenFolderHandle(wide, /*follow=*/false, id, error);
  if (handle == INVALID_HANDLE_VALUE) return false;
  // The parent is held open, so its path names it unless a link on the way to the root moved.
  // The root is the only level opened through one, so the check is whether it still is where
  // its path says; for a deeper parent that holds too, since its path begins with the root's.
  if (!StillNames(parent.path_, /*follow=*/true, parent.id_, error)) {
    CloseHandle(handle);
    return false;
  }
  Adopt(handle, std::move(wide), id);
  return true;
}

bool Folder::List(const std::function<void(const DirItem&)>& visit, int& error) const {
  if (!is_open()) {
    error = EBADF;
    return false;
  }
  struct Listed {
    std::size_t name_offset;
    std::size_t name_size;
    DirItem item;
  };
  std::string names;
  std::vector<Listed> items;
  WIN32_FIND_DATAW data;
  const std::wstring pattern = Child(path_, "*");
  HANDLE find = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch,
                                 nullptr, FIND_FIRST_EX_LARGE_FETCH);
  error = 0;
  if (find == INVALID_HANDLE_VALUE) {
    // A drive's root has no "." or "..": nothing matching is an empty folder.
    if (GetLastError() != ERROR_FILE_NOT_FOUND) error = LastErrno();
  } else {
    do {
      const std::string name = Utf8(data.cFileName);
      if (IsDotOrDotDot(name)) continue;
      Listed listed{names.size(), name.size(), {}};
      const DWORD attributes = data.dwFileAttributes;
      listed.item.kind = KindOf(attributes);
      listed.item.read_only = (attributes & FILE_ATTRIBUTE_READONLY) != 0;
      listed.item.hidden = (attributes & FILE_ATTRIBUTE_HIDDEN) != 0;
      listed.item.mtime = SecondsOf(data.ftLastWriteTime);
      items.push_back(listed);
      names += name;
    } while (FindNextFileW(find, &data));
    if (GetLastError() != ERROR_NO_MORE_FILES) error = LastErrno();
    FindClose(find);
  }
  // Listed through a path that no longer leads here, the items may be another folder's.
  if (error == 0) StillNames(path_, /*follow=*/true, id_, error);
  if (error != 0) return false;

  const std::string_view all(names);
  for (Listed& listed : items) {
    listed.item.name = all.substr(listed.name_offset, listed.name_size);
    visit(listed.item);
  }
  return true;
}

void TreeCursor::Impl::Close() {
  for (Level& level : levels) CloseQuietly(level.handle);
  levels.clear();
  root.clear();
}

namespace {

// The steps of the walk down a cursor's chain (see WalkToFolder).
struct Steps {
  using Level = TreeCursor::Impl::Level;
  TreeCursor::Impl& impl;

  // The root's path is opened again by each cursor; a path that leads to another folder than the
  // one the scan (or this cursor's first open) found, by volume serial and file index, would let a
  // copy write wherever a link put in the root's place points.
  bool RootAsExpected(const FolderId* expected, int& error) {
    if (RootAsTaken(impl.taken_roots, impl.root, impl.levels.front().id, expected)) return true;
    impl.Close();
    error = kRootMoved;
    return false;
  }

  bool OpenRootLevel(std::string_view root_path, int& error) {
    impl.Close();
    Level level;
    level.path = FolderPath(root_path);
    level.handle = OpenFolderHandle(level.path, /*follow=*/true, level.id, error);
    if (level.handle == INVALID_HANDLE_VALUE) return false;  // not kept: it may be made later
    impl.root.assign(root_path);
    impl.levels.push_back(std::move(level));
    return true;
  }

  bool OpenLevel(std::string_view name, bool create, bool& made, int& error) {
    const Level& parent = impl.levels.back();
    Level level;
    level.name.assign(name);
    level.path = Child(parent.path, name);
    level.handle = OpenFolderHandle(level.path, /*follow=*/false, level.id, error);
    if (level.handle == INVALID_HANDLE_VALUE && error == ENOENT && create) {
      if (CreateDirectoryW(level.path.c_str(), nullptr)) {
        made = true;
      } else if (GetLastError() != ERROR_ALREADY_EXISTS) {
        error = LastErrno();
        return false;
      }
      level.handle = OpenFolderHandle(level.path, /*follow=*/false, level.id, error);
    }
    if (level.handle == INVALID_HANDLE_VALUE) return false;
    if (!StillNames(parent.path, /*follow=*/true, parent.id, error)) {
      CloseQuietly(level.handle);
      return false;
    }
    impl.levels.push_back(std::move(level));
    return true;
  }

  void CloseBelow(std::size_t depth) {
    while (impl.levels.size() > depth) {
      CloseQuietly(impl.levels.back().handle);
      impl.levels.pop_back();
    }
  }
};

}  // namespace

const TreeCursor::Impl::Level* TreeCursor::Impl::FolderOf(FileRef file, bool create,
                                                          std::string_view& name, int& error,
                                                          std::vector<std::string>* created) {
  if (!Passable(file.root) || !Passable(file.rel)) {
    error = EINVAL;
    return nullptr;
  }
  Steps steps{*this};
  return WalkToFolder(steps, file, create, name, error, created) ? &levels.back() : nullptr;
}

TreeCursor::TreeCursor() : impl_(std::make_unique<Impl>()) {}
TreeCursor::~TreeCursor() = default;

namespace {

// What the file at `path` is; a reparse point is followed only when `follow`. `volume` as for
// IdFromHandle.
FileId StatPath(const std::wstring& path, bool follow,
                std::optional<std::uint64_t> volume = std::nullopt) {
  HANDLE handle = OpenForAttributes(path, follow);
  if (handle == INVALID_HANDLE_VALUE) {
    const int error = OpenErrno(path);
    if (error == ENOENT || error == ENOTDIR) return {};
    return Unreachable(error);
  }
  FileId id;
  DWORD attributes = 0;
  int error = 0;
  const bool read = IdFromHandle(handle, id, attributes, error, volume);
  CloseHandle(handle);
  return read ? id : Unreachable(error);
}

}  // namespace

FileId TreeCursor::Stat(FileRef file) {
  if (file.rel.empty()) {  // a file entry's own path: the user's choice, a link is followed
    if (!Passable(file.root)) return Unreachable(EINVAL);
    return StatPath(WidePath(file.root), /*follow=*/true);
  }
  int error = 0;
  std::string_view name;
  const Impl::Level* folder = impl_->FolderOf(file, /*create=*/false, name, error);
  if (folder == nullptr) return FromLookupError(error, !impl_->levels.empty());
  return StatPath(Child(folder->path, name), /*follow=*/false, folder->id.device);
}

base::FileStamp GetFileStamp(const std::string& path) {
  if (path.empty() || !Passable(path)) return base::kNoStamp;
  const FileId id = StatPath(WidePath(path), /*follow=*/true);
  return id.is_file() ? StampFromTime(id.mtime) : base::kNoStamp;
}

bool IsDirectory(const std::string& path) {
  if (path.empty() || !Passable(path)) return false;
  const std::wstring wide = FolderPath(path);
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    return false;
  }
  if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) return true;
  FolderId id;  // a link to a directory counts when it leads to one
  int error = 0;
  HANDLE handle = OpenFolderHandle(wide, /*follow=*/true, id, error, /*hold=*/false);
  if (handle == INVALID_HANDLE_VALUE) return false;
  CloseHandle(handle);
  return true;
}

bool MakeDirectory(const std::string& path) {
  if (path.empty() || !Passable(path)) {
    errno = EINVAL;
    return false;
  }
  if (CreateDirectoryW(FolderPath(path).c_str(), nullptr)) return true;
  errno = LastErrno();
  return false;
}

unsigned UsableCpus() {
  DWORD_PTR process = 0;
  DWORD_PTR system = 0;
  if (!GetProcessAffinityMask(GetCurrentProcess(), &process, &system)) return 1;
  const int count = std::popcount(static_cast<std::uint64_t>(process));
  return count > 0 ? static_cast<unsigned>(count) : 1;
}

// Handles are not counted against a small per-process table as descriptors are (a process may
// hold millions), and the C runtime's own limit (_getmaxstdio) concerns only its FILE streams,
// which this layer never uses.
std::size_t OpenFileLimit() { return std::size_t{1} << 20; }

}  // namespace tandemir::platform
