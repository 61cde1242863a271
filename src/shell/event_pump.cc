#include "shell/event_pump.h"

#include <QCoreApplication>

#include "platform/stop_signals.h"

namespace tandemir::shell {

EventPump::EventPump(int interval_ms, unsigned scan_stride)
    : interval_ms_(interval_ms), scan_stride_(scan_stride == 0 ? 1 : scan_stride) {
  clock_.start();
}

engine::Pump EventPump::AsPump() {
  return [this](const engine::Progress& progress) { return (*this)(progress); };
}

bool EventPump::operator()(const engine::Progress& progress) {
  last_ = progress;
  if (!stop_ && platform::StopSignal() != 0) {
    stop_ = true;
    if (on_stop_signal) on_stop_signal();
  }
  if (stop_) return false;
  if (progress.phase == engine::Progress::Phase::kScan && (++calls_ % scan_stride_) != 0)
    return true;
  if (clock_.elapsed() < interval_ms_) return true;
  if (on_tick) on_tick(progress);
  QCoreApplication::processEvents();
  ++rounds_;
  clock_.restart();
  return !stop_;
}

}  // namespace tandemir::shell
