// The status bar's words for what a copy will do and how far it is: sizes in binary units with
// the Russian names ("1,5 МБ"), durations ("3 мин 5 с"), the plan after a check, and the bytes
// of a running copy.
#pragma once

#include <QString>
#include <cstdint>
#include <optional>

#include "engine/copy_plan.h"

namespace tandemir::shell {

// "0 Б", "512 Б", "1,5 КБ", "20,0 МБ": by 1024, one decimal above bytes.
QString SizeText(std::uint64_t bytes);
// "42 с", "3 мин 5 с", "2 ч 10 мин".
QString DurationText(double seconds);
// "Перепишется в Путь II: 3 (1,2 МБ), в Путь I: 1 (10 Б)", the directions that have rows; ""
// when nothing is to copy.
QString PlanText(const engine::CopyPlan& plan);

// How far a copy is, for the status bar. `file` is the large file under way: its bytes done and
// size; the rate and the time left are said once some time has passed.
struct CopyFigures {
  struct File {
    std::uint64_t done = 0;
    std::uint64_t size = 0;
  };
  std::optional<File> file;
  double share = 0;         // of all the copy's bytes
  double seconds = 0;       // since the copy began
  std::uint64_t bytes = 0;  // of the copy done
};
// "5,0 МБ из 20,0 МБ, 10,0 МБ/с; всего 25%, осталось около 15 с" (the file part only inside a
// large file).
QString CopyProgressText(const CopyFigures& figures);

}  // namespace tandemir::shell
