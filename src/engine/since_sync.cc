#include "engine/since_sync.h"

namespace tandemir::engine {

SinceSyncCounts NoteSinceLastSync(LogList& log, std::optional<std::int64_t> last_sync) {
  log.ClearNotes();
  SinceSyncCounts counts;
  if (!last_sync) return counts;
  for (std::size_t i = 0; i < log.size(); ++i) {
    const LogRow& row = log.row(i);
    if (row.direction != kDirOneToTwo && row.direction != kDirTwoToOne) continue;
    const SeenPair* seen = log.Seen(i);
    if (seen == nullptr) continue;
    const platform::SeenFile& one = seen->one;
    const platform::SeenFile& two = seen->two;
    RowNote note = RowNote::kNone;
    if (one.is_file() && two.is_file()) {
      if (one.mtime > *last_sync && two.mtime > *last_sync) note = RowNote::kBothChanged;
    } else if (one.kind == platform::FileId::Kind::kMissing && two.is_file()) {
      if (two.mtime < *last_sync) note = RowNote::kDeleted1;
    } else if (two.kind == platform::FileId::Kind::kMissing && one.is_file()) {
      if (one.mtime < *last_sync) note = RowNote::kDeleted2;
    }
    if (note == RowNote::kNone) continue;
    log.SetNote(i, note);
    ++(note == RowNote::kBothChanged ? counts.both_changed : counts.deleted);
  }
  return counts;
}

SinceSyncCounts CountNotes(const LogList& log) {
  SinceSyncCounts counts;
  if (!log.has_notes()) return counts;
  for (std::size_t i = 0; i < log.size(); ++i) {
    const RowNote note = log.Note(i);
    if (note == RowNote::kBothChanged) ++counts.both_changed;
    if (note == RowNote::kDeleted1 || note == RowNote::kDeleted2) ++counts.deleted;
  }
  return counts;
}

}  // namespace tandemir::engine
