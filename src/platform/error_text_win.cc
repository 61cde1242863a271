#include <cerrno>
#include <cstring>
#include <cwchar>

#include "platform/error_text.h"
#include "platform/error_win.h"
#include "platform/wide_win.h"

namespace tandemir::platform {
namespace {

// The Win32 code that ErrnoFromWin32 turns into `error` first; 0 for a value no Win32 code
// gives.
DWORD Win32FromErrno(int error) {
  switch (error) {
    case ENOENT:
      return ERROR_FILE_NOT_FOUND;
    case EACCES:
      return ERROR_ACCESS_DENIED;
    case EBUSY:
      return ERROR_SHARING_VIOLATION;
    case EEXIST:
      return ERROR_FILE_EXISTS;
    case ENOTDIR:
      return ERROR_DIRECTORY;
    case ELOOP:
      return ERROR_CANT_RESOLVE_FILENAME;
    case ENAMETOOLONG:
      return ERROR_FILENAME_EXCED_RANGE;
    case ENOSPC:
      return ERROR_DISK_FULL;
    case ENOMEM:
      return ERROR_NOT_ENOUGH_MEMORY;
    case EMFILE:
      return ERROR_TOO_MANY_OPEN_FILES;
    case EROFS:
      return ERROR_WRITE_PROTECT;
    case EXDEV:
      return ERROR_NOT_SAME_DEVICE;
    case ENOTEMPTY:
      return ERROR_DIR_NOT_EMPTY;
    case EINVAL:
      return ERROR_INVALID_PARAMETER;
    case ENOTSUP:
      return ERROR_NOT_SUPPORTED;
    case ECANCELED:
      return ERROR_OPERATION_ABORTED;
    case EIO:
      return ERROR_IO_DEVICE;
    default:
      return 0;
  }
}

}  // namespace

std::string LocalizedErrorText(int error) {
  if (error == 0) return {};
  std::wstring text;
  if (const DWORD code = Win32FromErrno(error); code != 0) {
    wchar_t buffer[512];
    // Language 0: the thread's, then the user's, then the system's interface language.
    const DWORD length =
        FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                       buffer, static_cast<DWORD>(sizeof buffer / sizeof buffer[0]), nullptr);
    text.assign(buffer, length);
  }
  // No system message for it: the C runtime's text, in English.
  if (text.empty()) return std::strerror(error);
  while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ' ||
                           text.back() == L'.')) {
    text.pop_back();
  }
  return Utf8(text);
}

}  // namespace tandemir::platform
