// Inside the POSIX layer only: the chain of open folders behind a TreeCursor, shared by the
// stat calls and the copy.
#pragma once

#include <sys/stat.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/fs.h"
#include "platform/fs_common.h"

namespace tandemir::platform {

// True when a path can be handed to the system as it is: a NUL byte would cut it short.
inline bool Passable(std::string_view path) { return path.find('\0') == std::string_view::npos; }

FileId IdFromStat(const struct stat& st);

// How many folders this process has made through the cursors and MakeDirectory.
std::uint64_t FoldersMade();

struct TreeCursor::Impl {
  ~Impl() { Close(); }

  // The folder that holds `file`, opened level by level below its root, never through a link;
  // with `create`, missing levels are made (and their paths added to `created`). `name` gets the
  // file's own name. Returns a descriptor owned by the cursor, or -1 with `error`.
  int FolderOf(FileRef file, bool create, std::string_view& name, int& error,
               std::vector<std::string>* created = nullptr);
  void Close();

  struct Level {
    std::string name;
    int fd = -1;
  };
  std::string root;  // the root the chain starts at; levels[0] is the root itself
  FolderId root_id;  // the folder levels[0] is
  // The roots opened without a scan's identity, as this cursor first found them (see FileRef).
  std::vector<std::pair<std::string, FolderId>> taken_roots;
  std::vector<Level> levels;
  std::uint64_t version = 0;  // changes whenever a level is closed or opened
  // A root that could not be opened, asked again only once this process made a folder (see
  // FolderOf): a check of rows under a missing root then costs one call, not one per row.
  std::string failed_root;
  int failed_error = 0;
  std::uint64_t failed_at = 0;  // FoldersMade() when it failed
  // This cursor among all the process ever made: another one made later at the same address
  // must not pass for it.
  const std::uint64_t serial = NextSerial();

  static std::uint64_t NextSerial() {
    static std::atomic<std::uint64_t> next{0};
    return next.fetch_add(1, std::memory_order_relaxed) + 1;
  }
};

}  // namespace tandemir::platform
