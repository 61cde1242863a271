#include "session/run_text.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>
#include <ostream>
#include <sstream>
#include <vector>

#include "base/civil_time.h"
#include "base/utf8.h"
#include "engine/workers.h"
#include "platform/fs.h"
#include "session/session.h"

namespace tandemir::session {

namespace {

constexpr char kHex[] = "0123456789abcdef";

// Where '\\' is the separator a name cannot hold it, and doubling it would double every
// separator of every path; elsewhere it is escaped, so that an escape is never a name's bytes.
constexpr bool kEscapeBackslash = platform::kSeparator != '\\';

// Printable(bytes) to `out`, without a copy when every byte is printable ASCII already.
void WritePrintable(std::ostream& out, std::string_view bytes) {
  for (const char c : bytes) {
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F ||
        (c == '\\' && kEscapeBackslash)) {
      out << Printable(bytes);
      return;
    }
  }
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void AppendHex(std::string& out, std::string_view prefix, unsigned char c) {
  out += prefix;
  out += kHex[c >> 4];
  out += kHex[c & 15];
}

std::string_view DirectionArrow(std::int8_t direction) {
  switch (direction) {
    case engine::kDirOneToTwo:
      return "→";
    case engine::kDirTwoToOne:
      return "←";
    default:
      return "-";
  }
}

bool HasDirection(const engine::LogRow& row) {
  return row.direction == engine::kDirOneToTwo || row.direction == engine::kDirTwoToOne;
}

// The buffers a loop over rows assembles each row's two paths in. They belong to the loop that
// writes the rows, never to a thread: the Windows runtime runs a thread's destructors of
// thread_local objects after it has freed their storage, so a string kept per thread would be
// freed a second time from freed memory when a formatting thread ends, damaging the heap.
struct RowPaths {
  std::string one;
  std::string two;
};

void WriteRow(std::ostream& out, const engine::LogList& log, std::size_t i,
              const engine::StampFormat& format, RowPaths& paths) {
  log.Path1Into(i, paths.one);
  log.Path2Into(i, paths.two);
  out << int{log.row(i).mark} << '\t' << DirectionArrow(log.row(i).direction) << '\t';
  WritePrintable(out, paths.one);
  out << '\t';
  WritePrintable(out, paths.two);
  out << '\t' << log.CommentText(i, format) << '\n';
}

}  // namespace

RowCounts CountRows(const engine::LogList& log) {
  RowCounts counts;
  counts.pairs = log.size();
  for (std::size_t i = 0; i < log.size(); ++i) {
    const engine::LogRow& row = log.row(i);
    if (HasDirection(row)) ++counts.to_copy;
    switch (row.comment) {
      case engine::Comment::kIdentical:
        ++counts.identical;
        break;
      case engine::Comment::kNotFound:
        ++counts.not_found;
        break;
      case engine::Comment::kFolderUnread:
        ++counts.unread;
        break;
      case engine::Comment::kOk:
        ++counts.copied;
        break;
      case engine::Comment::kCopyFailed:
        ++counts.failed;
        break;
      case engine::Comment::kChangedSince:
        ++counts.changed;
        break;
      case engine::Comment::kUnreachable:
        ++counts.unreachable;
        break;
      case engine::Comment::kFutureDated:
        ++counts.future;
        break;
      case engine::Comment::kCaseTwins:
      case engine::Comment::kSameFile:
      case engine::Comment::kNone:
      case engine::Comment::kNoFile1:
      case engine::Comment::kNoFile2:
      case engine::Comment::kTwoNewer:
      case engine::Comment::kOneNewer:
        break;
    }
  }
  if (log.has_notes() || log.has_kept()) {
    for (std::size_t i = 0; i < log.size(); ++i) {
      const engine::RowNote note = log.Note(i);
      if (note == engine::RowNote::kBothChanged) ++counts.both_changed;
      if (note == engine::RowNote::kDeleted1 || note == engine::RowNote::kDeleted2)
        ++counts.deleted;
      if (!log.Kept(i).empty()) ++counts.kept;
    }
  }
  return counts;
}

std::string_view StatusWord(engine::Comment comment) {
  switch (comment) {
    case engine::Comment::kNone:
      return "unchecked";
    case engine::Comment::kNotFound:
      return "not_found";
    case engine::Comment::kNoFile1:
      return "missing1";
    case engine::Comment::kNoFile2:
      return "missing2";
    case engine::Comment::kTwoNewer:
      return "newer2";
    case engine::Comment::kOneNewer:
      return "newer1";
    case engine::Comment::kIdentical:
      return "identical";
    case engine::Comment::kOk:
      return "copied";
    case engine::Comment::kCopyFailed:
      return "failed";
    case engine::Comment::kChangedSince:
      return "changed";
    case engine::Comment::kFolderUnread:
      return "unread";
    case engine::Comment::kUnreachable:
      return "unreachable";
    case engine::Comment::kFutureDated:
      return "future";
    case engine::Comment::kCaseTwins:
      return "case_twins";
    case engine::Comment::kSameFile:
      return "same_file";
  }
  return "unchecked";
}

std::string_view NoteWord(engine::RowNote note) {
  switch (note) {
    case engine::RowNote::kNone:
      return {};
    case engine::RowNote::kBothChanged:
      return "both_changed";
    case engine::RowNote::kDeleted1:
      return "deleted1";
    case engine::RowNote::kDeleted2:
      return "deleted2";
  }
  return {};
}

std::string NoteText(const engine::LogList& log, std::size_t i, bool sync, bool skip_deleted) {
  const engine::RowNote note = log.Note(i);
  if (note == engine::RowNote::kNone) return {};
  const bool copied = log.row(i).comment == engine::Comment::kOk;
  if (note == engine::RowNote::kBothChanged) {
    std::string text = Printable(TargetPath(log, i)) +
                       ": both files changed since the last complete sync; the newer one wins";
    if (!log.Kept(i).empty()) {
      text += ", the one it replaced is kept as " + Printable(log.Kept(i));
    } else if (!sync) {
      text += ", and a sync keeps the one it replaces";
    }
    return text;
  }
  const bool one = note == engine::RowNote::kDeleted1;
  std::string text = Printable(one ? log.Path1(i) : log.Path2(i)) + ": probably deleted on side " +
                     (one ? "I" : "II") + " since the last complete sync; ";
  if (skip_deleted) {
    text += "left alone (--skip-deleted)";
  } else if (sync) {
    text += copied ? "copied back" : "not copied back";
  } else {
    text += "a sync copies it back unless --skip-deleted";
  }
  return text;
}

bool ShownByDefault(const engine::LogList& log, std::size_t i, bool sync) {
  const engine::LogRow& row = log.row(i);
  // Left without a direction as a copy could lose a file: the user has to see to it.
  if (row.comment == engine::Comment::kCaseTwins || row.comment == engine::Comment::kSameFile)
    return true;
  if (!sync) return (row.mark == engine::kMarkCopy && HasDirection(row)) || NotCopied(log, i);
  return row.comment == engine::Comment::kOk || NotCopied(log, i);
}

bool NotCopied(const engine::LogList& log, std::size_t i) {
  switch (log.row(i).comment) {
    case engine::Comment::kCopyFailed:
    case engine::Comment::kChangedSince:
    case engine::Comment::kUnreachable:
    case engine::Comment::kFutureDated:
      return true;
    default:
      return false;
  }
}

std::string FutureText(const engine::LogList& log, std::size_t i, int side) {
  const engine::SeenPair* seen = log.Seen(i);
  const std::uint8_t flag = side == 1 ? engine::kFuture1 : engine::kFuture2;
  if (seen == nullptr || (log.row(i).flags & flag) == 0) return {};
  const platform::SeenFile& file = side == 1 ? seen->one : seen->two;
  return "dated " + IsoTime(file.mtime) + ", more than a day ahead of the clock";
}

std::string TargetPath(const engine::LogList& log, std::size_t i) {
  return log.row(i).direction == engine::kDirTwoToOne ? log.Path1(i) : log.Path2(i);
}

std::string RowError(const engine::LogList& log, std::size_t i) {
  if (log.Failure(i) != nullptr) return log.FailureText(i);
  const engine::LogRow& row = log.row(i);
  if (row.comment == engine::Comment::kFutureDated) {
    std::string text;
    for (const int side : {1, 2}) {
      const std::string future = FutureText(log, i, side);
      if (future.empty()) continue;
      if (!text.empty()) text += "; ";
      text += (side == 1 ? "Path I " : "Path II ") + future;
    }
    return text;
  }
  if (row.comment != engine::Comment::kFolderUnread) return {};
  // The deepest unread folder of the row's entry and side that holds the row's file; any of that
  // entry and side when none does (a root's own listing failed).
  const int side = (row.flags & engine::kUnread1) ? 1 : 2;
  const std::string path = side == 1 ? log.Path1(i) : log.Path2(i);
  const engine::UnreadFolder* holder = nullptr;
  const engine::UnreadFolder* any = nullptr;
  for (const engine::UnreadFolder& folder : log.unread_folders()) {
    if (folder.entry != row.entry || folder.side != side) continue;
    if (any == nullptr) any = &folder;
    if (path.starts_with(folder.path) &&
        (holder == nullptr || folder.path.size() > holder->path.size())) {
      holder = &folder;
    }
  }
  const engine::UnreadFolder* found = holder != nullptr ? holder : any;
  if (found == nullptr) return {};
  return "read the folder " + found->path + ": " + std::strerror(found->error);
}

void WritePlainRow(std::ostream& out, const engine::LogList& log, std::size_t i,
                   const engine::StampFormat& format) {
  RowPaths paths;
  WriteRow(out, log, i, format, paths);
}

void WritePlainRows(std::ostream& out, const engine::LogList& log, bool all, bool sync,
                    const engine::StampFormat& format,
                    const std::function<void(std::size_t)>& not_copied) {
  const auto write_rows = [&](std::ostream& to, std::size_t begin, std::size_t end) {
    RowPaths paths;
    for (std::size_t i = begin; i < end; ++i) {
      if (!all && !ShownByDefault(log, i, sync)) continue;
      WriteRow(to, log, i, format, paths);
      if (NotCopied(log, i)) not_copied(i);
    }
  };
  // A row's text costs a few microseconds and a list can show a million: blocks of rows are
  // formatted on a few threads, a bounded number ahead of the writing, and written here in list
  // order. A block with a row whose reason goes to standard error is written here row by row,
  // so that the two streams keep in step.
  constexpr std::size_t kBlockRows = 256;
  constexpr std::size_t kAhead = 12;  // blocks formatted and not yet written, at most
  constexpr unsigned kMaxThreads = 4;
  const std::size_t blocks = (log.size() + kBlockRows - 1) / kBlockRows;
  const unsigned threads = std::min(platform::UsableCpus(), kMaxThreads);
  if (threads < 2 || blocks < 4) {
    write_rows(out, 0, log.size());
    return;
  }
  struct Block {
    std::string text;
    bool held = false;  // the block has a row not copied
  };
  engine::OrderedLookAhead<Block> ahead(blocks, kAhead);
  engine::WorkerGroup formatters("rows", [&ahead] { ahead.Wake(); });
  formatters.Start(threads, [&](std::stop_token stop, unsigned) {
    while (const std::optional<std::size_t> block = ahead.Claim(stop)) {
      const std::size_t begin = *block * kBlockRows;
      const std::size_t end = std::min(log.size(), begin + kBlockRows);
      Block made;
      for (std::size_t i = begin; i < end && !made.held; ++i) made.held = NotCopied(log, i);
      if (!made.held) {
        std::ostringstream rows;
        rows.imbue(out.getloc());
        write_rows(rows, begin, end);
        made.text = std::move(rows).str();
      }
      ahead.Put(*block, std::move(made));
    }
  });
  if (formatters.size() == 0) {
    write_rows(out, 0, log.size());
    return;
  }
  for (std::size_t block = 0; block < blocks; ++block) {
    const std::optional<Block> taken = ahead.Take(formatters.token());
    if (!taken) break;
    if (taken->held) {
      const std::size_t begin = block * kBlockRows;
      write_rows(out, begin, std::min(log.size(), begin + kBlockRows));
    } else {
      out << taken->text;
    }
  }
  formatters.Join();
}

void WriteSummary(std::ostream& out, const RunView& run) {
  const RowCounts counts = CountRows(run.log);
  if (run.sync) {
    out << "pairs: " << counts.pairs << ", copied: " << counts.copied
        << ", failed: " << counts.failed << ", changed: " << counts.changed
        << ", unchanged: " << counts.pairs - counts.to_copy - counts.unreachable - counts.future;
  } else {
    out << "pairs: " << counts.pairs << ", to copy: " << counts.to_copy
        << ", identical: " << counts.identical << ", not found: " << counts.not_found
        << ", unread: " << counts.unread;
  }
  // Pairs left for the user, counted where there are any.
  if (counts.unreachable > 0) out << ", unreachable: " << counts.unreachable;
  if (counts.future > 0) out << ", future: " << counts.future;
  if (counts.both_changed > 0) out << ", both changed: " << counts.both_changed;
  if (counts.deleted > 0) out << ", probably deleted: " << counts.deleted;
  if (counts.kept > 0) out << ", kept: " << counts.kept;
  if (run.versions_removed > 0) out << ", versions removed: " << run.versions_removed;
  const engine::SkippedItems& skipped = run.log.skipped();
  out << "; skipped: hidden " << skipped.hidden << ", read-only " << skipped.read_only << ", links "
      << skipped.links << ", special " << skipped.special << ", unread folders "
      << run.log.unread_folders().size();
  if (skipped.excluded > 0) out << ", excluded " << skipped.excluded;
  out << '\n';
}

void WriteRefused(std::ostream& err, const engine::LogList& log, std::string_view program) {
  for (std::size_t i = 0; i < log.size(); ++i) {
    const engine::Comment comment = log.row(i).comment;
    if (comment != engine::Comment::kCaseTwins && comment != engine::Comment::kSameFile) continue;
    err << program << ": " << Printable(log.Path1(i)) << " | " << Printable(log.Path2(i))
        << (comment == engine::Comment::kCaseTwins
                ? ": a side holds another name that differs only in letter case"
                : ": another pair to copy reaches the same file")
        << "; not copied\n";
  }
}

void WriteHeldRoots(std::ostream& err, const std::vector<UnusableRoot>& roots, bool sync,
                    std::string_view program) {
  for (const UnusableRoot& root : roots) {
    const bool missing = root.fault == RootFault::kMissing;
    err << program << ": entry " << root.entry << ": Path " << (root.side == 1 ? "I" : "II")
        << " root " << Printable(root.path)
        << (missing ? " does not exist" : " is not an absolute path")
        << (sync ? "; nothing copied for it" : "; sync copies nothing for it")
        << (missing ? " (--create-roots creates it)\n" : "\n");
  }
}

void WriteNotCopied(std::ostream& err, const engine::LogList& log, std::size_t i,
                    std::string_view program) {
  const engine::Comment comment = log.row(i).comment;
  if (comment == engine::Comment::kUnreachable || comment == engine::Comment::kFutureDated) {
    const engine::SeenPair* seen = log.Seen(i);
    for (const int side : {1, 2}) {
      std::string reason;
      if (comment == engine::Comment::kFutureDated) {
        reason = FutureText(log, i, side);
        if (!reason.empty()) reason += "; not copied";
      } else if (seen != nullptr &&
                 (side == 1 ? seen->one : seen->two).kind == platform::FileId::Kind::kUnreachable) {
        reason = log.FailureText(i);
      }
      if (reason.empty()) continue;
      err << program << ": " << Printable(side == 1 ? log.Path1(i) : log.Path2(i)) << ": "
          << PrintableMessage(reason) << '\n';
    }
    return;
  }
  err << program << ": " << Printable(TargetPath(log, i)) << ": ";
  if (log.row(i).comment == engine::Comment::kChangedSince) err << "changed since the check: ";
  err << PrintableMessage(log.FailureText(i)) << '\n';
}

void WriteNotes(std::ostream& err, const engine::LogList& log, bool sync, bool skip_deleted,
                std::string_view program) {
  for (std::size_t i = 0; i < log.size(); ++i) {
    const std::string text = NoteText(log, i, sync, skip_deleted);
    if (!text.empty()) err << program << ": " << text << '\n';
  }
}

void WriteRemovedVersions(std::ostream& out, const engine::RetentionReport& retention) {
  for (const std::string& path : retention.removed) {
    out << "removed version: " << Printable(path) << '\n';
  }
}

std::string IsoTime(std::int64_t utc) {
  std::tm local{};
  if (!platform::LocalFields(static_cast<std::time_t>(utc), local)) return {};
  const std::int64_t year = std::int64_t{local.tm_year} + 1900;
  const std::int64_t wall =
      base::DaysFromCivil(year, local.tm_mon + 1, local.tm_mday) * base::kSecondsPerDay +
      local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec;
  const std::int64_t offset = wall - utc;  // seconds east of UTC
  const std::int64_t minutes = (offset < 0 ? -offset : offset) / 60;
  char text[64];
  std::snprintf(text, sizeof text,
                "%04" PRId64 "-%02d-%02dT%02d:%02d:%02d%c%02" PRId64 ":%02" PRId64, year,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                offset < 0 ? '-' : '+', minutes / 60, minutes % 60);
  return text;
}

namespace {

std::string Escaped(std::string_view bytes, bool escape_backslash) {
  std::string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    // Printable ASCII, most of any name, is taken as one run.
    std::size_t run = 0;
    while (run < bytes.size() && static_cast<unsigned char>(bytes[run]) >= 0x20 &&
           static_cast<unsigned char>(bytes[run]) < 0x7F &&
           !(bytes[run] == '\\' && escape_backslash)) {
      ++run;
    }
    out.append(bytes.substr(0, run));
    bytes.remove_prefix(run);
    if (bytes.empty()) break;
    const unsigned char c = static_cast<unsigned char>(bytes[0]);
    if (c == '\\') {
      out += "\\\\";
      bytes.remove_prefix(1);
      continue;
    }
    const std::size_t length = base::DecodeUtf8(bytes).size;
    if (length == 0) {
      // A stray byte from the C1 range would be a control in an 8-bit terminal.
      if (c <= 0x9F) {
        AppendHex(out, "\\x", c);
      } else {
        out += static_cast<char>(c);
      }
      bytes.remove_prefix(1);
      continue;
    }
    const auto second = length > 1 ? static_cast<unsigned char>(bytes[1]) : 0;
    if (length == 1 && (c < 0x20 || c == 0x7F)) {
      switch (c) {
        case '\n':
          out += "\\n";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\r':
          out += "\\r";
          break;
        default:
          AppendHex(out, "\\x", c);
      }
    } else if (length == 2 && c == 0xC2 && second <= 0x9F) {
      AppendHex(out, "\\u00", second);  // U+0080 ... U+009F, the C1 controls
    } else {
      out.append(bytes.substr(0, length));
    }
    bytes.remove_prefix(length);
  }
  return out;
}

}  // namespace

std::string Printable(std::string_view bytes) { return Escaped(bytes, kEscapeBackslash); }

std::string PrintableMessage(std::string_view text) { return Escaped(text, false); }

}  // namespace tandemir::session
