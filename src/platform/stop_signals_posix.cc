#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <iterator>
#include <stdexcept>
#include <system_error>

#include "platform/stop_signals.h"

namespace tandemir::platform {
namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

// Shared with the handler, which may run on any thread: lock-free atomics and plain ints only.
std::atomic<int> g_signal{0};
std::atomic<int> g_write_fd{-1};
std::atomic<bool> g_end_at_once{false};
static_assert(std::atomic<int>::is_always_lock_free);
static_assert(std::atomic<bool>::is_always_lock_free);

bool g_installed = false;  // touched by the program's own thread only
int g_read_fd = -1;
struct sigaction g_previous[std::size(kSignals)];

// The flag comes first: whoever is woken by the byte finds the signal already recorded. The pipe
// does not block; when it is full, the bytes already in it say enough.
extern "C" void OnStopSignal(int signal) {
  const int saved_errno = errno;
  int none = 0;
  if (!g_signal.compare_exchange_strong(none, signal) && g_end_at_once.load()) {
    _exit(StopExitStatus(signal));
  }
  const char byte = 1;
  const int fd = g_write_fd.load();
  if (fd >= 0) (void)!write(fd, &byte, 1);
  errno = saved_errno;
}

}  // namespace

StopSignals::StopSignals(LaterStops later) {
  if (g_installed) throw std::logic_error("stop signals are already caught");
  int fds[2];
  if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
    throw std::system_error(errno, std::generic_category(), "pipe for stop signals");
  }
  g_read_fd = fds[0];
  g_write_fd.store(fds[1]);
  g_signal.store(0);
  g_end_at_once.store(later == LaterStops::kEndAtOnce);

  struct sigaction action = {};
  action.sa_handler = OnStopSignal;
  // A file call interrupted by a request carries on; the loop stops at its next item. The
  // console's writes to a full pipe or a stopped terminal give up instead (EINTR), so that a
  // reader that stopped reading cannot hold the run past its stop.
  action.sa_flags = later == LaterStops::kEndAtOnce ? 0 : SA_RESTART;
  sigemptyset(&action.sa_mask);
  for (int signal : kSignals) sigaddset(&action.sa_mask, signal);
  for (std::size_t i = 0; i < std::size(kSignals); ++i) {
    // One ignored from the start stays so: a run started to outlive its terminal (nohup) or in
    // the background of a script is not ended by that signal.
    sigaction(kSignals[i], nullptr, &g_previous[i]);
    if (g_previous[i].sa_handler != SIG_IGN) sigaction(kSignals[i], &action, nullptr);
  }
  g_installed = true;
}

StopSignals::~StopSignals() {
  for (std::size_t i = 0; i < std::size(kSignals); ++i) {
    sigaction(kSignals[i], &g_previous[i], nullptr);
  }
  close(g_write_fd.exchange(-1));
  close(g_read_fd);
  g_read_fd = -1;
  g_signal.store(0);
  g_end_at_once.store(false);
  g_installed = false;
}

std::intptr_t StopSignals::wait_handle() const { return g_read_fd; }

int StopSignal() { return g_signal.load(); }

}  // namespace tandemir::platform
