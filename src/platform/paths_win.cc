#include <windows.h>

#include <string>
#include <string_view>
#include <vector>

#include "platform/paths.h"
#include "platform/wide_win.h"

namespace tandemir::platform {

namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

bool IsDriveLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// The folder a drive-relative path ("C:name") starts from: the drive's own current folder, which
// the system keeps per drive, or its root.
std::string DriveFolder(char drive) {
  const wchar_t text[] = {static_cast<wchar_t>(drive), L':', L'\0'};
  std::wstring full(MAX_PATH, L'\0');
  const DWORD length =
      GetFullPathNameW(text, static_cast<DWORD>(full.size()), full.data(), nullptr);
  if (length == 0 || length >= full.size()) return std::string(1, drive) + ":\\";
  full.resize(length);
  return Utf8(full);
}

// The length of the root of an absolute path ("C:\", "\\server\share\", "\\?\..." up to its
// first separator after the prefix); 0 for a relative one, "\name" and "C:name" among them.
std::size_t AbsoluteRootLength(std::string_view path) {
  if (path.size() >= 3 && IsDriveLetter(path[0]) && path[1] == ':' && IsSeparator(path[2])) {
    return 3;
  }
  if (path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1])) {
    // "\\server\share\" or "\\?\C:\" and the like: the server (or prefix) and one more name.
    std::size_t at = 2;
    for (int names = 0; names < 2 && at < path.size(); ++names) {
      while (at < path.size() && !IsSeparator(path[at])) ++at;
      if (at < path.size()) ++at;
    }
    return at;
  }
  return 0;
}

// `full` (absolute) with "/" as "\", doubled separators made one and "." and ".." taken by name;
// ".." never climbs above the root.
std::string Normalized(std::string_view full, bool keep_trailing) {
  const std::size_t root = AbsoluteRootLength(full);
  std::string result(full.substr(0, root));
  for (char& c : result) {
    if (c == '/') c = '\\';
  }
  if (!result.empty() && result.back() != '\\') result += '\\';
  std::vector<std::string_view> names;
  for (std::size_t begin = root; begin < full.size();) {
    std::size_t end = begin;
    while (end < full.size() && !IsSeparator(full[end])) ++end;
    const std::string_view name = full.substr(begin, end - begin);
    begin = end + 1;
    if (name.empty() || name == ".") continue;
    if (name == "..") {
      if (!names.empty()) names.pop_back();
      continue;
    }
    names.push_back(name);
  }
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) result += '\\';
    result += names[i];
  }
  if (keep_trailing && !names.empty()) result += '\\';
  return result;
}

std::string JoinedUnder(const std::string& base, std::string_view rest) {
  if (base.empty()) return {};
  return IsSeparator(base.back()) ? base + std::string(rest) : base + '\\' + std::string(rest);
}

}  // namespace

std::string EnvironmentVariable(std::string_view name) {
  const std::wstring wide = Wide(name);
  std::wstring value(256, L'\0');
  while (true) {
    const DWORD length =
        GetEnvironmentVariableW(wide.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (length == 0) return {};
    if (length < value.size()) return Utf8(std::wstring_view(value.data(), length));
    value.resize(length + 1);
  }
}

std::string HomeDir() {
  if (std::string profile = EnvironmentVariable("USERPROFILE"); !profile.empty()) return profile;
  const std::string drive = EnvironmentVariable("HOMEDRIVE");
  const std::string path = EnvironmentVariable("HOMEPATH");
  return drive.empty() || path.empty() ? std::string() : drive + path;
}

std::string WorkingDir() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetCurrentDirectoryW(static_cast<DWORD>(buffer.size()), buffer.data());
    if (length == 0) return {};
    if (length < buffer.size()) {
      buffer.resize(length);
      return Utf8(buffer);
    }
    buffer.resize(length);
  }
}

// Made absolute by hand rather than by GetFullPathNameW, which would also drop trailing dots and
// blanks from the names and so show the user a path other than the one typed.
std::string AbsolutePath(const std::string& path) {
  if (path.empty()) return path;
  const bool trailing = IsSeparator(path.back());
  if (AbsoluteRootLength(path) != 0) {
    std::string typed = path;
    for (char& c : typed) {
      if (c == '/') c = '\\';
    }
    return typed;
  }
  std::string full;
  if (path[0] == '~' && (path.size() == 1 || IsSeparator(path[1]))) {
    full = JoinedUnder(HomeDir(), std::string_view(path).substr(1));
  }
  if (full.empty() && path.size() >= 2 && IsDriveLetter(path[0]) && path[1] == ':') {
    // "C:name": below the current folder of that drive.
    full = JoinedUnder(DriveFolder(path[0]), std::string_view(path).substr(2));
  }
  if (full.empty()) {
    const std::string base = WorkingDir();
    if (base.empty()) return path;
    if (IsSeparator(path[0])) {
      // "\name": below the root of the working folder's drive or share.
      const std::size_t root = AbsoluteRootLength(base);
      full = root == 0 ? std::string() : base.substr(0, root) + path.substr(1);
    } else {
      full = JoinedUnder(base, path);
    }
    if (full.empty()) return path;
  }
  return Normalized(full, trailing);
}

bool IsAbsolutePath(const std::string& path) {
  const auto separator = [](char c) { return c == '\\' || c == '/'; };
  if (path.size() >= 2 && separator(path[0]) && separator(path[1])) return true;
  const char drive = path.empty() ? '\0' : static_cast<char>(path[0] | 0x20);
  return path.size() >= 3 && drive >= 'a' && drive <= 'z' && path[1] == ':' && separator(path[2]);
}

}  // namespace tandemir::platform
