// The console's help texts: the parts of the program's usage around its list of commands, and
// what each command's usage says below its "Usage:" line. The list of commands and the usage
// lines come from the table of commands (commands.h); options.cc puts the texts together.
#pragma once

#include <string_view>

namespace tandemir::cli::help {

inline constexpr std::string_view kProgramHead =
    R"(Usage: tandemir-cli [--store FILE] COMMAND [ARGS]

Commands:
)";

inline constexpr std::string_view kProgramTail =
    R"(
Options:
  --store FILE   the store file for this run (default: $TANDEMIR_REGISTRY, else
                 $XDG_CONFIG_HOME/tandemir/registry.db or ~/.config/tandemir/registry.db)
  --version      the program's name and version
  -h, --help     this text; after a command, the command's

'tandemir-cli help COMMAND' or 'tandemir-cli COMMAND --help' tells more of each command.
Names are printed as they are, except control characters (a newline, a tab, an escape...),
which appear as \n, \t, \x1b and the like, so that a row stays one line, and (but on Windows,
where it is the separator) a \ as \\, so that the escapes can be undone; check and sync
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

inline constexpr std::string_view kExitStatus =
    R"(
Exit status:
  0    done
  1    some pair was not copied, a folder or a file could not be read, a file is
       dated in the future, or an entry's root does not exist or is not absolute;
       with --exit-code, also some pair needs a copy
  2    bad usage, no such project, a store error, the output could not be written,
       or an unexpected error
  3    another sync of the same project is running
  130  interrupted (SIGINT); 143: terminated (SIGTERM)
)";

inline constexpr std::string_view kSummaryNote =
    R"(
Pairs left for the user add "unreachable: N" and "future: N" after the counts; pairs
noted against the last complete sync (see Changes since the last sync) add "both
changed: N" and "probably deleted: N", a sync that kept replaced files "kept: N", and
one whose keep-versions rule removed kept versions "versions removed: N".
"skipped" counts what the scans left out: hidden files (a name beginning with "."),
read-only files, links, special files (FIFOs, sockets, devices) and folders that could
not be read; names an exclude pattern left out add "excluded N". A run with nothing to
do prints the summary line alone.

Changes since the last sync: the end of each sync of the project that left every pair
done is kept in $XDG_STATE_HOME/tandemir/synced/ (on Windows
%LOCALAPPDATA%\Tandemir\synced\), outside the trees and the store. A pair whose two
files were both modified after it is "both changed": the newer file still wins, but a
line on standard error names it (tandemir-cli: PATH: both files changed since the last
complete sync; ...) and the copy keeps the file it replaces in the versions folder even
when keep-replaced is off. A pair missing on one side whose other file is older than it
was most likely deleted there: it is still copied back, with a line (tandemir-cli: PATH:
probably deleted on side I since the last complete sync; ...), unless sync
--skip-deleted, which leaves it alone. The first sync, and one after a sync that failed
or stopped, notes nothing.

--exclude PATTERN (any number) leaves names out for this run, besides the project's own
patterns (see 'tandemir-cli help exclude'): they are not listed, checked or copied.
)";

inline constexpr std::string_view kJsonNote =
    R"(
--json prints one JSON object instead, with every pair whatever --all says:
  {"project", "copy", "rows": [{"entry", "mark", "direction", "status", "path1",
  "path2", "time1", "time2", "comment", "error"}], "summary": {"pairs", "to_copy",
  "copied", "failed", "changed", "unread_folders": [PATH...], "created_folders":
  [PATH...], "removed_temporaries", "both_changed", "probably_deleted", "kept",
  "versions_removed" (each only when some were), "skipped": {"hidden", "read_only",
  "links", "special", "unread_folders", "excluded" (only when some were)}, "stopped"}}
