#include "engine/pair_list.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "base/hash.h"
#include "engine/excludes.h"
#include "engine/workers.h"

namespace tandemir::engine {

namespace {

// Beyond this many folders waiting, a walker walks a subfolder itself rather than queue it,
// which bounds the descriptors held open.
constexpr std::size_t kMaxQueued = 256;

// Listing a folder is mostly waiting: for the disk when the cache is cold, whatever the cores,
// so the walkers are as many as keep the disk's queue full (16) rather than one a core; on a
// warm cache the extra ones cost nothing measurable. What bounds them is the open folders: the
// queue holds up to kMaxQueued, and a walker that walks a subfolder inline holds its chain of
// folders open, so a low limit on open files makes fewer of them, never under 8.
unsigned Walkers() {
  constexpr unsigned kMost = 16;
  constexpr unsigned kLeast = 8;
  constexpr std::size_t kSpare = 64;             // for the rest of the process
  constexpr std::size_t kFoldersPerWalker = 32;  // a deep chain walked inline
  const std::size_t limit = platform::OpenFileLimit();
  const std::size_t budget = limit > kMaxQueued + kSpare ? limit - kMaxQueued - kSpare : 0;
  return static_cast<unsigned>(std::clamp<std::size_t>(budget / kFoldersPerWalker, kLeast, kMost));
}

// The walks of one or two sides, with directory handles opened level by level below each base,
// so that no link is followed and paths longer than the system's limit still work.
//
// Folders are listed by a few workers at once: a listing costs a stat per file, and a tree holds
// many folders. Each listing keeps its items in the order the file system gave them, with its
// subfolders' listings in their places, so the names come out exactly as a depth-first walk on
// one thread would give them. The caller's thread takes them in that order while the walks go
// on, waiting only for a listing not yet read, and drops each listing once it has taken it. The
// workers serve the walks in the order they were added, so that the side taken first is read
// first and the next one is read while the caller takes the first.
class Walks {
 public:
  Walks()
      : walkers_("scan", [this] {
          { std::lock_guard lock(mutex_); }
          work_.notify_all();
          changed_.notify_all();
        }) {}
  Walks(const Walks&) = delete;
  Walks& operator=(const Walks&) = delete;

  // Adds the walk of the open folder `start`, before Start; returns its number.
  std::size_t Add(platform::Folder start, bool recursive, const platform::FolderId* skip,
                  const ExcludeList* excludes) {
    Side& side = sides_.emplace_back(recursive, skip, excludes);
    side.root = side.NewListing().first;
    side.pending = 1;
    side.queue.push_back({&side, side.root, std::move(start), 0});
    ++pending_;
    ++queued_;
    return sides_.size() - 1;
  }

  // Starts the walkers, one group for all the walks: as many as keep a cold disk busy, and no
  // more threads (each holds memory of its own) than one walk alone takes. With no thread to
  // start, every walk runs here, without the pump's calls.
  void Start() {
    if (sides_.empty()) return;
    stop_ = walkers_.token();
    walkers_.StartOrRunHere(Walkers(), [this](std::stop_token, unsigned) { Work(); });
  }

  // The files walk `walk` found so far.
  std::size_t found(std::size_t walk) const {
    return sides_[walk].found.load(std::memory_order_relaxed);
  }

  // Calls `on_file(rel, time)` for each file of walk `walk` in depth-first order, below `rel`,
  // as the listings are read. While it waits for one, `between()` is called every
  // kPumpInterval; its false stops the walks. False when they were stopped.
  template <typename OnFile, typename Between>
  bool Emit(std::size_t walk, std::string& rel, std::vector<UnreadRel>* unread,
            const OnFile& on_file, const Between& between) {
    Side& side = sides_[walk];
    std::size_t excluded = 0;
    const bool whole = Emit(side, *side.root, rel, unread, on_file, between, excluded);
    side.excluded += excluded;
    return whole;
  }

  // Waits for walk `walk` to end (folders left out are still read for the counts), calling
  // `between()` meanwhile and once after; false when it or a stop before ended the walks.
  template <typename Between>
  bool Finish(std::size_t walk, const Between& between) {
    const Side& side = sides_[walk];
    return Await([&] { return side.pending == 0; }, between) && between();
  }

