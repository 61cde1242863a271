// The pair list: which files of each entry belong together, in a fixed order.
#pragma once

#include <string>
#include <vector>

#include "engine/log_list.h"
#include "engine/progress.h"
#include "engine/types.h"

namespace tandemir {

using NameList = std::vector<std::string>;

// Appends to `names` the relative names (folders joined by the separator, no leading one) of the
// files in base + rel, depth first when `recursive`. Read-only, hidden and system files, links
// and anything that is not a regular file are left out; a folder that cannot be opened adds
// nothing. Calls `pump` for every directory item. Returns false when `pump` stopped it.
bool ScanDir(const std::string& base, const std::string& rel, bool recursive, NameList& names,
             const Pump& pump, Progress& progress);

// Rebuilds `log` from `settings`: all rows of the first entry, then the second's, and so on.
// Turns the Copy state off. Calls `pump` for every directory item and after each entry.
// Returns false when `pump` stopped it (the rows built so far stay).
bool BuildLog(const std::vector<SettingsEntry>& settings, LogList& log, bool& copy_state,
              const Pump& pump = {});

}  // namespace tandemir