entry is the entry's index. status is one word: identical, missing1, missing2,
newer1, newer2, not_found, unread, unreachable (a file could not be looked at), future
(a file is dated ahead), case_twins (a side holds another name that differs only in
letter case) or same_file (another pair reaches the same file under another name) after
the check, both_changed for a pair of newer1 or newer2 whose two files changed since the
last complete sync, deleted1 or deleted2 for one of missing1 or missing2 probably deleted
there; copied, failed or changed after a copy; unchecked before a check. A noted pair
has "note" (both_changed, deleted1 or deleted2), after a copy too, and one whose copy
kept the file it replaced "kept", that file's path. time1 and time2 are
the modification times the check or the copy saw, in local time with its offset
(2005-03-12T10:14:22+03:00), or null where there is no file or the pair needed no
copy. error says why a pair was not copied, or a folder or a file not read, or which
file is dated ahead, else null. Bytes of a name that are not valid UTF-8
appear as \udcXX, XX being the byte's value in hex.
)";

// What each command's usage says below its "Usage:" line, in parts.
inline constexpr std::string_view kList[] = {R"(
Prints the stored project names, one a line.
)"};

inline constexpr std::string_view kShow[] = {R"(
Prints the project's entries, one a line: index, Path I, Path II and the subdirectory
text ("Да" with subdirectories, "Нет" without, empty for a file entry), tab-separated.
)"};

inline constexpr std::string_view kPairs[] = {R"(
Prints every file pair of the project, one a line: Path I, Path II, tab-separated; the
entries in order. Nothing is compared. Names the project's exclude patterns match are
left out.

A side written ssh://[USER@]HOST[:PORT]/PATH/ is on another machine: ssh starts
'tandemir-cli serve' there (--remote-program PATH names another program), which lists
that side, and its files pair with this side's as two local sides' do. A machine that
cannot be reached, or without the program, leaves that side unread, named on standard
error, and the status is 1.
)"};

inline constexpr std::string_view kSet[] = {R"(
Without a setting, prints the project's options, one a line: name and value,
tab-separated, then each exclude pattern (exclude, PATTERN). Otherwise stores one:

  keep-replaced on|off|DIR
      With on, every file a copy is about to replace is first kept in a versions
      folder on the side being written: .tandemir-versions/ at that entry's root (its
      Path II, or its Path I folder), keeping the file's path below the root and adding
      the replaced file's local time before its extension (report.txt becomes
      report~20270102-140503.txt; ~1, ~2... when that name is taken). With DIR (an
      absolute folder, or a relative one read from here, outside the project's roots),
      the versions go below DIR instead, under each root's own path
      (DIR/data/docs/... for /data/docs/). The old
      file gets its kept name before the new one takes its place: a crash leaves it in
      place or kept, never lost. A file that cannot be kept is not replaced: the pair
      fails (keep the replaced file: REASON). Names beginning with "." are never
      paired, so the versions folder is never synced back. off keeps nothing (a pair
      both sides changed is still kept, see 'tandemir-cli help sync').

  keep-versions N|Nd
      At the end of each sync that was not stopped, removes from the project's versions
      folders the versions beyond the last N of each file, or with Nd those kept more
      than N days ago, each named (removed version: PATH). 0 keeps them all (the
      default). Only names the copy gives its versions are touched.

The options are kept in the store beside the projects, under
Software\Brenvik\Tandemir Options\PROJECT; the project's own key is left as it was.
)"};

inline constexpr std::string_view kExclude[] = {R"(
The project's exclude patterns: add or remove PATTERN, list them one a line, or list
the suggested patterns not added yet (office lock files, ~$*, and the system's folder
files, Thumbs.db and desktop.ini), which are offered and never applied unasked. Names
a pattern matches are never listed, checked or copied; the summary counts them
(skipped: ..., excluded N).

A pattern is a glob on a file's path below its entry's root: * is any run of
characters within one name, ? one character, ** any run across folders (**/ also
none); a trailing / matches folders only, with everything below them. A pattern
without any other / matches a name at any depth (*.tmp); one with a / the whole path
from the root (build/out/, docs/**/*.bak; a leading / is dropped). Letters compare in
ASCII case folding, as names pair. check and sync take more for one run
(--exclude PATTERN). The patterns are kept beside the project as set's options are.
)"};

