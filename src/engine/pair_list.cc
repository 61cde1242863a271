#include "engine/pair_list.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>

namespace tandemir {

namespace {

// One walk of one side, with directory handles opened level by level below the base, so that
// no link is followed and paths longer than the system's limit still work.
//
// Folders are listed by a few workers at once: a listing costs a stat per file, and a tree holds
// many folders. Each listing keeps its items in the order the file system gave them, with its
// subfolders' listings in their places, so the names come out afterwards exactly as a
// depth-first walk on one thread would give them. The caller's thread meanwhile hands control to
// the pump and reports the files found.
class Walk {
 public:
  Walk(bool recursive, const platform::FolderId* skip)
      : recursive_(recursive), skip_(skip ? std::optional(*skip) : std::nullopt) {}

  // Walks the open folder `start`; false when the pump asked to stop.
  bool Run(platform::Folder start, const Pump& pump, Progress& progress) {
    Listing* root = NewListing();
    root_ = root;
    Enqueue({root, std::move(start), 0});
    const std::size_t found_before = progress.done;
    std::vector<std::thread> workers;
    const unsigned count = std::clamp(platform::UsableCpus(), 2u, kMaxWorkers);
    for (unsigned i = 0; i < count; ++i) {
      try {
        workers.emplace_back([this] { Work(); });
      } catch (const std::system_error&) {
        break;
      }
    }
    bool stopped = false;
    if (workers.empty()) {
      Work();  // no thread could be started: the walk runs here
    } else {
      std::unique_lock lock(mutex_);
      while (!idle_.wait_for(lock, kPumpInterval, [this] { return pending_ == 0; })) {
        if (!pump) continue;
        lock.unlock();
        progress.done = found_before + found_.load(std::memory_order_relaxed);
        const bool go_on = pump(progress);
        lock.lock();
        if (!go_on) {
          stop_ = true;
          stopped = true;
          work_.notify_all();
          idle_.wait(lock, [this] { return running_ == 0; });
          break;
        }
      }
      stop_ = true;
      work_.notify_all();
    }
    for (std::thread& worker : workers) worker.join();
    progress.done = found_before + found_.load(std::memory_order_relaxed);
    if (!stopped && pump && !pump(progress)) stopped = true;
    return !stopped;
  }

  // The names in depth-first order, after Run, below `rel`.
  void Emit(std::string& rel, NameList& names, std::vector<UnreadRel>* unread,
            SkippedItems* skipped, std::vector<std::int64_t>* times) const {
    if (skipped != nullptr) {
      skipped->hidden += hidden_.load();
      skipped->read_only += read_only_.load();
      skipped->links += links_.load();
      skipped->special += special_.load();
    }
    Emit(*root_, rel, names, unread, times);
  }

 private:
  static constexpr unsigned kMaxWorkers = 16;
  static constexpr auto kPumpInterval = std::chrono::milliseconds(2);
  // Beyond this many folders waiting, a worker walks a subfolder itself rather than queue it,
  // which bounds the descriptors held open.
  static constexpr std::size_t kMaxQueued = 256;

  struct Listing;
  struct Item {
    std::uint32_t offset;  // of the name in the listing's names
    std::uint32_t size;
    Listing* child;      // a folder's listing; null for a file
    std::int64_t mtime;  // a file's
  };
  struct Listing {
    std::string names;
    std::vector<Item> items;
    int error = 0;  // the listing failed: nothing below is known
  };
  struct Task {
    Listing* listing;
    platform::Folder folder;
    std::size_t depth;
  };

  Listing* NewListing() {
    std::lock_guard lock(listings_mutex_);
    return &listings_.emplace_back();
  }

  void Enqueue(Task task) {
    std::lock_guard lock(mutex_);
    ++pending_;
    queue_.push_back(std::move(task));
    work_.notify_one();
  }

  void Work() {
    std::unique_lock lock(mutex_);
    while (true) {
      work_.wait(lock, [this] { return stop_ || !queue_.empty() || pending_ == 0; });
      if (stop_ || queue_.empty()) break;
      Task task = std::move(queue_.back());
      queue_.pop_back();
      ++running_;
      lock.unlock();
      List(task);
      lock.lock();
      --running_;
      if (--pending_ == 0) {
        work_.notify_all();
        idle_.notify_all();
      } else if (stop_ && running_ == 0) {
        idle_.notify_all();
      }
    }
  }

  void List(Task& task) {
    Listing& listing = *task.listing;
    int error = 0;
    const bool listed = task.folder.List(
        [&](const platform::DirItem& item) {
          if (stop_.load(std::memory_order_relaxed)) return;
          switch (item.kind) {
            case platform::ItemKind::kDirectory:
              if (recursive_) Descend(task, item.name);
              break;
            case platform::ItemKind::kFile:
              if (item.hidden) {
                hidden_.fetch_add(1, std::memory_order_relaxed);
              } else if (item.read_only) {
                read_only_.fetch_add(1, std::memory_order_relaxed);
              } else {
                Add(listing, item.name, nullptr, item.mtime);
                found_.fetch_add(1, std::memory_order_relaxed);
              }
              break;
            case platform::ItemKind::kSymlink:  // never followed: it can loop or lead elsewhere
              links_.fetch_add(1, std::memory_order_relaxed);
              break;
            case platform::ItemKind::kOther:  // system items: FIFOs, sockets, devices
              special_.fetch_add(1, std::memory_order_relaxed);
              break;
          }
        },
        error);
    if (!listed) {
      listing.items.clear();
      listing.error = error;
    }
  }

