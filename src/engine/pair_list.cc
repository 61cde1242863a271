#include "engine/pair_list.h"

#include <cstdint>
#include <string_view>
#include <unordered_set>

#include "platform/fs.h"

namespace tandemir {

namespace {

// One walk of one side. `dir` and `rel` grow and shrink as the walk goes down and back up, so
// the folder paths are built in two reused buffers rather than one string per folder.
struct Walk {
  const Pump& pump;
  Progress& progress;
  NameList& names;
  bool recursive;
  std::string dir;  // base + rel
  std::string rel;
  bool stopped = false;

  void Scan() {
    platform::EnumerateDir(dir, [this](const platform::DirItem& item) { Visit(item); });
  }

  void Visit(const platform::DirItem& item) {
    if (stopped) return;
    if (pump && !pump(progress)) {
      stopped = true;
      return;
    }
    switch (item.kind) {
      case platform::ItemKind::kDirectory:
        if (recursive) Descend(item.name);
        break;
      case platform::ItemKind::kFile:
        if (item.read_only || item.hidden) break;
        rel.append(item.name);
        names.push_back(rel);
        rel.resize(rel.size() - item.name.size());
        ++progress.done;
        break;
      case platform::ItemKind::kSymlink:  // never followed: a link can loop or lead elsewhere
      case platform::ItemKind::kOther:    // system items: FIFOs, sockets, devices
        break;
    }
  }

  void Descend(std::string_view name) {
    const std::size_t dir_size = dir.size();
    const std::size_t rel_size = rel.size();
    dir.append(name).push_back(platform::kSeparator);
    rel.append(name).push_back(platform::kSeparator);
    Scan();
    dir.resize(dir_size);
    rel.resize(rel_size);
  }
};

// A directory path with its closing separator, so that names can be appended to it.
std::string DirPrefix(const std::string& path) {
  if (path.empty() || IsDirEntry(path)) return path;
  return path + platform::kSeparator;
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

}  // namespace

bool ScanDir(const std::string& base, const std::string& rel, bool recursive, NameList& names,
             const Pump& pump, Progress& progress) {
  Walk walk{pump, progress, names, recursive, base + rel, rel};
  walk.Scan();
  return !walk.stopped;
}

bool BuildLog(const std::vector<SettingsEntry>& settings, LogList& log, bool& copy_state,
              const Pump& pump) {
  copy_state = false;
  log.Reset(settings);

  Progress progress;
  progress.phase = Progress::Phase::kScan;
  NameList names1;
  NameList names2;
  std::unordered_set<std::string_view, FoldedHash, FoldedEqual> folded1;

  for (std::size_t e = 0; e < settings.size(); ++e) {
    const SettingsEntry& entry = settings[e];
    const auto index = static_cast<std::uint32_t>(e);
    if (IsDirEntry(entry.path1)) {
      const bool recursive = entry.subdirs == kSubdirsYes;
      names1.clear();
      names2.clear();
      if (!ScanDir(entry.path1, "", recursive, names1, pump, progress)) return false;
      if (!ScanDir(DirPrefix(entry.path2), "", recursive, names2, pump, progress)) return false;

      for (const std::string& name : names1) log.AddRow(index, name);
      // A hash set of Path I's names: a linear search per name of Path II would cost n*m when
      // one side is large and the other was emptied.
      folded1.clear();
      folded1.reserve(names1.size());
      for (const std::string& name : names1) folded1.insert(name);
      for (const std::string& name : names2) {
        if (!folded1.contains(name)) log.AddRow(index, name);
      }
    } else {
      log.AddRow(index, FileNamePart(entry.path1));
    }
    if (pump && !pump(progress)) return false;
  }
  return true;
}

}  // namespace tandemir
