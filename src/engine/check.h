// Check: compares each pair's modification times and proposes a direction.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "engine/log_list.h"
#include "engine/progress.h"

namespace tandemir::engine {

inline constexpr std::string_view kNothingToDoText = "Все файлы идентичны.";
inline constexpr std::string_view kNothingToDoTitle = "Нечего делать";

struct CheckSummary {
  std::size_t pairs = 0;
  std::size_t to_copy = 0;      // rows that got a direction
  std::size_t identical = 0;    // rows with equal times
  std::size_t unread = 0;       // rows in a folder that could not be read
  std::size_t unreachable = 0;  // rows with a file that could not be looked at
  std::size_t future = 0;       // rows with a file dated in the future (kFuture1, kFuture2)
  std::size_t refused = 0;      // rows left without a direction as they could lose a file: a side
                                // holds names that differ only in case, or two rows to copy reach
                                // one file
  bool nothing_to_do = false;  // the "Все файлы идентичны." box is due (never under auto_run,
                               // nor when a folder or a file could not be read, nor when a
                               // pair was held for a future date)
  bool stopped = false;  // the pump asked to stop: the rows not looked at by then are
                         // left unchecked, and the Copy state is off
};

// What a check may take from the pair list that just built the log, instead of looking again.
// The scan's times are dropped either way, so the next check looks at every file. A pair the
// scan saw with a side missing is always looked at again: the scan leaves read-only files out.
enum class ScanUse : std::uint8_t {
  kNone,       // nothing: every row is looked at afresh
  kIdentical,  // a row whose files the scan saw with equal times; others afresh
  kAll,        // every row with both files as the scan saw it, for a list that is only reported:
               // what is kept of such a row to copy names no file, so a copy would find it changed
};

// A file dated more than this after the check's clock is dated in the future: its time is
// wrong, and as the newer side it would win over every later edit of the other side.
inline constexpr std::int64_t kFutureSlack = 24 * 60 * 60;

// What a check does with a row one of whose files is dated in the future.
enum class FutureDated : std::uint8_t {
  kFlag,  // the row keeps its verdict and is flagged for the user to decide
  kHold,  // unattended: no direction, the comment kFutureDated, flagged
};

struct CheckOptions {
  bool auto_run = false;  // the "nothing to do" box is never due
  ScanUse scan = ScanUse::kNone;
  FutureDated future = FutureDated::kFlag;
  std::int64_t now = 0;  // the clock future dates are measured by (UTC seconds)
  // On an entry with a root on FAT or exFAT, two files of one size whose times differ by a whole
  // number of hours (1 to 14) are identical: such a medium keeps local time, and a stick read
  // under another zone offset, or across a summer-time change, shows every file hours off.
  bool fat_hours_identical = true;
  // Called on the caller's thread now and then (phase kCheck); false stops the check. The
  // window gives none: its Check processes no events.
  Pump pump = nullptr;
};

// The system's clock in UTC seconds.
std::int64_t SystemNow();

// Looks at both files of every row afresh, never through a link below an entry's root, sets
// mark, direction and comment, keeps what it saw of the rows that got a direction (and of those
// it flagged or could not look at), and sets the Copy state on exactly when some row got a
// direction. A row in a folder that could not be read, or with a file that could not be looked at
// (its reason in the row's failure), gets no direction: nothing is copied into or out of it.
// Existence decides a missing file; times are compared as real times, UTC rounded down to the
// even second, so that the hour repeated when the clocks go back orders files as they were
// written; the comment shows them as local stamps. A stop through the options' pump ends it early
// (CheckSummary::stopped).
CheckSummary Check(LogList& log, bool& copy_state, const CheckOptions& options);
// The same by the system's clock, with future dates flagged.
CheckSummary Check(LogList& log, bool& copy_state, bool auto_run, ScanUse scan = ScanUse::kNone);

}  // namespace tandemir::engine
