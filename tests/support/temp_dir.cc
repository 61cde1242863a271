#include "support/temp_dir.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace tandemir::testing {

namespace fs = std::filesystem;

std::string Native(std::string rel) {
#ifdef _WIN32
  for (char& c : rel) {
    if (c == '/') c = '\\';
  }
#endif
  return rel;
}

fs::path FsPath(const std::string& utf8) {
#ifdef _WIN32
  return fs::path(std::u8string(utf8.begin(), utf8.end()));
#else
  return fs::path(utf8);
#endif
}

std::string Utf8Path(const fs::path& path) {
#ifdef _WIN32
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
#else
  return path.string();
#endif
}

namespace {

// The path for calls that take it whole: on Windows a long absolute one in the "\\?\" form,
// which lifts the 260-character limit (the folder creation of std::filesystem cannot take it).
fs::path WholePath(const std::string& utf8, bool always = false) {
#ifdef _WIN32
  if ((always || utf8.size() >= 240) && utf8.size() > 2 && utf8[1] == ':') {
    std::wstring wide = FsPath(utf8).wstring();
    for (wchar_t& c : wide) {
      if (c == L'/') c = L'\\';
    }
    return fs::path(L"\\\\?\\" + wide);
  }
#endif
  (void)always;
  return FsPath(utf8);
}

}  // namespace

TempDir::TempDir() {
#ifdef _WIN32
  // No mkdtemp: a random name, made exclusively (create_directory fails on an existing one).
  std::random_device random;
  for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
    const fs::path candidate =
        fs::temp_directory_path() / ("tandemir-test-" + std::to_string(random() % 100000000));
    std::error_code error;
    if (fs::create_directory(candidate, error)) path_ = Utf8Path(candidate) + "\\";
  }
  if (path_.empty()) throw std::runtime_error("cannot make a temporary folder");
#else
  std::string pattern = (fs::temp_directory_path() / "tandemir-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern + "/";
#endif
}

#ifdef _WIN32
namespace {
void RemoveTree(const std::wstring& folder, bool links_only);
}  // namespace
#endif

TempDir::~TempDir() {
#ifdef _WIN32
  // By the system's calls on the long form (which takes every separator as written: none at the
  // end), so that what lies past the old length limit goes too, and each link goes itself:
  // std::filesystem would go through a link of the emulator's host, which it takes for a folder.
  const std::wstring root = WholePath(path_.substr(0, path_.size() - 1), /*always=*/true).wstring();
  RemoveTree(root, /*links_only=*/true);  // while what they lead to is still there
  RemoveTree(root, /*links_only=*/false);
#else
  std::error_code ignored;
  // Make everything writable again first, so read-only folders made by a test go too.
  for (auto it = fs::recursive_directory_iterator(path_, ignored);
       it != fs::recursive_directory_iterator(); it.increment(ignored)) {
    if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
  }
  fs::remove_all(path_, ignored);
#endif
}

void TempDir::Write(const std::string& rel, const std::string& content, long long mtime) const {
  const std::string path = *this / rel;
  const fs::path file = FsPath(path);
  fs::create_directories(file.parent_path());
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("cannot write " + path);
    out << content;
  }
  if (mtime != 0) SetModTime(path, static_cast<std::time_t>(mtime));
}

void TempDir::MakeDir(const std::string& rel) const { fs::create_directories(FsPath(*this / rel)); }

