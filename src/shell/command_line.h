// The window program's command line: a project name and the "/auto" switch, among the options Qt
// reads for itself.
#pragma once

#include <string>
#include <vector>

namespace tandemir::shell {

struct CommandLine {
  std::string project_name;
  bool auto_run = false;
};

// Each argument in order: one equal to "/auto" under ASCII folding sets auto_run; any other is
// the project name exactly as written, the last one winning. args excludes the program name.
CommandLine ParseCommandLine(const std::vector<std::string>& args);

// `args` without the options QApplication reads (-platform NAME, -style NAME, -reverse, ...), in
// each of Qt's spellings: "-name" or "--name", and "-name VALUE" or "-name=VALUE" for one with a
// value. Such an option takes the next argument whatever it is ("-style /auto" names a style), as
// Qt does. The list is fixed: the same whichever windowing system runs the program.
std::vector<std::string> DropQtOptions(const std::vector<std::string>& args);

}  // namespace tandemir::shell
