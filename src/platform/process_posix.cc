/*
 * Wraps the POSIX calls for standard descriptors and stop signals. CatchStopSignals keeps the
 * callback in a global, since a signal handler is handed no context of the program's, and
 * OnSignalToEnd calls it with the exit status. A flag remembers that a stop has begun, so the next
 * signal ends the process.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <initializer_list>
#include <string_view>

namespace tandemir::platform {

namespace {

void (*g_on_stop)(int) = nullptr;
volatile sig_atomic_t g_stopping = 0;

int Descriptor(StandardStream stream) {
  switch (stream) {
    case StandardStream::kInput:
      return STDIN_FILENO;
    case StandardStream::kOutput:
      return STDOUT_FILENO;
    case StandardStream::kError:
      break;
  }
  return STDERR_FILENO;
}

extern "C" void OnSignalToEnd(int signal) {
  const int status = 128 + signal;
  // _exit may be called from a signal handler; exit, which runs cleanup handlers, may not.
  if (g_stopping != 0) _exit(status);
  g_stopping = 1;
  if (g_on_stop != nullptr) g_on_stop(status);
}

}  // namespace

std::vector<std::string> ProgramArguments(int argc, char** argv) {
  return argc > 1 ? std::vector<std::string>(argv + 1, argv + argc) : std::vector<std::string>();
}

void ReopenClosedStandardDescriptors() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    // The lowest free number is taken, which is this one: the lower ones are open by now.
    const int opened = open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (opened >= 0 && opened != fd) {
      dup2(opened, fd);
      close(opened);
    }
  }
}

void IgnoreBrokenPipe() { signal(SIGPIPE, SIG_IGN); }

void CatchStopSignals(void (*on_stop)(int exit_status)) {
  // Set before the handler is installed, so a signal that arrives at once finds it.
  g_on_stop = on_stop;
  struct sigaction action = {};
  action.sa_handler = OnSignalToEnd;
  sigemptyset(&action.sa_mask);
  // Both signals stay blocked while the handler runs, so neither interrupts `on_stop`; a second
  // one is delivered once it returns.
  sigaddset(&action.sa_mask, SIGINT);
  sigaddset(&action.sa_mask, SIGTERM);
  for (const int number : {SIGINT, SIGTERM}) {
    struct sigaction old = {};
    if (sigaction(number, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    // The flags lack SA_RESTART, so a write blocked with nothing written yet fails with EINTR,
    // which WriteSome passes on.
    sigaction(number, &action, nullptr);
  }
}

bool IsTerminal(StandardStream stream) { return isatty(Descriptor(stream)) == 1; }

bool CanEraseLine(StandardStream stream) {
  if (!IsTerminal(stream)) return false;
  const char* term = std::getenv("TERM");
  return term != nullptr && *term != '\0' && std::string_view(term) != "dumb";
}

long WriteSome(StandardStream stream, const char* data, std::size_t size, int& error) {
  const ssize_t written = write(Descriptor(stream), data, size);
  if (written < 0) error = errno;
  return static_cast<long>(written);
}

}  // namespace tandemir::platform
