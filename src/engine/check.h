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
  bool nothing_to_do = false; // the "Все файлы идентичны." box is due (never under auto_run)
};

// Reads both stamps of every row afresh, sets mark, direction, comment and the stamps, and sets
// the Copy state on exactly when some row got a direction.
CheckSummary Check(LogList& log, bool& copy_state, bool auto_run);

}  // namespace tandemir
