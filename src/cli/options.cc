#include "cli/options.h"

#include <algorithm>
#include <initializer_list>

namespace tandemir::cli {

namespace {

#ifdef _WIN32
constexpr const char* kStoreNeeded = "--store needs a registry key";
#else
constexpr const char* kStoreNeeded = "--store needs a file";
#endif

constexpr std::string_view kProgramUsage =
    R"(Usage: tandemir-cli [--store FILE] COMMAND [ARGS]

Commands:
  list                         the stored project names, one a line
  show PROJECT                 the project's entries: index, Path I, Path II, subdirectories
  pairs PROJECT                the file pairs: Path I, Path II
  add PROJECT SOURCE... TARGET [--subdirs]
                               append one entry per SOURCE and save
  remove PROJECT INDEX         remove the entry at INDEX (0-based) and save
  delete PROJECT               remove the project with all its entries
  rename OLD NEW               give the project another name
  export PROJECT [FILE]        write the project as a registry editor's file
  import FILE [--replace] [--keep-foreign] [--map 'WINPREFIX=LOCAL/']...
                               add the projects of a registry editor's file
  check PROJECT [--all] [--json] [--create-roots]
                               compare every pair; print those that need a copy
  sync PROJECT [--all] [--json] [--create-roots]
                               check, then copy every pair that differs; asks nothing
  help [COMMAND]               this text, or the command's

Options:
  --store FILE   the store file for this run (default: $TANDEMIR_REGISTRY, else
                 $XDG_CONFIG_HOME/tandemir/registry.db or ~/.config/tandemir/registry.db)
  --version      the program's name and version
  -h, --help     this text; after a command, the command's

'tandemir-cli help COMMAND' or 'tandemir-cli COMMAND --help' tells more of each command.
Names are printed as they are, except control characters (a newline, a tab, an escape...),
which appear as \n, \t, \x1b and the like, so that a row stays one line; check and sync
also speak JSON (--json), where bytes of a name that are not valid UTF-8 appear as
\udcXX, XX being the byte's value in hex.

A project that is not stored is an error for every command but add and import, which
create it.
A folder that cannot be read is named on standard error; nothing below it is compared
or copied, and the run ends with status 1. So is a file that cannot be looked at, and a
file dated more than a day ahead of the clock, whose pair check and sync leave alone.
An entry's root (its Path II, its Path I folder) that does not exist is not created by
sync: the entry is named and left out, and the run ends with status 1, unless
--create-roots. A root that is not an absolute path is always left out.
)";

constexpr std::string_view kExitStatus =
    R"(
Exit status:
  0    done
  1    some pair was not copied, a folder or a file could not be read, a file is
       dated in the future, or an entry's root does not exist or is not absolute
  2    bad usage, no such project, a store error, the output could not be written,
       or an unexpected error
  3    another sync of the same project is running
  130  interrupted (SIGINT); 143: terminated (SIGTERM)
)";

constexpr std::string_view kListUsage =
    R"(Usage: tandemir-cli [--store FILE] list

Prints the stored project names, one a line.
)";

constexpr std::string_view kShowUsage =
    R"(Usage: tandemir-cli [--store FILE] show PROJECT

Prints the project's entries, one a line: index, Path I, Path II and the subdirectory
text ("Да" with subdirectories, "Нет" without, empty for a file entry), tab-separated.
)";

constexpr std::string_view kPairsUsage =
    R"(Usage: tandemir-cli [--store FILE] pairs PROJECT

Prints every file pair of the project, one a line: Path I, Path II, tab-separated; the
entries in order. Nothing is compared.
)";

constexpr std::string_view kAddUsage =
    R"(Usage: tandemir-cli [--store FILE] add PROJECT SOURCE... TARGET [--subdirs]

Appends one entry per SOURCE, with TARGET as its Path II, and saves; a project not
stored yet is created. A SOURCE that ends with "/" or names a directory makes a
directory entry (with its subdirectories under --subdirs); any other SOURCE names one
file. Relative paths are made absolute. A path cannot contain "!". With --subdirs, a
target inside its source (or the reverse) is refused: every sync would nest a copy.
)";

constexpr std::string_view kRemoveUsage =
    R"(Usage: tandemir-cli [--store FILE] remove PROJECT INDEX

Removes the entry at INDEX (0-based, as show numbers them) and saves.
)";

constexpr std::string_view kDeleteUsage =
    R"(Usage: tandemir-cli [--store FILE] delete PROJECT

Removes the project with all its entries from the store. Nothing on the disks is touched.
)";

constexpr std::string_view kRenameUsage =
    R"(Usage: tandemir-cli [--store FILE] rename OLD NEW

Gives project OLD the name NEW, its entries unchanged, in one step. Names that differ
only in the case of ASCII letters name one project, so NEW is refused when another
project has it in any case, while a change of case alone is taken. NEW cannot be empty
or contain "".
)";

constexpr std::string_view kExportUsage =
    R"(Usage: tandemir-cli [--store FILE] export PROJECT [FILE]

