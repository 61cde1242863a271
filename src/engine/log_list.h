// The log list: one row per file pair, kept small because a project can hold a million files.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/project_options.h"
#include "engine/chunked.h"
#include "engine/stamp_text.h"
#include "engine/types.h"
#include "platform/fs.h"

namespace tandemir::engine {

// Mark image indices.
inline constexpr std::int8_t kMarkNone = 0;
inline constexpr std::int8_t kMarkCopy = 1;
// Direction image indices.
inline constexpr std::int8_t kDirNone = -1;
inline constexpr std::int8_t kDirOneToTwo = 2;  // Path I -> Path II
inline constexpr std::int8_t kDirTwoToOne = 3;  // Path II -> Path I

// The comment column, kept as a kind and turned into text when shown.
enum class Comment : std::uint8_t {
  kNone,          // ""
  kNotFound,      // "Файлы не найдены"
  kNoFile1,       // "Нет файла I"
  kNoFile2,       // "Нет файла II"
  kTwoNewer,      // text(stamp1) + " < " + text(stamp2)
  kOneNewer,      // text(stamp1) + " > " + text(stamp2)
  kIdentical,     // "Файлы идентичны"
  kOk,            // "Ok"
  kCopyFailed,    // "Ошибка переписи..."
  kChangedSince,  // "Файл изменён после проверки"
  kFolderUnread,  // "Не удалось прочитать папку"
  kUnreachable,  // "Не удалось прочитать файл": a file could not be looked at (see Failure)
  kFutureDated,  // "Дата файла в будущем": held by an unattended check (kFuture1, kFuture2)
  kCaseTwins,  // "Имена различаются только регистром": a side holds names that fold together
  kSameFile,  // "Два имени ведут к одному файлу": rows to copy that reach one file
};

// What the last check (or the last copy) saw at both sides of a row that got a direction.
struct SeenPair {
  platform::SeenFile one;
  platform::SeenFile two;
};
inline constexpr std::uint32_t kNotSeen = UINT32_MAX;

// Row flags.
inline constexpr std::uint8_t kOwnSpelling2 = 1;  // Path II's name is spelled otherwise
inline constexpr std::uint8_t kUnread1 = 2;       // the row lies in a Path I folder not read
inline constexpr std::uint8_t kUnread2 = 4;       // ... in a Path II folder not read
inline constexpr std::uint8_t kScanned = 8;       // the scan's times of both files are kept
inline constexpr std::uint8_t kFuture1 = 16;      // the check found Path I's file future-dated
inline constexpr std::uint8_t kFuture2 = 32;      // ... Path II's file (see kFutureSlack)
inline constexpr std::uint8_t kCaseTwin = 64;     // a side holds another name that folds to it
inline constexpr std::uint8_t kTurned = 128;      // the user turned the check's direction

// A file's modification time as the scan keeps it: its UTC seconds in four bytes, kOddTime for a
// time they cannot hold (before 1970 or from 2106 on: the check then looks again), kNoTime where
// the side listed no file.
using ScanSeconds = std::uint32_t;
inline constexpr ScanSeconds kNoTime = UINT32_MAX;
inline constexpr ScanSeconds kOddTime = UINT32_MAX - 1;

// What the scan saw of a row's two files.
struct ScanTimes {
  ScanSeconds one;
  ScanSeconds two;
};

// The scan's form of a modification time (UTC seconds).
ScanSeconds ScanTime(std::int64_t mtime);

struct LogRow {
  std::uint64_t name_offset = 0;  // into the list's name buffer
  std::uint32_t name_size = 0;
  std::uint32_t entry = 0;        // index into the list's entries
  std::uint32_t seen = kNotSeen;  // where the list keeps what the check saw (see Seen)
  std::int8_t mark = kMarkNone;
  std::int8_t direction = kDirNone;
  Comment comment = Comment::kNone;
  std::uint8_t flags = 0;
};

// What the scans left out, by kind, so that a user learns what was not compared.
struct SkippedItems {
  std::size_t hidden = 0;     // files whose name begins with "."
  std::size_t read_only = 0;  // files without the owner's write permission
  std::size_t links = 0;      // links, to files or folders
  std::size_t special = 0;    // FIFOs, sockets, devices
  std::size_t excluded = 0;   // files and folders an exclude pattern left out
};

// Why a row's copy was not made: the step that failed and the system's error (0 when the step
// itself says it, as for a file changed since the check).
struct RowFailure {
  std::string_view step;
  int error = 0;
};

// What a row's two files say about the time the project's last complete sync ended (see
// since_sync.h): both edited since, or one side most likely deleted since.
enum class RowNote : std::uint8_t {
  kNone,
  kBothChanged,  // "both_changed": both files were modified after the last complete sync
  kDeleted1,     // "probably deleted on side I": Path I's file is missing, Path II's older
  kDeleted2,     // "probably deleted on side II"
};

// A folder of an entry's tree whose listing failed: what lies below it is unknown.
struct UnreadFolder {
  std::uint32_t entry = 0;
  int side = 1;  // 1: Path I, 2: Path II
  std::string path;
  int error = 0;  // errno
};

class ExcludeList;

class LogList {
 public:
  // Empties the list and keeps a copy of the entries the rows will be built from, so that later
  // edits of the settings list do not change what the rows point at.
  void Reset(std::vector<base::SettingsEntry> entries);
  void Clear() { Reset({}); }
  // Changes with every Reset, so that a long loop can tell the list was rebuilt under it.
  std::uint64_t generation() const { return generation_; }

