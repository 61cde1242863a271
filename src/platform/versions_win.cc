// The system renames an open file into another folder of its volume in one step, so the held
// target is moved into the versions folder first and the new file moved in after it: a crash
// between leaves the old file kept and the target's name free, never neither. Across volumes it
// is copied, written through, before the target is replaced as usual.
#include <windows.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/error_win.h"
#include "platform/versions_win.h"
#include "platform/wide_win.h"

namespace tandemir::platform {

namespace {

constexpr int kNameAttempts = 100;

// Makes the missing folders of `folder` (ending with a separator) from the top; the one named
// as the hidden versions folder gets the hidden attribute. False with errno-like `error`.
bool MakeFolders(const std::string& folder, int& error) {
  for (std::size_t i = 0; i < folder.size(); ++i) {
    if (folder[i] != '\\' && folder[i] != '/') continue;
    if (i == 0 || folder[i - 1] == ':' || folder[i - 1] == '\\') continue;
    const std::string level = folder.substr(0, i);
    const std::wstring path = WidePath(level);
    if (CreateDirectoryW(path.c_str(), nullptr)) {
      const std::size_t name_at = level.find_last_of("\\/");
      if (level.substr(name_at + 1) == kVersionsFolder) {
        SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_DIRECTORY);
      }
      continue;
    }
    const DWORD code = GetLastError();
    if (code == ERROR_ALREADY_EXISTS) continue;
    if (code == ERROR_ACCESS_DENIED && GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES)
      continue;  // a drive's root, or a share's
    error = ErrnoFromWin32(code);
    return false;
  }
  const DWORD attributes = GetFileAttributesW(WidePath(folder).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    error = ENOTDIR;
    return false;
  }
  return true;
}

bool RenameOpenFileTo(HANDLE handle, const std::wstring& path, DWORD& code) {
  const std::size_t bytes = path.size() * sizeof(wchar_t);
  std::vector<unsigned char> buffer(sizeof(FILE_RENAME_INFO) + bytes);
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  info->ReplaceIfExists = FALSE;
  info->RootDirectory = nullptr;
  info->FileNameLength = static_cast<DWORD>(bytes);
  std::memcpy(info->FileName, path.data(), bytes);
  if (SetFileInformationByHandle(handle, FileRenameInfo, info, static_cast<DWORD>(buffer.size())) !=
      0) {
    return true;
  }
  code = GetLastError();
  return false;
}

bool NameTaken(DWORD code) { return code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS; }

}  // namespace

KeptHow KeepHeld(HANDLE held, const std::wstring& target_path, std::int64_t mtime,
                 const KeepReplaced& keep, std::string& kept, int& error) {
  std::string place = keep.folder;
  const std::size_t slash = keep.rel.find_last_of("\\/");
  const std::string base = slash == std::string::npos ? keep.rel : keep.rel.substr(slash + 1);
  if (slash != std::string::npos) place += keep.rel.substr(0, slash + 1);
  if (!ExactlyWide(place) || !MakeFolders(place, error)) {
    if (error == 0) error = EINVAL;
    return KeptHow::kNone;
  }
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    const std::string path = place + VersionName(base, mtime, attempt);
    const std::wstring wide = WidePath(path);
    DWORD code = 0;
    if (RenameOpenFileTo(held, wide, code)) {
      kept = path;
      return KeptHow::kMoved;
    }
    if (NameTaken(code)) continue;
    if (code != ERROR_NOT_SAME_DEVICE) {
      error = ErrnoFromWin32(code);
      return KeptHow::kNone;
    }
    if (CopyFileExW(target_path.c_str(), wide.c_str(), nullptr, nullptr, nullptr,
                    COPY_FILE_FAIL_IF_EXISTS)) {
      HANDLE copy = CreateFileW(wide.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
      const bool flushed = copy != INVALID_HANDLE_VALUE && FlushFileBuffers(copy);
      if (copy != INVALID_HANDLE_VALUE) CloseHandle(copy);
      if (flushed) {
        kept = path;
        return KeptHow::kCopied;
      }
      error = LastErrno();
      DeleteFileW(wide.c_str());
      return KeptHow::kNone;
    }
    code = GetLastError();
    if (NameTaken(code)) continue;
    error = ErrnoFromWin32(code);
    return KeptHow::kNone;
  }
  error = EEXIST;
  return KeptHow::kNone;
}

namespace {

bool ListBelow(const std::string& folder, const std::string& prefix,
               const std::function<void(const KeptVersion&)>& visit) {
  WIN32_FIND_DATAW found;
  HANDLE find = FindFirstFileExW(WidePath(folder + prefix + "*").c_str(), FindExInfoBasic, &found,
                                 FindExSearchNameMatch, nullptr, 0);
  if (find == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
  }
  bool whole = true;
  std::vector<std::string> folders;
  do {
    const std::string name = Utf8(found.cFileName);
    if (name == "." || name == "..") continue;
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) continue;
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      folders.push_back(name);
      continue;
    }
    // When it was kept: the time its name last changed, which the system keeps as the change
    // time; the write time where that cannot be read.
    std::int64_t kept_at = 0;
    const std::wstring path = WidePath(folder + prefix + name);
    HANDLE file = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    FILE_BASIC_INFO basic{};
    LARGE_INTEGER when{};
    when.LowPart = found.ftLastWriteTime.dwLowDateTime;
    when.HighPart = static_cast<LONG>(found.ftLastWriteTime.dwHighDateTime);
    if (file != INVALID_HANDLE_VALUE) {
      if (GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic) &&
          basic.ChangeTime.QuadPart > when.QuadPart) {
        when = basic.ChangeTime;
      }
      CloseHandle(file);
    }
    constexpr std::int64_t kEpochDifference = 11644473600LL;  // 1601 to 1970, in seconds
    kept_at = when.QuadPart / 10000000 - kEpochDifference;
    visit(KeptVersion{prefix + name, kept_at});
  } while (FindNextFileW(find, &found));
  if (GetLastError() != ERROR_NO_MORE_FILES) whole = false;
  FindClose(find);
  for (const std::string& name : folders) {
    if (!ListBelow(folder, prefix + name + "\\", visit)) whole = false;
  }
  return whole;
}

}  // namespace

bool ListVersions(const std::string& folder, const std::function<void(const KeptVersion&)>& visit) {
  if (!ExactlyWide(folder)) return false;
  return ListBelow(folder, {}, visit);
}

int RemoveVersion(const std::string& folder, const std::string& rel) {
  const std::string path = folder + rel;
  if (!ExactlyWide(path)) return EINVAL;
  const std::wstring wide = WidePath(path);
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return LastErrno();
  if ((attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) return EINVAL;
  if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) {
    SetFileAttributesW(wide.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
  }
  return DeleteFileW(wide.c_str()) ? 0 : LastErrno();
}

}  // namespace tandemir::platform
