#include "cli/options.h"

#include <algorithm>
#include <utility>

#include "cli/help_texts.h"

namespace tandemir::cli {

namespace {

#ifdef _WIN32
// Serves both ways of leaving --store without a value: no argument after it, and an empty one. The
// store is a registry key on Windows and a file elsewhere.
constexpr const char* kStoreNeeded = "--store needs a registry key";
#else
constexpr const char* kStoreNeeded = "--store needs a file";
#endif

// The commands that take `option`, in the order of the table.
std::vector<std::string_view> CommandsTaking(OptionSet option) {
  std::vector<std::string_view> names;
  for (const Command& command : Commands()) {
    if ((command.options & option) != 0) names.push_back(command.name);
  }
  return names;
}

// The command option `arg` names: "--NAME", or "--NAME=VALUE" for one that takes a value.
const CommandOption* FindCommandOption(std::string_view arg) {
  for (const ShortOption& option : kShortOptions) {
    if (arg == option.name) arg = option.long_name;
  }
  for (const CommandOption& option : kCommandOptions) {
    if (arg == option.name) return &option;
    if (!option.value.empty() && arg.starts_with(option.name) &&
        arg.substr(option.name.size()).starts_with('=')) {
      return &option;
    }
  }
  return nullptr;
}

#ifdef _WIN32
// The store on Windows is a registry key, not a file.
constexpr std::string_view kFileStore =
    R"(  --store FILE   the store file for this run (default: $TANDEMIR_REGISTRY, else
                 $XDG_CONFIG_HOME/tandemir/registry.db or ~/.config/tandemir/registry.db)
)";
constexpr std::string_view kKeyStore =
    R"(  --store KEY    the store for this run, a registry key HKEY_CURRENT_USER\... (or
                 HKCU\...) holding a private tree (default: $TANDEMIR_REGISTRY, else the
                 system registry, HKEY_LOCAL_MACHINE\Software\Brenvik\Tandemir)
)";

// The whole paragraph goes first because it contains "--store FILE" itself. With the short form
// replaced first, the paragraph would no longer match kFileStore and the default described would
// still be a file.
std::string ForThisSystem(std::string text) {
  for (std::size_t at; (at = text.find(kFileStore)) != std::string::npos;) {
    text.replace(at, kFileStore.size(), kKeyStore);
  }
  for (std::size_t at; (at = text.find("--store FILE")) != std::string::npos;) {
    text.replace(at, 12, "--store KEY");
  }
  return text;
}
#else
std::string ForThisSystem(std::string text) { return text; }
#endif

std::string ProgramUsage() {
  // The summaries start at one column; a longer usage puts its summary on the next line.
  constexpr std::size_t kSummaryColumn = 31;
  std::string text(help::kProgramHead);
  for (const Command& command : Commands()) {
    const std::size_t width = 2 + command.usage.size();
    text.append(2, ' ').append(command.usage);
    if (width < kSummaryColumn) {
      text.append(kSummaryColumn - width, ' ');
    } else {
      text.append(1, '\n').append(kSummaryColumn, ' ');
    }
    text.append(command.summary).append(1, '\n');
  }
  return text.append(help::kProgramTail).append(help::kExitStatus);
}

std::string CommandUsage(const Command& command) {
  std::string text = "Usage: tandemir-cli ";
  if (command.kind != CommandKind::kNoStore) text += "[--store FILE] ";
  text.append(command.usage).append(1, '\n');
  for (std::string_view part : command.help) text += part;
  return text;
}

}  // namespace

