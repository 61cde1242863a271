// The progress line of a run on a terminal's standard error, and the point where the run hears
// that it is asked to stop: the pump and the data hook return false once `stop` says so.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>

#include "engine/copy_plan.h"
#include "engine/log_list.h"
#include "engine/progress.h"

namespace tandemir::cli {

class ProgressLine {
 public:
  using Clock = std::chrono::steady_clock;

  // Shows nothing unless `show`; redraws at most ten times a second, by `now`.
  ProgressLine(std::ostream& err, bool show, std::function<bool()> stop,
               std::function<Clock::time_point()> now = &Clock::now);
  ~ProgressLine();
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  // Files scanned, or rows copied of those to copy.
  engine::Pump AsPump();
  // Within a file's copy: the bytes done, the rate and the file's name (for CopyHooks).
  std::function<bool(std::size_t row, std::uint64_t bytes_done)> AsDataHook(
      const engine::LogList& log);
  // A copy of the rows of `log` with a direction begins: the line then shows the share of their
  // bytes done and, once some are, the time left at the rate so far. The rows done are taken to be
  // the first ones in list order: where they are not, the share is an estimate.
  void StartCopy(const engine::LogList& log);
  // Erases the line when one is shown.
  void Clear();

 private:
  bool OnProgress(const engine::Progress& progress);
  bool OnData(const engine::LogList& log, std::size_t row, std::uint64_t bytes_done);
  bool Due();
  // ", 42%, about 1 min 5 s left" for `bytes` of the copy's bytes done; "" before a copy.
  std::string Overall(std::uint64_t bytes) const;

  std::ostream& err_;
  bool show_;
  std::function<bool()> stop_;
  std::function<Clock::time_point()> now_;
  unsigned calls_ = 0;
  bool shown_ = false;
  Clock::time_point last_{};
  engine::Progress progress_;
  Clock::time_point row_start_{};  // when the row under way began: the last row's end
  Clock::time_point copy_start_{};
  engine::CopyMeter meter_;
};

}  // namespace tandemir::cli
