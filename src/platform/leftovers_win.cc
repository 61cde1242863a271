// A leftover is deleted only through a handle of its own that asks for delete access while
// sharing everything: a copy holds its temporary open without sharing, so the open fails while
// the copy runs, and once it succeeds the deletion goes to exactly the file opened.
#include <windows.h>

#include <string>
#include <vector>

#include "platform/leftovers.h"
#include "platform/tree_win.h"
#include "platform/wide_win.h"

namespace tandemir::platform {

namespace {

constexpr DWORD kNotAFile =
    FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE;

bool RemoveIfUnheld(const std::wstring& path) {
  HANDLE handle = CreateFileW(path.c_str(), DELETE | FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info;
  bool removed = false;
  if (GetFileInformationByHandle(handle, &info) && (info.dwFileAttributes & kNotAFile) == 0) {
    FILE_DISPOSITION_INFO disposition{TRUE};
    removed = SetFileInformationByHandle(handle, FileDispositionInfo, &disposition,
                                         sizeof disposition) != 0;
  }
  CloseHandle(handle);
  return removed;
}

std::size_t SweepFolder(const std::wstring& folder) {
  std::vector<std::wstring> paths;
  WIN32_FIND_DATAW found;
  const std::wstring pattern = Child(folder, std::string(kTempPrefix) + "*");
  HANDLE find =
      FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
  if (find == INVALID_HANDLE_VALUE) return 0;
  do {
    const std::wstring_view wide(found.cFileName);
    std::string name;
    bool ascii = true;
    for (const wchar_t c : wide) {
      ascii = ascii && c < 0x80;
      name.push_back(static_cast<char>(c));
    }
    if (ascii && IsTemporaryName(name) && (found.dwFileAttributes & kNotAFile) == 0) {
      paths.push_back(Child(folder, name));
    }
  } while (FindNextFileW(find, &found));
  FindClose(find);
  std::size_t removed = 0;
  for (const std::wstring& path : paths) removed += RemoveIfUnheld(path) ? 1 : 0;
  return removed;
}

}  // namespace

// The change time is not looked at: a file a replacement set aside stays held until it is gone.
std::size_t LeftoverSweep::SweepBeside(TreeCursor& tree, FileRef file, std::int64_t) {
  std::string_view name;
  int error = 0;
  const TreeCursor::Impl::Level* folder = tree.impl().FolderOf(file, /*create=*/false, name, error);
  return folder == nullptr ? 0 : SweepFolder(folder->path);
}

}  // namespace tandemir::platform
