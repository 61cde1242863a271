#include "shell/command_line.h"

#include "engine/types.h"

namespace tandemir {

CommandLine ParseCommandLine(const std::vector<std::string>& args) {
  CommandLine line;
  for (const std::string& arg : args) {
    if (AsciiEqualNoCase(arg, "/auto")) {
      line.auto_run = true;
    } else {
      line.project_name = arg;
    }
  }
  return line;
}

}  // namespace tandemir
