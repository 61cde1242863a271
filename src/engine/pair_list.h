// The pair list: which files of each entry belong together, in a fixed order.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/log_list.h"
#include "engine/progress.h"
#include "engine/types.h"
#include "platform/fs.h"

namespace tandemir::engine {

using NameList = std::vector<std::string>;

// A folder below a scan's base whose listing failed: its relative name with the closing
// separator ("" for the base itself) and the errno.
struct UnreadRel {
  std::string rel;
  int error = 0;
};

// Folders deeper than this below an entry's root are not walked, and count as not read.
inline constexpr std::size_t kMaxScanDepth = 256;

// Appends to `names` the relative names (folders joined by the separator, no leading one) of the
// files in base + rel, depth first when `recursive`. Read-only, hidden and system files, links
// and anything that is not a regular file are left out; no link below base is ever followed.
// A base that does not exist adds nothing; a folder whose listing fails adds nothing and is
// reported in `unread`. A folder that is the same as `skip` (the other side's root, when one lies
// inside the other) is not walked. What is left out is counted in `skipped`; `times` gets each
// name's time in the scan's form (ScanTime). Calls `pump` for every
// directory item. Returns false when `pump` stopped it.
bool ScanDir(const std::string& base, const std::string& rel, bool recursive, NameList& names,
             const Pump& pump, Progress& progress, std::vector<UnreadRel>* unread = nullptr,
             const platform::FolderId* skip = nullptr, SkippedItems* skipped = nullptr,
             std::vector<ScanSeconds>* times = nullptr);

// Rebuilds `log` from `settings`: all rows of the first entry, then the second's, and so on.
// A name of Path II pairs with Path I's row of exactly its spelling, else with the one whose name
// differs only in ASCII case; where a side holds two or more names that fold together, the
// names without an exact partner get rows of their own, after the entry's other rows, flagged
// kCaseTwin. The folders the roots led to are kept in the log (see FileRef). Turns the Copy
// state off. The scan's times of the files are kept in the log (see ScanTimes).
// Folders that could not be read are listed in the log's unread_folders, and the rows below them
// are flagged. Calls `pump` for every directory item and after each entry. Returns false when
// `pump` stopped it (the rows built so far stay).
bool BuildLog(const std::vector<base::SettingsEntry>& settings, LogList& log, bool& copy_state,
              const Pump& pump = {});

}  // namespace tandemir::engine
