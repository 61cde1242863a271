// The console front end: lists, shows and edits projects, prints the pair list, checks and syncs.
#pragma once

#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

namespace tandemir::cli {

// Exit statuses.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;  // sync: some row was not copied; a copy run stopped
inline constexpr int kExitUsage = 2;   // bad usage, or the store failed
inline constexpr int kExitBusy = 3;    // sync: another sync of the same project is running
inline constexpr int kExitInterrupted = 130;

struct Io {
  std::ostream& out;
  std::ostream& err;
  bool progress = false;  // show a progress line on err (only when it is a terminal)
};

// Asks a running loop to stop at its next item. Safe to call from a signal handler.
void Interrupt();

// args excludes the program name.
int Run(const std::vector<std::string>& args, Io io);


// Writes `bytes` as a JSON string literal. A byte that is not part of valid UTF-8 becomes
// \udcXX (XX its value), the usual way to carry file-system bytes through Unicode text.
void WriteJsonString(std::ostream& out, std::string_view bytes);

}  // namespace tandemir::cli