Options ParseOptions(const std::vector<std::string>& args) {
  Options options;
  bool only_words = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (only_words || arg.empty() || arg[0] != '-' || arg == "-") {
      options.words.push_back(arg);
    } else if (arg == "--") {
      only_words = true;
    } else if (arg == "--store") {
      if (i + 1 >= args.size()) throw UsageError(kStoreNeeded);
      options.store = args[++i];
    } else if (arg.starts_with("--store=")) {
      options.store = arg.substr(8);
    } else if (arg == "-h" || arg == "--help") {
      options.help = true;
    } else if (arg == "--version") {
      options.version = true;
    } else if (const CommandOption* option = FindCommandOption(arg)) {
      options.given |= option->bit;
      if (option->value.empty()) continue;
      std::string value;
      if (arg.size() > option->name.size()) {
        value = arg.substr(option->name.size() + 1);
      } else if (i + 1 < args.size()) {
        value = args[++i];
      } else {
        throw UsageError(std::string(option->name) + " needs " + std::string(option->value),
                         std::string(CommandsTaking(option->bit).front()));
      }
      if (option->bit == kLog) {
        if (value.empty()) {
          throw UsageError("--log needs FILE", std::string(CommandsTaking(kLog).front()));
        }
        options.log = std::move(value);
      } else if (option->bit == kExclude) {
        if (value.empty()) {
          throw UsageError("--exclude needs PATTERN",
                           std::string(CommandsTaking(kExclude).front()));
        }
        options.excludes.push_back(std::move(value));
      } else if (option->bit == kRemoteProgram) {
        if (value.empty()) {
          throw UsageError("--remote-program needs PATH",
                           std::string(CommandsTaking(kRemoteProgram).front()));
        }
        options.remote_program = std::move(value);
      } else {
        options.maps.push_back(std::move(value));
      }
    } else {
      throw UsageError("unknown option " + arg);
    }
  }
  if (options.store && options.store->empty()) throw UsageError(kStoreNeeded);
  return options;
}

void CheckCommandOptions(const Command& command, const Options& options) {
  for (const CommandOption& option : kCommandOptions) {
    if (!options.Has(option.bit) || (command.options & option.bit) != 0) continue;
    const std::vector<std::string_view> names = CommandsTaking(option.bit);
    std::string message = std::string(option.name) + " goes with ";
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (i > 0) message += i + 1 == names.size() ? " and " : ", ";
      message += names[i];
    }
    throw UsageError(message, std::string(command.name));
  }
}

std::string UsageText(const Command* command) {
  return ForThisSystem(command == nullptr ? ProgramUsage() : CommandUsage(*command));
}

// Entry j of row i is the distance between the first i bytes of `a` and the first j bytes of `b`.
// Bytes are compared, so a changed letter outside ASCII can cost more than one step.
std::size_t EditDistance(std::string_view a, std::string_view b) {
  // Rows of the distance table for the prefixes of `a`: two back, one back and the current.
  std::vector<std::size_t> before(b.size() + 1), previous(b.size() + 1), current(b.size() + 1);
  // Row 0: making j bytes out of nothing takes j insertions. This is also the answer when `a` is
  // empty.
  for (std::size_t j = 0; j <= b.size(); ++j) previous[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    current[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t replace = previous[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
      current[j] = std::min({previous[j] + 1, current[j - 1] + 1, replace});
      // Two neighbours in the opposite order cost one step on top of the distance before both. For
      // "lsit" and "list" at i = 3, j = 3 that is before[1] + 1 = 0 + 1 = 1, where replacing both
      // letters would cost 2. The guards keep the indexes i - 2 and j - 2 from wrapping below
      // zero.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        current[j] = std::min(current[j], before[j - 2] + 1);
      }
    }
    // After the two swaps `before` holds row i - 1, `previous` holds row i, and `current` holds
    // the oldest row, ready to be overwritten. The result is therefore read from `previous`.
    before.swap(previous);
    previous.swap(current);
  }
  return previous[b.size()];
}

std::string_view ClosestCommand(std::string_view word) {
  // One slip in a short word, two in a longer one; never most of the word.
  const std::size_t limit = word.size() <= 3 ? 1 : 2;
  std::string_view best;
  std::size_t best_distance = limit + 1;
  for (const Command& command : Commands()) {
    const std::size_t distance = EditDistance(word, command.name);
    if (distance < best_distance && distance < word.size()) {
      best = command.name;
      best_distance = distance;
    }
  }
  return best;
}

}  // namespace tandemir::cli
