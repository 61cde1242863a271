// What a project keeps of the files its copies replace, and how long: the place of a side's
// versions, and the retention rule that thins them out at the end of a sync.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/project_options.h"
#include "engine/log_list.h"
#include "platform/versions.h"

namespace tandemir::engine {

// "on", "off" or a folder; nullopt for anything else ("" too). A folder must be absolute.
std::optional<base::KeepOptions> ParseKeepOption(std::string_view text);
std::string KeepOptionText(const base::KeepOptions& keep);
// "N" (the last N per file) or "Nd" (N days); "0" keeps everything. nullopt otherwise.
std::optional<base::Retention> ParseRetention(std::string_view text);
std::string RetentionText(const base::Retention& retention);

// The versions folder for the side whose root (or a file entry's folder) is `root_folder`,
// ending with the separator. With the option off, the default place: a both-changed row is
// always kept there.
std::string VersionsFolder(const base::KeepOptions& keep, std::string_view root_folder);

// Where the copy of a row keeps the file it replaces: `target` is the written side as the
// platform reaches it. Empty when nothing is to be kept.
platform::KeepReplaced KeepPlace(const base::KeepOptions& keep, const platform::FileRef& target);

// Every versions folder the list's entries write into, both sides, each once.
std::vector<std::string> VersionsFolders(const base::KeepOptions& keep, const LogList& log);

struct RetentionReport {
  std::vector<std::string> removed;  // whole paths, in the order removed
  // What could not be removed or read, as "path: reason".
  std::vector<std::string> failed;
};

// Removes from the folders the versions the rule no longer keeps, at `now` (UTC seconds): beyond
// the last `last` of each file, and those kept more than `days` days ago. Only names the copy
// gives its versions are touched. Nothing with a rule that keeps everything.
RetentionReport ApplyRetention(const std::vector<std::string>& folders, const base::Retention& rule,
                               std::int64_t now);

}  // namespace tandemir::engine