  // Appends a fresh row (mark 0, no direction, no comment). For a directory entry `name` is the
  // relative name below Path I, and `name2`, when given, the same name as spelled below Path II
  // (it differs in the case of ASCII letters only); for a file entry, the file-name part of
  // Path I and, when given, the name of the file found in Path II under another spelling.
  void AddRow(std::uint32_t entry, std::string_view name, std::string_view name2 = {},
              std::uint8_t flags = 0);
  // Takes off the rows from `first` on (an entry left unfinished).
  void DropRowsFrom(std::size_t first);
  // Gives row i Path II's own spelling of its name (the same length, other ASCII case).
  void SetName2(std::size_t i, std::string_view name2);
  void AddFlags(std::size_t i, std::uint8_t flags) { rows_[i].flags |= flags; }
  // Row i names Path II as Path I does again.
  void ClearName2(std::size_t i);
  // The folders an entry's roots led to when the scan opened them; a root the scan did not open
  // (missing, or not scanned) stays unknown. Ref1 and Ref2 hand them on.
  void SetRootIds(std::uint32_t entry, const std::optional<platform::FolderId>& one,
                  const std::optional<platform::FolderId>& two);

  std::size_t size() const { return rows_.size(); }
  bool empty() const { return rows_.empty(); }
  LogRow& row(std::size_t i) { return rows_[i]; }
  const LogRow& row(std::size_t i) const { return rows_[i]; }
  const std::vector<base::SettingsEntry>& entries() const { return entries_; }

  std::string_view Name(std::size_t i) const;
  std::string_view Name2(std::size_t i) const;
  // The row's two files as the platform reaches them: below the entry's roots, or a file
  // entry's own Path I.
  platform::FileRef Ref1(std::size_t i) const;
  platform::FileRef Ref2(std::size_t i) const;
  std::string Path1(std::size_t i) const;
  std::string Path2(std::size_t i) const;
  // The same into a caller's buffer, for loops over many rows.
  void Path1Into(std::size_t i, std::string& out) const;
  void Path2Into(std::size_t i, std::string& out) const;
  std::string CommentText(std::size_t i, const StampFormat& format) const;

  // The pair a check saw for row i, or null when none was kept (the row got no direction).
  const SeenPair* Seen(std::size_t i) const;
  void SetSeen(std::size_t i, const SeenPair& seen);
  void ClearSeen();
  // For a check on several threads: thread `part` (0 ... kSeenParts - 2) gives row i what it saw
  // (each row by one thread only), then the list takes the part's pairs whole, without a copy.
  static constexpr std::uint32_t kSeenParts = 16;
  using SeenPart = ChunkedVector<SeenPair, 10>;
  void SetSeenInPart(std::size_t i, std::uint32_t part, std::uint32_t index);
  void AdoptSeenPart(std::uint32_t part, SeenPart pairs);

