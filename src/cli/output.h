// What the console prints of a check or a sync: the plain rows and summary it shares with the
// run's record (session/run_text.h), and one JSON object for programs.
#pragma once

#include <iosfwd>
#include <string_view>

#include "session/run_text.h"

namespace tandemir::cli {

using session::CountRows;
using session::FutureText;
using session::IsoTime;
using session::NotCopied;
using session::NoteText;
using session::NoteWord;
using session::Printable;
using session::PrintableMessage;
using session::RowCounts;
using session::RowError;
using session::RunView;
using session::ShownByDefault;
using session::StatusWord;
using session::TargetPath;
using session::WritePlainRow;
using session::WritePlainRows;
using session::WriteSummary;

// How the console names itself in the lines of reasons, and its sync in a record's header.
inline constexpr std::string_view kProgram = "tandemir-cli";
inline constexpr std::string_view kSyncCommand = "tandemir-cli sync";

// The whole run as one JSON object, every row included.
void WriteJson(std::ostream& out, const RunView& run);

// Writes `bytes` as a JSON string literal. A byte that is not part of valid UTF-8 becomes
// \udcXX (XX its value), the usual way to carry file-system bytes through Unicode text.
void WriteJsonString(std::ostream& out, std::string_view bytes);

}  // namespace tandemir::cli