  // After Finish: adds what walk `walk` left out to `skipped`.
  void AddSkipped(std::size_t walk, SkippedItems* skipped) const {
    if (skipped == nullptr) return;
    const Side& side = sides_[walk];
    skipped->hidden += side.hidden.load();
    skipped->read_only += side.read_only.load();
    skipped->links += side.links.load();
    skipped->special += side.special.load();
    skipped->excluded += side.excluded;
  }

 private:
  static constexpr auto kPumpInterval = std::chrono::milliseconds(2);

  static constexpr std::uint32_t kNoChild = UINT32_MAX;
  // Twelve bytes an item: a name's size is where the next one starts.
  struct Item {
    std::uint32_t offset;  // of the name in the listing's names
    ScanSeconds time;      // a file's, in the scan's form (ScanTime)
    std::uint32_t child;   // a folder's listing in its side's listings; kNoChild for a file
  };
  struct Listing {
    std::string names;
    std::vector<Item> items;
    int error = 0;        // the listing failed: nothing below is known
    bool listed = false;  // names, items and error are set (under mutex_)
  };
  // A listing as it is read, kept exactly to size once it is whole.
  struct Building {
    std::string names;
    std::vector<Item> items;
  };
  struct Side;
  struct Task {
    Side* side;
    Listing* listing;
    platform::Folder folder;
    std::size_t depth;
  };
  struct Side {
    Side(bool recursive, const platform::FolderId* skip, const ExcludeList* excludes)
        : recursive(recursive),
          skip(skip ? std::optional(*skip) : std::nullopt),
          excludes(excludes) {}

    std::pair<Listing*, std::uint32_t> NewListing() {
      std::lock_guard lock(listings_mutex);
      const auto index = static_cast<std::uint32_t>(listings.size());
      return {&listings.emplace_back(), index};
    }
    Listing& ListingAt(std::uint32_t index) {
      std::lock_guard lock(listings_mutex);
      return listings[index];
    }

    const bool recursive;
    const std::optional<platform::FolderId> skip;
    const ExcludeList* const excludes;
    Listing* root = nullptr;
    std::size_t excluded = 0;  // by Emit, on the caller's thread

    std::mutex listings_mutex;
    std::deque<Listing> listings;  // grows at the back only, so the pointers stay valid

    std::vector<Task> queue;  // under mutex_
    std::size_t pending = 0;  // queued or being listed, under mutex_

    std::atomic<std::size_t> found{0};
    std::atomic<std::size_t> hidden{0};
    std::atomic<std::size_t> read_only{0};
    std::atomic<std::size_t> links{0};
    std::atomic<std::size_t> special{0};
  };

  // Queues a folder's subfolders so that the first is taken first: the walkers then read the
  // listings about in the order the caller's thread takes them.
  void QueueAll(Side& side, std::vector<Task>& children) {
    if (children.empty()) return;
    {
      std::lock_guard lock(mutex_);
      side.pending += children.size();
      pending_ += children.size();
      queued_ += children.size();
      for (auto task = children.rbegin(); task != children.rend(); ++task) {
        side.queue.push_back(std::move(*task));
      }
    }
    if (children.size() == 1) {
      work_.notify_one();
    } else {
      work_.notify_all();
    }
  }

  void Work() {
    std::unique_lock lock(mutex_);
    while (true) {
      work_.wait(lock, [this] { return stop_.stop_requested() || queued_ != 0 || pending_ == 0; });
      if (stop_.stop_requested() || queued_ == 0) break;
      Side* side = nullptr;
      for (Side& each : sides_) {
        if (!each.queue.empty()) {
          side = &each;
          break;
        }
      }
      Task task = std::move(side->queue.back());
      side->queue.pop_back();
      --queued_;
      lock.unlock();
      List(task);
      lock.lock();
      if (--side->pending == 0) changed_.notify_all();
      if (--pending_ == 0) work_.notify_all();
    }
  }

