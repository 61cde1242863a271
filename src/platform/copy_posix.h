// Inside the POSIX copy layer only: what a copy holds of its own system between its steps.
#pragma once

#include <sys/stat.h>

#include <memory>

namespace tandemir::platform {

// A target folder's descriptor, shared by the copies prepared into it one after another on one
// thread (copy_posix.cc).
struct SharedFolder;

struct SystemHandles {
  int source_fd = -1;  // while the copy is prepared
  struct stat source {};
  struct stat old_target {};  // the target as the last look found it
  struct stat temp {};        // the temporary as read back once its time is set
  int temp_fd = -1;           // while the temporary's data is not flushed
  int lock_fd = -1;           // the same descriptor once flushed: it holds the lock to the rename
  std::shared_ptr<SharedFolder> folder;
  int folder_fd = -1;  // folder->fd while it is held
  // The folder the copy was renamed into, held until that rename is flushed.
  std::shared_ptr<SharedFolder> renamed_into;
};

}  // namespace tandemir::platform
