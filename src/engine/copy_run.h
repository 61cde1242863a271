// The copy run and the automatic run (check, then copy when there is work).
#pragma once

#include <cstddef>
#include <optional>
#include <stdexcept>

#include "engine/check.h"
#include "engine/log_list.h"
#include "engine/progress.h"

namespace tandemir {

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
};

// Copies every row with mark 1 and a direction, source over target, creating missing folders;
// writes only the comment (and the stamps after a copy). Marks, directions and the Copy state
// stay. Calls `pump` after each row it handles. Throws CopyRunError as described above; the
// rows handled before it keep their comments.
CopySummary CopyRun(LogList& log, const Pump& pump = {});

struct AutoRunSummary {
  CheckSummary check;
  std::optional<CopySummary> copy;  // present when the check found work
};

// Check (its box is never due), then CopyRun when the Copy state is on, with `pump` called after
// the check and after the copy run, as the window's unattended start and the console's sync do.
AutoRunSummary RunAutomatic(LogList& log, bool& copy_state, const Pump& pump = {});

}  // namespace tandemir
