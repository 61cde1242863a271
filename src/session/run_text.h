// A run's result as plain text, as the console prints it and the run's record keeps it for both
// programs: rows, reasons and the summary line, and the escapes that keep them safe for any name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "engine/log_list.h"
#include "engine/stamp_text.h"
#include "engine/versions.h"

namespace tandemir::session {

struct UnusableRoot;

// A check's or a sync's result, as the log list holds it after the run.
struct RunView {
  const engine::LogList& log;
  std::string_view project;
  bool sync = false;
  bool copy_state = false;
  bool stopped = false;
  const std::vector<std::string>& created_roots;
  std::size_t removed_temporaries = 0;  // left by a killed run; in the JSON only when some were
  std::size_t versions_removed = 0;     // kept versions the retention rule removed
};

// The rows of each kind, counted from their comments, so that the summary and the rows agree.
struct RowCounts {
  std::size_t pairs = 0;
  std::size_t to_copy = 0;  // rows with a direction
  std::size_t identical = 0;
  std::size_t not_found = 0;
  std::size_t unread = 0;
  std::size_t unreachable = 0;  // a file could not be looked at
  std::size_t future = 0;       // held: a file is dated in the future
  std::size_t copied = 0;
  std::size_t failed = 0;
  std::size_t changed = 0;
  std::size_t both_changed = 0;  // noted against the last complete sync (RowNote)
  std::size_t deleted = 0;       // noted as probably deleted on a side
  std::size_t kept = 0;          // whose copy kept the file it replaced
};
RowCounts CountRows(const engine::LogList& log);

// The note of a row against the last complete sync as a word: "both_changed", "deleted1",
// "deleted2", or "" for none.
std::string_view NoteWord(engine::RowNote note);
// The line a noted row gets on standard error (after "tandemir-cli: "), naming the file it is
// about: for a check what a sync would do, for a sync what it did. "" for a row without a note.
std::string NoteText(const engine::LogList& log, std::size_t i, bool sync, bool skip_deleted);

// The row's state as one fixed English word: identical, missing1, missing2, newer1, newer2,
// not_found, unread, unreachable, future, copied, failed, changed, or unchecked.
std::string_view StatusWord(engine::Comment comment);

// True for the rows a plain check (needs a copy) or sync (copied) prints without --all, and for
// those NotCopied names.
bool ShownByDefault(const engine::LogList& log, std::size_t i, bool sync);
// True for a row left without its copy for a reason named on standard error: its copy failed or
// found a file changed since the check, or a file could not be looked at or is dated in the
// future.
bool NotCopied(const engine::LogList& log, std::size_t i);
// Why side 1 or 2 of row i is held as dated in the future ("dated TIME, more than a day ahead of
// the clock"), or "" when it is not.
std::string FutureText(const engine::LogList& log, std::size_t i, int side);

// The path a row's copy writes (Path II for →, Path I for ←).
std::string TargetPath(const engine::LogList& log, std::size_t i);
// Why row i was not copied, or why its folder or a file could not be read; "" when none.
std::string RowError(const engine::LogList& log, std::size_t i);

// mark, direction, Path I, Path II, comment, tab-separated, with a newline.
void WritePlainRow(std::ostream& out, const engine::LogList& log, std::size_t i,
                   const engine::StampFormat& format);
// The rows shown (every row with `all`, else those ShownByDefault) in list order, calling
// `not_copied` after each row NotCopied names, once that row is written.
void WritePlainRows(std::ostream& out, const engine::LogList& log, bool all, bool sync,
                    const engine::StampFormat& format,
                    const std::function<void(std::size_t)>& not_copied);
// The one summary line of a check or a sync.
void WriteSummary(std::ostream& out, const RunView& run);

// The lines that say why rows were left alone, each beginning with `program` and ": ": the rows
// the check refused as a copy could lose a file; the roots a run left alone, by entry (`sync`: a
// copying run); row i's reason for not being copied (NotCopied).
void WriteRefused(std::ostream& err, const engine::LogList& log, std::string_view program);
void WriteHeldRoots(std::ostream& err, const std::vector<UnusableRoot>& roots, bool sync,
                    std::string_view program);
void WriteNotCopied(std::ostream& err, const engine::LogList& log, std::size_t i,
                    std::string_view program);
// A line for each pair noted against the last complete sync (NoteText), beginning with
// `program`; and the kept versions the retention rule removed, one a line.
void WriteNotes(std::ostream& err, const engine::LogList& log, bool sync, bool skip_deleted,
                std::string_view program);
void WriteRemovedVersions(std::ostream& out, const engine::RetentionReport& retention);

// A UTC time in local time with its offset: "2005-03-12T10:14:22+03:00".
std::string IsoTime(std::int64_t utc);

// `bytes` with control characters escaped (\n, \t, \r, \xHH; C1 controls as \u0080...\u009f),
// so that what is printed stays on its line and never reaches a terminal as a control sequence;
// a '\' becomes "\\" where it is not the path separator, so that the escapes can be undone.
std::string Printable(std::string_view bytes);
// The same for a message (an error's text), whose '\' stays as it is: the names in it are
// quoted for people, not for undoing.
std::string PrintableMessage(std::string_view text);

}  // namespace tandemir::session
