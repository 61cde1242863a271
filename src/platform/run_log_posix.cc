#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/paths.h"
#include "platform/run_log.h"

namespace tandemir::platform {

std::string RunLogFolder() {
  const std::string state = EnvironmentVariable("XDG_STATE_HOME");
  if (!state.empty() && state[0] == '/') return state + "/tandemir";
  const std::string home = HomeDir();
  if (home.empty()) return {};
  return home + "/.local/state/tandemir";
}

std::optional<std::string> MakeRunLogFolder(const std::string& folder) {
  if (const std::optional<FolderError> error = MakePrivateFolders(folder)) {
    return error->folder + ": " + error->reason;
  }
  struct stat status {};
  if (stat(folder.c_str(), &status) != 0) return folder + ": " + std::strerror(errno);
  if (!S_ISDIR(status.st_mode)) return folder + ": " + std::strerror(ENOTDIR);
  return std::nullopt;
}

std::optional<std::string> AppendToLog(const std::string& path, std::string_view text,
                                       std::uint64_t rotate_past) {
  struct stat status {};
  if (stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
      static_cast<std::uint64_t>(status.st_size) > rotate_past) {
    const std::string older = path + ".1";
    if (std::rename(path.c_str(), older.c_str()) != 0) return older + ": " + std::strerror(errno);
  }
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOCTTY, 0600);
  if (fd < 0) return path + ": " + std::strerror(errno);
  std::optional<std::string> error;
  while (!text.empty()) {
    const ssize_t written = write(fd, text.data(), text.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      error = path + ": " + std::strerror(errno);
      break;
    }
    text.remove_prefix(static_cast<std::size_t>(written));
  }
  if (!error && fsync(fd) != 0 && errno != EINVAL) error = path + ": " + std::strerror(errno);
  if (close(fd) != 0 && !error && errno != EINTR) error = path + ": " + std::strerror(errno);
  return error;
}

}  // namespace tandemir::platform
