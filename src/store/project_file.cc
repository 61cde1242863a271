#include "store/project_file.h"

#include <algorithm>
#include <array>

#include "platform/fs.h"
#include "store/project_store.h"

namespace tandemir::store {

namespace {

constexpr std::array<std::string_view, 2> kMachineViews = {
    "HKEY_LOCAL_MACHINE\\Software\\",
    "HKEY_CURRENT_USER\\Software\\Classes\\VirtualStore\\MACHINE\\SOFTWARE\\",
};
constexpr std::string_view kWow64 = "Wow6432Node\\";
constexpr std::string_view kVendorKey = "Brenvik\\Tandemir";

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && AsciiEqualNoCase(text.substr(0, prefix.size()), prefix);
}

enum class KeyKind { kProject, kProjectsKey, kOther };

KeyKind Classify(std::string_view path, std::string& project) {
  for (std::string_view view : kMachineViews) {
    if (!StartsWithNoCase(path, view)) continue;
    std::string_view rest = path.substr(view.size());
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
  return KeyKind::kOther;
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

std::string Mapped(const std::string& path, const std::vector<PathMap>& maps, bool directory,
                   std::size_t& unmapped) {
  if (path.empty()) return path;
  std::optional<std::string> local = MapPath(path, maps);
  if (!local) {
    ++unmapped;
    return path;
  }
  if (directory && !IsDirEntry(*local)) *local += platform::kSeparator;
  return *local;
}

struct Gathered {
  FileProject project;
  std::vector<const RegValue*> values;
};

}  // namespace

std::optional<std::string> MapPath(std::string_view path, const std::vector<PathMap>& maps) {
  const PathMap* best = nullptr;
  for (const PathMap& map : maps) {
    if (StartsWithNoCase(path, map.windows_prefix) &&
        (best == nullptr || map.windows_prefix.size() > best->windows_prefix.size())) {
      best = &map;
    }
  }
  if (best == nullptr) return std::nullopt;
  std::string rest(path.substr(best->windows_prefix.size()));
  std::replace(rest.begin(), rest.end(), '\\', platform::kSeparator);
  std::string result = best->local;
  // One separator where the two meet, whichever side spells it.
  if (!IsDirEntry(result) && best->windows_prefix.ends_with('\\')) result += platform::kSeparator;
  if (IsDirEntry(result) && !rest.empty() && rest.front() == platform::kSeparator) rest.erase(0, 1);
  return result + rest;
}

std::optional<std::string> ProjectOfKey(std::string_view key_path) {
  std::string project;
  if (Classify(key_path, project) != KeyKind::kProject) return std::nullopt;
  return project;
}

FileProjects ReadProjects(const RegFile& file, const std::vector<PathMap>& maps) {
  FileProjects result;
  std::vector<Gathered> gathered;
  for (const RegKey& key : file.keys) {
    std::string name;
    const KeyKind kind = Classify(key.path, name);
    if (kind == KeyKind::kProjectsKey) continue;
    if (kind == KeyKind::kOther) {
      result.skipped.push_back({key.path, key.line});
      continue;
    }
    if (key.deletion) {
      throw RegFileError(key.line, "a key deletion: import adds projects and deletes none");
    }
    auto it = std::find_if(gathered.begin(), gathered.end(), [&](const Gathered& g) {
      return AsciiEqualNoCase(g.project.name, name);
    });
    if (it == gathered.end()) {
      gathered.push_back({FileProject{name, key.path, key.line, {}, {}}, {}});
      it = gathered.end() - 1;
    } else if (!AsciiEqualNoCase(it->project.key, key.path)) {
      throw RegFileError(key.line, "project '" + name + "' is in the file twice, also at line " +
                                       std::to_string(it->project.line) + " below [" +
                                       it->project.key + "]; keep one of them");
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
      auto same = std::find_if(it->values.begin(), it->values.end(), [&](const RegValue* v) {
        return AsciiEqualNoCase(v->name, value.name);
      });
      if (same != it->values.end()) {
        *same = &value;
      } else {
        it->values.push_back(&value);
      }
    }
  }
  for (Gathered& g : gathered) {
    for (const RegValue* value : g.values) {
      if (value->data.empty()) continue;
      SettingsEntry entry = ProjectStore::ParseRecord(value->data);
      const bool directory = !entry.subdirs.empty();
      entry.path1 = Mapped(entry.path1, maps, directory, result.unmapped_paths);
      entry.path2 = Mapped(entry.path2, maps, true, result.unmapped_paths);
      g.project.entries.push_back(std::move(entry));
      g.project.entry_lines.push_back(value->line);
    }
    result.projects.push_back(std::move(g.project));
  }
  if (result.projects.empty()) {
    throw RegFileError(0, "no project in the file: no key below HKEY_LOCAL_MACHINE\\" +
                              std::string("Software\\") + std::string(kVendorKey));
  }
  return result;
}

std::string WriteProject(std::string_view name, const std::vector<SettingsEntry>& entries) {
  if (!IsValidUtf8(name)) {
    throw RegFileError(0, "the project name is not valid UTF-8, which a registry file cannot hold");
  }
  if (name.find_first_of("\r\n") != std::string_view::npos) {
    throw RegFileError(0, "the project name holds a line break, which a key line cannot hold");
  }
  RegKey key;
  key.path = std::string(RootName(kProjectsRoot)) + "\\" + std::string(kProjectsKey) + "\\" +
             std::string(name);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const SettingsEntry& entry = entries[i];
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
