// The progress line of a run on a terminal's standard error, and the point where the run hears
// that it is asked to stop: the pump and the data hook return false once `stop` says so.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>

#include "engine/log_list.h"
#include "engine/progress.h"

namespace tandemir::cli {

class ProgressLine {
 public:
  // Shows nothing unless `show`; redraws at most ten times a second.
  ProgressLine(std::ostream& err, bool show, std::function<bool()> stop);
  ~ProgressLine();
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  // Files scanned, or rows copied of those to copy.
  Pump AsPump();
  // Within a file's copy: the bytes done, the rate and the file's name (for CopyHooks).
  std::function<bool(std::size_t row, std::uint64_t bytes_done)> AsDataHook(const LogList& log);
  // A copy of `total` rows begins.
  void StartCopy(std::size_t total);
  // Erases the line when one is shown.
  void Clear();

 private:
  using Clock = std::chrono::steady_clock;
  bool OnProgress(const Progress& progress);
  bool OnData(const LogList& log, std::size_t row, std::uint64_t bytes_done);
  bool Due();

  std::ostream& err_;
  bool show_;
  std::function<bool()> stop_;
  unsigned calls_ = 0;
  bool shown_ = false;
  Clock::time_point last_{};
  Progress progress_;
  Clock::time_point row_start_{};  // when the row under way began: the last row's end
};

}  // namespace tandemir::cli
