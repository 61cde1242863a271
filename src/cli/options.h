// The console's command line: its options and words, the usage texts, and the command nearest to
// a mistyped one.
#pragma once

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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
  bool json = false;
  bool all = false;
  bool subdirs = false;
  bool replace = false;
  bool create_roots = false;      // check and sync: a root that does not exist is created
  bool keep_foreign = false;      // import: a path that is not absolute is stored as written
  std::vector<std::string> maps;  // import's --map values, in order
  bool help = false;
  bool version = false;
  std::vector<std::string> words;  // the command and its arguments
};

// Options go before or after the command; "--" ends them. Throws UsageError.
Options ParseOptions(const std::vector<std::string>& args);

// The commands, in the order the usage lists them.
const std::vector<std::string_view>& CommandNames();
bool IsCommand(std::string_view word);

// The usage text of `command`, or the program's for "". `command` must be one of CommandNames.
std::string UsageText(std::string_view command = {});

// The number of single-byte insertions, deletions, replacements and swaps of two neighbours
// that turn `a` into `b`.
std::size_t EditDistance(std::string_view a, std::string_view b);
// The command nearest to `word`, or "" when none is near enough to be what was meant.
std::string_view ClosestCommand(std::string_view word);

}  // namespace tandemir::cli