  void List(Task& task) {
    Side& side = *task.side;
    Listing& listing = *task.listing;
    Building building;
    std::vector<Task> children;  // opened, to be queued once the listing is read
    int error = 0;
    const bool listed = task.folder.List(
        [&](const platform::DirItem& item) {
          if (stop_.stop_requested()) return;
          switch (item.kind) {
            case platform::ItemKind::kDirectory:
              if (side.recursive && item.name != platform::kVersionsFolder) {
                Descend(task, building, children, item.name);
              }
              break;
            case platform::ItemKind::kFile:
              if (item.hidden) {
                side.hidden.fetch_add(1, std::memory_order_relaxed);
              } else if (item.read_only) {
                side.read_only.fetch_add(1, std::memory_order_relaxed);
              } else {
                Add(building, item.name, kNoChild, ScanTime(item.mtime));
                side.found.fetch_add(1, std::memory_order_relaxed);
              }
              break;
            case platform::ItemKind::kSymlink:  // never followed: it can loop or lead elsewhere
              side.links.fetch_add(1, std::memory_order_relaxed);
              break;
            case platform::ItemKind::kOther:  // system items: FIFOs, sockets, devices
              side.special.fetch_add(1, std::memory_order_relaxed);
              break;
          }
        },
        error);
    if (stop_.stop_requested()) return;  // half read: nobody takes it
    QueueAll(side, children);
    if (listed) {
      // Copies of exactly the size read: listings not yet taken are held until they are.
      Publish(listing, std::string(building.names),
              std::vector<Item>(building.items.begin(), building.items.end()), 0);
    } else {
      Publish(listing, {}, {}, error);
    }
  }

  void Publish(Listing& listing, std::string names, std::vector<Item> items, int error) {
    bool awaited = false;
    {
      std::lock_guard lock(mutex_);
      listing.names = std::move(names);
      listing.items = std::move(items);
      listing.error = error;
      listing.listed = true;
      awaited = awaited_ == &listing;
    }
    if (awaited) changed_.notify_all();
  }

  void Descend(Task& parent, Building& building, std::vector<Task>& children,
               std::string_view name) {
    Side& side = *parent.side;
    const auto [child, index] = side.NewListing();
    Task task{&side, child, platform::Folder(), parent.depth + 1};
    int error = 0;
    if (task.depth > kMaxScanDepth) {
      error = ENAMETOOLONG;
    } else if (!task.folder.OpenChild(parent.folder, name, error)) {
      if (error == ENOENT) return;  // gone since the listing
    } else if (side.skip && task.folder.id() == *side.skip) {
      return;
    } else {
      error = 0;
    }
    Add(building, name, index, 0);
    if (error != 0) {
      Publish(*child, {}, {}, error);
      return;
    }
    bool queue = false;
    {
      std::lock_guard lock(mutex_);
      queue = queued_ + children.size() < kMaxQueued;
    }
    if (queue) {
      children.push_back(std::move(task));
    } else {
      List(task);
    }
  }

  static void Add(Building& building, std::string_view name, std::uint32_t child,
                  ScanSeconds time) {
    building.items.push_back({static_cast<std::uint32_t>(building.names.size()), time, child});
    building.names.append(name);
  }

  // Waits until `done()` holds (read under mutex_), calling `between()` every kPumpInterval
  // meanwhile; its false stops the walks. False when they were stopped first.
  template <typename Done, typename Between>
  bool Await(const Done& done, const Between& between) {
    std::unique_lock lock(mutex_);
    while (!done()) {
      if (stop_.stop_requested()) return false;
      if (changed_.wait_for(lock, kPumpInterval,
                            [&] { return done() || stop_.stop_requested(); })) {
        continue;
      }
      lock.unlock();
      if (!between()) walkers_.RequestStop();
      lock.lock();
    }
    return true;
  }

  template <typename Between>
  bool AwaitListed(const Listing& listing, const Between& between) {
    {
      std::lock_guard lock(mutex_);
      if (listing.listed) return true;
      awaited_ = &listing;
    }
    const bool listed = Await([&] { return listing.listed; }, between);
    std::lock_guard lock(mutex_);
    awaited_ = nullptr;
    return listed;
  }

  template <typename OnFile, typename Between>
  bool Emit(Side& side, Listing& listing, std::string& rel, std::vector<UnreadRel>* unread,
            const OnFile& on_file, const Between& between, std::size_t& excluded) {
    if (!AwaitListed(listing, between)) return false;
    if (listing.error != 0) {
      if (unread != nullptr) unread->push_back({rel, listing.error});
      return true;
    }
    // Taken whole from here on: the listing is dropped as it is left.
    const std::string names = std::move(listing.names);
    const std::vector<Item> items = std::move(listing.items);
    const std::string_view all(names);
    const std::size_t count = items.size();
    for (std::size_t k = 0; k < count; ++k) {
      const Item& item = items[k];
      const std::size_t end = k + 1 < count ? items[k + 1].offset : all.size();
      const std::size_t rel_size = rel.size();
      rel.append(all.substr(item.offset, end - item.offset));
      if (side.excludes != nullptr && side.excludes->Matches(rel, item.child != kNoChild)) {
        ++excluded;  // nothing below an excluded folder is listed, nor its failure named
      } else if (item.child == kNoChild) {
        on_file(std::string_view(rel), item.time);
      } else {
        rel.push_back(platform::kSeparator);
        if (!Emit(side, side.ListingAt(item.child), rel, unread, on_file, between, excluded)) {
          return false;
        }
      }
      rel.resize(rel_size);
    }
    return true;
  }

