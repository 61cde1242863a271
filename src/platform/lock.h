// An exclusive lock on a file that the system releases when its process dies. The holder
// removes the file when it lets the lock go, so finished runs leave no lock files behind.
#pragma once

#include <cstdint>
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
  bool locked() const { return handle_ != -1; }

 private:
  void Release();

  std::intptr_t handle_ = -1;  // a descriptor or a system handle
  std::string path_;           // of the file held, removed at release
};

// A folder only this user may enter, for lock files: $XDG_RUNTIME_DIR/tandemir when the
// runtime folder is set, else tandemir-UID below $TMPDIR or /tmp, made when missing. A folder
// there that is a link, is another user's, or is open to others is refused. On Windows it is
// %LOCALAPPDATA%\Tandemir\Locks, inside the user's own profile; a link or junction there is
// refused. Empty on failure, with `error` (an errno).
std::string PrivateRuntimeFolder(int& error);

}  // namespace tandemir::platform
