#include "store/project_file.h"

#include <algorithm>
#include <array>
#include <unordered_map>

#include "base/ascii.h"
#include "base/path_parts.h"
#include "platform/fs.h"
#include "platform/paths.h"
#include "store/project_store.h"

namespace tandemir::store {

namespace {

constexpr std::string_view kMachineSoftware = "HKEY_LOCAL_MACHINE\\Software\\";
constexpr std::string_view kUserCopy =
    "HKEY_CURRENT_USER\\Software\\Classes\\VirtualStore\\MACHINE\\SOFTWARE\\";
// HKEY_USERS\<SID>_Classes\VirtualStore\...: the same per-user copy, seen from all users.
constexpr std::string_view kUsersRoot = "HKEY_USERS\\";
constexpr std::string_view kUsersClasses = "_Classes";
constexpr std::string_view kUsersCopy = "VirtualStore\\MACHINE\\SOFTWARE\\";
constexpr std::string_view kWow64 = "Wow6432Node\\";
constexpr std::string_view kVendorKey = "Brenvik\\Tandemir";
constexpr std::string_view k32BitProjectsKey =
    "HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\Brenvik\\Tandemir";
constexpr std::string_view k64BitProjectsKey = "HKEY_LOCAL_MACHINE\\Software\\Brenvik\\Tandemir";

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         base::AsciiEqualNoCase(text.substr(0, prefix.size()), prefix);
}

enum class KeyKind { kProject, kProjectsKey, kOther };

// The part of `path` below SOFTWARE of the machine key or of a per-user copy, or nullopt.
std::optional<std::string_view> BelowSoftware(std::string_view path, bool& per_user) {
  if (StartsWithNoCase(path, kMachineSoftware)) {
    per_user = false;
    return path.substr(kMachineSoftware.size());
  }
  per_user = true;
  if (StartsWithNoCase(path, kUserCopy)) return path.substr(kUserCopy.size());
  if (!StartsWithNoCase(path, kUsersRoot)) return std::nullopt;
  const std::string_view rest = path.substr(kUsersRoot.size());
  const std::size_t slash = rest.find('\\');
  if (slash == std::string_view::npos || slash <= kUsersClasses.size() ||
      !base::AsciiEqualNoCase(rest.substr(slash - kUsersClasses.size(), kUsersClasses.size()),
                              kUsersClasses)) {
    return std::nullopt;
  }
  const std::string_view copy = rest.substr(slash + 1);
  if (!StartsWithNoCase(copy, kUsersCopy)) return std::nullopt;
  return copy.substr(kUsersCopy.size());
}

KeyKind Classify(std::string_view path, std::string& project, bool& per_user) {
  const std::optional<std::string_view> below = BelowSoftware(path, per_user);
  if (!below) return KeyKind::kOther;
  std::string_view rest = *below;
  if (StartsWithNoCase(rest, kWow64)) rest.remove_prefix(kWow64.size());
  if (!StartsWithNoCase(rest, kVendorKey)) return KeyKind::kOther;
  rest.remove_prefix(kVendorKey.size());
  if (rest.empty()) return KeyKind::kProjectsKey;
  if (rest.front() != '\\') return KeyKind::kOther;
  rest.remove_prefix(1);
  if (rest.empty() || rest.find('\\') != std::string_view::npos) return KeyKind::kOther;
  project = rest;
  return KeyKind::kProject;
}

std::string_view TypeName(ValueType type) {
  switch (type) {
    case ValueType::kBinary:
      return "hex";
    case ValueType::kDword:
      return "dword";
    case ValueType::kMultiString:
      return "hex(7), a multi-string";
    case ValueType::kQword:
      return "hex(b), a qword";
    default:
      return "hex(N)";
  }
}

// The map with the longest prefix that `path` begins with, or null.
const PathMap* BestMap(std::string_view path, const std::vector<PathMap>& maps) {
  const PathMap* best = nullptr;
  for (const PathMap& map : maps) {
    if (StartsWithNoCase(path, map.windows_prefix) &&
        (best == nullptr || map.windows_prefix.size() > best->windows_prefix.size())) {
      best = &map;
    }
  }
  return best;
}

// The names in folders looked at, listed once each and kept by their ASCII folding; none for a
// folder that cannot be read.
class FolderNames {
 public:
  using ByFold = std::unordered_map<std::string, std::vector<std::string>>;

