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

namespace tandemir::platform {

// True when a path can be handed to the system as it is: a NUL byte would cut it short.
inline bool Passable(std::string_view path) { return path.find('\0') == std::string_view::npos; }

FileId IdFromStat(const struct stat& st);

// The folder part of a path, up to and including its last separator; "" when it has none.
inline std::string_view FolderOfPath(std::string_view path) {
  for (std::size_t i = path.size(); i > 0; --i) {
    if (IsFolderDelimiter(path[i - 1])) return path.substr(0, i);
  }
  return {};
}

struct TreeCursor::Impl {
  ~Impl() { Close(); }

  // The folder that holds `file`, opened level by level below its root, never through a link;
  // with `create`, missing levels are made (and their paths added to `created`). `name` gets the
  // file's own name. Returns a descriptor owned by the cursor, or -1 with `error`.
  int FolderOf(FileRef file, bool create, std::string_view& name, int& error,
               std::vector<std::string>* created = nullptr);
  void Close();
  // False with kRootMoved (and the chain closed) when the open root is not `expected`, or, with
  // none, not the folder this cursor first found at the root's path.
  bool RootAsExpected(const FolderId* expected, int& error);

  struct Level {
    std::string name;
    int fd = -1;
  };
  std::string root;    // the root the chain starts at; levels[0] is the root itself
  int root_error = 0;  // why the root could not be opened, 0 when it is open
  FolderId root_id;    // the folder levels[0] is
  // The roots opened without a scan's identity, as this cursor first found them (see FileRef).
  std::vector<std::pair<std::string, FolderId>> taken_roots;
  std::vector<Level> levels;
  std::uint64_t version = 0;  // changes whenever a level is closed or opened
  // This cursor among all the process ever made: another one made later at the same address
  // must not pass for it.
  const std::uint64_t serial = NextSerial();

  static std::uint64_t NextSerial() {
    static std::atomic<std::uint64_t> next{0};
    return next.fetch_add(1, std::memory_order_relaxed) + 1;
  }
};

}  // namespace tandemir::platform