Writes the project to FILE (standard output without FILE or with "-") as the Windows
registry editor's file: "Windows Registry Editor Version 5.00", UTF-16LE with a byte
order mark and CRLF line ends, the key
  [HKEY_LOCAL_MACHINE\Software\Brenvik\Tandemir\PROJECT]
and one string value per entry, "0"="Path I!Path II!subdirectories" and on, with ""
and '"' written as \ and ". The editor imports it on Windows; 'import' reads it here.
A value with a line break is written as hex(1): its UTF-16LE bytes.

Text in the file is Unicode: a project whose name or paths hold bytes that are not
valid UTF-8 is refused, naming the entry, and nothing is written.
)";

constexpr std::string_view kImportUsage =
    R"(Usage: tandemir-cli [--store FILE] import FILE [--replace] [--keep-foreign]
       [--map 'WINPREFIX=LOCAL/']...

Adds every project of a registry editor's file, all in one step: when anything is
refused, nothing is stored. Read are:
  "Windows Registry Editor Version 5.00" files in UTF-16LE (with a byte order mark),
  or UTF-8 (with a byte order mark or without);
  "REGEDIT4" files, in Windows-1251 (or UTF-8 with a byte order mark).
A project is a key below HKEY_LOCAL_MACHINE\Software\Brenvik\Tandemir, below
HKEY_LOCAL_MACHINE\Software\Wow6432Node\Brenvik\Tandemir, or below the per-user copy
HKEY_CURRENT_USER\Software\Classes\VirtualStore\MACHINE\SOFTWARE\[Wow6432Node\]BrenvikTandemir; key names compare without ASCII case. Other keys are named and skipped. Each
string value of a project's key is an entry (hex(1) and hex(2) forms too), in the file's
order; values with empty data are left out. A line ending with an unpaired "" goes on
at the next line.

A project that is stored already is refused unless --replace, which writes the file's
entries over the stored ones. Paths are taken as they stand, except that
--map 'WINPREFIX=LOCAL' (any number; split at the first "=") turns a path beginning
with WINPREFIX (ASCII case ignored; the longest one wins) into LOCAL followed by the
rest with "" made "/"; a mapped directory path ends with "/". For example
  --map 'E:\Backup\=/mnt/backup/'
stores E:\Backup\Docs\ as /mnt/backup/Docs/. A note on standard error counts the paths
that no map matched. A mapped folder that exists here only under another ASCII case is
stored as it exists, with a note.

A path that is not absolute after the maps (a Windows path no map matched, a relative
one) is refused: each is named as FILE:LINE, each --map that matched nothing too, and
nothing is imported. --keep-foreign stores them as written; runs leave their entries out.

Prints each project, "NAME: N entries from line L, new" (or "replaced"), then its
entries as show does. A file that cannot be read is reported as FILE:LINE: WHAT.
)";

constexpr std::string_view kCheckUsage =
    R"(Usage: tandemir-cli [--store FILE] check PROJECT [--all] [--json] [--create-roots]

Looks at both files of every pair and proposes a direction: the newer file over the
older, or into the side where the file is missing. Nothing is copied.

Prints the pairs that need a copy, and those left for the user (a file that could not be
looked at or is dated in the future, each named on standard error), one a line: mark,
direction (→ Path I over Path II, ← the reverse), Path I, Path II and comment,
tab-separated; with --all every pair.
An entry's root that a sync would leave alone (see sync) is named on standard error.
Then one summary line:
  pairs: 6, to copy: 4, identical: 1, not found: 0, unread: 1; skipped: hidden 1,
  read-only 0, links 2, special 0, unread folders 1
)";

constexpr std::string_view kSyncUsage =
    R"(Usage: tandemir-cli [--store FILE] sync PROJECT [--all] [--json] [--create-roots]

Checks, then copies every pair that needs it, asking nothing: the command for a
scheduled job. Another sync of the same project meanwhile is refused (status 3).

An entry's root (its Path II, or its Path I folder) that does not exist, such as a disk
not mounted, is not created: the entry's pairs are not copied, each named, and so is the
root (tandemir-cli: entry N: Path II root PATH does not exist; nothing copied for it);
the other entries are copied and the run ends with status 1. --create-roots creates it.
Folders missing below a root that exists are always created. A root that is not an
absolute path is always left out.

Prints the pairs it copied, that failed, and that it left alone because a file changed
after the check, one a line as check does; with --all every pair. Each pair not copied
gets a line on standard error, tandemir-cli: PATH: REASON, PATH being the file that was
to be written. A root created under --create-roots is named (created folder: PATH). Temporaries
that a killed run left in the folders written are removed and counted on standard error
(tandemir-cli: removed N temporaries left by an earlier run in FOLDER). Then one
summary line:
  pairs: 6, copied: 3, failed: 1, changed: 0, unchanged: 2; skipped: hidden 1,
  read-only 0, links 2, special 0, unread folders 0

An interrupt (Ctrl-C) or SIGTERM stops the run within a moment, even inside a large
file: the copy under way is dropped and its target left as it was, the copies made so
far stay. A second one ends the program at once.
)";

