// Projects in the registry: one key per project below the projects key, one string value per
// entry named by its index, holding Path I "!" Path II "!" subdirectory text.
#pragma once

#include <cstddef>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/project_options.h"
#include "base/settings_entry.h"
#include "store/registry.h"

namespace tandemir::store {

inline constexpr Root kProjectsRoot = Root::kLocalMachine;
inline constexpr std::string_view kProjectsKey = "Software\\Brenvik\\Tandemir";

// The largest value a project holds: the record text of one entry, separators included.
inline constexpr std::size_t kMaxRecordBytes = 1024 * 1024;

// What a project keeps beside its entries, in a key of its own below the options key, a sibling
// of the projects key: the projects key and the project keys hold only what they always held.
inline constexpr std::string_view kOptionsKey = "Software\\Brenvik\\Tandemir Options";

struct ProjectOptions {
  base::KeepOptions keep;             // value "KeepReplaced": "on", "off" or a folder
  base::Retention retention;          // value "KeepVersions": "N" or "Nd"
  std::vector<std::string> excludes;  // value "Exclude": the patterns, one a line
  bool operator==(const ProjectOptions&) const = default;
};

// A store failure, with the text a front end shows: "Failed to create key %s",
// "Failed to set data for '%s'", "Invalid data type for '%s'", "Invalid project name '%s': a name
// cannot contain "\"", "Invalid project name: a name cannot contain a NUL byte", or the
// registry's own error. `cause` is the registry's error under a step's text ("Registry file F:
// database or disk is full"), or "" when the text is the registry's own.
class StoreError : public std::runtime_error {
 public:
  explicit StoreError(const std::string& message, std::string cause = {})
      : std::runtime_error(message), cause_(std::move(cause)) {}
  const std::string& cause() const { return cause_; }

 private:
  std::string cause_;
};

// A project that the store does not hold, and a name that another stored project has; both carry
// the name.
class NoSuchProject : public StoreError {
 public:
  explicit NoSuchProject(const std::string& project)
      : StoreError("No project '" + project + "'"), project_(project) {}
  const std::string& project() const { return project_; }

 private:
  std::string project_;
};

class ProjectTaken : public StoreError {
 public:
  explicit ProjectTaken(const std::string& project)
      : StoreError("Project '" + project + "' exists"), project_(project) {}
  const std::string& project() const { return project_; }

 private:
  std::string project_;
};

struct NamedProject {
  std::string name;
  std::vector<base::SettingsEntry> entries;
};

class ProjectStore {
 public:
  explicit ProjectStore(Registry& registry) : registry_(registry) {}

  // Throws the StoreError a load or save would give when `project` is empty or holds "\" or a NUL.
  static void CheckProjectName(std::string_view project);

  // The project names in the registry's order, leaving out any key that CheckProjectName
  // refuses; creates the projects key when it is missing. Never throws for a key that cannot be
  // opened: the list is then empty.
  std::vector<std::string> ListProjects();

  // Empties `settings` and fills it from the project's key. A missing key gives an empty list.
  // A name that CheckProjectName refuses throws its StoreError before the registry is read.
  // A value that is not a string, holds a NUL byte or is longer than kMaxRecordBytes throws
  // StoreError "Invalid data type for 'N'"; the entries before it stay in `settings`.
  // A registry that cannot be read throws StoreError with the registry's text, rather than
  // passing for an empty project that the next save would write over the stored one.
  void LoadSettings(std::string_view project, std::vector<base::SettingsEntry>& settings);

  // Replaces the values of the project's key by the entries; the key keeps the name it was made
  // with and any key below it. All or nothing: when it throws StoreError, the stored project is
  // the one from before the call. A name that CheckProjectName refuses, and an entry with a NUL
  // byte in any field or a record longer than kMaxRecordBytes ("Failed to set data for 'N'"),
  // are refused before anything is written.
  void SaveSettings(std::string_view project, const std::vector<base::SettingsEntry>& settings);

  // Loads the project, lets `change` edit the entries and saves them, in one transaction: no
  // other process writes in between, so concurrent updates all take effect. Fails as LoadSettings
  // while reading (without calling `change`) and as SaveSettings while writing. An exception from
  // `change` undoes the writes it made and goes on unchanged.
  void UpdateSettings(std::string_view project,
                      const std::function<void(std::vector<base::SettingsEntry>&)>& change);

  // Saves every project as SaveSettings would, in one transaction: all of them or none. A stored
  // project of one of the names throws ProjectTaken before anything is written, unless
  // `replace`. Returns, for each project, whether it replaced a stored one.
  std::vector<bool> SaveProjects(const std::vector<NamedProject>& projects, bool replace);

  // Removes the project's key with everything below it; throws NoSuchProject when not stored.
  void DeleteProject(std::string_view project);

  // Moves the project's key, its values and any key below it, to `to`, in one transaction.
  // Throws NoSuchProject, ProjectTaken when another project is called `to` (names differing
  // only in ASCII case are one project, so a change of case alone is taken), or the StoreError
  // of CheckProjectName for `to`. Renaming to the very same name changes nothing.
  void RenameProject(std::string_view from, std::string_view to);

  // The project's options; all off for a project that has none stored. A value that does not
  // read as its kind is taken as off. Throws StoreError when the registry cannot be read.
  ProjectOptions LoadOptions(std::string_view project);
  // Reads the options, lets `change` edit them and stores them, in one transaction; options all
  // off leave no key. A pattern holding a line break or a NUL is refused
  // ("Failed to set data for 'Exclude'") before anything is written.
  void UpdateOptions(std::string_view project, const std::function<void(ProjectOptions&)>& change);

  // The record text of an entry, and its split at the first two "!".
  static std::string Record(const base::SettingsEntry& entry);
  static base::SettingsEntry ParseRecord(std::string_view record);

 private:
  Registry& registry_;
};

}  // namespace tandemir::store
