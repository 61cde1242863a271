// The console front end: lists, shows and edits projects, prints the pair list, checks and syncs.
#pragma once

#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

namespace tandemir::cli {

// Exit statuses.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;  // some row was not copied, a folder not read, a run stopped
inline constexpr int kExitUsage = 2;   // bad usage, no such project, a store error, the output
                                       // could not be written, an unexpected error
inline constexpr int kExitBusy = 3;    // sync: another sync of the same project is running
inline constexpr int kExitHungUp = 129;       // SIGHUP: the terminal closed
inline constexpr int kExitInterrupted = 130;  // SIGINT
inline constexpr int kExitTerminated = 143;   // SIGTERM

struct Io {
  std::ostream& out;
  std::ostream& err;
  bool progress = false;  // show a progress line on err (a terminal that can erase a line)
};

// Asks a running loop to stop at its next item, and a copy within its next chunk of data; the
// run then ends with `exit_status`. A stop signal caught by a platform::StopSignals does the
// same with 128 plus its number.
void Interrupt(int exit_status = kExitInterrupted);
// The exit status an interrupt or a stop signal asked for, or 0 when none came.
int InterruptStatus();

// args excludes the program name. Never throws: an unexpected error is reported on io.err and
// gives kExitUsage.
int Run(const std::vector<std::string>& args, Io io);

// The version the programs print.
std::string_view Version();

}  // namespace tandemir::cli
