#include "engine/check.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "engine/side_source.h"
#include "engine/workers.h"
#include "platform/fs.h"
#include "platform/media.h"

namespace tandemir::engine {

namespace {

// Looking at a file is one stat call, a few microseconds even with a warm cache, and a list can
// hold a million pairs. Large lists are therefore split into slices, which a few threads and the
// caller's own take one by one; each slice's rows are written by exactly one of them, and all
// are joined before Check returns, so callers see one plain synchronous call. Every thread asks
// for a stop between blocks of rows; the caller's thread asks the pump there.
constexpr std::size_t kRowsPerThread = 16384;
constexpr unsigned kMaxThreads = 15;
constexpr std::size_t kRowsPerAsk = 512;
constexpr auto kPumpInterval = std::chrono::milliseconds(2);
static_assert(kMaxThreads < LogList::kSeenParts, "each thread keeps its pairs in a part");

struct Verdict {
  std::int8_t mark;
  std::int8_t direction;
  Comment comment;
};

// Why a file could not be looked at, as a row's failure names it.
constexpr std::string_view kLookStep = "look at the file";

// -1, 0 or 1 as a file of time `one` is older than, as old as, or newer than one of `two`: by
// real time (UTC) rounded down to the even second. Local stamps would call two files of the hour
// repeated when the clocks go back the same, and order files by the zone the check runs in.
int Order(std::int64_t one, std::int64_t two) {
  const std::int64_t t1 = platform::EvenSeconds(one);
  const std::int64_t t2 = platform::EvenSeconds(two);
  return t1 < t2 ? -1 : (t1 > t2 ? 1 : 0);
}

bool Future(std::int64_t mtime, std::int64_t now) { return mtime > now + kFutureSlack; }

// Two files of one size whose even-second times are 1 to 14 whole hours apart: what a FAT
// clock read under another zone offset shows of one file.
bool WholeHoursApart(const platform::FileId& one, const platform::FileId& two) {
  constexpr std::int64_t kHour = 3600;
  const std::int64_t apart = platform::EvenSeconds(one.mtime) - platform::EvenSeconds(two.mtime);
  const std::int64_t hours = (apart < 0 ? -apart : apart) / kHour;
  return one.size == two.size && apart % kHour == 0 && hours >= 1 && hours <= 14;
}

// The first case that applies: a file not looked at, both missing, one missing, one newer,
// equal. A file that could not be looked at may well be there, so nothing is known of the pair.
Verdict Decide(const platform::FileId& one, const platform::FileId& two) {
  using Kind = platform::FileId::Kind;
  if (one.kind == Kind::kUnreachable || two.kind == Kind::kUnreachable) {
    return {kMarkNone, kDirNone, Comment::kUnreachable};
  }
  if (!one.is_file() && !two.is_file()) return {kMarkNone, kDirNone, Comment::kNotFound};
  if (!one.is_file()) return {kMarkCopy, kDirTwoToOne, Comment::kNoFile1};
  if (!two.is_file()) return {kMarkCopy, kDirOneToTwo, Comment::kNoFile2};
  const int order = Order(one.mtime, two.mtime);
  if (order < 0) return {kMarkCopy, kDirTwoToOne, Comment::kTwoNewer};
  if (order > 0) return {kMarkCopy, kDirOneToTwo, Comment::kOneNewer};
  return {kMarkNone, kDirNone, Comment::kIdentical};
}

// A file a row to copy reaches, as the check looked at it: its device and inode in one key (a
// clash of two files' keys only refuses rows, and is as likely as one of a 64-bit hash).
struct Reached {
  std::uint64_t key;
  std::uint32_t row;
  bool written;  // the row's target
};

std::uint64_t FileKey(const platform::FileId& file) {
  return file.inode ^ (file.device * 0x9E3779B97F4A7C15ull);
}

struct Slice {
  std::size_t begin = 0;
  std::size_t end = 0;
  std::size_t looked_to = 0;  // the rows from here to the end were not looked at (a stop)
  std::size_t to_copy = 0;
  std::size_t identical = 0;
  std::size_t unread = 0;
  std::size_t unreachable = 0;
  std::size_t future = 0;
  std::size_t refused = 0;
  bool held = false;             // a row was held for a future date
  LogList::SeenPart seen;        // in the order of the thread's rows, indexed by their seen
  std::vector<Reached> reached;  // the files of the rows that got a direction
  std::vector<std::pair<std::size_t, RowFailure>> failures;  // set on the list after the join
};

// The verdict the scan's times give without looking again: for a pair with nothing to do (both
// files there with equal times, neither dated in the future); nothing otherwise. A side the scan
// listed no file for may hold one it leaves out (a read-only file): it is looked at.
std::optional<Verdict> FromScan(const ScanTimes& times, std::int64_t now) {
  if (times.one == kNoTime || times.two == kNoTime || times.one == kOddTime ||
      times.two == kOddTime || Future(times.one, now) || Future(times.two, now)) {
    return std::nullopt;
  }
  if (Order(times.one, times.two) == 0) return Verdict{kMarkNone, kDirNone, Comment::kIdentical};
  return std::nullopt;
}

// A side as the scan saw it, for a check that copies nothing: its kind and time, but not which
// file it was, so a copy would take it for changed.
platform::FileId ScannedSide(ScanSeconds time) {
  platform::FileId file;
  file.kind = platform::FileId::Kind::kFile;
  file.mtime = time;
  return file;
}

// What the check saw of the files on sides the log's sources serve, looked at before the rows
// are: by entry, which sides are served (bit 1 for Path I, 2 for Path II), and by row the files
// of those sides, for the rows of such entries. Empty when no entry has such a side.
struct FarLooks {
  std::vector<std::uint8_t> far;
  std::vector<platform::FileId> one;
  std::vector<platform::FileId> two;
  bool any() const { return !one.empty(); }
};

// True when the check decides row i without looking at its files (see CheckRows).
bool DecidedWithoutLook(const LogList& log, std::size_t i, const CheckOptions& options) {
  const LogRow& row = log.row(i);
  if (row.flags & (kUnread1 | kUnread2 | kCaseTwin)) return true;
  const ScanTimes* times = options.scan != ScanUse::kNone ? log.ScanTimesOf(i) : nullptr;
  if (times == nullptr) return false;
  if (FromScan(*times, options.now)) return true;
  return options.scan == ScanUse::kAll && times->one != kOddTime && times->two != kOddTime &&
         times->one != kNoTime && times->two != kNoTime;
}

// Looks at the files of the served sides that the rows need, one request a side of an entry. A
// side that cannot be reached leaves its entry's rows as in a folder not read, with the reason.
void LookFar(LogList& log, const CheckOptions& options, FarLooks& looks) {
  SideSources& sources = *log.sources();
  const std::vector<base::SettingsEntry>& entries = log.entries();
  for (std::size_t begin = 0, end = 0; begin < log.size(); begin = end) {
    const std::uint32_t entry = log.row(begin).entry;
    for (end = begin; end < log.size() && log.row(end).entry == entry; ++end) {
    }
    const std::uint8_t far = looks.far[entry];
    if (far == 0) continue;
    const base::SettingsEntry& settings = entries[entry];
    const bool dir = base::IsDirEntry(settings.path1);
    for (const int side : {1, 2}) {
      if (!(far & side)) continue;
      const std::string root = side == 2 ? base::WithClosingSeparator(settings.path2)
                               : dir     ? settings.path1
                                         : std::string(base::FolderPart(settings.path1));
      std::vector<std::size_t> rows;
      std::vector<std::string> rels;
      for (std::size_t i = begin; i < end; ++i) {
        if (DecidedWithoutLook(log, i, options)) continue;
        rows.push_back(i);
        rels.emplace_back(side == 2 ? log.Name2(i)
                          : dir     ? log.Name(i)
                                    : base::FileNamePart(settings.path1));
        // A source's names are joined by '/' whatever this system's separator.
        if (platform::kSeparator != '/') {
          std::replace(rels.back().begin(), rels.back().end(), platform::kSeparator, '/');
        }
      }
      if (rows.empty()) continue;
      std::vector<platform::FileId> files;
      std::string why;
      if (!sources.Look(root, rels, files, why) || files.size() != rels.size()) {
        log.unread_folders().push_back({entry, side, root, 0, why});
        for (std::size_t i = begin; i < end; ++i) log.AddFlags(i, side == 1 ? kUnread1 : kUnread2);
        continue;
      }
      std::vector<platform::FileId>& seen = side == 1 ? looks.one : looks.two;
      for (std::size_t k = 0; k < rows.size(); ++k) seen[rows[k]] = files[k];
    }
  }
}

// Checks the slice's rows until `go_on()`, asked every kRowsPerAsk rows, says false.
template <typename GoOn>
void CheckRows(LogList& log, const CheckOptions& options, const std::vector<bool>& fat_entries,
               const FarLooks& looks, std::uint32_t part, Slice& slice, const GoOn& go_on) {
  platform::TreeCursor tree1;
  platform::TreeCursor tree2;
  const ScanUse scan = options.scan;
  const std::size_t begin = slice.begin;
  std::size_t end = slice.end;
  for (std::size_t i = begin; i < end; ++i) {
    if ((i - begin) % kRowsPerAsk == 0 && i > begin && !go_on()) {
      end = i;
      break;
    }
    // The scan's times of a block of rows are dropped once this thread is done with it.
    if (i % LogList::kRowBlock == 0 && i > begin)
      log.DropScanTimesOfBlock(i / LogList::kRowBlock - 1);
    LogRow& row = log.row(i);
    row.mark = kMarkNone;
    row.direction = kDirNone;
    row.flags &= static_cast<std::uint8_t>(~(kFuture1 | kFuture2 | kTurned));
    if (row.flags & (kUnread1 | kUnread2)) {
      row.comment = Comment::kFolderUnread;
      ++slice.unread;
      continue;
    }
    if (row.flags & kCaseTwin) {
      row.comment = Comment::kCaseTwins;
      ++slice.refused;
      continue;
    }
    // What the scan saw decides a pair that needs nothing. One that needs a copy is looked at
    // again, and that look decides, so that a copy never rests on the scan alone; unless no copy
    // follows, and the scan's times of both files decide it too.
    const ScanTimes* times = scan != ScanUse::kNone ? log.ScanTimesOf(i) : nullptr;
    if (times != nullptr) {
      if (const std::optional<Verdict> verdict = FromScan(*times, options.now)) {
        row.comment = verdict->comment;
        ++slice.identical;
        continue;
      }
    }
    const bool scanned = times != nullptr && scan == ScanUse::kAll && times->one != kOddTime &&
                         times->two != kOddTime && times->one != kNoTime && times->two != kNoTime;
    const std::uint8_t far = looks.any() ? looks.far[row.entry] : 0;
    platform::FileId one = scanned     ? ScannedSide(times->one)
                           : (far & 1) ? looks.one[i]
                                       : tree1.Stat(log.Ref1(i));
    platform::FileId two = scanned     ? ScannedSide(times->two)
                           : (far & 2) ? looks.two[i]
                                       : tree2.Stat(log.Ref2(i));
    Verdict verdict = Decide(one, two);
    if ((verdict.comment == Comment::kOneNewer || verdict.comment == Comment::kTwoNewer) &&
        options.fat_hours_identical && fat_entries[row.entry]) {
      if (scanned) {  // the scan kept no sizes
        one = tree1.Stat(log.Ref1(i));
        two = tree2.Stat(log.Ref2(i));
        verdict = Decide(one, two);
      }
      if (one.is_file() && two.is_file() && WholeHoursApart(one, two)) {
        verdict = {kMarkNone, kDirNone, Comment::kIdentical};
      }
    }
    std::uint8_t future = 0;
    if (one.is_file() && Future(one.mtime, options.now)) future |= kFuture1;
    if (two.is_file() && Future(two.mtime, options.now)) future |= kFuture2;
    if (verdict.comment == Comment::kUnreachable) {
      future = 0;
      ++slice.unreachable;
      const bool first = one.kind == platform::FileId::Kind::kUnreachable;
      slice.failures.emplace_back(i, RowFailure{kLookStep, first ? one.error : two.error});
    }
    if (future != 0) {
      row.flags |= future;
      ++slice.future;
      if (options.future == FutureDated::kHold) {
        verdict = {kMarkNone, kDirNone, Comment::kFutureDated};
        slice.held = true;
      }
    }
    row.mark = verdict.mark;
    row.direction = verdict.direction;
    row.comment = verdict.comment;
    if (verdict.direction != kDirNone) {
      for (const platform::FileId* side : {&one, &two}) {
        // A side taken from the scan names no file.
        if (!side->is_file() || side->inode == 0) continue;
        const bool written = (side == &two) == (verdict.direction == kDirOneToTwo);
        slice.reached.push_back({FileKey(*side), static_cast<std::uint32_t>(i), written});
      }
      ++slice.to_copy;
    }
    // What was seen is kept for a copy, and to name the file of a row that got no direction.
    if (verdict.direction != kDirNone || future != 0 || verdict.comment == Comment::kUnreachable) {
      log.SetSeenInPart(i, part, static_cast<std::uint32_t>(slice.seen.size()));
      slice.seen.push_back(SeenPair{platform::Seen(one), platform::Seen(two)});
    }
    if (verdict.comment == Comment::kIdentical) ++slice.identical;
  }
  slice.looked_to = end;
  if (end > begin) log.DropScanTimesOfBlock((end - 1) / LogList::kRowBlock);
}

// A stopped check leaves the rows it did not look at without a verdict: no direction can
// outlive the check that gave it.
void LeaveUnchecked(LogList& log, const Slice& slice) {
  for (std::size_t i = slice.looked_to; i < slice.end; ++i) {
    LogRow& row = log.row(i);
    row.mark = kMarkNone;
    row.direction = kDirNone;
    row.comment = Comment::kNone;
    row.flags &= static_cast<std::uint8_t>(~(kFuture1 | kFuture2));
  }
}

// Two rows to copy that reach one file (the same device and inode) under two names would write
// it twice, or read what the other wrote: a file system that folds case where the pairing does
// not (Cyrillic on some), or a hard link. Such rows get no direction, unless they are one copy
// twice over (the same two files, the same way), which a second entry naming the same folders
// makes. Returns how many rows were refused.
std::size_t RefuseSharedFiles(LogList& log, std::vector<Slice>& slices) {
  std::vector<Reached> sides;
  for (Slice& slice : slices) {
    if (sides.empty()) {
      sides = std::move(slice.reached);
    } else {
      sides.insert(sides.end(), slice.reached.begin(), slice.reached.end());
    }
  }
  std::sort(sides.begin(), sides.end(),
            [](const Reached& a, const Reached& b) { return a.key < b.key; });
  // The same two files seen the same way: what the check kept of both rows is the same.
  const auto same_copy = [&log](std::size_t a, std::size_t b) {
    const SeenPair* x = log.Seen(a);
    const SeenPair* y = log.Seen(b);
    return log.row(a).direction == log.row(b).direction && x != nullptr && y != nullptr &&
           x->one.fingerprint == y->one.fingerprint && x->two.fingerprint == y->two.fingerprint &&
           x->one.kind == y->one.kind && x->two.kind == y->two.kind;
  };
  std::vector<std::size_t> refused;
  for (std::size_t begin = 0, end = 0; begin < sides.size(); begin = end) {
    bool written = false;
    bool one_copy = true;
    for (end = begin; end < sides.size() && sides[end].key == sides[begin].key; ++end) {
      written = written || sides[end].written;
      one_copy = one_copy && same_copy(sides[end].row, sides[begin].row);
    }
    if (end - begin < 2 || !written || one_copy) continue;
    for (std::size_t k = begin; k < end; ++k) refused.push_back(sides[k].row);
  }
  std::sort(refused.begin(), refused.end());
  refused.erase(std::unique(refused.begin(), refused.end()), refused.end());
  for (const std::size_t i : refused) {
    LogRow& row = log.row(i);
    row.mark = kMarkNone;
    row.direction = kDirNone;
    row.comment = Comment::kSameFile;
  }
  return refused.size();
}

// The name a medium that changes names stores for `name` (a path with '/' or the separator between
// names): each name without its trailing dots and spaces, in lower-case ASCII, as such media
// find it.
std::string StoredName(std::string_view name) {
  std::string stored;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= name.size(); ++i) {
    if (i < name.size() && name[i] != '/' && name[i] != platform::kSeparator) continue;
    std::string_view part = name.substr(start, i - start);
    while (!part.empty() && (part.back() == '.' || part.back() == ' ')) part.remove_suffix(1);
    for (const char c : part) stored += c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
    if (i < name.size()) stored += '/';
    start = i + 1;
  }
  return stored;
}

// A file the medium of one side holds under a name it changed (a trailing dot dropped) is missing
// from the other side under that name, while the other side holds the name it was given: such a
// row would copy the changed name back as a new file. It gets no direction, as two names of one
// file (kSameFile). `changing` says, by entry, which side's medium changes names (1, 2 or 0).
std::size_t RefuseChangedNames(LogList& log, const std::vector<std::uint8_t>& changing) {
  std::size_t refused = 0;
  for (std::size_t begin = 0, end = 0; begin < log.size(); begin = end) {
    const std::uint32_t entry = log.row(begin).entry;
    for (end = begin; end < log.size() && log.row(end).entry == entry; ++end) {
    }
    const std::uint8_t side = changing[entry];
    if (side == 0) continue;
    // Only on the other side: the given names, by what the medium would store for them.
    const Comment given = side == 2 ? Comment::kNoFile2 : Comment::kNoFile1;
    const Comment changed = side == 2 ? Comment::kNoFile1 : Comment::kNoFile2;
    std::unordered_set<std::string> stored;
    for (std::size_t i = begin; i < end; ++i) {
      if (log.row(i).comment != given) continue;
      std::string name = StoredName(log.Name(i));
      if (!platform::PathFitsMedium(platform::MediumKind::kFat, log.Name(i))) {
        stored.insert(std::move(name));
      }
    }
    if (stored.empty()) continue;
    for (std::size_t i = begin; i < end; ++i) {
      LogRow& row = log.row(i);
      if (row.comment != changed || !stored.count(StoredName(log.Name(i)))) continue;
      row.mark = kMarkNone;
      row.direction = kDirNone;
      row.comment = Comment::kSameFile;
      ++refused;
    }
  }
  return refused;
}

// A medium that changes names may reach one file under two: `ДОМ.txt` where it lists `дом.txt`
// (case folded beyond ASCII), or `CON` where an SMB share lists a mangled short name. The pair
// of the name given is then complete, while the listed name is missing from the other side and
// would be copied back there as a second file. Such a row, whose file on the medium is the file
// of a complete row in the same folder, gets no direction (kSameFile). Hard links on a medium
// that keeps names are left alone: each name there is a file of its own to copy.
std::size_t RefuseSecondNames(LogList& log, const std::vector<std::uint8_t>& changing) {
  const auto folder = [](std::string_view name) {
    std::size_t cut = 0;
    for (std::size_t k = 0; k < name.size(); ++k) {
      if (name[k] == '/' || name[k] == platform::kSeparator) cut = k;
    }
    return name.substr(0, cut);
  };
  std::size_t refused = 0;
  platform::TreeCursor tree;
  for (std::size_t begin = 0, end = 0; begin < log.size(); begin = end) {
    const std::uint32_t entry = log.row(begin).entry;
    for (end = begin; end < log.size() && log.row(end).entry == entry; ++end) {
    }
    const std::uint8_t side = changing[entry];
    if (side == 0) continue;
    const Comment lone = side == 2 ? Comment::kNoFile1 : Comment::kNoFile2;
    const auto look = [&](std::size_t i) {
      return tree.Stat(side == 2 ? log.Ref2(i) : log.Ref1(i));
    };
    std::unordered_map<std::uint64_t, std::vector<std::size_t>> lone_rows;
    std::unordered_set<std::string_view> folders;  // only complete rows there are looked at
    for (std::size_t i = begin; i < end; ++i) {
      if (log.row(i).comment != lone || log.row(i).direction == kDirNone) continue;
      const platform::FileId file = look(i);
      if (!file.is_file() || file.inode == 0) continue;
      lone_rows[FileKey(file)].push_back(i);
      folders.insert(folder(log.Name(i)));
    }
    if (lone_rows.empty()) continue;
    for (std::size_t i = begin; i < end; ++i) {
      const Comment comment = log.row(i).comment;
      if ((comment != Comment::kIdentical && comment != Comment::kOneNewer &&
           comment != Comment::kTwoNewer) ||
          !folders.count(folder(log.Name(i)))) {
        continue;
      }
      const platform::FileId file = look(i);
      if (!file.is_file() || file.inode == 0) continue;
      const auto found = lone_rows.find(FileKey(file));
      if (found == lone_rows.end()) continue;
      for (const std::size_t k : found->second) {
        LogRow& row = log.row(k);
        if (row.direction == kDirNone || folder(log.Name(k)) != folder(log.Name(i))) continue;
        row.mark = kMarkNone;
        row.direction = kDirNone;
        row.comment = Comment::kSameFile;
        ++refused;
      }
    }
  }
  return refused;
}

unsigned ThreadsFor(std::size_t rows) {
  const std::size_t wanted = rows / kRowsPerThread;
  if (wanted < 2) return 1;
  const unsigned cores = platform::UsableCpus();
  return static_cast<unsigned>(std::min<std::size_t>({wanted, cores, kMaxThreads}));
}

}  // namespace

