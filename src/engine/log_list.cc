#include "engine/log_list.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "engine/excludes.h"
#include "engine/versions.h"
#include "platform/fs.h"

namespace tandemir::engine {

void LogList::Reset(std::vector<base::SettingsEntry> entries) {
  entries_ = std::move(entries);
  ++generation_;
  roots2_.clear();
  roots2_.reserve(entries_.size());
  for (const base::SettingsEntry& entry : entries_) {
    // Path II is a folder; one stored without its closing separator still names that folder, and
    // the file must go inside it rather than beside it under a joined name.
    roots2_.push_back(base::WithClosingSeparator(entry.path2));
  }
  root_ids_.assign(entries_.size(), {});
  names_.clear();
  rows_.clear();
  spellings2_.clear();
  for (SeenPart& part : seen_) part.clear();
  unread_.clear();
  skipped_ = {};
  scan_times_.clear();
  failures_.clear();
  notes_.clear();
  kept_.clear();
}

void LogList::AddRow(std::uint32_t entry, std::string_view name, std::string_view name2,
                     std::uint8_t flags) {
  LogRow row;
  row.name_offset = names_.Append(name);
  row.name_size = static_cast<std::uint32_t>(name.size());
  row.entry = entry;
  // The spelling flag is masked out of the caller's flags because Name2 looks up an offset
  // whenever it is set; SetName2 sets it once that offset is stored.
  row.flags = flags & ~kOwnSpelling2;
  rows_.push_back(row);
  if (!name2.empty()) SetName2(rows_.size() - 1, name2);
}

// Cutting the name buffer at the first dropped row's name relies on names being appended in row
// order. A second spelling given to a kept row after that point would be cut off too.
void LogList::DropRowsFrom(std::size_t first) {
  if (first >= rows_.size()) return;
  names_.TruncateTo(rows_[first].name_offset);
  rows_.resize(first);
  if (scan_times_.size() > first) scan_times_.resize(first);
  std::erase_if(spellings2_, [first](const auto& spelling) { return spelling.first >= first; });
}

void LogList::SetName2(std::size_t i, std::string_view name2) {
  LogRow& row = rows_[i];
  // Both spellings share name_size, so a name of another length cannot be stored. An identical one
  // needs no second copy.
  if (name2.size() != row.name_size || name2 == Name(i)) return;
  spellings2_[i] = names_.Append(name2);
  row.flags |= kOwnSpelling2;
}

void LogList::ClearName2(std::size_t i) {
  spellings2_.erase(i);
  rows_[i].flags &= static_cast<std::uint8_t>(~kOwnSpelling2);
}

void LogList::SetRootIds(std::uint32_t entry, const std::optional<platform::FolderId>& one,
                         const std::optional<platform::FolderId>& two) {
  root_ids_[entry] = {one, two};
}

std::string_view LogList::Name(std::size_t i) const {
  const LogRow& r = rows_[i];
  return names_.View(r.name_offset, r.name_size);
}

std::string_view LogList::Name2(std::size_t i) const {
  const LogRow& r = rows_[i];
  const std::uint64_t offset = (r.flags & kOwnSpelling2) ? spellings2_.at(i) : r.name_offset;
  return names_.View(offset, r.name_size);
}

platform::FileRef LogList::Ref1(std::size_t i) const {
  const std::uint32_t e = rows_[i].entry;
  const base::SettingsEntry& entry = entries_[e];
  if (!base::IsDirEntry(entry.path1)) return {entry.path1, {}};
  const std::optional<platform::FolderId>& id = root_ids_[e].one;
  return {entry.path1, Name(i), id ? &*id : nullptr};
}

platform::FileRef LogList::Ref2(std::size_t i) const {
  const std::uint32_t e = rows_[i].entry;
  const std::optional<platform::FolderId>& id = root_ids_[e].two;
  return {roots2_[e], Name2(i), id ? &*id : nullptr};
}

namespace {

// Four bits of part above 28 bits of index: part 15, index 5 packs to 0xF0000005. Index 2^28 - 1
// in part 15 would equal kNotSeen, so that part must stay shorter.
constexpr int kSeenPartShift = 28;
constexpr std::uint32_t kSeenIndexMask = (1u << kSeenPartShift) - 1;

}  // namespace

const SeenPair* LogList::Seen(std::size_t i) const {
  const std::uint32_t seen = rows_[i].seen;
  if (seen == kNotSeen) return nullptr;
  return &seen_[seen >> kSeenPartShift][seen & kSeenIndexMask];
}

// A row that already has a pair is overwritten where it lies, whichever part holds it, so repeated
// calls don't grow the list.
void LogList::SetSeen(std::size_t i, const SeenPair& seen) {
  LogRow& r = rows_[i];
  if (r.seen != kNotSeen) {
    seen_[r.seen >> kSeenPartShift][r.seen & kSeenIndexMask] = seen;
    return;
  }
  SeenPart& last = seen_[kSeenParts - 1];
  r.seen = ((kSeenParts - 1) << kSeenPartShift) | static_cast<std::uint32_t>(last.size());
  last.push_back(seen);
}

void LogList::SetSeenInPart(std::size_t i, std::uint32_t part, std::uint32_t index) {
  rows_[i].seen = (part << kSeenPartShift) | index;
}

// Replaces the part whole: a row still holding an index from its former content would read a
// different pair, or past the end.
void LogList::AdoptSeenPart(std::uint32_t part, SeenPart pairs) { seen_[part] = std::move(pairs); }

void LogList::ClearSeen() {
  for (std::size_t i = 0; i < rows_.size(); ++i) rows_[i].seen = kNotSeen;
  for (SeenPart& part : seen_) part.clear();
  failures_.clear();
  notes_.clear();
  kept_.clear();
}

RowNote LogList::Note(std::size_t i) const {
  if (notes_.empty()) return RowNote::kNone;
  const auto it = notes_.find(i);
  return it == notes_.end() ? RowNote::kNone : it->second;
}

void LogList::SetNote(std::size_t i, RowNote note) {
  if (note == RowNote::kNone) {
    notes_.erase(i);
  } else {
    notes_[i] = note;
  }
}

std::string_view LogList::Kept(std::size_t i) const {
  if (kept_.empty()) return {};
  const auto it = kept_.find(i);
  return it == kept_.end() ? std::string_view() : std::string_view(it->second);
}

void LogList::SetKept(std::size_t i, std::string path) {
  if (path.empty()) {
    kept_.erase(i);
  } else {
    kept_[i] = std::move(path);
  }
}

const base::KeepOptions& LogList::keep() const {
  static const base::KeepOptions off;
  return keep_ ? *keep_ : off;
}

void LogList::set_excludes(const std::vector<std::string>& patterns) {
  auto list = std::make_shared<const ExcludeList>(patterns);
  excludes_ = list->empty() ? nullptr : std::move(list);
}

void LogList::set_keep(const base::KeepOptions& keep) {
  keep_ = keep.on ? std::make_shared<const base::KeepOptions>(keep) : nullptr;
}

// Keeps 0 to 4294967293 as they are; -1 and 4294967294 both give kOddTime. The result is never
// kNoTime, so a listed file can't pass for an absent one.
ScanSeconds ScanTime(std::int64_t mtime) {
  return mtime >= 0 && mtime < kOddTime ? static_cast<ScanSeconds>(mtime) : kOddTime;
}

const ScanTimes* LogList::ScanTimesOf(std::size_t i) const {
  return (rows_[i].flags & kScanned) && i < scan_times_.size() ? &scan_times_[i] : nullptr;
}

void LogList::SetScanTimes(std::size_t i, ScanTimes times) {
  // Growing to the full row count also fills rows whose times were never set; kScanned tells those
  // fillers from real entries.
  if (scan_times_.size() <= i) scan_times_.resize(rows_.size(), {kNoTime, kNoTime});
  scan_times_[i] = times;
  rows_[i].flags |= kScanned;
}

void LogList::DropScanTimes() {
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    rows_[i].flags &= static_cast<std::uint8_t>(~kScanned);
  }
  scan_times_.clear();
}