inline constexpr std::string_view kAdd[] = {R"(
Appends one entry per SOURCE, with TARGET as its Path II, and saves; a project not
stored yet is created. A SOURCE that ends with "/" or names a directory makes a
directory entry (with its subdirectories under --subdirs); any other SOURCE names one
file. Blanks around a path are dropped, and relative paths are made absolute. A path
cannot contain "!". With --subdirs, a target inside its source (or the reverse) is
refused: every sync would nest a copy.

A SOURCE or TARGET written ssh://[USER@]HOST[:PORT]/ABSOLUTE/PATH is on another
machine, and is stored as written: a directory's ends with "/" (a SOURCE without it
names one file), and the machine is reached once through ssh, which must start
'tandemir-cli serve' there (--remote-program PATH names another program), or nothing
is added. Two paths on one machine (the same user, host and port) nest as local ones.
)"};

inline constexpr std::string_view kRemove[] = {R"(
Removes the entry at INDEX (0-based, as show numbers them) and saves.
)"};

inline constexpr std::string_view kDelete[] = {R"(
Removes the project with all its entries from the store. Nothing on the disks is touched.
)"};

inline constexpr std::string_view kRename[] = {R"(
Gives project OLD the name NEW, its entries unchanged, in one step. Names that differ
only in the case of ASCII letters name one project, so NEW is refused when another
project has it in any case, while a change of case alone is taken. NEW cannot be empty
or contain "".
)"};

inline constexpr std::string_view kExport[] = {R"(
Writes the project to FILE (standard output without FILE or with "-") as the Windows
registry editor's file: "Windows Registry Editor Version 5.00", UTF-16LE with a byte
order mark and CRLF line ends, the key
  [HKEY_LOCAL_MACHINE\SOFTWARE\WOW6432Node\Brenvik\Tandemir\PROJECT]
(the 32-bit view, which the Windows program reads; --64-bit-view writes
HKEY_LOCAL_MACHINE\Software\Brenvik\Tandemir\PROJECT instead) and one string value
per entry, "0"="Path I!Path II!subdirectories" and on, with ""
and '"' written as \ and ". The editor imports it on Windows; 'import' reads it here.
A value with a line break is written as hex(1): its UTF-16LE bytes.

Text in the file is Unicode: a project whose name or paths hold bytes that are not
valid UTF-8 is refused, naming the entry, and nothing is written.
)"};

inline constexpr std::string_view kImport[] = {R"(
Adds every project of a registry editor's file, all in one step: when anything is
refused, nothing is stored. Read are:
  "Windows Registry Editor Version 5.00" files in UTF-16LE (with a byte order mark),
  or UTF-8 (with a byte order mark or without);
  "REGEDIT4" files, in Windows-1251 (or UTF-8 with a byte order mark).
A project is a key below HKEY_LOCAL_MACHINE\Software\Brenvik\Tandemir, below
HKEY_LOCAL_MACHINE\Software\Wow6432Node\Brenvik\Tandemir, or below the per-user copy
HKEY_CURRENT_USER\Software\Classes\VirtualStore\MACHINE\SOFTWARE\[Wow6432Node\]Brenvik\Tandemir
or HKEY_USERS\SID_Classes\VirtualStore\MACHINE\SOFTWARE\[Wow6432Node\]Brenvik\Tandemir;
key names compare without ASCII case. A project under the machine key and a per-user
copy is taken from the per-user copy, which Windows reads in its place, with a note
naming the key left out. Other keys are named and skipped. Each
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
that no map matched and that are not local paths here already. A mapped folder that
exists here only under another ASCII case is stored as it exists, with a note.

A path that is not absolute after the maps (a Windows path no map matched, a relative
one) is refused: each is named as FILE:LINE, each --map that matched nothing too, and
nothing is imported. --keep-foreign stores them as written; runs leave their entries out.

Prints each project, "NAME: N entries from line L, new" (or "replaced"), then its
entries as show does. A file that cannot be read is reported as FILE:LINE: WHAT.
)"};

