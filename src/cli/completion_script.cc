// Writes the bash completion of tandemir-cli from its template, with the command names and the
// options each command takes filled in from the table of commands. The build runs it, so that
// the installed completion offers what the program takes.
//   tandemir_completion TEMPLATE OUTPUT
#include <algorithm>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/commands.h"

namespace tandemir::cli {
namespace {

std::string CommandNames() {
  std::string names;
  for (const Command& command : Commands()) {
    if (!names.empty()) names += ' ';
    names += command.name;
  }
  return names;
}

// One case arm per set of options, naming the commands that take it:
//       check | sync) options+=' --json --all' ;;
std::string OptionArms() {
  std::vector<OptionSet> sets;
  for (const Command& command : Commands()) {
    if (command.options != 0 &&
        std::find(sets.begin(), sets.end(), command.options) == sets.end()) {
      sets.push_back(command.options);
    }
  }
  std::string arms;
  for (const OptionSet set : sets) {
    std::string names;
    for (const Command& command : Commands()) {
      if (command.options != set) continue;
      if (!names.empty()) names += " | ";
      names += command.name;
    }
    std::string options;
    for (const CommandOption& option : kCommandOptions) {
      if ((set & option.bit) != 0) options.append(1, ' ').append(option.name);
    }
    if (!arms.empty()) arms += '\n';
    arms += "      " + names + ") options+='" + options + "' ;;";
  }
  return arms;
}

bool Fill(std::string& text, std::string_view word, const std::string& value) {
  const std::size_t at = text.find(word);
  if (at == std::string::npos) return false;
  text.replace(at, word.size(), value);
  return true;
}

}  // namespace
}  // namespace tandemir::cli

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: tandemir_completion TEMPLATE OUTPUT\n";
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  std::ostringstream read;
  if (!in || !(read << in.rdbuf())) {
    std::cerr << "tandemir_completion: cannot read " << argv[1] << '\n';
    return 1;
  }
  std::string text = std::move(read).str();
  if (!tandemir::cli::Fill(text, "@COMMANDS@", tandemir::cli::CommandNames()) ||
      !tandemir::cli::Fill(text, "@COMMAND_OPTIONS@", tandemir::cli::OptionArms())) {
    std::cerr << "tandemir_completion: " << argv[1] << " lacks @COMMANDS@ or @COMMAND_OPTIONS@\n";
    return 1;
  }
  std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (!out) {
    std::cerr << "tandemir_completion: cannot write " << argv[2] << '\n';
    return 1;
  }
  return 0;
}
