#include <windows.h>

#include <atomic>
#include <csignal>
#include <stdexcept>
#include <system_error>

#include "platform/stop_signals.h"

namespace tandemir::platform {
namespace {

// Shared with the handler, which the system runs on a thread of its own.
std::atomic<int> g_signal{0};
std::atomic<HANDLE> g_event{nullptr};
std::atomic<bool> g_end_at_once{false};

bool g_installed = false;  // touched by the program's own thread only

// Ctrl-C is an interrupt; Ctrl-Break, a closed console window, a log-off and a shutdown ask the
// program to end, as a terminate signal does.
int SignalOf(DWORD event) { return event == CTRL_C_EVENT ? SIGINT : SIGTERM; }

BOOL WINAPI OnConsoleEvent(DWORD event) {
  int none = 0;
  if (!g_signal.compare_exchange_strong(none, SignalOf(event)) && g_end_at_once.load()) {
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(StopExitStatus(SignalOf(event))));
  }
  if (HANDLE wake = g_event.load(); wake != nullptr) SetEvent(wake);
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) return TRUE;
  // After a close, log-off or shutdown the system ends the process as soon as this returns, so
  // the program is given the little time the system allows to end on its own.
  Sleep(INFINITE);
  return TRUE;
}

}  // namespace

StopSignals::StopSignals(LaterStops later) {
  if (g_installed) throw std::logic_error("stop signals are already caught");
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (event == nullptr) {
    throw std::system_error(static_cast<int>(GetLastError()), std::system_category(),
                            "event for stop signals");
  }
  g_signal.store(0);
  g_end_at_once.store(later == LaterStops::kEndAtOnce);
  g_event.store(event);
  // A Ctrl-C the process was started to ignore (a new process group, or a parent that turned it
  // off) never reaches a handler, so it stays ignored.
  if (SetConsoleCtrlHandler(&OnConsoleEvent, TRUE) == 0) {
    const DWORD error = GetLastError();
    g_event.store(nullptr);
    CloseHandle(event);
    throw std::system_error(static_cast<int>(error), std::system_category(),
                            "handler for stop signals");
  }
  g_installed = true;
}

StopSignals::~StopSignals() {
  SetConsoleCtrlHandler(&OnConsoleEvent, FALSE);
  CloseHandle(g_event.exchange(nullptr));
  g_signal.store(0);
  g_end_at_once.store(false);
  g_installed = false;
}

std::intptr_t StopSignals::wait_handle() const {
  return reinterpret_cast<std::intptr_t>(g_event.load());
}

int StopSignal() { return g_signal.load(); }

}  // namespace tandemir::platform
