// Requests from outside to end the program, the one door to them for both programs: SIGTERM,
// SIGINT and SIGHUP here. The handler records the first one and writes a byte to a pipe, so that
// an event loop can wait for a request and a long loop can look for one on every item; the
// program decides how to end. On Windows the requests are console events: Ctrl-C is recorded as
// SIGINT, and Ctrl-Break, a closed console, a log-off and a shutdown as SIGTERM; the first one
// sets an event.
#pragma once

#include <cstdint>

namespace tandemir::platform {

// How a program takes the requests after the first.
enum class LaterStops {
  kRecorded,   // the first one holds and the program ends in its own time (the window)
  kEndAtOnce,  // a second one ends the process at once with 128 plus its own number (the
               // console: a user who asks twice means it); and here a write to a pipe or a
               // terminal that blocks when a request comes fails with EINTR instead of waiting
};

// Catches the requests while it lives, except a signal already ignored (nohup): that one stays
// ignored. One at a time in a process (a second throws std::logic_error). At its end the earlier
// actions are back and the recorded request is forgotten.
class StopSignals {
 public:
  explicit StopSignals(LaterStops later = LaterStops::kRecorded);
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // Readable from the first request on, and it stays so (a descriptor here, for an event loop's
  // socket notifier; on Windows a manual-reset event's handle, for an event notifier).
  std::intptr_t wait_handle() const;
};

// The signal of the first request, or 0 while none came or none is caught. Safe and cheap on
// every item of a loop.
int StopSignal();

// The exit status of a program ended by `signal`: 128 plus its number, as a shell reports it.
constexpr int StopExitStatus(int signal) { return 128 + signal; }

}  // namespace tandemir::platform