  const ByFold& Of(const std::string& folder) {
    auto [it, fresh] = names_.try_emplace(folder);
    if (fresh) {
      ByFold& names = it->second;
      if (!platform::EnumerateDir(folder, [&](const platform::DirItem& item) {
            names[base::AsciiFold(item.name)].emplace_back(item.name);
          })) {
        names.clear();
      }
    }
    return it->second;
  }

 private:
  std::unordered_map<std::string, ByFold> names_;
};

// `path` with each level below `base` (which it begins with) that is not listed in its folder,
// but is under another ASCII case there and under one only, spelt as listed; from the first
// level found in neither spelling on, the rest stays as written.
std::string ExistingSpelling(const std::string& path, std::size_t base, FolderNames& listed) {
  std::string result = path.substr(0, base);
  std::size_t at = base;
  bool walking = true;
  while (at < path.size()) {
    std::size_t end = path.find(platform::kSeparator, at);
    if (end == std::string::npos) end = path.size();
    const std::string_view level = std::string_view(path).substr(at, end - at);
    std::string spelt(level);
    if (walking && !level.empty() && !result.empty()) {
      const FolderNames::ByFold& names = listed.Of(result);
      const auto same = names.find(base::AsciiFold(level));
      if (same == names.end()) {
        walking = false;
      } else if (std::find(same->second.begin(), same->second.end(), level) == same->second.end()) {
        if (same->second.size() == 1) {
          spelt = same->second.front();
        } else {
          walking = false;
        }
      }
    }
    result += spelt;
    if (end < path.size()) result += platform::kSeparator;
    at = end + 1;
  }
  return result;
}

// Applies the maps to one path of the value at `line`, and records what it found.
class Mapper {
 public:
  Mapper(const std::vector<PathMap>& maps, FileProjects& result)
      : maps_(maps), used_(maps.size(), false), result_(result) {}

  std::string Map(const std::string& project, const std::string& path, bool directory,
                  std::size_t line) {
    if (path.empty()) return path;
    const PathMap* best = BestMap(path, maps_);
    std::string local = path;
    if (best == nullptr) {
      // A path that is local here already needed no map.
      if (!platform::IsAbsolutePath(path)) ++result_.unmapped_paths;
    } else {
      used_[static_cast<std::size_t>(best - maps_.data())] = true;
      local = *MapPath(path, maps_);
      if (directory) local = base::WithClosingSeparator(std::move(local));
      const std::size_t base = std::min(best->local.size(), local.size());
      std::string existing = ExistingSpelling(local, base, listed_);
      if (existing != local) {
        result_.respelled.push_back({line, local, existing});
        local = std::move(existing);
      }
    }
    if (!platform::IsAbsolutePath(local)) result_.foreign.push_back({project, line, local});
    return local;
  }

  void Finish() {
    for (std::size_t i = 0; i < used_.size(); ++i) {
      if (!used_[i]) result_.unused_maps.push_back(i);
    }
  }

 private:
  const std::vector<PathMap>& maps_;
  std::vector<bool> used_;
  FileProjects& result_;
  FolderNames listed_;
};

struct Gathered {
  FileProject project;
  bool per_user = false;
  std::vector<const RegValue*> values;
  std::unordered_map<std::string, std::size_t> value_index;  // by folded name, into values
};

}  // namespace

std::optional<std::string> MapPath(std::string_view path, const std::vector<PathMap>& maps) {
  const PathMap* best = BestMap(path, maps);
  if (best == nullptr) return std::nullopt;
  std::string rest(path.substr(best->windows_prefix.size()));
  std::replace(rest.begin(), rest.end(), '\\', platform::kSeparator);
  std::string result = best->local;
  // One separator where the two meet, whichever side spells it.
  if (!base::IsDirEntry(result) && best->windows_prefix.ends_with('\\'))
    result += platform::kSeparator;
  if (base::IsDirEntry(result) && !rest.empty() && rest.front() == platform::kSeparator)
    rest.erase(0, 1);
  return result + rest;
}

std::optional<std::string> ProjectOfKey(std::string_view key_path) {
  std::string project;
  bool per_user = false;
  if (Classify(key_path, project, per_user) != KeyKind::kProject) return std::nullopt;
  return project;
}