  std::deque<Side> sides_;  // added before Start only

  std::mutex mutex_;
  std::condition_variable work_;     // a task is queued, or the walks end
  std::condition_variable changed_;  // the listing awaited_ was read, or a walk ended
  const Listing* awaited_ = nullptr;
  std::size_t queued_ = 0;   // tasks in the sides' queues
  std::size_t pending_ = 0;  // queued or being listed, over all sides
  std::stop_token stop_;     // the walkers' (set before any runs)

  WorkerGroup walkers_;  // last: stopped and joined before the rest goes
};

// A directory path with its closing separator, so that names can be appended to it.
std::string DirPrefix(const std::string& path) { return base::WithClosingSeparator(path); }

// Opens base, then each folder of rel below it without following links. A missing base or
// folder gives nothing to walk and is not a failure.
bool OpenStart(const std::string& base, const std::string& rel, platform::Folder& folder,
               int& error, std::optional<platform::FolderId>* root_id) {
  if (!folder.OpenRoot(base, error)) return false;
  if (root_id != nullptr) *root_id = folder.id();
  std::size_t pos = 0;
  for (std::size_t slash; (slash = rel.find(platform::kSeparator, pos)) != std::string::npos;) {
    platform::Folder child;
    if (!child.OpenChild(folder, std::string_view(rel).substr(pos, slash - pos), error)) {
      return false;
    }
    folder = std::move(child);
    pos = slash + 1;
  }
  return true;
}

// Adds the walk of base + rel to `walks`; none when there is nothing to walk. A missing base is
// empty; one that cannot be opened is reported unread. `root_id`, when given, gets the folder
// base led to, when it could be opened.
std::optional<std::size_t> AddSide(Walks& walks, const std::string& base, const std::string& rel,
                                   bool recursive, const platform::FolderId* skip,
                                   std::vector<UnreadRel>* unread,
                                   std::optional<platform::FolderId>* root_id = nullptr,
                                   const ExcludeList* excludes = nullptr) {
  platform::Folder start;
  int error = 0;
  if (!OpenStart(base, rel, start, error, root_id)) {
    if (error != ENOENT && unread != nullptr) unread->push_back({rel, error});
    return std::nullopt;
  }
  return walks.Add(std::move(start), recursive, skip, excludes);
}

std::optional<platform::FolderId> RootId(const std::string& path) {
  platform::Folder folder;
  int error = 0;
  if (!folder.OpenRoot(path, error)) return std::nullopt;
  return folder.id();
}

// Hashes and compares names as equal when they differ only in the case of ASCII letters.
struct FoldedHash {
  std::size_t operator()(std::string_view s) const {
    return static_cast<std::size_t>(base::Fnv1aAsciiFolded(s));
  }
};
struct FoldedEqual {
  bool operator()(std::string_view a, std::string_view b) const {
    return base::AsciiEqualNoCase(a, b);
  }
};

using FoldedSet = std::unordered_set<std::string_view, FoldedHash, FoldedEqual>;

// True when `name` lies in one of the unread folders (or the unread base itself, "").
bool InUnread(std::string_view name, const FoldedSet& unread) {
  if (unread.empty()) return false;
  if (unread.contains(std::string_view())) return true;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (platform::IsFolderDelimiter(name[i]) && unread.contains(name.substr(0, i + 1))) {
      return true;
    }
  }
  return false;
}

// What a file entry's Path I pairs with in Path II's folder: the same name if it is there, else
// the one regular file whose name differs only in ASCII case; with two or more such names and
// not the same one, none of them, as the row cannot tell which. The listing decides whether the
// same name is there: on a file system that ignores case, a lookup by name finds the file under
// any spelling, and the copy would then rename it to Path I's spelling.
struct FileEntryMatch {
  std::string name2;  // Path II's own spelling, "" for the same name or none
  bool twins = false;
  std::optional<platform::FolderId> root_id;  // the folder Path II led to
};

FileEntryMatch FileEntryName2(const std::string& folder, std::string_view name) {
  FileEntryMatch match;
  std::size_t folded = 0;
  bool same = false;
  platform::Folder open;
  int error = 0;
  if (!open.OpenRoot(folder, error)) return match;
  match.root_id = open.id();
  open.List(
      [&](const platform::DirItem& item) {
        if (item.name == name) {
          same = true;
        } else if (item.kind == platform::ItemKind::kFile &&
                   base::AsciiEqualNoCase(item.name, name)) {
          if (folded++ == 0) match.name2 = item.name;
        }
      },
      error);
  if (same || folded > 1) match.name2.clear();
  match.twins = !same && folded > 1;
  return match;
}

// The rows of one directory entry by their names folded in ASCII case: an open-addressed table
// of row numbers, four bytes a slot and never more than three rows in four slots, with two bytes of
// each name's hash beside it, hashing the names where the log keeps them. It starts with Path I's
// rows [begin, end) and takes in the rows of the files only Path II has as they are added.
//
// A name pairs first with the row spelled exactly as it is, then with the one row whose name
// folds to the same. Where a side holds two or more names that fold to the same, a row could
// name one file under two spellings, and a copy would write one of them over the other: such a
// group keeps its exact pairs, and every other name of it gets a row of its own flagged
// kCaseTwin, which the check leaves without a direction.
//
// Path II usually lists its files in the order Path I did, so the row after the last one paired
// is tried first; that shortcut is taken only when no two rows' names fold to the same, so that
// the row found is the only one the name can pair with.
class RowTable {
 public:
  // `tick` is called for every row put in, so that a caller can hand control away now and then.
  template <typename Tick>
  RowTable(LogList& log, std::size_t begin, std::size_t end, const Tick& tick)
      : log_(log), next_(begin), end_(end) {
    Resize(std::max<std::size_t>(16, (end - begin) * 3 / 2 + 1));
    for (std::size_t row = begin; row < end; ++row) {
      Insert(row, /*path_one=*/true);
      tick();
    }
  }

