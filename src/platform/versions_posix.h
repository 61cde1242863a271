// Inside the POSIX layer only: the copy's hold on the file it is about to replace, kept in a
// versions folder (see versions.h).
#pragma once

#include <cstdint>
#include <string>

#include "platform/versions.h"

namespace tandemir::platform {

struct KeepInProgress {
  enum class Mode : std::uint8_t {
    kNone,
    kLinked,  // a second name in the versions folder; the target's own name still stands
    kMoved,   // no hard links there: the file itself moved, its old name is free
    kCopied,  // the versions folder is on another file system: a flushed copy
  };
  KeepInProgress() = default;
  ~KeepInProgress();
  KeepInProgress(const KeepInProgress&) = delete;
  KeepInProgress& operator=(const KeepInProgress&) = delete;

  Mode mode = Mode::kNone;
  int folder_fd = -1;  // the versions folder the kept name is in
  std::string name;    // the kept name there
  std::string path;    // the kept file's whole path
};

// Gives the file `name` in the folder `folder` (last modified at `mtime`) its kept name before
// a copy replaces it: a hard link where the file system has them, else the file itself moved,
// else, across file systems, a copy of it. The versions folder is flushed before it returns, so
// a crash from then on finds the kept file there. 0, or the errno with nothing kept.
int KeepBeforeReplace(int folder, const std::string& name, std::int64_t mtime,
                      const KeepReplaced& keep, KeepInProgress& kept);

// Where KeepBeforeReplace moved the file away, renames `temp` in `folder` to the freed `name`,
// never over a file that took it meanwhile (EEXIST). 0, or the errno with the kept file put
// back (or, the name being taken, left kept).
int RenameIntoFreedName(int folder, const std::string& temp, const std::string& name,
                        KeepInProgress& kept);

// Undoes KeepBeforeReplace after a replacement that did not happen: the kept link or copy goes,
// a moved file goes back to `name` (never over a file that stands there now: it then stays kept).
void UndoKeep(int folder, const std::string& name, KeepInProgress& kept);

}  // namespace tandemir::platform