  // The scan's times of row i, kept from the pair list until the next check, which may use them
  // rather than look again; null when none are kept.
  const ScanTimes* ScanTimesOf(std::size_t i) const;
  void SetScanTimes(std::size_t i, ScanTimes times);
  void DropScanTimes();
  // Rows are kept in blocks of this many; a check splits its rows among threads along them, so
  // that each thread can drop the scan's times of the blocks it is done with.
  static constexpr std::size_t kRowBlock = 4096;
  void DropScanTimesOfBlock(std::size_t block);

  // Why row i was last not copied, or null.
  const RowFailure* Failure(std::size_t i) const;
  // "step: the system's text", or "" when the row has no failure.
  std::string FailureText(std::size_t i) const;
  void SetFailure(std::size_t i, RowFailure failure);
  void ClearFailure(std::size_t i) { failures_.erase(i); }

  // The row's note since the last complete sync; set after a check, dropped by the next one.
  RowNote Note(std::size_t i) const;
  void SetNote(std::size_t i, RowNote note);
  bool has_notes() const { return !notes_.empty(); }
  void ClearNotes() { notes_.clear(); }
  // Where the last copy of row i kept the file it replaced, or "".
  std::string_view Kept(std::size_t i) const;
  void SetKept(std::size_t i, std::string path);
  bool has_kept() const { return !kept_.empty(); }

  // What copies of this list keep of the files they replace (versions.h). Not reset with the
  // rows: it belongs to the project.
  const base::KeepOptions& keep() const;
  void set_keep(const base::KeepOptions& keep);
  // The patterns the next pair lists leave out (excludes.h); none when null. Not reset with the
  // rows either.
  const ExcludeList* excludes() const { return excludes_.get(); }
  void set_excludes(const std::vector<std::string>& patterns);

  SkippedItems& skipped() { return skipped_; }
  const SkippedItems& skipped() const { return skipped_; }

  std::vector<UnreadFolder>& unread_folders() { return unread_; }
  const std::vector<UnreadFolder>& unread_folders() const { return unread_; }

 private:
  std::vector<base::SettingsEntry> entries_;
  std::uint64_t generation_ = 0;
  std::vector<std::string> roots2_;  // each entry's Path II with its closing separator
  struct RootIds {
    std::optional<platform::FolderId> one;
    std::optional<platform::FolderId> two;
  };
  std::vector<RootIds> root_ids_;  // by entry
  ChunkedText names_;
  ChunkedVector<LogRow, 12> rows_;
  std::unordered_map<std::size_t, std::uint64_t> spellings2_;  // row -> offset in names_; few
  // Row.seen holds the part in its top bits and the index within the part below; the last part
  // takes the pairs set one at a time.
  SeenPart seen_[kSeenParts];
  std::vector<UnreadFolder> unread_;
  SkippedItems skipped_;
  ChunkedVector<ScanTimes, 12> scan_times_;               // by row, while any are kept
  std::unordered_map<std::size_t, RowFailure> failures_;  // few: only rows that failed
  std::unordered_map<std::size_t, RowNote> notes_;        // only rows with a note
  std::unordered_map<std::size_t, std::string> kept_;     // only rows whose copy kept a file
  std::shared_ptr<const base::KeepOptions> keep_;         // null: off
  std::shared_ptr<const ExcludeList> excludes_;           // null: none
};

// A file's time as the comment column shows it: its stamp, or its real local time when that
// does not fit a stamp.
std::string FileTimeText(const platform::SeenFile& file, const StampFormat& format);

// The fixed texts of the comment column (kTwoNewer and kOneNewer are composed by CommentText).
std::string_view CommentFixedText(Comment comment);

}  // namespace tandemir::engine
