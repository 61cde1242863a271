// One edit of a project's settings list, as the settings page's commands ask for it; the session
// applies it (Session::Apply) and holds the list that results.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "base/settings_entry.h"

namespace tandemir::session {

// Entries appended at the end (none when the dialog gave none), or the entry taken out that the
// list showed at an index.
struct SettingsChange {
  std::vector<base::SettingsEntry> appended;
  struct Removal {
    std::size_t index;
    base::SettingsEntry entry;
  };
  std::optional<Removal> removed;
};

}  // namespace tandemir::session
