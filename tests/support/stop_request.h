// A stop request sent to this test program as the system would send it, for the tests of what
// the program does on one: returns once the platform has recorded it, with the signal recorded.
// Here SIGTERM is raised; on Windows a Ctrl-C goes to a console of the test's own (with a last
// handler that keeps a late request from ending the test program), and the platform records it
// as SIGINT. A platform::StopSignals must be alive.
#pragma once

#include "platform/stop_signals.h"

#ifdef _WIN32
#include <windows.h>

#include <chrono>
#include <csignal>
#include <stdexcept>
#include <thread>
#else
#include <signal.h>
#endif

namespace tandemir::testing {

#ifdef _WIN32
// Made as the test program starts, before any handler is set: under wine a handler set before
// the console exists is never called.
inline const bool kOwnConsole = [] {
  FreeConsole();
  return AllocConsole() != 0 &&
         SetConsoleCtrlHandler([](DWORD) -> BOOL { return TRUE; }, TRUE) != 0;
}();
#endif

inline int RequestStop() {
#ifdef _WIN32
  if (!kOwnConsole || GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0) == 0) {
    throw std::runtime_error("no Ctrl-C can be sent to this process");
  }
  // The system runs the handler on a thread of its own.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (platform::StopSignal() == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return SIGINT;
#else
  raise(SIGTERM);
  return SIGTERM;
#endif
}

}  // namespace tandemir::testing
