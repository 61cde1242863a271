#include "cli/output.h"

#include <ostream>
#include <string>
#include <vector>

#include "base/utf8.h"
#include "session/run_text.h"

namespace tandemir::cli {

namespace {

constexpr char kHex[] = "0123456789abcdef";

void WriteJsonStrings(std::ostream& out, const std::vector<std::string>& texts) {
  out << '[';
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) out << ", ";
    WriteJsonString(out, texts[i]);
  }
  out << ']';
}

void WriteJsonTextOrNull(std::ostream& out, const std::string& text) {
  if (text.empty()) {
    out << "null";
  } else {
    WriteJsonString(out, text);
  }
}

// The time of one side of what the check (or the copy) saw, or "" when there was no file.
std::string SeenTime(const engine::LogList& log, std::size_t i, int side) {
  const engine::SeenPair* seen = log.Seen(i);
  if (seen == nullptr) return {};
  const platform::SeenFile& file = side == 1 ? seen->one : seen->two;
  return file.is_file() ? IsoTime(file.mtime) : std::string();
}

}  // namespace

void WriteJson(std::ostream& out, const RunView& run) {
  const engine::LogList& log = run.log;
  const engine::StampFormat format = engine::StampFormat::FromLocale();
  out << "{\"project\": ";
  WriteJsonString(out, run.project);
  out << ", \"copy\": " << (run.copy_state ? "true" : "false") << ", \"rows\": [";
  std::string path1, path2;
  for (std::size_t i = 0; i < log.size(); ++i) {
    const engine::LogRow& row = log.row(i);
    log.Path1Into(i, path1);
    log.Path2Into(i, path2);
    // A noted pair not copied yet says so in its status; the note stays once it is.
    const engine::RowNote note = log.Note(i);
    std::string_view status = StatusWord(row.comment);
    if ((note == engine::RowNote::kBothChanged && (status == "newer1" || status == "newer2")) ||
        (note == engine::RowNote::kDeleted1 && status == "missing1") ||
        (note == engine::RowNote::kDeleted2 && status == "missing2")) {
      status = NoteWord(note);
    }
    out << (i == 0 ? "\n" : ",\n") << "  {\"entry\": " << row.entry
        << ", \"mark\": " << int{row.mark} << ", \"direction\": " << int{row.direction}
        << ", \"status\": \"" << status << "\", \"path1\": ";
    WriteJsonString(out, path1);
    out << ", \"path2\": ";
    WriteJsonString(out, path2);
    out << ", \"time1\": ";
    WriteJsonTextOrNull(out, SeenTime(log, i, 1));
    out << ", \"time2\": ";
    WriteJsonTextOrNull(out, SeenTime(log, i, 2));
    out << ", \"comment\": ";
    WriteJsonString(out, log.CommentText(i, format));
    out << ", \"error\": ";
    WriteJsonTextOrNull(out, RowError(log, i));
    if (note != engine::RowNote::kNone) out << ", \"note\": \"" << NoteWord(note) << '"';
    if (const std::string_view kept = log.Kept(i); !kept.empty()) {
      out << ", \"kept\": ";
      WriteJsonString(out, kept);
    }
    out << '}';
  }
  const RowCounts counts = CountRows(log);
  out << (log.empty() ? "" : "\n") << "], \"summary\": {\"pairs\": " << counts.pairs
      << ", \"to_copy\": " << counts.to_copy << ", \"copied\": " << counts.copied
      << ", \"failed\": " << counts.failed << ", \"changed\": " << counts.changed
      << ", \"unread_folders\": ";
  std::vector<std::string> unread;
  for (const engine::UnreadFolder& folder : log.unread_folders()) unread.push_back(folder.path);
  WriteJsonStrings(out, unread);
  out << ", \"created_folders\": ";
  WriteJsonStrings(out, run.created_roots);
  if (run.removed_temporaries > 0) out << ", \"removed_temporaries\": " << run.removed_temporaries;
  if (counts.both_changed > 0) out << ", \"both_changed\": " << counts.both_changed;
  if (counts.deleted > 0) out << ", \"probably_deleted\": " << counts.deleted;
  if (counts.kept > 0) out << ", \"kept\": " << counts.kept;
  if (run.versions_removed > 0) out << ", \"versions_removed\": " << run.versions_removed;
  const engine::SkippedItems& skipped = log.skipped();
  out << ", \"skipped\": {\"hidden\": " << skipped.hidden
      << ", \"read_only\": " << skipped.read_only << ", \"links\": " << skipped.links
      << ", \"special\": " << skipped.special << ", \"unread_folders\": " << unread.size();
  if (skipped.excluded > 0) out << ", \"excluded\": " << skipped.excluded;
  out << "}, \"stopped\": " << (run.stopped ? "true" : "false") << "}}\n";
}

void WriteJsonString(std::ostream& out, std::string_view bytes) {
  out << '"';
  while (!bytes.empty()) {
    // The bytes that need no escape go out as one run: one stream call per name, not per byte.
    std::size_t run = 0;
    while (run < bytes.size()) {
      const unsigned char c = static_cast<unsigned char>(bytes[run]);
      if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
        ++run;
        continue;
      }
      if (c < 0x80) break;
      const std::size_t length = base::DecodeUtf8(bytes.substr(run)).size;
      if (length == 0) break;
      run += length;
    }
    out.write(bytes.data(), static_cast<std::streamsize>(run));
    bytes.remove_prefix(run);
    if (bytes.empty()) break;
    const unsigned char c = static_cast<unsigned char>(bytes[0]);
    if (c >= 0x80) {
      out << "\\udc" << kHex[c >> 4] << kHex[c & 15];  // not valid UTF-8
    } else if (c == '"' || c == '\\') {
      out << '\\' << c;
    } else if (c == '\n') {
      out << "\\n";
    } else if (c == '\t') {
      out << "\\t";
    } else if (c == '\r') {
      out << "\\r";
    } else {
      out << "\\u00" << kHex[c >> 4] << kHex[c & 15];
    }
    bytes.remove_prefix(1);
  }
  out << '"';
}

}  // namespace tandemir::cli
