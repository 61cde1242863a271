#include "platform/leftovers.h"

#include <chrono>

namespace tandemir::platform {

LeftoverSweep::LeftoverSweep()
    : started_(std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
                   .count()) {}

void LeftoverSweep::SweepFolderOf(TreeCursor& tree, FileRef file) {
  // The folder's path as the run names it: the root and the folders of `rel`, or a file entry's
  // own folder.
  const std::string_view rel = file.rel;
  key_.assign(file.root);
  if (rel.empty()) {
    std::size_t end = key_.size();
    while (end > 0 && !IsFolderDelimiter(key_[end - 1])) --end;
    key_.resize(end);
  } else {
    std::size_t end = rel.size();
    while (end > 0 && !IsFolderDelimiter(rel[end - 1])) --end;
    key_.append(rel.substr(0, end));
  }
  if (!swept_.insert(key_).second) return;
  if (const std::size_t count = SweepBeside(tree, file, started_))
    removed_.push_back({key_, count});
}

}  // namespace tandemir::platform