  void Descend(Task& parent, std::string_view name) {
    Listing* child = NewListing();
    Task task{child, platform::Folder(), parent.depth + 1};
    int error = 0;
    if (task.depth > kMaxScanDepth) {
      child->error = ENAMETOOLONG;
    } else if (!task.folder.OpenChild(parent.folder, name, error)) {
      if (error == ENOENT) return;  // gone since the listing
      child->error = error;
    } else if (skip_ && task.folder.id() == *skip_) {
      return;
    }
    Add(*parent.listing, name, child, 0);
    if (child->error != 0) return;
    bool queue = false;
    {
      std::lock_guard lock(mutex_);
      queue = queue_.size() < kMaxQueued;
    }
    if (queue) {
      Enqueue(std::move(task));
    } else {
      List(task);
    }
  }

  static void Add(Listing& listing, std::string_view name, Listing* child, std::int64_t mtime) {
    listing.items.push_back({static_cast<std::uint32_t>(listing.names.size()),
                             static_cast<std::uint32_t>(name.size()), child, mtime});
    listing.names.append(name);
  }

  static void Emit(const Listing& listing, std::string& rel, NameList& names,
                   std::vector<UnreadRel>* unread, std::vector<std::int64_t>* times) {
    if (listing.error != 0) {
      if (unread != nullptr) unread->push_back({rel, listing.error});
      return;
    }
    const std::string_view all(listing.names);
    for (const Item& item : listing.items) {
      const std::size_t rel_size = rel.size();
      rel.append(all.substr(item.offset, item.size));
      if (item.child == nullptr) {
        names.push_back(rel);
        if (times != nullptr) times->push_back(item.mtime);
      } else {
        rel.push_back(platform::kSeparator);
        Emit(*item.child, rel, names, unread, times);
      }
      rel.resize(rel_size);
    }
  }

  const bool recursive_;
  const std::optional<platform::FolderId> skip_;
  Listing* root_ = nullptr;

  std::mutex listings_mutex_;
  std::deque<Listing> listings_;  // grows at the back only, so the pointers stay valid

  std::mutex mutex_;
  std::condition_variable work_;  // a task is queued, or the walk ends
  std::condition_variable idle_;  // every task is done, or the last worker left after a stop
  std::vector<Task> queue_;
  std::size_t pending_ = 0;  // queued or being listed
  std::size_t running_ = 0;
  std::atomic<bool> stop_{false};

