// The pump the window hands to the long loops: handles pending window events now and then, and
// tells the loop to stop once the user closed the window or a stop signal came
// (platform/stop_signals.h), the latter on the very next call.
#pragma once

#include <QElapsedTimer>
#include <functional>

#include "engine/progress.h"

namespace tandemir::shell {

class EventPump {
 public:
  // Pending events are handled when at least `interval_ms` have passed since the last time. The
  // clock is read every `scan_stride` calls while scanning, on every call otherwise. The scan
  // calls from the thread that waits for its workers, every couple of milliseconds, so by
  // default it reads the clock on every call too: a stride would hold events back.
  static constexpr int kIntervalMs = 15;
  static constexpr unsigned kScanStride = 1;
  explicit EventPump(int interval_ms = kIntervalMs, unsigned scan_stride = kScanStride);

  // Called just before events are handled, with the loop's progress (the status bar).
  std::function<void(const engine::Progress&)> on_tick;

  // Called once, on the first call after a stop signal came; that call and every later one tell
  // the loop to stop.
  std::function<void()> on_stop_signal;

  // Asks the loop to stop at its next call.
  void RequestStop() { stop_ = true; }
  bool stop_requested() const { return stop_; }

  // The progress of the last call.
  const engine::Progress& last() const { return last_; }

  // A Pump bound to this object, which must outlive the loop it is given to.
  engine::Pump AsPump();
  bool operator()(const engine::Progress& progress);

  // How many times events were handled (for the benchmarks).
  long long rounds() const { return rounds_; }

 private:
  int interval_ms_;
  unsigned scan_stride_;
  unsigned calls_ = 0;
  bool stop_ = false;
  long long rounds_ = 0;
  engine::Progress last_;
  QElapsedTimer clock_;
};

}  // namespace tandemir::shell
