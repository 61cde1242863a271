#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <utility>

#include "platform/lock.h"

namespace tandemir::platform {

FileLock::~FileLock() { Release(); }

FileLock::FileLock(FileLock&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)), path_(std::move(other.path_)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    Release();
    handle_ = std::exchange(other.handle_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

// The name is removed while the lock is still held: a process that opened the file meanwhile
// gets the lock only after the close below, and then finds the name gone (see TryLock).
void FileLock::Release() {
  if (handle_ < 0) return;
  unlink(path_.c_str());
  close(static_cast<int>(handle_));
  handle_ = -1;
  path_.clear();
}

// flock belongs to the open file description, so the kernel drops it when the process ends,
// however it ends: a killed run never leaves a stale lock behind (only its empty file, which
// the next holder reuses and removes).
//
// The lock counts only while the file locked is still the one under the name: a holder that
// finished may have removed it between this open and this flock, and a third process may
// already have made and locked a new file there. Then this one opens the name again.
FileLock::Result FileLock::TryLock(const std::string& path) {
  for (;;) {
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return Result::kFailed;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int error = errno;
      close(fd);
      errno = error;
      return error == EWOULDBLOCK ? Result::kBusy : Result::kFailed;
    }
    struct stat held, named;
    if (fstat(fd, &held) != 0) {
      const int error = errno;
      close(fd);
      errno = error;
      return Result::kFailed;
    }
    const bool gone = lstat(path.c_str(), &named) != 0;
    if (gone && errno != ENOENT) {
      const int error = errno;
      close(fd);
      errno = error;
      return Result::kFailed;
    }
    if (gone || named.st_dev != held.st_dev || named.st_ino != held.st_ino) {
      close(fd);
      continue;
    }
    Release();
    handle_ = fd;
    path_ = path;
    return Result::kLocked;
  }
}

namespace {

// Makes `folder` (one level) when missing and accepts it only as a real directory of ours that
// no one else may enter.
bool PrivateFolder(const std::string& folder, int& error) {
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    error = errno;
    return false;
  }
  struct stat st;
  if (lstat(folder.c_str(), &st) != 0) {
    error = errno;
    return false;
  }
  if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 077) != 0) {
    error = EACCES;
    return false;
  }
  return true;
}

std::string AbsoluteEnv(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && value[0] == '/' ? std::string(value) : std::string();
}

}  // namespace

std::string PrivateRuntimeFolder(int& error) {
  if (const std::string runtime = AbsoluteEnv("XDG_RUNTIME_DIR"); !runtime.empty()) {
    const std::string folder = runtime + "/tandemir";
    if (PrivateFolder(folder, error)) return folder;
  }
  std::string temp = AbsoluteEnv("TMPDIR");
  if (temp.empty()) temp = "/tmp";
  const std::string folder = temp + "/tandemir-" + std::to_string(geteuid());
  if (PrivateFolder(folder, error)) return folder;
  errno = error;
  return {};
}

}  // namespace tandemir::platform
