// The record each copying run leaves, the console's sync and the window's Copy and automatic run
// alike: where it goes, the name its project's file takes, and what it says.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engine/check.h"
#include "session/session.h"

namespace tandemir::session {

// A record file larger than this is moved aside to FILE.1 before the next run appends to it.
inline constexpr std::uint64_t kRunLogRotatePast = std::uint64_t{1} << 20;

// `project` as a file name that stays inside the log folder: letters, digits, "-", "_", " "
// and the bytes of non-ASCII characters as they are, "." too except at the start, every other
// byte (and a trailing "." or " ", and the first byte of a name the Windows shell reserves) as
// %XX; then ".log".
std::string RunLogFileName(std::string_view project);

// The file a run of `project` is recorded in: `file` made absolute when given, else the
// project's file in the run log folder, which is created. The reason when there is none.
std::optional<std::string> RunLogPath(std::string_view project,
                                      const std::optional<std::string>& file, std::string& path);

// A copying run's record: a header line (the local time, `command`, the project), the rows a
// sync prints with the reasons of those not copied, the folders created, the pairs noted against
// the last complete sync (`skip_deleted` as the run had it), the kept versions removed, the
// pairs and roots left alone, how many rows a stop left, and the summary. Reasons begin with
// `program`.
std::string RunRecordText(std::string_view command, std::string_view program, const Session& run,
                          bool stopped, const CopyOutcome& outcome,
                          const engine::CheckSummary& check, bool skip_deleted = false);
// The record of a run that ended before its copy: the header line and `reason` (a refusal, a
// stop during the scan).
std::string EndedEarlyRecordText(std::string_view command, std::string_view project,
                                 std::string_view reason);
// Appends `text` to the record of `project` (see RunLogPath). The reason when it could not.
std::optional<std::string> AppendRunRecord(std::string_view project,
                                           const std::optional<std::string>& file,
                                           std::string_view text);

}  // namespace tandemir::session
