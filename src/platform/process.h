// What the console program needs of its own process: its arguments, its standard descriptors
// and whether standard error is a terminal. The stop signals are in platform/stop_signals.h.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace tandemir::platform {

enum class StandardStream { kInput, kOutput, kError };

// The arguments after the program's name, in UTF-8 on Windows (read from the wide command line,
// which carries any name the narrow `argv` of the code page could not), as given elsewhere.
std::vector<std::string> ProgramArguments(int argc, char** argv);

// Opens the null device on each standard descriptor that is closed, so that no file opened later
// (a lock file, the store) takes that number and receives what is written there. On Windows a
// missing standard handle is given the null device, so writes to it succeed as on a closed
// descriptor here.
void ReopenClosedStandardDescriptors();

// A write to a pipe whose reader is gone then fails with EPIPE instead of ending the process.
void IgnoreBrokenPipe();

bool IsTerminal(StandardStream stream);

// Whether a line drawn on `stream` can be redrawn with a carriage return and the erase-line
// sequence ("\x1b[K"): a terminal whose TERM says it can, or any Windows console.
bool CanEraseLine(StandardStream stream);

// Writes up to `size` bytes; returns how many, or -1 with `error` set to the errno (EINTR when a
// signal came first, EPIPE when the reader is gone). On a Windows console the bytes are UTF-8
// text, shown as such whatever the code page, and the erase-line sequence is carried out there;
// the bytes of a character or sequence cut at the end are held for the next call. Files and
// pipes get the bytes unchanged.
long WriteSome(StandardStream stream, const char* data, std::size_t size, int& error);

}  // namespace tandemir::platform