  // Pairs the file `seq` (counted from 0 in Path II's order) of Path II with the row it belongs
  // to. False when no row of Path I has the name: the caller then adds the row (see AddOwn).
  bool Pair(std::string_view name, ScanSeconds time, std::size_t seq) {
    if (!folded_twice_ && next_ < end_) {
      const std::string_view predicted = log_.Name(next_);
      if (predicted.size() == name.size() && base::AsciiEqualNoCase(predicted, name)) {
        TakeOnly(next_++, name, time, seq);
        return true;
      }
    }
    const std::uint64_t hash = HashOf(name);
    const std::uint16_t tag = TagOf(hash);
    std::size_t ones = 0;
    std::size_t one = 0;
    std::optional<std::size_t> exact;
    std::optional<std::size_t> own;  // a row of a file only Path II has
    for (std::size_t slot = SlotOf(hash); slots_[slot] != kEmpty; slot = Next(slot)) {
      if (tags_[slot] != tag) continue;
      const std::size_t row = slots_[slot];
      const std::string_view row_name = log_.Name(row);
      if (!base::AsciiEqualNoCase(row_name, name)) continue;
      if (row >= end_) {
        own = row;
        continue;
      }
      ++ones;
      one = row;
      if (row_name == name) exact = row;
    }
    if (ones == 0) {
      if (own) twins_.push_back(*own);  // two names of Path II alone fold together
      return false;
    }
    if (exact) {
      TakeOnly(*exact, name, time, seq);
    } else if (ones == 1) {
      TakeOnly(one, name, time, seq);
    } else {
      Leftover(name, time, seq);  // the group is known to be twins already
    }
    if (!folded_twice_) next_ = one + 1;
    return true;
  }

  // Takes in the row just added for a file only Path II has.
  void AddOwn(std::size_t row) {
    if ((count_ + 1) * 4 > slots_.size() * 3) Resize(slots_.size() * 2);
    Insert(row, /*path_one=*/false);
  }

