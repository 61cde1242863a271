// Projects in the registry: one key per project below the projects key, one string value per
// entry named by its index, holding Path I "!" Path II "!" subdirectory text.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "engine/types.h"
#include "store/registry.h"

namespace tandemir::store {

inline constexpr Root kProjectsRoot = Root::kLocalMachine;
inline constexpr std::string_view kProjectsKey = "Software\\Brenvik\\Tandemir";

// A store failure, with the text a front end shows: "Failed to create key %s",
// "Failed to set data for '%s'", "Invalid data type for '%s'", or the registry's own error.
class StoreError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class ProjectStore {
 public:
  explicit ProjectStore(Registry& registry) : registry_(registry) {}

  // The project names in the registry's order; creates the projects key when it is missing.
  // Never throws for a key that cannot be opened: the list is then empty.
  std::vector<std::string> ListProjects();

  // Empties `settings` and fills it from the project's key. A missing key gives an empty list.
  // A value that is not a string, or holds a NUL byte, throws StoreError "Invalid data type for
  // 'N'"; the entries before it stay in `settings`.
  // A registry that cannot be read throws StoreError with the registry's text, rather than
  // passing for an empty project that the next save would write over the stored one.
  void LoadSettings(std::string_view project, std::vector<SettingsEntry>& settings);

  // Replaces the project's key (with everything below it) by the entries. All or nothing: when
  // it throws StoreError, the stored project is the one from before the call. An entry with a NUL
  // byte in any field is refused with "Failed to set data for 'N'" before anything is written.
  void SaveSettings(std::string_view project, const std::vector<SettingsEntry>& settings);

  // The record text of an entry, and its split at the first two "!".
  static std::string Record(const SettingsEntry& entry);
  static SettingsEntry ParseRecord(std::string_view record);

 private:
  Registry& registry_;
};

}  // namespace tandemir::store