std::int64_t SystemNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

CheckSummary Check(LogList& log, bool& copy_state, bool auto_run, ScanUse scan) {
  return Check(log, copy_state, CheckOptions{auto_run, scan, FutureDated::kFlag, SystemNow()});
}

CheckSummary Check(LogList& log, bool& copy_state, const CheckOptions& options) {
  CheckSummary summary;
  summary.pairs = log.size();
  log.ClearSeen();
  std::vector<bool> fat_entries(log.entries().size());
  std::vector<std::uint8_t> changing(log.entries().size());
  FarLooks looks;
  SideSources* const sources = log.sources();
  for (std::size_t e = 0; e < fat_entries.size(); ++e) {
    const base::SettingsEntry& entry = log.entries()[e];
    std::uint8_t far = 0;
    if (sources != nullptr) {
      const std::string root1 =
          base::IsDirEntry(entry.path1) ? entry.path1 : std::string(base::FolderPart(entry.path1));
      if (sources->Serves(root1)) far |= 1;
      if (sources->Serves(entry.path2)) far |= 2;
      if (far != 0 && looks.far.empty()) looks.far.resize(fat_entries.size());
      if (far != 0) looks.far[e] = far;
    }
    // What a side on another medium does to names and times is its own source's to tell.
    const platform::Medium one = (far & 1) ? platform::Medium{} : platform::MediumAt(entry.path1);
    const platform::Medium two = (far & 2) ? platform::Medium{} : platform::MediumAt(entry.path2);
    fat_entries[e] = options.fat_hours_identical && (one.fat_clock() || two.fat_clock());
    if (base::IsDirEntry(entry.path1))
      changing[e] = two.changes_names() ? 2 : one.changes_names() ? 1 : 0;
  }
  const Progress progress{Progress::Phase::kCheck, 0, log.size()};
  const auto pump = [&] { return !options.pump || options.pump(progress); };
  if (!looks.far.empty()) {
    looks.one.resize(log.size());
    looks.two.resize(log.size());
    // Off the caller's thread, which meanwhile hears a stop: the looks themselves end first.
    WorkerGroup looker("check");
    looker.StartOrRunHere(1, [&](std::stop_token, unsigned) { LookFar(log, options, looks); });
    if (!looker.Wait(kPumpInterval,
                     options.pump ? std::function<bool()>(pump) : std::function<bool()>())) {
      Slice all;
      all.end = log.size();
      LeaveUnchecked(log, all);
      log.DropScanTimes();
      copy_state = false;
      summary.stopped = true;
      return summary;
    }
  }
  const unsigned threads = ThreadsFor(log.size());
  std::vector<Slice> slices(threads);
  // Each slice starts at a block of the log's rows (see DropScanTimesOfBlock).
  const std::size_t blocks = (log.size() + LogList::kRowBlock - 1) / LogList::kRowBlock;
  const std::size_t share = (blocks + threads - 1) / threads * LogList::kRowBlock;
  for (unsigned t = 0; t < threads; ++t) {
    slices[t].begin = slices[t].looked_to = std::min(log.size(), t * share);
    slices[t].end = std::min(log.size(), slices[t].begin + share);
  }
  std::atomic<unsigned> next{0};
  const auto take_slices = [&](const auto& go_on) {
    for (unsigned t; (t = next.fetch_add(1, std::memory_order_relaxed)) < threads;) {
      if (!go_on()) return;
      CheckRows(log, options, fat_entries, looks, t, slices[t], go_on);
    }
  };
  WorkerGroup checkers("check");
  // A thread that cannot be started leaves its slices to the others and the caller.
  if (threads > 1) {
    checkers.Start(threads - 1, [&](std::stop_token stop, unsigned) {
      take_slices([&stop] { return !stop.stop_requested(); });
    });
  }
  take_slices([&] {
    if (!checkers.stop_requested() && !pump()) checkers.RequestStop();
    return !checkers.stop_requested();
  });
  summary.stopped = !checkers.Wait(
      kPumpInterval, options.pump ? std::function<bool()>(pump) : std::function<bool()>());
  bool held = false;
  for (unsigned t = 0; t < threads; ++t) {
    Slice& slice = slices[t];
    summary.to_copy += slice.to_copy;
    summary.identical += slice.identical;
    summary.unread += slice.unread;
    summary.unreachable += slice.unreachable;
    summary.future += slice.future;
    summary.refused += slice.refused;
    held = held || slice.held;
    for (const auto& [row, failure] : slice.failures) log.SetFailure(row, failure);
    LeaveUnchecked(log, slice);
    log.AdoptSeenPart(t, std::move(slice.seen));  // taken whole: the pairs are never copied
  }
  std::size_t shared = RefuseSharedFiles(log, slices) + RefuseChangedNames(log, changing);
  shared += RefuseSecondNames(log, changing);
  summary.to_copy -= shared;
  summary.refused += shared;
  log.DropScanTimes();
  copy_state = summary.to_copy > 0 && !summary.stopped;
  // "All files are identical" is not said of a tree that could not be read whole, nor when a
  // pair was left for the user.
  summary.nothing_to_do = !copy_state && !summary.stopped && !options.auto_run &&
                          log.unread_folders().empty() && summary.unreachable == 0 &&
                          summary.refused == 0 && !held;
  return summary;
}

}  // namespace tandemir::engine
