#include "store/project_store.h"

#include <optional>

#include "base/ascii.h"
#include "engine/versions.h"

namespace tandemir::store {

namespace {

constexpr char kFieldSeparator = '!';

std::string ProjectKey(std::string_view project) {
  std::string key(kProjectsKey);
  key += '\\';
  key += project;
  return key;
}

std::string OptionsKey(std::string_view project) {
  std::string key(kOptionsKey);
  key += '\\';
  key += project;
  return key;
}

constexpr std::string_view kKeepValue = "KeepReplaced";
constexpr std::string_view kRetentionValue = "KeepVersions";
constexpr std::string_view kExcludeValue = "Exclude";

bool IsStringType(ValueType type) {
  return type == ValueType::kString || type == ValueType::kExpandString;
}

// The file system and every C-string caller see a text only up to its first NUL.
bool HasNul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// Why `project` names no project, or nullopt when it does. A "\" would make the name a path to a
// key below another project; a name with a NUL is not shown in the text, which would end there.
// The empty name addresses the projects key itself, and keeps the text its save has always had.
std::optional<std::string> NameProblem(std::string_view project) {
  if (project.empty()) return "Failed to create key " + ProjectKey(project);
  if (HasNul(project)) return "Invalid project name: a name cannot contain a NUL byte";
  if (project.find('\\') != std::string_view::npos) {
    return "Invalid project name '" + std::string(project) + "': a name cannot contain \"\\\"";
  }
  return std::nullopt;
}

// Refuses, before anything is written, an entry that a load could not give back whole.
void CheckEntries(const std::vector<base::SettingsEntry>& settings) {
  for (std::size_t i = 0; i < settings.size(); ++i) {
    const base::SettingsEntry& entry = settings[i];
    const std::size_t size = entry.path1.size() + entry.path2.size() + entry.subdirs.size() + 2;
    if (HasNul(entry.path1) || HasNul(entry.path2) || HasNul(entry.subdirs) ||
        size > kMaxRecordBytes) {
      throw StoreError("Failed to set data for '" + std::to_string(i) + "'");
    }
  }
}

void ReadProject(Registry& registry, const std::string& key,
                 std::vector<base::SettingsEntry>& settings) {
  for (const std::string& name : registry.ValueNames(kProjectsRoot, key)) {
    const std::optional<Value> value = registry.ReadValue(kProjectsRoot, key, name);
    if (value && (!IsStringType(value->type) || HasNul(value->data) ||
                  value->data.size() > kMaxRecordBytes)) {
      throw StoreError("Invalid data type for '" + name + "'");
    }
    if (!value || value->data.empty()) continue;
    settings.push_back(ProjectStore::ParseRecord(value->data));
  }
}

// Sets `failure` to the text of the step under way: a failure of the medium is reported as the
// step it stopped.
void WriteProject(Registry& registry, const std::string& key,
                  const std::vector<base::SettingsEntry>& settings, std::string& failure) {
  failure = "Failed to create key " + key;
  registry.CreateKey(kProjectsRoot, key);
  for (const std::string& name : registry.ValueNames(kProjectsRoot, key)) {
    registry.DeleteValue(kProjectsRoot, key, name);
  }
  for (std::size_t i = 0; i < settings.size(); ++i) {
    const std::string name = std::to_string(i);
    failure = "Failed to set data for '" + name + "'";
    registry.WriteString(kProjectsRoot, key, name, ProjectStore::Record(settings[i]));
  }
}

// A key's values and subkeys, to write again under another name.
struct KeyTree {
  std::string name;
  std::vector<std::pair<std::string, Value>> values;
  std::vector<KeyTree> subkeys;
};

KeyTree ReadTree(Registry& registry, const std::string& path, std::string name) {
  KeyTree tree{std::move(name), {}, {}};
  for (const std::string& value : registry.ValueNames(kProjectsRoot, path)) {
    if (std::optional<Value> data = registry.ReadValue(kProjectsRoot, path, value)) {
      tree.values.emplace_back(value, std::move(*data));
    }
  }
  for (const std::string& subkey : registry.SubKeys(kProjectsRoot, path)) {
    tree.subkeys.push_back(ReadTree(registry, path + '\\' + subkey, subkey));
  }
  return tree;
}

void WriteTree(Registry& registry, const std::string& path, const KeyTree& tree) {
  registry.CreateKey(kProjectsRoot, path);
  for (const auto& [name, value] : tree.values)
    registry.WriteValue(kProjectsRoot, path, name, value);
  for (const KeyTree& subkey : tree.subkeys) {
    WriteTree(registry, path + '\\' + subkey.name, subkey);
  }
}

// The stored spelling of the project, or nullopt when it is not stored.
std::optional<std::string> StoredName(Registry& registry, std::string_view project) {
  for (const std::string& name : registry.SubKeys(kProjectsRoot, kProjectsKey)) {
    if (base::AsciiEqualNoCase(name, project)) return name;
  }
  return std::nullopt;
}

}  // namespace

void ProjectStore::CheckProjectName(std::string_view project) {
  if (std::optional<std::string> problem = NameProblem(project)) throw StoreError(*problem);
}

std::vector<std::string> ProjectStore::ListProjects() {
  try {
    std::vector<std::string> names;
    registry_.Atomically([&] {
      registry_.CreateKey(kProjectsRoot, kProjectsKey);
      names = registry_.SubKeys(kProjectsRoot, kProjectsKey);
    });
    std::erase_if(names, [](const std::string& name) { return NameProblem(name).has_value(); });
    return names;
  } catch (const RegistryError&) {
    return {};
  }
}

void ProjectStore::LoadSettings(std::string_view project,
                                std::vector<base::SettingsEntry>& settings) {
  settings.clear();
  CheckProjectName(project);
  const std::string key = ProjectKey(project);
  // One transaction, so that a save by another process at the same moment is seen whole or not
  // at all. A failure of the medium is raised rather than shown as an empty project, which the
  // next save would then write over the stored one.
  try {
    registry_.Atomically([&] { ReadProject(registry_, key, settings); });
  } catch (const RegistryError& e) {
    throw StoreError(e.what());
  }
}

void ProjectStore::SaveSettings(std::string_view project,
                                const std::vector<base::SettingsEntry>& settings) {
  CheckProjectName(project);
  CheckEntries(settings);
  const std::string key = ProjectKey(project);
  std::string failure = "Failed to create key " + key;
  try {
    registry_.Atomically([&] { WriteProject(registry_, key, settings, failure); });
  } catch (const RegistryError& e) {
    throw StoreError(failure, e.what());
  }
}

void ProjectStore::UpdateSettings(
    std::string_view project,
    const std::function<void(std::vector<base::SettingsEntry>&)>& change) {
  CheckProjectName(project);
  const std::string key = ProjectKey(project);
  // Empty while the registry's own text is the one to report, as for a load.
  std::string failure;
  bool changing = false;
  try {
    registry_.Atomically([&] {
      std::vector<base::SettingsEntry> settings;
      ReadProject(registry_, key, settings);
      changing = true;
      change(settings);
      changing = false;
      CheckEntries(settings);
      WriteProject(registry_, key, settings, failure);
    });
  } catch (const RegistryError& e) {
    if (changing) throw;
    if (failure.empty()) throw StoreError(e.what());
    throw StoreError(failure, e.what());
  }
}

std::vector<bool> ProjectStore::SaveProjects(const std::vector<NamedProject>& projects,
                                             bool replace) {
  for (const NamedProject& project : projects) {
    CheckProjectName(project.name);
    CheckEntries(project.entries);
  }
  std::vector<bool> replaced;
  std::string failure;
  try {
    registry_.Atomically([&] {
      replaced.clear();
      failure.clear();
      for (const NamedProject& project : projects) {
        const bool stored = registry_.KeyExists(kProjectsRoot, ProjectKey(project.name));
        if (stored && !replace) throw ProjectTaken(project.name);
        replaced.push_back(stored);
      }
      for (const NamedProject& project : projects) {
        WriteProject(registry_, ProjectKey(project.name), project.entries, failure);
      }
    });
  } catch (const RegistryError& e) {
    if (failure.empty()) throw StoreError(e.what());
    throw StoreError(failure, e.what());
  }
  return replaced;
}

void ProjectStore::DeleteProject(std::string_view project) {
  CheckProjectName(project);
  try {
    registry_.Atomically([&] {
      if (!registry_.KeyExists(kProjectsRoot, ProjectKey(project))) {
        throw NoSuchProject(std::string(project));
      }
      registry_.DeleteKey(kProjectsRoot, ProjectKey(project));
      registry_.DeleteKey(kProjectsRoot, OptionsKey(project));
    });
  } catch (const RegistryError& e) {
    throw StoreError(e.what());
  }
}

void ProjectStore::RenameProject(std::string_view from, std::string_view to) {
  CheckProjectName(from);
  CheckProjectName(to);
  try {
    registry_.Atomically([&] {
      const std::optional<std::string> stored = StoredName(registry_, from);
      if (!stored) throw NoSuchProject(std::string(from));
      if (*stored == to) return;
      if (!base::AsciiEqualNoCase(from, to) && StoredName(registry_, to)) {
        throw ProjectTaken(std::string(to));
      }
      const KeyTree tree = ReadTree(registry_, ProjectKey(*stored), *stored);
      registry_.DeleteKey(kProjectsRoot, ProjectKey(*stored));
      WriteTree(registry_, ProjectKey(to), tree);
      // The options go with the project, under whatever spelling they were stored.
      if (registry_.KeyExists(kProjectsRoot, OptionsKey(*stored))) {
        const KeyTree options = ReadTree(registry_, OptionsKey(*stored), *stored);
        registry_.DeleteKey(kProjectsRoot, OptionsKey(*stored));
        WriteTree(registry_, OptionsKey(to), options);
      }
    });
  } catch (const RegistryError& e) {
    throw StoreError(e.what());
  }
}

namespace {

std::optional<std::string> ReadText(Registry& registry, const std::string& key,
                                    std::string_view name) {
  const std::optional<Value> value = registry.ReadValue(kProjectsRoot, key, name);
  if (!value || !IsStringType(value->type) || HasNul(value->data)) return std::nullopt;
  return value->data;
}

ProjectOptions ReadOptions(Registry& registry, const std::string& key) {
  ProjectOptions options;
  if (!registry.KeyExists(kProjectsRoot, key)) return options;
  if (const auto text = ReadText(registry, key, kKeepValue)) {
    options.keep = engine::ParseKeepOption(*text).value_or(base::KeepOptions{});
  }
  if (const auto text = ReadText(registry, key, kRetentionValue)) {
    options.retention = engine::ParseRetention(*text).value_or(base::Retention{});
  }
  if (const auto text = ReadText(registry, key, kExcludeValue)) {
    std::size_t from = 0;
    while (from < text->size()) {
      std::size_t end = text->find('\n', from);
      if (end == std::string::npos) end = text->size();
      if (end > from) options.excludes.push_back(text->substr(from, end - from));
      from = end + 1;
    }
  }
  return options;
}

void WriteOptions(Registry& registry, const std::string& key, const ProjectOptions& options) {
  if (options == ProjectOptions{}) {
    registry.DeleteKey(kProjectsRoot, key);
    return;
  }
  registry.CreateKey(kProjectsRoot, key);
  const auto put = [&](std::string_view name, bool set, const std::string& text) {
    if (set) {
      registry.WriteString(kProjectsRoot, key, name, text);
    } else {
      registry.DeleteValue(kProjectsRoot, key, name);
    }
  };
  put(kKeepValue, options.keep.on, engine::KeepOptionText(options.keep));
  put(kRetentionValue, options.retention.any(), engine::RetentionText(options.retention));
  std::string excludes;
  for (const std::string& pattern : options.excludes) {
    if (!excludes.empty()) excludes += '\n';
    excludes += pattern;
  }
  put(kExcludeValue, !options.excludes.empty(), excludes);
}

}  // namespace

ProjectOptions ProjectStore::LoadOptions(std::string_view project) {
  CheckProjectName(project);
  ProjectOptions options;
  try {
    registry_.Atomically([&] { options = ReadOptions(registry_, OptionsKey(project)); });
  } catch (const RegistryError& e) {
    throw StoreError(e.what());
  }
  return options;
}

void ProjectStore::UpdateOptions(std::string_view project,
                                 const std::function<void(ProjectOptions&)>& change) {
  CheckProjectName(project);
  const std::string key = OptionsKey(project);
  bool changing = false;
  try {
    registry_.Atomically([&] {
      ProjectOptions options = ReadOptions(registry_, key);
      changing = true;
      change(options);
      changing = false;
      for (const std::string& pattern : options.excludes) {
        if (HasNul(pattern) || pattern.find('\n') != std::string::npos || pattern.empty()) {
          throw StoreError("Failed to set data for '" + std::string(kExcludeValue) + "'");
        }
      }
      WriteOptions(registry_, key, options);
    });
  } catch (const RegistryError& e) {
    if (changing) throw;
    throw StoreError("Failed to create key " + key, e.what());
  }
}

std::string ProjectStore::Record(const base::SettingsEntry& entry) {
  std::string record;
  record.reserve(entry.path1.size() + entry.path2.size() + entry.subdirs.size() + 2);
  record += entry.path1;
  record += kFieldSeparator;
  record += entry.path2;
  record += kFieldSeparator;
  record += entry.subdirs;
  return record;
}

base::SettingsEntry ProjectStore::ParseRecord(std::string_view record) {
  base::SettingsEntry entry;
  const std::size_t first = record.find(kFieldSeparator);
  entry.path1 = record.substr(0, first);
  if (first == std::string_view::npos) return entry;
  const std::string_view rest = record.substr(first + 1);
  const std::size_t second = rest.find(kFieldSeparator);
  entry.path2 = rest.substr(0, second);
  if (second == std::string_view::npos) return entry;
  entry.subdirs = rest.substr(second + 1);
  return entry;
}

}  // namespace tandemir::store
