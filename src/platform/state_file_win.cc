#include <windows.h>

#include <cerrno>
#include <cstring>

#include "platform/error_win.h"
#include "platform/local_app_data_win.h"
#include "platform/run_log.h"
#include "platform/state_file.h"
#include "platform/wide_win.h"

namespace tandemir::platform {

namespace {

constexpr DWORD kMaxStateFile = 4096;

std::string Reason(const std::string& path) { return path + ": " + std::strerror(LastErrno()); }

}  // namespace

std::string StateFolder() {
  const std::wstring local = LocalAppData();
  if (local.empty()) return {};
  return Utf8(local) + "\\Tandemir";
}

std::optional<std::string> ReadStateFile(const std::string& path) {
  HANDLE file = CreateFileW(WidePath(path).c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::nullopt;
  std::string text(kMaxStateFile, '\0');
  DWORD read = 0;
  const bool ok = ReadFile(file, text.data(), kMaxStateFile, &read, nullptr) != 0;
  CloseHandle(file);
  if (!ok) return std::nullopt;
  text.resize(read);
  return text;
}

std::optional<std::string> WriteStateFile(const std::string& path, std::string_view text) {
  const std::size_t slash = path.find_last_of("\\/");
  if (slash != std::string::npos) {
    if (const std::optional<std::string> error = MakeRunLogFolder(path.substr(0, slash))) {
      return error;
    }
  }
  const std::string temp = path + ".new";
  const std::wstring wide_temp = WidePath(temp);
  HANDLE file = CreateFileW(wide_temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return Reason(temp);
  DWORD written = 0;
  const bool ok =
      WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
      written == text.size() && FlushFileBuffers(file);
  std::optional<std::string> error;
  if (!ok) error = Reason(temp);
  CloseHandle(file);
  if (!error && !MoveFileExW(wide_temp.c_str(), WidePath(path).c_str(),
                             MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    error = Reason(path);
  }
  if (error) DeleteFileW(wide_temp.c_str());
  return error;
}

std::optional<std::string> RemoveStateFile(const std::string& path) {
  if (!DeleteFileW(WidePath(path).c_str())) {
    const DWORD code = GetLastError();
    if (code != ERROR_FILE_NOT_FOUND && code != ERROR_PATH_NOT_FOUND) return Reason(path);
  }
  return std::nullopt;
}

}  // namespace tandemir::platform
