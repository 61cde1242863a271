#include <windows.h>
// After windows.h, which it needs.
#include <shlobj.h>

#include <cerrno>
#include <string>
#include <string_view>
#include <utility>

#include "platform/error_win.h"
#include "platform/local_app_data_win.h"
#include "platform/lock.h"
#include "platform/wide_win.h"

namespace tandemir::platform {

namespace {

HANDLE AsHandle(std::intptr_t value) { return reinterpret_cast<HANDLE>(value); }

void CloseQuietly(std::intptr_t& value) {
  if (value != -1) CloseHandle(AsHandle(value));
  value = -1;
}

// A link or junction in place of the file would let a lock be taken on another place.
bool IsReparsePoint(HANDLE file) {
  BY_HANDLE_FILE_INFORMATION info{};
  return GetFileInformationByHandle(file, &info) == 0 ||
         (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

bool LockByte(HANDLE file) {
  OVERLAPPED at{};
  return LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at) != 0;
}

// A holder that let go while this refused opener still had the file open could not delete it;
// its name would stay with no one left to remove it. Once the refused handle is closed, the file
// is removed if nobody holds it now (a holder keeps it open, so the delete cannot touch its file).
void RemoveIfLetGo(const std::wstring& wide) {
  const HANDLE file = CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  const bool free = !IsReparsePoint(file) && LockByte(file);
  CloseHandle(file);
  if (free) DeleteFileW(wide.c_str());
}

}  // namespace

FileLock::~FileLock() { Release(); }

FileLock::FileLock(FileLock&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)), path_(std::move(other.path_)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    Release();
    handle_ = std::exchange(other.handle_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

// Every opener leaves out FILE_SHARE_DELETE, so the name can be deleted only when no handle to
// the file is open anywhere: never under a process that has opened it to lock it. When one
// has, the delete fails and the file stays for the last one to remove.
void FileLock::Release() {
  if (handle_ == -1) return;
  CloseQuietly(handle_);
  DeleteFileW(WidePath(path_).c_str());
  path_.clear();
}

// A byte-range lock belongs to the handle, and the system drops it when the handle is closed,
// however the process ends. The handle is not inherited, so a child cannot keep it alive.
//
// While a finishing holder deletes the file, an open fails for a moment (a sharing violation
// while its delete is opening the file, access denied while the delete is pending); those are
// tried again a few times, then a sharing violation counts as busy.
FileLock::Result FileLock::TryLock(const std::string& path) {
  const std::wstring wide = WidePath(path);
  HANDLE file = INVALID_HANDLE_VALUE;
  DWORD open_error = 0;
  for (int attempt = 0; attempt < 50; ++attempt) {
    file = CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE,
                       FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                       FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file != INVALID_HANDLE_VALUE) break;
    open_error = GetLastError();
    if (open_error != ERROR_SHARING_VIOLATION && open_error != ERROR_ACCESS_DENIED) break;
    Sleep(1);
  }
  if (file == INVALID_HANDLE_VALUE) {
    if (open_error == ERROR_SHARING_VIOLATION) {
      errno = EWOULDBLOCK;
      return Result::kBusy;
    }
    errno = ErrnoFromWin32(open_error);
    return Result::kFailed;
  }
  if (IsReparsePoint(file)) {
    CloseHandle(file);
    errno = ELOOP;
    return Result::kFailed;
  }
  if (!LockByte(file)) {
    const DWORD error = GetLastError();
    CloseHandle(file);
    if (error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING) {
      RemoveIfLetGo(wide);
      errno = EWOULDBLOCK;
      return Result::kBusy;
    }
    errno = ErrnoFromWin32(error);
    return Result::kFailed;
  }
  Release();
  handle_ = reinterpret_cast<std::intptr_t>(file);
  path_ = path;
  return Result::kLocked;
}

// The user's local application data folder: LOCALAPPDATA when it holds an absolute path, else
// the one the shell knows.
std::wstring LocalAppData() {
  wchar_t buffer[MAX_PATH * 2];
  const DWORD length = GetEnvironmentVariableW(L"LOCALAPPDATA", buffer, MAX_PATH * 2);
  if (length > 2 && length < MAX_PATH * 2 &&
      ((buffer[1] == L':' && (buffer[2] == L'\\' || buffer[2] == L'/')) ||
       (buffer[0] == L'\\' && buffer[1] == L'\\'))) {
    return std::wstring(buffer, length);
  }
  PWSTR known = nullptr;
  std::wstring result;
  if (SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_CREATE, nullptr, &known) == S_OK) {
    result = known;
  }
  CoTaskMemFree(known);
  return result;
}

namespace {

// Makes `folder` (one level) when missing and accepts it only as a real directory.
bool RealFolder(const std::wstring& folder, int& error) {
  if (CreateDirectoryW(folder.c_str(), nullptr) == 0 && GetLastError() != ERROR_ALREADY_EXISTS) {
    error = LastErrno();
    return false;
  }
  const DWORD attributes = GetFileAttributesW(folder.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    error = LastErrno();
    return false;
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
      (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    error = EACCES;
    return false;
  }
  return true;
}

}  // namespace

// The profile's folders are closed to other users by their inherited permissions, so a folder
// made there with the default ones is private.
std::string PrivateRuntimeFolder(int& error) {
  std::wstring folder = LocalAppData();
  if (folder.empty()) {
    error = ENOENT;
    errno = error;
    return {};
  }
  while (folder.size() > 3 && (folder.back() == L'\\' || folder.back() == L'/')) folder.pop_back();
  for (const wchar_t* name : {L"\\Tandemir", L"\\Locks"}) {
    folder += name;
    if (!RealFolder(folder, error)) {
      errno = error;
      return {};
    }
  }
  return Utf8(folder);
}

}  // namespace tandemir::platform
