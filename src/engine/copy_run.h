// The copy run and the automatic run (check, then copy when there is work).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/check.h"
#include "engine/log_list.h"
#include "engine/progress.h"
#include "platform/leftovers.h"

namespace tandemir::engine {

// The one failure that stops a copy run: a row whose folder path is empty.
class CopyRunError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
inline constexpr const char* kUnableToCreateDirectory = "Unable to create directory";

struct CopySummary {
  std::size_t copied = 0;   // "Ok"
  std::size_t failed = 0;   // "Ошибка переписи..."
  std::size_t changed = 0;  // "Файл изменён после проверки"
  bool stopped = false;     // the pump asked to stop
  // Entry roots (or a file entry's folder) that did not exist and were created, in run order.
  std::vector<std::string> created_roots;
  // Temporaries that an earlier, killed run left in the folders this run wrote, removed.
  std::vector<platform::RemovedTemporaries> removed_temporaries;
  std::size_t kept = 0;  // replaced files kept in a versions folder (LogList::Kept)
};

// Seams for tests of a race with another writer, called for the row at the moment it matters;
// and the front end's view into a large file's copy, and its stop.
struct CopyHooks {
  // The source's data is in the temporary; whether the source changed is checked next.
  std::function<void(std::size_t row)> after_data;
  // The temporary is on disk; the target is compared with the check and renamed over next.
  std::function<void(std::size_t row)> before_commit;
  // Between chunks of the row's data, with how far into the source it is written. False
  // abandons that copy (its temporary is removed, the row keeps the check's comment and counts
  // as neither copied nor failed) and stops the run as the pump does.
  std::function<bool(std::size_t row, std::uint64_t bytes_done)> data_progress;
  // Asked while the run waits for the disk (a few times a second) and between the flushes of
  // the workers, from any thread: true stops the run as the pump's false does, without waiting
  // for flushes still queued. A stop flag a signal sets, read atomically, is what fits.
  std::function<bool()> stop_requested;
};

// Copies every row with mark 1 and a direction, source over target, creating missing folders;
// writes only the comment (and what it saw after a copy). A row whose source or target is not
// what the check saw, up to the rename, is left alone and says so, unless an earlier row of
// this run wrote that target from this row's source as it still is: that copy is this row's.
// "Ok" means the data, the rename and the folder are on disk; a row whose flush failed after it
// was reported is a failed row with its reason. Marks, directions and the
// Copy state stay. Calls `pump` after each row it handles. Throws CopyRunError as described
// above; the rows handled before it keep their comments.
CopySummary CopyRun(LogList& log, const Pump& pump = {}, const CopyHooks& hooks = {});

struct AutoRunSummary {
  CheckSummary check;
  std::optional<CopySummary> copy;  // present when the check found work
};

// Check (its box is never due, a file dated in the future after `now` holds its row), then
// CopyRun when the Copy state is on, with `pump` called after the check and after the copy run, as
// the window's unattended start and the console's sync do. `from_scan` as for Check; `hooks` as
// for CopyRun.
AutoRunSummary RunAutomatic(LogList& log, bool& copy_state, const Pump& pump = {},
                            bool from_scan = false, std::int64_t now = SystemNow(),
                            const CopyHooks& hooks = {});

}  // namespace tandemir::engine
