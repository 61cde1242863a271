// A request to end sent to this process, as the system sends one: SIGTERM here; on Windows a
// Ctrl-Break (taken as SIGTERM), or a Ctrl-C (SIGINT) where the system sends no Ctrl-Break to a
// console's processes (wine), on a console of the process's own so that no other process gets
// it. For tests of what a StopSignals catcher does with it.
#pragma once

#ifdef _WIN32
#include <windows.h>
#endif

#include <csignal>

#include "platform/stop_signals.h"

namespace tandemir::testing {

#ifdef _WIN32
namespace internal {
// Below every other handler: an event that no catcher took does not end the test program.
inline BOOL WINAPI SwallowStopEvent(DWORD) { return TRUE; }

// The console of the program's own, made before main so that before any catcher: handlers set
// before a new console do not see its events under wine. Ctrl-C comes through even if the program
// was started to ignore it.
inline const bool kOwnConsole = [] {
  FreeConsole();
  return AllocConsole() != 0 && SetConsoleCtrlHandler(nullptr, FALSE) != 0 &&
         SetConsoleCtrlHandler(&SwallowStopEvent, TRUE) != 0;
}();
}  // namespace internal
#endif

// Sends the request and returns once a StopSignals catcher of this process has recorded it, as
// raise() returns after its handler ran: the signal recorded, or 0 when none could be sent or
// none was recorded.
inline int RequestStop() {
#ifdef _WIN32
  if (!internal::kOwnConsole) return 0;
  // Wine sends no Ctrl-Break: Ctrl-Break and Ctrl-C in turn until one is recorded. The system
  // runs the catcher on a thread of its own.
  for (int attempt = 0; attempt < 20 && platform::StopSignal() == 0; ++attempt) {
    const DWORD event = attempt % 2 == 0 ? CTRL_BREAK_EVENT : CTRL_C_EVENT;
    if (GenerateConsoleCtrlEvent(event, 0) == 0 && event == CTRL_C_EVENT) return 0;
    for (int waited_ms = 0; waited_ms < 1000 && platform::StopSignal() == 0; ++waited_ms) Sleep(1);
  }
  return platform::StopSignal();
#else
  return std::raise(SIGTERM) == 0 ? platform::StopSignal() : 0;
#endif
}

}  // namespace tandemir::testing
