// tandemir-cli: the console front end, as a process fit to run unattended.
#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "cli/cli.h"
#include "cli/standard_stream.h"
#include "platform/process.h"
#include "platform/stop_signals.h"

namespace {

using tandemir::platform::StandardStream;

bool Interrupted() { return tandemir::cli::InterruptStatus() != 0; }

// An exception escaping where none may (a destructor, a noexcept function) still ends the
// program with a message and the status of an error, never with an abort and a core.
[[noreturn]] void OnTerminate() {
  constexpr std::string_view kMessage = "tandemir-cli: unexpected error\n";
  int error = 0;
  tandemir::platform::WriteSome(StandardStream::kError, kMessage.data(), kMessage.size(), error);
  std::_Exit(tandemir::cli::kExitUsage);
}

}  // namespace

int main(int argc, char** argv) {
  // Before anything opens a file: a closed descriptor 1 would make the lock file the output.
  tandemir::platform::ReopenClosedStandardDescriptors();
  tandemir::platform::IgnoreBrokenPipe();
  std::set_terminate(&OnTerminate);
  // A closed terminal (SIGHUP) stops a run as an interrupt does, with its own status; a second
  // request ends the program at once.
  const tandemir::platform::StopSignals stop_signals(tandemir::platform::LaterStops::kEndAtOnce);
  std::setlocale(LC_ALL, "");

  tandemir::cli::StandardBuffer out_buffer(StandardStream::kOutput, 1 << 16, false, &Interrupted);
  tandemir::cli::StandardBuffer err_buffer(StandardStream::kError, 1 << 12, true, &Interrupted);
  std::ostream out(&out_buffer);
  std::ostream err(&err_buffer);

  const std::vector<std::string> args = tandemir::platform::ProgramArguments(argc, argv);
  int status = tandemir::cli::Run(
      args, {out, err, tandemir::platform::CanEraseLine(StandardStream::kError)});
  out.flush();
  if (out_buffer.error() != 0 && !Interrupted()) {
    // A reader that went away wanted no more; anything else is worth a word.
    if (out_buffer.error() != EPIPE) {
      err << "tandemir-cli: cannot write the output: " << std::strerror(out_buffer.error()) << '\n';
    }
    status = tandemir::cli::kExitUsage;
  }
  return status;
}