inline constexpr std::string_view kCheckBody =
    R"(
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

--exit-code ends the run with status 1 also when some pair needs a copy, as diff does;
without it a check that ran ends with 0.

A side on another machine (ssh://..., see 'tandemir-cli help pairs') is listed and
looked at there, and its pairs are checked as local ones; the summary's skipped counts
are this machine's sides alone.
)";
inline constexpr std::string_view kQuietNote =
    R"(
--quiet prints only what failed: the rows not copied or left for the user, each with its
reason on standard error; no other row, no summary line, no progress line. It does not
go with --json.
)";
inline constexpr std::string_view kMediaNote =
    R"(
On an entry with a root on FAT or exFAT (a stick), two files of one size whose times
differ by a whole number of hours (1 to 14) are identical: such a medium keeps local
time, and read under another time offset it shows every file hours off. --exact-hours
takes those hours for a difference, as on any other medium.
)";
inline constexpr std::string_view kCheck[] = {kCheckBody, kQuietNote, kSummaryNote, kMediaNote,
                                              kJsonNote};

inline constexpr std::string_view kSyncBody =
    R"(
Checks, then copies every pair that needs it, asking nothing: the command for a
scheduled job. Another sync of the same project meanwhile is refused (status 3).
--dry-run (or -n) makes it the same as check: the same output and status (--exit-code
as there), nothing copied, no lock taken.

An entry's root (its Path II, or its Path I folder) that does not exist, such as a disk
not mounted, is not created: the entry's pairs are not copied, each named, and so is the
root (tandemir-cli: entry N: Path II root PATH does not exist; nothing copied for it);
the other entries are copied and the run ends with status 1. --create-roots creates it.
Folders missing below a root that exists are always created. A root that is not an
absolute path is always left out. A project with a side on another machine
(ssh://...) is refused whole, with status 1 and nothing copied: copying to or from
another machine is not built yet (check and --dry-run work).

--skip-deleted leaves alone the pairs probably deleted on one side since the last
complete sync (see Changes since the last sync below), rather than copying them back.
With keep-replaced on (see 'tandemir-cli help set'), each file a copy replaces is kept
in the versions folder first, and keep-versions then thins the versions out.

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

Each run appends its record to $XDG_STATE_HOME/tandemir/PROJECT.log (or
~/.local/state/tandemir/PROJECT.log; on Windows %LOCALAPPDATA%\Tandemir\Logs\PROJECT.log),
the project's name with bytes a file name cannot safely hold written as %XX: a line
with the local time and the command, the pairs it copied, that failed or changed with
their reasons and the roots it left alone, as printed here, and the summary line. A log past 1 MiB becomes
PROJECT.log.1 (replacing the older one) before the next run. --log FILE appends to FILE
instead, --no-log writes none. A log that cannot be written is a warning on standard
error; the run and its status are the same.
)";
inline constexpr std::string_view kSync[] = {kSyncBody,  kQuietNote, kSummaryNote,
                                             kMediaNote, kJsonNote,  kExitStatus};

inline constexpr std::string_view kServe[] = {R"(
Answers another machine's tandemir-cli over standard input and output, in the program's own
framed protocol: it is what a remote side (ssh://[user@]host[:port]/path) starts there through
ssh, not a command to type. It reads and lists only the folders the other side names, and ends
when the other side closes the channel (status 0) or sends what it cannot read (status 1).
)"};

inline constexpr std::string_view kHelp[] = {R"(
Prints the program's usage, or the usage of COMMAND (as 'tandemir-cli COMMAND --help').
)"};

}  // namespace tandemir::cli::help