  std::atomic<std::size_t> found_{0};
  std::atomic<std::size_t> hidden_{0};
  std::atomic<std::size_t> read_only_{0};
  std::atomic<std::size_t> links_{0};
  std::atomic<std::size_t> special_{0};
};

// A directory path with its closing separator, so that names can be appended to it.
std::string DirPrefix(const std::string& path) {
  if (path.empty() || IsDirEntry(path)) return path;
  return path + platform::kSeparator;
}

// Opens base, then each folder of rel below it without following links. A missing base or
// folder gives nothing to walk and is not a failure.
bool OpenStart(const std::string& base, const std::string& rel, platform::Folder& folder,
               int& error) {
  if (!folder.OpenRoot(base, error)) return false;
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

std::optional<platform::FolderId> RootId(const std::string& path) {
  platform::Folder folder;
  int error = 0;
  if (!folder.OpenRoot(path, error)) return std::nullopt;
  return folder.id();
}

// Hashes and compares names as equal when they differ only in the case of ASCII letters.
struct FoldedHash {
  std::size_t operator()(std::string_view s) const {
    std::uint64_t h = 14695981039346656037ull;  // FNV-1a
    for (char c : s) {
      const unsigned char b = static_cast<unsigned char>(c);
      h ^= (b >= 'A' && b <= 'Z') ? b + ('a' - 'A') : b;
      h *= 1099511628211ull;
    }
    return static_cast<std::size_t>(h);
  }
};
struct FoldedEqual {
  bool operator()(std::string_view a, std::string_view b) const { return AsciiEqualNoCase(a, b); }
};

using FoldedSet = std::unordered_set<std::string_view, FoldedHash, FoldedEqual>;

// Side II's name for each folded name (the first it listed), and whether side I has it too.
struct SideTwoName {
  std::uint32_t index;
  bool paired;
};
using FoldedNames = std::unordered_map<std::string_view, SideTwoName, FoldedHash, FoldedEqual>;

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

// The name of the file in `folder` that a file entry's Path I pairs with: the same name if it
// is there, else the first regular file whose name differs only in ASCII case.
std::string FileEntryName2(const std::string& folder, std::string_view name) {
  platform::TreeCursor cursor;
  if (cursor.Stat({folder, name}).kind != platform::FileId::Kind::kMissing) return {};
  std::string found;
  platform::EnumerateDir(folder, [&](const platform::DirItem& item) {
    if (found.empty() && item.kind == platform::ItemKind::kFile &&
        AsciiEqualNoCase(item.name, name)) {
      found = item.name;
    }
  });
  return found;
}

class Builder {
 public:
  Builder(LogList& log, const Pump& pump) : log_(log), pump_(pump) {
    progress_.phase = Progress::Phase::kScan;
  }

  bool DirEntry(std::uint32_t index, const SettingsEntry& entry) {
    const bool recursive = entry.subdirs == kSubdirsYes;
    const std::string root1 = entry.path1;
    const std::string root2 = DirPrefix(entry.path2);
    names1_.clear();
    names2_.clear();
    times1_.clear();
    times2_.clear();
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
    if (!ScanDir(root1, "", recursive, names1_, pump_, progress_, &unread1_, id2 ? &*id2 : nullptr,
                 &log_.skipped(), &times1_) ||
        !ScanDir(root2, "", recursive, names2_, pump_, progress_, &unread2_, id1 ? &*id1 : nullptr,
                 &log_.skipped(), &times2_)) {
      return false;
    }
    const FoldedSet unread1 = Report(index, 1, root1, unread1_);
    const FoldedSet unread2 = Report(index, 2, root2, unread2_);

    // A table of Path II's names: a linear search per name would cost n*m when both sides are
    // large. A row names each side's own file, so Path II's spelling is kept.
    names2_table_.clear();
    names2_table_.reserve(names2_.size());
    for (std::size_t i = 0; i < names2_.size(); ++i) {
      names2_table_.try_emplace(names2_[i], SideTwoName{static_cast<std::uint32_t>(i), false});
    }
    for (std::size_t i = 0; i < names1_.size(); ++i) {
      const std::string& name = names1_[i];
      std::string_view name2;
      std::int64_t time2 = kNoTime;
      if (const auto it = names2_table_.find(name); it != names2_table_.end()) {
        it->second.paired = true;
        name2 = names2_[it->second.index];
        time2 = times2_[it->second.index];
      }
      log_.AddRow(index, name, name2, InUnread(name, unread2) ? kUnread2 : 0);
      log_.SetScanTimes(log_.size() - 1, {times1_[i], time2});
    }
    for (std::size_t i = 0; i < names2_.size(); ++i) {
      const std::string& name = names2_[i];
      if (names2_table_.at(name).paired) continue;
      log_.AddRow(index, name, {}, InUnread(name, unread1) ? kUnread1 : 0);
      log_.SetScanTimes(log_.size() - 1, {kNoTime, times2_[i]});
    }
    return true;
  }

  void FileEntry(std::uint32_t index, const SettingsEntry& entry) {
    const std::string_view name = FileNamePart(entry.path1);
    log_.AddRow(index, name, FileEntryName2(DirPrefix(entry.path2), name));
  }

  bool Pump() { return !pump_ || pump_(progress_); }

 private:
  FoldedSet Report(std::uint32_t index, int side, const std::string& root,
                   const std::vector<UnreadRel>& unread) {
    FoldedSet folders;
    for (const UnreadRel& folder : unread) {
      log_.unread_folders().push_back({index, side, root + folder.rel, folder.error});
      folders.insert(folder.rel);
    }
    return folders;
  }

  LogList& log_;
  const tandemir::Pump& pump_;
  Progress progress_;
  NameList names1_;
  NameList names2_;
  std::vector<std::int64_t> times1_;
  std::vector<std::int64_t> times2_;
  std::vector<UnreadRel> unread1_;
  std::vector<UnreadRel> unread2_;
  FoldedNames names2_table_;
};

}  // namespace

bool ScanDir(const std::string& base, const std::string& rel, bool recursive, NameList& names,
             const Pump& pump, Progress& progress, std::vector<UnreadRel>* unread,
             const platform::FolderId* skip, SkippedItems* skipped,
             std::vector<std::int64_t>* times) {
  platform::Folder start;
  int error = 0;
  if (!OpenStart(base, rel, start, error)) {
    if (error != ENOENT && unread != nullptr) unread->push_back({rel, error});
    return true;
  }
  Walk walk(recursive, skip);
  if (!walk.Run(std::move(start), pump, progress)) return false;
  std::string prefix = rel;
  walk.Emit(prefix, names, unread, skipped, times);
  return true;
}

bool BuildLog(const std::vector<SettingsEntry>& settings, LogList& log, bool& copy_state,
              const Pump& pump) {
  copy_state = false;
  log.Reset(settings);
  Builder builder(log, pump);
  for (std::size_t e = 0; e < settings.size(); ++e) {
    const SettingsEntry& entry = settings[e];
    const auto index = static_cast<std::uint32_t>(e);
    if (IsDirEntry(entry.path1)) {
      if (!builder.DirEntry(index, entry)) return false;
    } else {
      builder.FileEntry(index, entry);
    }
    if (!builder.Pump()) return false;
  }
  return true;
}

}  // namespace tandemir
