#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "platform/fs.h"
#include "platform/paths.h"

namespace tandemir::platform {

namespace {

// The home folder of the account `name`, or of the running user when `name` is empty.
std::string AccountHome(const std::string& name) {
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  for (;;) {
    const int error = name.empty()
                          ? getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found)
                          : getpwnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found);
    // ERANGE means the entry did not fit, so the buffer doubles; starting from 16384 bytes, the
    // last try has 2 MiB.
    if (error != ERANGE || buffer.size() > (1u << 20)) break;
    buffer.resize(buffer.size() * 2);
  }
  // The entry's strings lie in `buffer`, so the folder is copied out before that is freed.
  return found != nullptr && found->pw_dir != nullptr ? std::string(found->pw_dir) : "";
}

}  // namespace

std::string EnvironmentVariable(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  return value != nullptr ? value : "";
}

std::string HomeDir() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
  return AccountHome("");
}

std::string WorkingDir() {
  std::vector<char> buffer(PATH_MAX);
  while (getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE) return "";
    buffer.resize(buffer.size() * 2);
  }
  return buffer.data();
}

std::string AbsolutePath(const std::string& path) {
  if (path.empty() || path[0] == kSeparator) return path;
  std::string full;
  if (path[0] == '~') {
    const std::size_t end = path.find(kSeparator);
    // For "~bob/x" `end` is 4 and the name is "bob"; for "~" and "~/x" it is empty, which selects
    // HomeDir.
    const std::string name = path.substr(1, end == std::string::npos ? end : end - 1);
    const std::string home = name.empty() ? HomeDir() : AccountHome(name);
    if (!home.empty()) full = home + (end == std::string::npos ? "" : path.substr(end));
  }
  if (full.empty()) {
    const std::string base = WorkingDir();
    if (base.empty()) return path;
    full = base + kSeparator + path;
  }
  std::string result = std::filesystem::path(full).lexically_normal().string();
  if (path.back() == kSeparator && result.back() != kSeparator) result += kSeparator;
  return result;
}

std::string ConfigDir() {
  if (const char* config = std::getenv("XDG_CONFIG_HOME"); config != nullptr && *config == '/') {
    return config;
  }
  return HomeDir() + "/.config";
}

std::optional<FolderError> MakePrivateFolders(const std::string& folder) {
  for (std::size_t pos = 1; pos <= folder.size(); ++pos) {
    if (pos != folder.size() && folder[pos] != '/') continue;
    const std::string prefix = folder.substr(0, pos);
    if (mkdir(prefix.c_str(), 0700) == 0 || errno == EEXIST) continue;
    return FolderError{prefix, std::strerror(errno)};
  }
  return std::nullopt;
}

bool NothingAt(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) != 0 && errno == ENOENT;
}

bool IsAbsolutePath(const std::string& path) { return !path.empty() && path[0] == '/'; }

}  // namespace tandemir::platform
