// The window program's command line: a project name and the "/auto" switch.
#pragma once

#include <string>
#include <vector>

namespace tandemir {

struct CommandLine {
  std::string project_name;
  bool auto_run = false;
};

// Each argument in order: one equal to "/auto" under ASCII folding sets auto_run; any other is
// the project name exactly as written, the last one winning. args excludes the program name.
CommandLine ParseCommandLine(const std::vector<std::string>& args);

}  // namespace tandemir