  // Flags every row of the groups whose names fold together on one side, except the exact
  // pairs, and adds a flagged row for each name of Path II left over in such a group, in Path
  // II's order.
  void FlagTwins(std::uint32_t entry) {
    for (const std::size_t member : twins_) {
      const std::string name(log_.Name(member));
      const std::uint64_t hash = HashOf(name);
      const std::uint16_t tag = TagOf(hash);
      for (std::size_t slot = SlotOf(hash); slots_[slot] != kEmpty; slot = Next(slot)) {
        const std::size_t row = slots_[slot];
        if (tags_[slot] != tag || !base::AsciiEqualNoCase(log_.Name(row), name)) continue;
        if (row < end_ && Taken(row) && !(log_.row(row).flags & kOwnSpelling2)) continue;
        if (row < end_ && Taken(row)) Untake(row);
        log_.AddFlags(row, kCaseTwin);
      }
    }
    std::sort(leftovers_.begin(), leftovers_.end(),
              [](const Spelling& a, const Spelling& b) { return a.seq < b.seq; });
    for (const Spelling& left : leftovers_) {
      log_.AddRow(entry, left.name, {}, kCaseTwin);
      log_.SetScanTimes(log_.size() - 1, {kNoTime, left.time});
    }
  }

 private:
  static constexpr std::uint32_t kEmpty = UINT32_MAX;

  // A name of Path II as one row took it, or as none could.
  struct Spelling {
    std::size_t seq;
    std::string name;
    ScanSeconds time;
  };

  static std::uint64_t HashOf(std::string_view name) {
    return FoldedHash{}(name)*0x9E3779B97F4A7C15ull;
  }
  // The hash's top 32 bits scaled onto the slots (fewer than 2^32), so that any count works.
  std::size_t SlotOf(std::uint64_t hash) const {
    return static_cast<std::size_t>(((hash >> 32) * slots_.size()) >> 32);
  }
  static std::uint16_t TagOf(std::uint64_t hash) { return static_cast<std::uint16_t>(hash >> 8); }
  std::size_t Next(std::size_t slot) const { return slot + 1 == slots_.size() ? 0 : slot + 1; }

  void Insert(std::size_t row, bool path_one) {
    const std::string_view name = log_.Name(row);
    const std::uint64_t hash = HashOf(name);
    const std::uint16_t tag = TagOf(hash);
    std::size_t slot = SlotOf(hash);
    bool twin = false;
    for (; slots_[slot] != kEmpty; slot = Next(slot)) {
      if (!twin && tags_[slot] == tag && base::AsciiEqualNoCase(log_.Name(slots_[slot]), name)) {
        twin = true;
      }
    }
    slots_[slot] = static_cast<std::uint32_t>(row);
    tags_[slot] = tag;
    ++count_;
    if (twin && path_one) {
      folded_twice_ = true;
      twins_.push_back(row);
    }
  }

  void Resize(std::size_t slots) {
    std::vector<std::uint32_t> rows;
    rows.reserve(count_);
    for (const std::uint32_t row : slots_) {
      if (row != kEmpty) rows.push_back(row);
    }
    slots_.assign(slots, kEmpty);
    tags_.assign(slots, 0);
    count_ = 0;
    for (const std::uint32_t row : rows) {
      const std::uint64_t hash = HashOf(log_.Name(row));
      std::size_t slot = SlotOf(hash);
      while (slots_[slot] != kEmpty) slot = Next(slot);
      slots_[slot] = row;
      tags_[slot] = TagOf(hash);
      ++count_;
    }
  }

  bool Taken(std::size_t row) const {
    const ScanTimes* times = log_.ScanTimesOf(row);
    return times != nullptr && times->two != kNoTime;
  }

  // Row `row` is the only one of Path I the name can pair with (or the one spelled as it is):
  // it takes the name unless a name of Path II is there already. Then the group has two names
  // on Path II's side: the one spelled as the row stays, any other is left over.
  void TakeOnly(std::size_t row, std::string_view name, ScanSeconds time, std::size_t seq) {
    if (!Taken(row)) {
      Take(row, name, time, seq);
      return;
    }
    twins_.push_back(row);
    if (name == log_.Name(row) && (log_.row(row).flags & kOwnSpelling2)) {
      Untake(row);
      Take(row, name, time, seq);
    } else {
      Leftover(name, time, seq);
    }
  }

  void Take(std::size_t row, std::string_view name, ScanSeconds time, std::size_t seq) {
    const ScanTimes* times = log_.ScanTimesOf(row);
    if (times == nullptr) return;
    log_.SetScanTimes(row, {times->one, time});
    log_.SetName2(row, name);
    if (log_.row(row).flags & kOwnSpelling2) takers_[row] = seq;
  }

