// An exclusive lock on a file that the system releases when its process dies.
#pragma once

#include <string>

namespace tandemir::platform {

class FileLock {
 public:
  FileLock() = default;
  ~FileLock();
  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  enum class Result { kLocked, kBusy, kFailed };
  // Creates the lock file when missing and tries to take the lock without waiting. kBusy when
  // another process holds it; kFailed (errno kept) when the file cannot be opened.
  Result TryLock(const std::string& path);
  bool locked() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// A folder only this user may enter, for lock files: $XDG_RUNTIME_DIR/tandemir when the
// runtime folder is set, else tandemir-UID below $TMPDIR or /tmp, made when missing. A folder
// there that is a link, is another user's, or is open to others is refused. Empty on failure,
// with `error` (an errno).
std::string PrivateRuntimeFolder(int& error);

}  // namespace tandemir::platform
