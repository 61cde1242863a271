#include "store/project_store.h"

namespace tandemir::store {

namespace {

constexpr char kFieldSeparator = '!';

std::string ProjectKey(std::string_view project) {
  std::string key(kProjectsKey);
  key += '\\';
  key += project;
  return key;
}

bool IsStringType(ValueType type) {
  return type == ValueType::kString || type == ValueType::kExpandString;
}

// The file system and every C-string caller see a text only up to its first NUL.
bool HasNul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

}  // namespace

std::vector<std::string> ProjectStore::ListProjects() {
  try {
    std::vector<std::string> names;
    registry_.Atomically([&] {
      registry_.CreateKey(kProjectsRoot, kProjectsKey);
      names = registry_.SubKeys(kProjectsRoot, kProjectsKey);
    });
    return names;
  } catch (const RegistryError&) {
    return {};
  }
}

void ProjectStore::LoadSettings(std::string_view project, std::vector<SettingsEntry>& settings) {
  settings.clear();
  const std::string key = ProjectKey(project);
  // One transaction, so that a save by another process at the same moment is seen whole or not
  // at all. A failure of the medium is raised rather than shown as an empty project, which the
  // next save would then write over the stored one.
  try {
    registry_.Atomically([&] {
      for (const std::string& name : registry_.ValueNames(kProjectsRoot, key)) {
        const std::optional<Value> value = registry_.ReadValue(kProjectsRoot, key, name);
        if (value && (!IsStringType(value->type) || HasNul(value->data))) {
          throw StoreError("Invalid data type for '" + name + "'");
        }
        if (!value || value->data.empty()) continue;
        settings.push_back(ParseRecord(value->data));
      }
    });
  } catch (const RegistryError& e) {
    throw StoreError(e.what());
  }
}

void ProjectStore::SaveSettings(std::string_view project,
                                const std::vector<SettingsEntry>& settings) {
  for (std::size_t i = 0; i < settings.size(); ++i) {
    const SettingsEntry& entry = settings[i];
    if (HasNul(entry.path1) || HasNul(entry.path2) || HasNul(entry.subdirs)) {
      throw StoreError("Failed to set data for '" + std::to_string(i) + "'");
    }
  }
  const std::string key = ProjectKey(project);
  // The text of the step under way: a failure of the medium is reported as the step it stopped.
  std::string failure = "Failed to create key " + key;
  try {
    registry_.Atomically([&] {
      registry_.DeleteKey(kProjectsRoot, key);
      registry_.CreateKey(kProjectsRoot, key);
      for (std::size_t i = 0; i < settings.size(); ++i) {
        const std::string name = std::to_string(i);
        failure = "Failed to set data for '" + name + "'";
        registry_.WriteString(kProjectsRoot, key, name, Record(settings[i]));
      }
    });
  } catch (const RegistryError&) {
    throw StoreError(failure);
  }
}

std::string ProjectStore::Record(const SettingsEntry& entry) {
  std::string record;
  record.reserve(entry.path1.size() + entry.path2.size() + entry.subdirs.size() + 2);
  record += entry.path1;
  record += kFieldSeparator;
  record += entry.path2;
  record += kFieldSeparator;
  record += entry.subdirs;
  return record;
}

SettingsEntry ProjectStore::ParseRecord(std::string_view record) {
  SettingsEntry entry;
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
