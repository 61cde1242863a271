#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/fs.h"
#include "platform/paths.h"
#include "platform/run_log.h"
#include "platform/state_file.h"

namespace tandemir::platform {

namespace {

constexpr std::size_t kMaxStateFile = 4096;

std::string Reason(const std::string& path) { return path + ": " + std::strerror(errno); }

}  // namespace

std::string StateFolder() { return RunLogFolder(); }

std::optional<std::string> ReadStateFile(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  std::string text(kMaxStateFile, '\0');
  std::size_t size = 0;
  bool ok = true;
  while (size < text.size()) {
    const ssize_t n = read(fd, text.data() + size, text.size() - size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    size += static_cast<std::size_t>(n);
  }
  close(fd);
  if (!ok) return std::nullopt;
  text.resize(size);
  return text;
}

std::optional<std::string> WriteStateFile(const std::string& path, std::string_view text) {
  const std::size_t slash = path.rfind('/');
  if (slash != std::string::npos && slash > 0) {
    if (const std::optional<FolderError> error = MakePrivateFolders(path.substr(0, slash))) {
      return error->folder + ": " + error->reason;
    }
  }
  const std::string temp = path + ".new";
  const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0600);
  if (fd < 0) return Reason(temp);
  std::optional<std::string> error;
  while (!text.empty()) {
    const ssize_t written = write(fd, text.data(), text.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      error = Reason(temp);
      break;
    }
    text.remove_prefix(static_cast<std::size_t>(written));
  }
  if (!error && fsync(fd) != 0 && errno != EINVAL) error = Reason(temp);
  if (close(fd) != 0 && !error && errno != EINTR) error = Reason(temp);
  if (!error && std::rename(temp.c_str(), path.c_str()) != 0) error = Reason(path);
  if (error) unlink(temp.c_str());
  return error;
}

std::optional<std::string> RemoveStateFile(const std::string& path) {
  if (unlink(path.c_str()) != 0 && errno != ENOENT) return Reason(path);
  return std::nullopt;
}

}  // namespace tandemir::platform
