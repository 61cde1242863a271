// Check: compares each pair's stamps and proposes a direction.
#pragma once

#include <cstddef>
#include <string_view>

#include "engine/log_list.h"

namespace tandemir {

inline constexpr std::string_view kNothingToDoText = "Все файлы идентичны.";
inline constexpr std::string_view kNothingToDoTitle = "Нечего делать";

struct CheckSummary {
  std::size_t pairs = 0;
  std::size_t to_copy = 0;    // rows that got a direction
  std::size_t identical = 0;  // rows with equal stamps
  std::size_t unread = 0;     // rows in a folder that could not be read
  std::size_t refused = 0;    // rows left without a direction as they could lose a file: a side
                              // holds names that differ only in case, or two rows to copy reach
                              // one file
  bool nothing_to_do = false;  // the "Все файлы идентичны." box is due (never under auto_run,
                               // nor when a folder could not be read)
};

// Looks at both files of every row afresh, never through a link below an entry's root, sets
// mark, direction and comment, keeps what it saw of the rows that got a direction, and sets
// the Copy state on exactly when some row got a direction. A row in a folder that could not be
// read gets no direction: nothing is copied into or out of it. Existence decides a missing
// file; times are compared by their stamps, or by their real times rounded down to the even
// second where either does not fit a stamp (before 1980 or after 2107).
// What a check may take from the pair list that just built the log, instead of looking again.
// The scan's times are dropped either way, so the next check looks at every file.
enum class ScanUse : std::uint8_t {
  kNone,       // nothing: every row is looked at afresh
  kIdentical,  // a row whose files the scan saw with equal times, or neither; others afresh
  kAll,        // every row as the scan saw it, for a list that is only reported: what is kept of
               // a row to copy then names no file, so a copy would find its files changed
};
CheckSummary Check(LogList& log, bool& copy_state, bool auto_run, ScanUse scan = ScanUse::kNone);

}  // namespace tandemir