  // Gives back the name of Path II that row `row` took under another spelling, as left over.
  void Untake(std::size_t row) {
    const ScanTimes times = *log_.ScanTimesOf(row);
    const auto taker = takers_.find(row);
    if (taker != takers_.end()) {
      Leftover(log_.Name2(row), times.two, taker->second);
      takers_.erase(taker);
    }
    log_.ClearName2(row);
    log_.SetScanTimes(row, {times.one, kNoTime});
  }

  void Leftover(std::string_view name, ScanSeconds time, std::size_t seq) {
    leftovers_.push_back({seq, std::string(name), time});
  }

  LogList& log_;
  std::vector<std::uint32_t> slots_;
  std::vector<std::uint16_t> tags_;
  std::size_t count_ = 0;
  bool folded_twice_ = false;  // two rows of Path I have names that fold to the same
  std::size_t next_;           // the row tried first
  const std::size_t end_;
  std::vector<std::size_t> twins_;                       // a row of each group of twins; few
  std::vector<Spelling> leftovers_;                      // few
  std::unordered_map<std::size_t, std::size_t> takers_;  // row -> seq of its other spelling
};

class Builder {
 public:
  Builder(LogList& log, const Pump& pump) : log_(log), pump_(pump) {
    progress_.phase = Progress::Phase::kScan;
  }

  bool DirEntry(std::uint32_t index, const base::SettingsEntry& entry) {
    const bool recursive = entry.subdirs == base::kSubdirsYes;
    const std::string root1 = entry.path1;
    const std::string root2 = DirPrefix(entry.path2);
    unread1_.clear();
    unread2_.clear();
    // Where one root lies inside the other, each walk leaves the other's root out: otherwise
    // every copy would add one more level of the tree inside itself.
    std::optional<platform::FolderId> id1, id2;
    if (recursive) {
      id1 = RootId(root1);
      id2 = RootId(root2);
      if (id1 && id2 && *id1 == *id2) id1 = id2 = std::nullopt;
    }

    // Both sides are walked at once. Path I's files become rows as they come; a table of those
    // rows by folded name then pairs Path II's files as they come, so that no name is held
    // twice. Path II's walk meanwhile goes on in its workers.
    const std::size_t first = log_.size();
    const std::size_t found_before = progress_.done;
    std::optional<platform::FolderId> scanned1, scanned2;
    Walks walks;
    const std::optional<std::size_t> walk1 = AddSide(
        walks, root1, "", recursive, id2 ? &*id2 : nullptr, &unread1_, &scanned1, log_.excludes());
    const std::optional<std::size_t> walk2 = AddSide(
        walks, root2, "", recursive, id1 ? &*id1 : nullptr, &unread2_, &scanned2, log_.excludes());
    walks.Start();
    const auto between = [&] {
      if (stopped_) return false;
      progress_.done =
          found_before + (walk1 ? walks.found(*walk1) : 0) + (walk2 ? walks.found(*walk2) : 0);
      if (!Pump()) stopped_ = true;
      return !stopped_;
    };
    const auto add_one = [&](std::string_view name, ScanSeconds time) {
      log_.AddRow(index, name);
      log_.SetScanTimes(log_.size() - 1, {time, kNoTime});
      Tick();
    };
    if (!EmitSide(walks, walk1, add_one, between, unread1_) || stopped_) {
      log_.DropRowsFrom(first);  // an entry's rows appear only once it was scanned whole
      return false;
    }
    const std::size_t end = log_.size();
    RowTable table(log_, first, end, [this] { Tick(); });
    if (stopped_ || !between()) {
      log_.DropRowsFrom(first);
      return false;
    }
    std::size_t seq = 0;
    const auto pair_two = [&](std::string_view name, ScanSeconds time) {
      if (!table.Pair(name, time, seq++)) {
        log_.AddRow(index, name);
        log_.SetScanTimes(log_.size() - 1, {kNoTime, time});
        table.AddOwn(log_.size() - 1);
      }
      Tick();
    };
    if (!EmitSide(walks, walk2, pair_two, between, unread2_) || stopped_) {
      log_.DropRowsFrom(first);
      return false;
    }
    table.FlagTwins(index);
    log_.SetRootIds(index, scanned1, scanned2);
    Report(index, 1, root1, unread1_, end, log_.size(), kUnread1);
    Report(index, 2, root2, unread2_, first, end, kUnread2);
    return true;
  }