constexpr std::string_view kSummaryNote =
    R"(
Pairs left for the user add "unreachable: N" and "future: N" after the counts.
"skipped" counts what the scans left out: hidden files (a name beginning with "."),
read-only files, links, special files (FIFOs, sockets, devices) and folders that could
not be read. A run with nothing to do prints the summary line alone.
)";

constexpr std::string_view kJsonUsage =
    R"(
--json prints one JSON object instead, with every pair whatever --all says:
  {"project", "copy", "rows": [{"entry", "mark", "direction", "status", "path1",
  "path2", "time1", "time2", "comment", "error"}], "summary": {"pairs", "to_copy",
  "copied", "failed", "changed", "unread_folders": [PATH...], "created_folders":
  [PATH...], "removed_temporaries" (only when some were), "skipped": {"hidden",
  "read_only", "links", "special", "unread_folders"}, "stopped"}}
entry is the entry's index. status is one word: identical, missing1, missing2,
newer1, newer2, not_found, unread, unreachable (a file could not be looked at), future
(a file is dated ahead), case_twins (a side holds another name that differs only in
letter case) or same_file (another pair to copy reaches the same file) after the check;
copied, failed or changed after a copy; unchecked before a check. time1 and time2 are
the modification times the check or the copy saw, in local time with its offset
(2005-03-12T10:14:22+03:00), or null where there is no file or the pair needed no
copy. error says why a pair was not copied, or a folder or a file not read, or which
file is dated ahead, else null. Bytes of a name that are not valid UTF-8
appear as \udcXX, XX being the byte's value in hex.
)";

constexpr std::string_view kHelpUsage =
    R"(Usage: tandemir-cli help [COMMAND]

Prints the program's usage, or the usage of COMMAND (as 'tandemir-cli COMMAND --help').
)";

std::string Join(std::initializer_list<std::string_view> parts) {
  std::string text;
  for (std::string_view part : parts) text += part;
  return text;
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

std::string CommandUsage(std::string_view command) {
  if (command.empty()) return Join({kProgramUsage, kExitStatus});
  if (command == "list") return std::string(kListUsage);
  if (command == "show") return std::string(kShowUsage);
  if (command == "pairs") return std::string(kPairsUsage);
  if (command == "add") return std::string(kAddUsage);
  if (command == "remove") return std::string(kRemoveUsage);
  if (command == "delete") return std::string(kDeleteUsage);
  if (command == "rename") return std::string(kRenameUsage);
  if (command == "export") return std::string(kExportUsage);
  if (command == "import") return std::string(kImportUsage);
  if (command == "check") return Join({kCheckUsage, kSummaryNote, kJsonUsage});
  if (command == "sync") return Join({kSyncUsage, kSummaryNote, kJsonUsage, kExitStatus});
  return std::string(kHelpUsage);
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
    } else if (arg == "--json") {
      options.json = true;
    } else if (arg == "--all") {
      options.all = true;
    } else if (arg == "--subdirs") {
      options.subdirs = true;
    } else if (arg == "--replace") {
      options.replace = true;
    } else if (arg == "--create-roots") {
      options.create_roots = true;
    } else if (arg == "--keep-foreign") {
      options.keep_foreign = true;
    } else if (arg == "--map") {
      if (i + 1 >= args.size()) throw UsageError("--map needs WINPREFIX=LOCAL", "import");
      options.maps.push_back(args[++i]);
    } else if (arg.starts_with("--map=")) {
      options.maps.push_back(arg.substr(6));
    } else if (arg == "-h" || arg == "--help") {
      options.help = true;
    } else if (arg == "--version") {
      options.version = true;
    } else {
      throw UsageError("unknown option " + arg);
    }
  }
  if (options.store && options.store->empty()) throw UsageError(kStoreNeeded);
  return options;
}

const std::vector<std::string_view>& CommandNames() {
  static const std::vector<std::string_view> names = {"list",   "show",   "pairs",  "add",
                                                      "remove", "delete", "rename", "export",
                                                      "import", "check",  "sync",   "help"};
  return names;
}

bool IsCommand(std::string_view word) {
  const auto& names = CommandNames();
  return std::find(names.begin(), names.end(), word) != names.end();
}

std::string UsageText(std::string_view command) { return ForThisSystem(CommandUsage(command)); }

std::size_t EditDistance(std::string_view a, std::string_view b) {
  // Rows of the distance table for the prefixes of `a`: two back, one back and the current.
  std::vector<std::size_t> before(b.size() + 1), previous(b.size() + 1), current(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) previous[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    current[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t replace = previous[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
      current[j] = std::min({previous[j] + 1, current[j - 1] + 1, replace});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        current[j] = std::min(current[j], before[j - 2] + 1);
      }
    }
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
  for (std::string_view name : CommandNames()) {
    const std::size_t distance = EditDistance(word, name);
    if (distance < best_distance && distance < word.size()) {
      best = name;
      best_distance = distance;
    }
  }
  return best;
}

}  // namespace tandemir::cli