std::string ReadFile(const std::string& path) {
  std::ifstream in(WholePath(path), std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

#ifdef _WIN32
namespace {

// 100-nanosecond ticks from 1601 to 1970.
constexpr long long kEpochTicks = 116444736000000000LL;

}  // namespace

std::time_t ModTime(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(WholePath(path).c_str(), GetFileExInfoStandard, &data)) return -1;
  const long long ticks = static_cast<long long>(data.ftLastWriteTime.dwHighDateTime) << 32 |
                          data.ftLastWriteTime.dwLowDateTime;
  return static_cast<std::time_t>((ticks - kEpochTicks) / 10000000);
}

void SetModTime(const std::string& path, std::time_t utc) {
  const HANDLE file = CreateFileW(WholePath(path).c_str(), FILE_WRITE_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot open " + path);
  const unsigned long long ticks = static_cast<unsigned long long>(utc) * 10000000 + kEpochTicks;
  FILETIME time;
  time.dwLowDateTime = static_cast<DWORD>(ticks);
  time.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
  const bool set = SetFileTime(file, nullptr, &time, &time) != 0;
  CloseHandle(file);
  if (!set) throw std::runtime_error("cannot set time of " + path);
}
#else
std::time_t ModTime(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return -1;
  return st.st_mtim.tv_sec;
}

void SetModTime(const std::string& path, std::time_t utc) {
  struct timespec times[2] = {{utc, 0}, {utc, 0}};
  if (utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) {
    throw std::runtime_error("cannot set time of " + path);
  }
}
#endif

#ifdef _WIN32
namespace {

void AddAttributes(const std::string& path, DWORD add) {
  const std::wstring wide = WholePath(path).wstring();
  const DWORD now = GetFileAttributesW(wide.c_str());
  if (now == INVALID_FILE_ATTRIBUTES ||
      !SetFileAttributesW(wide.c_str(), (now & ~DWORD{FILE_ATTRIBUTE_NORMAL}) | add)) {
    throw std::runtime_error("cannot set the attributes of " + path);
  }
}

}  // namespace

void MakeReadOnly(const std::string& path) { AddAttributes(path, FILE_ATTRIBUTE_READONLY); }

void MakeHidden(const std::string& path) { AddAttributes(path, FILE_ATTRIBUTE_HIDDEN); }

bool MakeSymlink(const std::string& target, const std::string& link) {
  const std::wstring wide_link = FsPath(link).wstring();
  const std::wstring wide_target = FsPath(target).wstring();
  DWORD flags = SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
  const DWORD target_attributes = GetFileAttributesW(wide_target.c_str());
  if (target_attributes != INVALID_FILE_ATTRIBUTES &&
      (target_attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    flags |= SYMBOLIC_LINK_FLAG_DIRECTORY;
  }
  if (!CreateSymbolicLinkW(wide_link.c_str(), wide_target.c_str(), flags)) return false;
  const DWORD made = GetFileAttributesW(wide_link.c_str());
  return made != INVALID_FILE_ATTRIBUTES && (made & FILE_ATTRIBUTE_REPARSE_POINT);
}

namespace {

// The emulator's (wine's) own call that names a file by its host path; null elsewhere. The
// result is freed with HeapFree.
using UnixFileName = char*(CDECL*)(LPCWSTR);
UnixFileName HostFileNameCall() {
  // Through void*: GetProcAddress gives a generic function type the compiler will not cast.
  return reinterpret_cast<UnixFileName>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
}

// Runs `ln` of the host beside the emulator (wine) with `options`, from `target` to `link`;
// false where there is no host to run it on, or the link did not appear.
bool LinkOnHost(const char* options, const std::string& target, const std::string& link) {
  const UnixFileName unix_name = HostFileNameCall();
  if (unix_name == nullptr) return false;
  const std::wstring wide_target = WholePath(target).wstring();
  const std::wstring wide_link = WholePath(link).wstring();
  char* unix_target = unix_name(wide_target.c_str());
  char* unix_link = unix_name(wide_link.c_str());
  const auto wide = [](const char* text) { return text == nullptr ? fs::path() : FsPath(text); };
  std::wstring command = L"start.exe /wait /unix /bin/ln " + FsPath(options).wstring() + L" \"" +
                         wide(unix_target).wstring() + L"\" \"" + wide(unix_link).wstring() + L"\"";
  HeapFree(GetProcessHeap(), 0, unix_target);
  HeapFree(GetProcessHeap(), 0, unix_link);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                      nullptr, &startup, &process)) {
    return false;
  }
  WaitForSingleObject(process.hProcess, 30000);
  CloseHandle(process.hProcess);
  CloseHandle(process.hThread);
  // start.exe may return before the program it started for the host has run: wait for the link
  // to lead to its target.
  std::string bare = target;  // the long form takes no closing separator
  while (bare.size() > 3 && (bare.back() == '\\' || bare.back() == '/')) bare.pop_back();
  const fs::path target_path = WholePath(bare);
  for (int wait = 0; wait < 500; ++wait) {
    const DWORD made = GetFileAttributesW(wide_link.c_str());
    std::error_code error;
    if (made != INVALID_FILE_ATTRIBUTES && (made & FILE_ATTRIBUTE_REPARSE_POINT) &&
        fs::equivalent(WholePath(link), target_path, error)) {
      return true;
    }
    Sleep(20);
  }
  return false;
}

// The host's path of `path`: its own, or, for a name the system refuses (which has none), its
// folder's with the name added. Empty where there is no host.
std::wstring HostPath(const std::wstring& path) {
  const UnixFileName unix_name = HostFileNameCall();
  if (unix_name == nullptr) return {};
  std::wstring suffix;
  char* unix_path = unix_name(path.c_str());
  if (unix_path == nullptr) {
    const std::size_t slash = path.find_last_of(L'\\');
    if (slash == std::wstring::npos) return {};
    suffix = L"/" + path.substr(slash + 1);
    unix_path = unix_name(path.substr(0, slash).c_str());
    if (unix_path == nullptr) return {};
  }
  std::wstring host = FsPath(unix_path).wstring() + suffix;
  HeapFree(GetProcessHeap(), 0, unix_path);
  return host;
}

// True when the folder of `path` lists its name as written.
bool ListedAsWritten(const std::wstring& path) {
  const std::size_t slash = path.find_last_of(L'\\');
  if (slash == std::wstring::npos) return false;
  const std::wstring name = path.substr(slash + 1);
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW((path.substr(0, slash) + L"\\*").c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return false;
  bool found = false;
  do {
    found = name == data.cFileName;
  } while (!found && FindNextFileW(find, &data));
  FindClose(find);
  return found;
}

// Runs `program` of the host with `arguments` (each quoted) beside the emulator; false where it
// could not be started.
bool RunOnHost(const std::wstring& program, const std::vector<std::wstring>& arguments) {
  std::wstring command = L"start.exe /wait /unix " + program;
  for (const std::wstring& argument : arguments) command += L" \"" + argument + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                      nullptr, &startup, &process)) {
    return false;
  }
  WaitForSingleObject(process.hProcess, 30000);
  CloseHandle(process.hProcess);
  CloseHandle(process.hThread);
  return true;
}

// Removes `path` with the host's rm: a link itself, never what it leads to, and a folder with
// what it holds (one the system cannot enter, by a name it refuses).
void RemoveOnHost(const std::wstring& path) {
  const std::wstring host = HostPath(path);
  if (host.empty() || !RunOnHost(L"/bin/rm", {L"-rf", host})) return;
  // start.exe may return before the program it started for the host has run.
  for (int wait = 0; wait < 500 && ListedAsWritten(path); ++wait) Sleep(20);
}

// Removes the links below `folder`, or with !links_only everything below it and the folder.
void RemoveTree(const std::wstring& folder, bool links_only) {
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &data);
  if (find != INVALID_HANDLE_VALUE) {
    std::vector<std::pair<std::wstring, DWORD>> items;
    do {
      const std::wstring name = data.cFileName;
      if (name != L"." && name != L"..") {
        items.emplace_back(folder + L"\\" + name, data.dwFileAttributes);
      }
    } while (FindNextFileW(find, &data));
    FindClose(find);
    for (const auto& [path, attributes] : items) {
      if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        if (!RemoveDirectoryW(path.c_str()) && !DeleteFileW(path.c_str())) RemoveOnHost(path);
      } else if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
        RemoveTree(path, links_only);
        if (!links_only && ListedAsWritten(path)) RemoveOnHost(path);
      } else if (!links_only) {
        if (attributes & FILE_ATTRIBUTE_READONLY) {
          SetFileAttributesW(path.c_str(), attributes & ~DWORD{FILE_ATTRIBUTE_READONLY});
        }
        if (!DeleteFileW(path.c_str())) RemoveOnHost(path);
      }
    }
  }
  if (!links_only) RemoveDirectoryW(folder.c_str());
}

}  // namespace