  void FileEntry(std::uint32_t index, const base::SettingsEntry& entry) {
    const std::string_view name = base::FileNamePart(entry.path1);
    if (log_.excludes() != nullptr && log_.excludes()->Matches(name, false)) {
      ++log_.skipped().excluded;
      return;
    }
    const FileEntryMatch match = FileEntryName2(DirPrefix(entry.path2), name);
    log_.AddRow(index, name, match.name2, match.twins ? kCaseTwin : 0);
    log_.SetRootIds(index, std::nullopt, match.root_id);
  }

  bool Pump() { return !pump_ || pump_(progress_); }

  // While a million names are paired on this thread, the pump still gets its turn now and then.
  void Tick() {
    if (stopped_ || ++since_pump_ < kNamesPerPump) return;
    since_pump_ = 0;
    if (!Pump()) stopped_ = true;
  }

 private:
  // Takes one side's files in order as its walk reads them, then waits for the walk's end and
  // adds what it left out. True when there was nothing to walk.
  template <typename OnFile, typename Between>
  bool EmitSide(Walks& walks, std::optional<std::size_t> walk, const OnFile& on_file,
                const Between& between, std::vector<UnreadRel>& unread) {
    if (!walk) return true;
    std::string prefix;
    if (!walks.Emit(*walk, prefix, &unread, on_file, between) || !walks.Finish(*walk, between)) {
      return false;
    }
    walks.AddSkipped(*walk, &log_.skipped());
    return true;
  }

  // Names the unread folders of one side and flags the rows [begin, end) of the other side's
  // files that lie in them.
  void Report(std::uint32_t index, int side, const std::string& root,
              const std::vector<UnreadRel>& unread, std::size_t begin, std::size_t end,
              std::uint8_t flag) {
    if (unread.empty()) return;
    FoldedSet folders;
    for (const UnreadRel& folder : unread) {
      log_.unread_folders().push_back({index, side, root + folder.rel, folder.error});
      folders.insert(folder.rel);
    }
    for (std::size_t i = begin; i < end; ++i) {
      if (InUnread(log_.Name(i), folders)) log_.AddFlags(i, flag);
    }
  }

  LogList& log_;
  const tandemir::engine::Pump& pump_;
  Progress progress_;
  std::vector<UnreadRel> unread1_;
  std::vector<UnreadRel> unread2_;
  static constexpr std::size_t kNamesPerPump = 8192;
  std::size_t since_pump_ = 0;
  bool stopped_ = false;
};

}  // namespace

bool ScanDir(const std::string& base, const std::string& rel, bool recursive, NameList& names,
             const Pump& pump, Progress& progress, std::vector<UnreadRel>* unread,
             const platform::FolderId* skip, SkippedItems* skipped,
             std::vector<ScanSeconds>* times) {
  Walks walks;
  const std::optional<std::size_t> walk = AddSide(walks, base, rel, recursive, skip, unread);
  if (!walk) return true;
  walks.Start();
  const std::size_t found_before = progress.done;
  const auto between = [&] {
    progress.done = found_before + walks.found(*walk);
    return !pump || pump(progress);
  };
  // The whole walk first: a stopped scan hands back no names.
  if (!walks.Finish(*walk, between)) return false;
  std::string prefix = rel;
  walks.Emit(
      *walk, prefix, unread,
      [&](std::string_view name, ScanSeconds time) {
        names.emplace_back(name);
        if (times != nullptr) times->push_back(time);
      },
      between);
  walks.AddSkipped(*walk, skipped);
  return true;
}

bool BuildLog(const std::vector<base::SettingsEntry>& settings, LogList& log, bool& copy_state,
              const Pump& pump) {
  copy_state = false;
  log.Reset(settings);
  Builder builder(log, pump);
  for (std::size_t e = 0; e < settings.size(); ++e) {
    const base::SettingsEntry& entry = settings[e];
    const auto index = static_cast<std::uint32_t>(e);
    if (base::IsDirEntry(entry.path1)) {
      if (!builder.DirEntry(index, entry)) return false;
    } else {
      builder.FileEntry(index, entry);
    }
    if (!builder.Pump()) return false;
  }
  return true;
}

}  // namespace tandemir::engine