// With 10000 rows, block 2 clears the flags of rows 8192 to 9999. Once cleared, ScanTimesOf gives
// null for them and no longer reaches into the released block.
void LogList::DropScanTimesOfBlock(std::size_t block) {
  static_assert(decltype(scan_times_)::kBlock == kRowBlock);
  if (block * kRowBlock >= scan_times_.size()) return;
  const std::size_t end = std::min(rows_.size(), (block + 1) * kRowBlock);
  for (std::size_t i = block * kRowBlock; i < end; ++i) {
    rows_[i].flags &= static_cast<std::uint8_t>(~kScanned);
  }
  scan_times_.ReleaseBlock(block);
}

const RowFailure* LogList::Failure(std::size_t i) const {
  const auto it = failures_.find(i);
  return it == failures_.end() ? nullptr : &it->second;
}

std::string LogList::FailureText(std::size_t i) const {
  const RowFailure* failure = Failure(i);
  if (failure == nullptr) return {};
  std::string text(failure->step);
  if (failure->error != 0) {
    text += ": ";
    text += std::strerror(failure->error);
  }
  return text;
}

// A later failure replaces the row's earlier one. The step is kept as a view, so its text must
// outlive the entry.
void LogList::SetFailure(std::size_t i, RowFailure failure) { failures_[i] = failure; }

