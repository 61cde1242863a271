// What the console program needs of its own process: its standard descriptors, the stop signals
// and whether standard error is a terminal.
#pragma once

#include <cstddef>

namespace tandemir::platform {

enum class StandardStream { kInput, kOutput, kError };

// Opens the null device on each standard descriptor that is closed, so that no file opened later
// (a lock file, the store) takes that number and receives what is written there.
void ReopenClosedStandardDescriptors();

// A write to a pipe whose reader is gone then fails with EPIPE instead of ending the process.
void IgnoreBrokenPipe();

// The interrupt and terminate signals call `on_stop` with the exit status each asks for (130 and
// 143); a second one ends the process at once with its status. A signal ignored when the program
// started stays ignored. `on_stop` runs in the signal handler, so it may only set a flag.
void CatchStopSignals(void (*on_stop)(int exit_status));

bool IsTerminal(StandardStream stream);

// Writes up to `size` bytes; returns how many, or -1 with `error` set to the errno (EINTR when a
// signal came first, EPIPE when the reader is gone).
long WriteSome(StandardStream stream, const char* data, std::size_t size, int& error);

}  // namespace tandemir::platform