FileProjects ReadProjects(const RegFile& file, const std::vector<PathMap>& maps) {
  FileProjects result;
  std::vector<Gathered> gathered;
  std::unordered_map<std::string, std::size_t> by_name;  // folded project name, into gathered
  for (const RegKey& key : file.keys) {
    std::string name;
    bool per_user = false;
    const KeyKind kind = Classify(key.path, name, per_user);
    if (kind == KeyKind::kProjectsKey) continue;
    if (kind == KeyKind::kOther) {
      result.skipped.push_back({key.path, key.line});
      continue;
    }
    if (key.deletion) {
      throw RegFileError(key.line, "a key deletion: import adds projects and deletes none");
    }
    const auto [at, fresh] = by_name.try_emplace(base::AsciiFold(name), gathered.size());
    if (fresh)
      gathered.push_back({FileProject{name, key.path, key.line, {}, {}}, per_user, {}, {}});
    Gathered* it = &gathered[at->second];
    if (!fresh && !base::AsciiEqualNoCase(it->project.key, key.path)) {
      if (per_user == it->per_user) {
        throw RegFileError(key.line, "project '" + name + "' is in the file twice, also at line " +
                                         std::to_string(it->project.line) + " below [" +
                                         it->project.key + "]; keep one of them");
      }
      // Windows reads a per-user copy in place of the machine key: so does the import.
      if (!per_user) {
        result.shadowed.push_back({name, key.line, key.path, it->project.line});
        continue;
      }
      result.shadowed.push_back({it->project.name, it->project.line, it->project.key, key.line});
      *it = {FileProject{name, key.path, key.line, {}, {}}, per_user, {}, {}};
    }
    for (const RegValue& value : key.values) {
      const std::string what =
          value.name.empty() ? "the default value" : "value \"" + value.name + "\"";
      if (value.deletion) {
        throw RegFileError(value.line,
                           what + " is a deletion: import adds entries and deletes none");
      }
      if (value.type != ValueType::kString && value.type != ValueType::kExpandString) {
        throw RegFileError(value.line, what + " is " + std::string(TypeName(value.type)) +
                                           ", not text; a project entry is a text value");
      }
      if (value.data.find('\0') != std::string::npos) {
        throw RegFileError(value.line, what + " holds a NUL character");
      }
      if (value.data.size() > kMaxRecordBytes) {
        throw RegFileError(value.line, what + " is longer than a project entry can be");
      }
      const auto [same, added] =
          it->value_index.try_emplace(base::AsciiFold(value.name), it->values.size());
      if (added) {
        it->values.push_back(&value);
      } else {
        it->values[same->second] = &value;
      }
    }
  }
  Mapper mapper(maps, result);
  for (Gathered& g : gathered) {
    for (const RegValue* value : g.values) {
      if (value->data.empty()) continue;
      base::SettingsEntry entry = ProjectStore::ParseRecord(value->data);
      const bool directory = !entry.subdirs.empty();
      entry.path1 = mapper.Map(g.project.name, entry.path1, directory, value->line);
      entry.path2 = mapper.Map(g.project.name, entry.path2, true, value->line);
      g.project.entries.push_back(std::move(entry));
      g.project.entry_lines.push_back(value->line);
    }
    result.projects.push_back(std::move(g.project));
  }
  mapper.Finish();
  if (result.projects.empty()) {
    throw RegFileError(0, "no project in the file: no key below HKEY_LOCAL_MACHINE\\" +
                              std::string("Software\\") + std::string(kVendorKey));
  }
  return result;
}

std::string WriteProject(std::string_view name, const std::vector<base::SettingsEntry>& entries,
                         RegView view) {
  if (!IsValidUtf8(name)) {
    throw RegFileError(0, "the project name is not valid UTF-8, which a registry file cannot hold");
  }
  if (name.find_first_of("\r\n") != std::string_view::npos) {
    throw RegFileError(0, "the project name holds a line break, which a key line cannot hold");
  }
  RegKey key;
  key.path = std::string(view == RegView::k32Bit ? k32BitProjectsKey : k64BitProjectsKey) + "\\" +
             std::string(name);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const base::SettingsEntry& entry = entries[i];
    const std::pair<const std::string*, std::string_view> fields[] = {
        {&entry.path1, "Path I"},
        {&entry.path2, "Path II"},
        {&entry.subdirs, "the subdirectory text"}};
    for (const auto& [field, label] : fields) {
      if (!IsValidUtf8(*field)) {
        throw RegFileError(0, "entry " + std::to_string(i) + ": " + std::string(label) +
                                  " is not valid UTF-8, which a registry file cannot hold");
      }
    }
    key.values.push_back(
        {std::to_string(i), false, ValueType::kString, ProjectStore::Record(entry), 0});
  }
  return WriteRegFile({key});
}

}  // namespace tandemir::store
