// The program's three windows, made and attached in one place for the program, the tests and the
// benchmarks: the main window first, then the entry and the project dialogs as its children.
#pragma once

#include <memory>

#include "settings/file_u.h"
#include "shell/command_line.h"
#include "shell/main_u.h"
#include "shell/name_u.h"

namespace tandemir::platform {
class StopSignals;
}  // namespace tandemir::platform

namespace tandemir::shell {

class ProgramWindows {
 public:
  ProgramWindows(const ProgramWindows&) = delete;
  ProgramWindows& operator=(const ProgramWindows&) = delete;

  // Made in this order, destroyed in the reverse one (the dialogs before their parent).
  TMainF main;
  settings::TFileF file;
  TNameF name;

 private:
  explicit ProgramWindows(CommandLine command_line);
  friend std::unique_ptr<ProgramWindows> CreateWindows(CommandLine command_line);
};

// The windows for `command_line`, attached, not shown; the main window's start timer is armed.
std::unique_ptr<ProgramWindows> CreateWindows(CommandLine command_line);

// From now on a stop signal caught by `stop_signals` ends the program with StopExitStatus: a
// running scan or copy stops at its next item and its handler ends the program, as after closing
// the window; an idle window quits at once. Wraps the main window's quit: set that first.
void EndOnStopSignals(ProgramWindows& windows, const platform::StopSignals& stop_signals);

}  // namespace tandemir::shell