bool MakeOnHost(const std::string& path, bool folder) {
  const std::wstring wide = WholePath(path).wstring();
  const std::wstring host = HostPath(wide);
  if (host.empty()) return false;
  if (!RunOnHost(folder ? L"/bin/mkdir" : L"/bin/touch", {host})) return false;
  for (int wait = 0; wait < 500; ++wait) {
    if (ListedAsWritten(wide)) return true;
    Sleep(20);
  }
  return false;
}

bool MakeFolderLink(const std::string& target, const std::string& link) {
  return MakeSymlink(target, link) || LinkOnHost("-s", target, link);
}

bool RepointFolderLink(const std::string& target, const std::string& link) {
  const std::wstring wide_link = WholePath(link).wstring();
  const DWORD attributes = GetFileAttributesW(wide_link.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    return false;
  }
  // A link of the host is replaced in place; a Windows link to a folder is removed as a folder
  // (the link, not what it leads to) and made again.
  if (LinkOnHost("-sfn", target, link)) return true;
  return RemoveDirectoryW(wide_link.c_str()) && MakeSymlink(target, link);
}
#else
void MakeReadOnly(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || chmod(path.c_str(), S_ISDIR(st.st_mode) ? 0555 : 0444) != 0) {
    throw std::runtime_error("cannot make " + path + " read-only");
  }
}

void MakeHidden(const std::string&) {}

bool MakeSymlink(const std::string& target, const std::string& link) {
  return symlink(target.c_str(), link.c_str()) == 0;
}

bool MakeFolderLink(const std::string& target, const std::string& link) {
  return MakeSymlink(target, link);
}

bool RepointFolderLink(const std::string& target, const std::string& link) {
  const std::string fresh = link + ".new";
  return symlink(target.c_str(), fresh.c_str()) == 0 && rename(fresh.c_str(), link.c_str()) == 0;
}
#endif

std::vector<std::string> LeftoverTemps(const std::string& root) {
  std::vector<std::string> found;
  std::error_code ignored;
  for (auto it = fs::recursive_directory_iterator(FsPath(root), ignored);
       it != fs::recursive_directory_iterator(); it.increment(ignored)) {
    if (Utf8Path(it->path().filename()).starts_with(".tdm")) found.push_back(Utf8Path(it->path()));
  }
  return found;
}

#ifndef _WIN32
void MakeSocket(const std::string& path) {
  sockaddr_un addr{};
  if (path.size() >= sizeof addr.sun_path) throw std::runtime_error("socket path too long");
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0) throw std::runtime_error("socket: " + std::string(std::strerror(errno)));
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  const int bound = bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  const int error = errno;
  close(fd);
  if (bound != 0) throw std::runtime_error("bind " + path + ": " + std::strerror(error));
}
#endif

}  // namespace tandemir::testing
