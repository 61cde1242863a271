// The console's command line: its options and words, the check of a command's options, the usage
// texts, and the command nearest to a mistyped one, all drawn from the table of commands.
#pragma once

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/commands.h"

namespace tandemir::cli {

// Bad usage, reported with a hint to the usage text of `command` (the program's when empty).
class UsageError : public std::runtime_error {
 public:
  explicit UsageError(const std::string& message, std::string command = {})
      : std::runtime_error(message), command_(std::move(command)) {}
  const std::string& command() const { return command_; }

 private:
  std::string command_;
};

struct Options {
  std::optional<std::string> store;
  OptionSet given = 0;                        // the command options on the line
  std::vector<std::string> maps;              // --map's values, in order
  std::optional<std::string> log;             // --log's value, the last one given
  std::vector<std::string> excludes;          // --exclude's values, in order
  std::optional<std::string> remote_program;  // --remote-program's value, the last one given
  bool help = false;
  bool version = false;
  std::vector<std::string> words;  // the command and its arguments

  bool Has(OptionSet option) const { return (given & option) != 0; }
};

// Options go before or after the command; "--" ends them. Throws UsageError.
Options ParseOptions(const std::vector<std::string>& args);

// Throws UsageError when the line holds an option `command` does not take.
void CheckCommandOptions(const Command& command, const Options& options);

// The usage text of `command`, or the program's for nullptr.
std::string UsageText(const Command* command = nullptr);

// The number of single-byte insertions, deletions, replacements and swaps of two neighbours
// that turn `a` into `b`.
std::size_t EditDistance(std::string_view a, std::string_view b);
// The command nearest to `word`, or "" when none is near enough to be what was meant.
std::string_view ClosestCommand(std::string_view word);

}  // namespace tandemir::cli
