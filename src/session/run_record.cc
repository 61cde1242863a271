#include "session/run_record.h"

#include <array>
#include <cctype>
#include <ctime>
#include <sstream>

#include "platform/fs.h"
#include "platform/paths.h"
#include "platform/run_log.h"
#include "session/run_text.h"

namespace tandemir::session {

namespace {

bool Safe(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || c == ' ' || c == '.' || c >= 0x80;
}

// CON, PRN, AUX, NUL, COM1-9 and LPT1-9 name devices on Windows whatever follows the dot.
bool ReservedOnWindows(std::string_view name) {
  std::string upper;
  for (char c : name) upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (upper == "CON" || upper == "PRN" || upper == "AUX" || upper == "NUL") return true;
  return upper.size() == 4 && (upper.starts_with("COM") || upper.starts_with("LPT")) &&
         upper[3] >= '1' && upper[3] <= '9';
}

}  // namespace

std::string RunLogFileName(std::string_view project) {
  constexpr std::array<char, 16> kHex = {'0', '1', '2', '3', '4', '5', '6', '7',
                                         '8', '9', 'A', 'B', 'C', 'D', 'E', 'F'};
  const bool reserved = ReservedOnWindows(project);
  std::string name;
  for (std::size_t i = 0; i < project.size(); ++i) {
    const auto c = static_cast<unsigned char>(project[i]);
    const bool last = i + 1 == project.size();
    const bool escape =
        !Safe(c) || (i == 0 && (c == '.' || reserved)) || (last && (c == '.' || c == ' '));
    if (escape) {
      const char escaped[] = {'%', kHex[c >> 4], kHex[c & 15]};
      name.append(escaped, sizeof escaped);
    } else {
      name += static_cast<char>(c);
    }
  }
  // No project has an empty name; still, never the hidden ".log".
  if (name.empty()) name.push_back('%');
  name.append(".log");
  return name;
}

namespace {

void WriteHeader(std::ostream& out, std::string_view command, std::string_view project) {
  out << IsoTime(static_cast<std::int64_t>(std::time(nullptr))) << ' ' << command << ' '
      << Printable(project) << '\n';
}

}  // namespace

std::optional<std::string> RunLogPath(std::string_view project,
                                      const std::optional<std::string>& file, std::string& path) {
  if (file) {
    path = platform::AbsolutePath(*file);
    return std::nullopt;
  }
  const std::string folder = platform::RunLogFolder();
  if (folder.empty()) return "no home folder is known";
  if (std::optional<std::string> error = platform::MakeRunLogFolder(folder)) return error;
  path = folder + platform::kSeparator + RunLogFileName(project);
  return std::nullopt;
}

std::string RunRecordText(std::string_view command, std::string_view program, const Session& run,
                          bool stopped, const CopyOutcome& outcome,
                          const engine::CheckSummary& check, bool skip_deleted) {
  const engine::LogList& log = run.log();
  RunView view{log,           run.project(),
               /*sync=*/true, run.copy_state(), stopped, outcome.summary.created_roots};
  for (const platform::RemovedTemporaries& folder : outcome.summary.removed_temporaries) {
    view.removed_temporaries += folder.count;
  }
  std::ostringstream record;
  WriteHeader(record, command, run.project());
  const engine::StampFormat format = engine::StampFormat::FromLocale();
  for (std::size_t i = 0; i < log.size(); ++i) {
    const bool not_copied = NotCopied(log, i);
    if (!not_copied && !ShownByDefault(log, i, /*sync=*/true)) continue;
    WritePlainRow(record, log, i, format);
    if (not_copied) WriteNotCopied(record, log, i, program);
  }
  for (const std::string& root : outcome.summary.created_roots) {
    record << "created folder: " << Printable(root) << '\n';
  }
  WriteNotes(record, log, /*sync=*/true, skip_deleted, program);
  WriteRemovedVersions(record, outcome.retention);
  view.versions_removed = outcome.retention.removed.size();
  if (check.refused != 0) WriteRefused(record, log, program);
  WriteHeldRoots(record, run.copy_state() ? outcome.held_roots : run.UnusableRoots(),
                 /*sync=*/true, program);
  if (stopped) {
    const RowCounts counts = CountRows(log);
    const std::size_t reached = counts.copied + counts.failed + counts.changed;
    const std::size_t left = counts.to_copy > reached ? counts.to_copy - reached : 0;
    record << program << ": stopped; " << left << " of " << counts.to_copy
           << (counts.to_copy == 1 ? " pair" : " pairs") << " not copied\n";
  }
  WriteSummary(record, view);
  return std::move(record).str();
}

std::string EndedEarlyRecordText(std::string_view command, std::string_view project,
                                 std::string_view reason) {
  std::ostringstream record;
  WriteHeader(record, command, project);
  record << PrintableMessage(reason) << '\n';
  return std::move(record).str();
}

std::optional<std::string> AppendRunRecord(std::string_view project,
                                           const std::optional<std::string>& file,
                                           std::string_view text) {
  std::string path;
  if (std::optional<std::string> error = RunLogPath(project, file, path)) return error;
  return platform::AppendToLog(path, text, kRunLogRotatePast);
}

}  // namespace tandemir::session
