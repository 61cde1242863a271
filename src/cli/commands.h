// The console's commands, one row each (defined beside their handlers in cli.cc, with the texts
// of help_texts.h). The dispatch, the word counts, the check of the options each command takes,
// the usage texts, the nearest command to a mistyped one and the bash completion all read it.
#pragma once

#include <array>
#include <cstddef>
#include <limits>
#include <span>
#include <string_view>

namespace tandemir::cli {

class Cli;  // the run of one command line (cli.cc)

// The options that only some commands take, as bits.
using OptionSet = unsigned;
inline constexpr OptionSet kJson = 1u << 0;
inline constexpr OptionSet kAll = 1u << 1;
inline constexpr OptionSet kSubdirs = 1u << 2;
inline constexpr OptionSet kReplace = 1u << 3;
inline constexpr OptionSet kMap = 1u << 4;
inline constexpr OptionSet kCreateRoots = 1u << 5;   // a root that does not exist is created
inline constexpr OptionSet kKeepForeign = 1u << 6;   // a path that is not absolute is kept
inline constexpr OptionSet kDryRun = 1u << 7;        // sync only checks, as check does
inline constexpr OptionSet kExitCode = 1u << 8;      // check ends with 1 when a pair needs a copy
inline constexpr OptionSet kQuiet = 1u << 9;         // only what failed is printed
inline constexpr OptionSet k64BitView = 1u << 10;    // export writes the 64-bit view's key
inline constexpr OptionSet kLog = 1u << 11;          // sync appends its record to the file given
inline constexpr OptionSet kNoLog = 1u << 12;        // sync appends no record
inline constexpr OptionSet kExactHours = 1u << 13;   // FAT's whole-hour offsets are differences
inline constexpr OptionSet kExclude = 1u << 14;      // a pattern this run leaves out, repeatable
inline constexpr OptionSet kSkipDeleted = 1u << 15;  // pairs probably deleted are left alone
// What ssh starts on the machine of a side on another machine.
inline constexpr OptionSet kRemoteProgram = 1u << 16;

struct CommandOption {
  OptionSet bit;
  std::string_view name;
  std::string_view value;  // what its value must be ("--map needs WINPREFIX=LOCAL"); "" for a flag
};

// In the order a command line is checked against them.
inline constexpr std::array<CommandOption, 17> kCommandOptions = {{
    {kJson, "--json", ""},
    {kAll, "--all", ""},
    {kSubdirs, "--subdirs", ""},
    {kReplace, "--replace", ""},
    {kMap, "--map", "WINPREFIX=LOCAL"},
    {kCreateRoots, "--create-roots", ""},
    {kKeepForeign, "--keep-foreign", ""},
    {kDryRun, "--dry-run", ""},
    {kExitCode, "--exit-code", ""},
    {kQuiet, "--quiet", ""},
    {k64BitView, "--64-bit-view", ""},
    {kLog, "--log", "FILE"},
    {kNoLog, "--no-log", ""},
    {kExactHours, "--exact-hours", ""},
    {kExclude, "--exclude", "PATTERN"},
    {kSkipDeleted, "--skip-deleted", ""},
    {kRemoteProgram, "--remote-program", "PATH"},
}};

// The one-letter spellings of command options, each the same as its long name.
struct ShortOption {
  std::string_view name;
  std::string_view long_name;
};
inline constexpr std::array<ShortOption, 1> kShortOptions = {{{"-n", "--dry-run"}}};

enum class CommandKind {
  kNoStore,  // reads no store
  kStore,    // works on the store as its handler says
  kProject,  // the first argument names a stored project, opened before the handler runs
};

inline constexpr std::size_t kAnyCount = std::numeric_limits<std::size_t>::max();

struct Command {
  std::string_view name;
  std::string_view usage;                  // the command line after "tandemir-cli [--store FILE] "
  std::string_view summary;                // its line in the program's usage
  std::span<const std::string_view> help;  // what its usage says below the "Usage:" line
  OptionSet options;                       // those of kCommandOptions it takes
  CommandKind kind;
  std::size_t min_args;  // the words after the command
  std::size_t max_args;  // kAnyCount for no limit
  int (Cli::*handler)();
};

// The commands, in the order the usage lists them.
std::span<const Command> Commands();
// The command named exactly `name`, or nullptr.
const Command* FindCommand(std::string_view name);

}  // namespace tandemir::cli
