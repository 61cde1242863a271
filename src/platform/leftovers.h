// The temporaries of copies whose process died before the rename (a kill, a power cut). Every
// copy holds its temporary locked from its creation until it is renamed or removed (POSIX: a
// lock on its open file description; Windows: its handle, open without delete sharing), so a
// temporary that a fresh open can lock belongs to no running process and may go. Only names of
// the copy's own pattern are touched, only regular files, never through a link.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "platform/fs.h"

namespace tandemir::platform {

// A temporary's name: the prefix and eight characters of [0-9a-z].
inline constexpr std::string_view kTempPrefix = ".tdm";
inline constexpr std::size_t kTempSuffixSize = 8;
inline bool IsTemporaryName(std::string_view name) {
  if (name.size() != kTempPrefix.size() + kTempSuffixSize || !name.starts_with(kTempPrefix)) {
    return false;
  }
  for (const char c : name.substr(kTempPrefix.size())) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'))) return false;
  }
  return true;
}

// A folder where leftovers were removed, with how many.
struct RemovedTemporaries {
  std::string folder;
  std::size_t count = 0;
  bool operator==(const RemovedTemporaries&) const = default;
};

// Sweeps each folder a run writes into once, the first time a file in it is named. One per run,
// used on one thread. Only files changed before the sweep began are taken: a name of the pattern
// may briefly hold a file a replacement just displaced (see copy_posix.cc), which moved then.
class LeftoverSweep {
 public:
  LeftoverSweep();

  // Removes the unheld temporaries in the folder that holds `file` (nothing when the folder is
  // not there yet), unless that folder was swept already.
  void SweepFolderOf(TreeCursor& tree, FileRef file);
  const std::vector<RemovedTemporaries>& removed() const { return removed_; }

 private:
  // Removes the unheld temporaries beside `file` last changed before `started` (UTC
  // nanoseconds); one file per system.
  static std::size_t SweepBeside(TreeCursor& tree, FileRef file, std::int64_t started);

  std::int64_t started_;

  std::unordered_set<std::string> swept_;
  std::string key_;
  std::vector<RemovedTemporaries> removed_;
};

}  // namespace tandemir::platform
