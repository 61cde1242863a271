#include <windows.h>

#include <shlobj.h>

#include <cstring>

#include "platform/error_win.h"
#include "platform/local_app_data_win.h"
#include "platform/run_log.h"
#include "platform/wide_win.h"

namespace tandemir::platform {

namespace {

std::string Reason(const std::string& path) { return path + ": " + std::strerror(LastErrno()); }

}  // namespace

std::string RunLogFolder() {
  const std::wstring local = LocalAppData();
  if (local.empty()) return {};
  return Utf8(local) + "\\Tandemir\\Logs";
}

std::optional<std::string> MakeRunLogFolder(const std::string& folder) {
  // The per-user folder is the user's alone already; its children inherit that.
  const int made = SHCreateDirectoryExW(nullptr, Wide(folder).c_str(), nullptr);
  if (made != ERROR_SUCCESS && made != ERROR_ALREADY_EXISTS && made != ERROR_FILE_EXISTS) {
    SetLastError(static_cast<DWORD>(made));
    return Reason(folder);
  }
  const DWORD attributes = GetFileAttributesW(WidePath(folder).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return Reason(folder);
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return folder + ": " + std::strerror(ENOTDIR);
  return std::nullopt;
}

std::optional<std::string> AppendToLog(const std::string& path, std::string_view text,
                                       std::uint64_t rotate_past) {
  const std::wstring wide = WidePath(path);
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (GetFileAttributesExW(wide.c_str(), GetFileExInfoStandard, &data) != 0 &&
      (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
      ((static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow) > rotate_past) {
    const std::string older = path + ".1";
    if (MoveFileExW(wide.c_str(), WidePath(older).c_str(), MOVEFILE_REPLACE_EXISTING) == 0) {
      return Reason(older);
    }
  }
  HANDLE file = CreateFileW(wide.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return Reason(path);
  std::optional<std::string> error;
  while (!text.empty()) {
    const DWORD chunk = text.size() > (1u << 30) ? (1u << 30) : static_cast<DWORD>(text.size());
    DWORD written = 0;
    if (WriteFile(file, text.data(), chunk, &written, nullptr) == 0) {
      error = Reason(path);
      break;
    }
    text.remove_prefix(written);
  }
  if (!error && FlushFileBuffers(file) == 0) error = Reason(path);
  CloseHandle(file);
  return error;
}

}  // namespace tandemir::platform
