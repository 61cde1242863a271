// What a check's rows say about the time the project's last complete sync ended: a pair whose
// two files were both modified after it (both edited: the newer still wins, and the copy keeps
// the one it replaces), and a pair missing on one side whose other file is older than it (most
// likely deleted there since: the copy would bring it back).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "engine/log_list.h"

namespace tandemir::engine {

struct SinceSyncCounts {
  std::size_t both_changed = 0;
  std::size_t deleted = 0;
  bool operator==(const SinceSyncCounts&) const = default;
};

// Notes the rows the last check gave a direction (RowNote), against `last_sync` (UTC seconds);
// without one (a first sync, or one after a failed run) it notes nothing and drops old notes.
SinceSyncCounts NoteSinceLastSync(LogList& log, std::optional<std::int64_t> last_sync);

// The rows noted, counted.
SinceSyncCounts CountNotes(const LogList& log);

}  // namespace tandemir::engine
