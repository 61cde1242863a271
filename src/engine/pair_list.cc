#include "engine/pair_list.h"

#include <cerrno>
#include <cstdint>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace tandemir {

namespace {

// One walk of one side, with directory handles opened level by level below the base, so that
// no link is followed and paths longer than the system's limit still work. `rel` grows and
// shrinks as the walk goes down and back up.
struct Walk {
  const Pump& pump;
  Progress& progress;
  NameList& names;
  bool recursive;
  std::vector<UnreadRel>* unread;
  const platform::FolderId* skip;
  SkippedItems* skipped;
  std::string rel;
  bool stopped = false;

  void Unread(std::string folder_rel, int error) {
    if (unread != nullptr) unread->push_back({std::move(folder_rel), error});
  }

  void Scan(const platform::Folder& folder, std::size_t depth) {
    int error = 0;
    const bool listed =
        folder.List([&](const platform::DirItem& item) { Visit(folder, item, depth); }, error);
    if (!listed) Unread(rel, error);
  }

  void Visit(const platform::Folder& folder, const platform::DirItem& item, std::size_t depth) {
    if (stopped) return;
    if (pump && !pump(progress)) {
      stopped = true;
      return;
    }
    switch (item.kind) {
      case platform::ItemKind::kDirectory:
        if (recursive) Descend(folder, item.name, depth + 1);
        break;
      case platform::ItemKind::kFile:
        if (item.hidden || item.read_only) {
          if (skipped != nullptr) ++(item.hidden ? skipped->hidden : skipped->read_only);
          break;
        }
        rel.append(item.name);
        names.push_back(rel);
        rel.resize(rel.size() - item.name.size());
        ++progress.done;
        break;
      case platform::ItemKind::kSymlink:  // never followed: a link can loop or lead elsewhere
        if (skipped != nullptr) ++skipped->links;
        break;
      case platform::ItemKind::kOther:  // system items: FIFOs, sockets, devices
        if (skipped != nullptr) ++skipped->special;
        break;
    }
  }

  void Descend(const platform::Folder& parent, std::string_view name, std::size_t depth) {
    const std::size_t rel_size = rel.size();
    rel.append(name).push_back(platform::kSeparator);
    platform::Folder child;
    int error = 0;
    if (depth > kMaxScanDepth) {
      Unread(rel, ENAMETOOLONG);
    } else if (!child.OpenChild(parent, name, error)) {
      if (error != ENOENT) Unread(rel, error);  // ENOENT: gone since the listing
    } else if (skip == nullptr || child.id() != *skip) {
      Scan(child, depth);
    }
    rel.resize(rel_size);
  }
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
                 &log_.skipped()) ||
        !ScanDir(root2, "", recursive, names2_, pump_, progress_, &unread2_, id1 ? &*id1 : nullptr,
                 &log_.skipped())) {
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
    for (const std::string& name : names1_) {
      std::string_view name2;
      if (const auto it = names2_table_.find(name); it != names2_table_.end()) {
        it->second.paired = true;
        name2 = names2_[it->second.index];
      }
      log_.AddRow(index, name, name2, InUnread(name, unread2) ? kUnread2 : 0);
    }
    for (const std::string& name : names2_) {
      if (names2_table_.at(name).paired) continue;
      log_.AddRow(index, name, {}, InUnread(name, unread1) ? kUnread1 : 0);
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
  std::vector<UnreadRel> unread1_;
  std::vector<UnreadRel> unread2_;
  FoldedNames names2_table_;
};

}  // namespace

bool ScanDir(const std::string& base, const std::string& rel, bool recursive, NameList& names,
             const Pump& pump, Progress& progress, std::vector<UnreadRel>* unread,
             const platform::FolderId* skip, SkippedItems* skipped) {
  Walk walk{pump, progress, names, recursive, unread, skip, skipped, rel};
  platform::Folder start;
  int error = 0;
  if (!OpenStart(base, rel, start, error)) {
    if (error != ENOENT) walk.Unread(rel, error);
    return true;
  }
  walk.Scan(start, 0);
  return !walk.stopped;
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