std::string LogList::Path1(std::size_t i) const {
  std::string out;
  Path1Into(i, out);
  return out;
}

std::string LogList::Path2(std::size_t i) const {
  std::string out;
  Path2Into(i, out);
  return out;
}

void LogList::Path1Into(std::size_t i, std::string& out) const {
  const base::SettingsEntry& entry = entries_[rows_[i].entry];
  out.assign(entry.path1);
  // A file entry's Path I names its file already; a directory entry's is the folder of the name.
  if (base::IsDirEntry(entry.path1)) out.append(Name(i));
}

void LogList::Path2Into(std::size_t i, std::string& out) const {
  out.assign(roots2_[rows_[i].entry]);
  out.append(Name2(i));
}

std::string LogList::CommentText(std::size_t i, const StampFormat& format) const {
  const LogRow& r = rows_[i];
  const SeenPair* seen = Seen(i);
  // Without a kept pair there are no times to compare, and the fixed text for these two kinds is
  // empty.
  if (seen != nullptr && (r.comment == Comment::kTwoNewer || r.comment == Comment::kOneNewer)) {
    return FileTimeText(seen->one, format) + (r.comment == Comment::kTwoNewer ? " < " : " > ") +
           FileTimeText(seen->two, format);
  }
  return std::string(CommentFixedText(r.comment));
}

std::string FileTimeText(const platform::SeenFile& file, const StampFormat& format) {
  const base::FileStamp stamp = platform::StampOf(file);
  if (stamp != base::kNoStamp) return StampText(stamp, format);
  std::tm local{};
  if (!platform::LocalFields(static_cast<std::time_t>(platform::EvenSeconds(file.mtime)), local)) {
    return "?";
  }
  return LocalTimeText(local, format);
}

std::string_view CommentFixedText(Comment comment) {
  switch (comment) {
    case Comment::kNone:
      return "";
    case Comment::kNotFound:
      return "Файлы не найдены";
    case Comment::kNoFile1:
      return "Нет файла I";
    case Comment::kNoFile2:
      return "Нет файла II";
    case Comment::kIdentical:
      return "Файлы идентичны";
    case Comment::kOk:
      return "Ok";
    case Comment::kCopyFailed:
      return "Ошибка переписи...";
    case Comment::kChangedSince:
      return "Файл изменён после проверки";
    case Comment::kFolderUnread:
      return "Не удалось прочитать папку";
    case Comment::kUnreachable:
      return "Не удалось прочитать файл";
    case Comment::kFutureDated:
      return "Дата файла в будущем";
    case Comment::kCaseTwins:
      return "Имена различаются только регистром";
    case Comment::kSameFile:
      return "Два имени ведут к одному файлу";
    case Comment::kTwoNewer:
    case Comment::kOneNewer:
      break;  // composed from the stamps by CommentText
  }
  return "";
}

}  // namespace tandemir::engine
