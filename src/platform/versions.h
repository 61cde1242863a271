// Keeping the file a copy replaces: where it goes, how its kept name is made, and the listing and
// removal a retention rule needs (versions_posix.cc, versions_win.cc).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace tandemir::platform {

// The folder a side's versions go to when the user names none, at its entry's root. Its name
// begins with "." (on Windows it is also made hidden), and a scan never descends into it.
inline constexpr std::string_view kVersionsFolder = ".tandemir-versions";

// Where a copy keeps the file it replaces: `folder` (a path ending with the separator) and
// below it `rel` (folders joined by the separator), to which the replaced file's time is added.
// An empty folder keeps nothing.
struct KeepReplaced {
  std::string folder;
  std::string rel;
  bool wanted() const { return !folder.empty(); }
};

// The kept name of the file `name` last modified at `mtime` (UTC seconds), the `attempt`th try
// (0 first, a later one when that name is taken): the local time goes before the extension,
// "report.txt" giving "report~20270102-140503.txt", then "report~20270102-140503~1.txt".
std::string VersionName(std::string_view name, std::int64_t mtime, int attempt);

// The parts of a kept name: the original name and the order of the versions of one file
// (the time, then the attempt). False for a name VersionName does not make.
struct VersionOf {
  std::string original;
  std::string order;  // compares as text in the order the versions were kept
};
bool ParseVersionName(std::string_view name, VersionOf& version);

// One kept file found below a versions folder: its path below it, and when it was kept (the
// time its name was last changed: the link or move into the folder).
struct KeptVersion {
  std::string rel;
  std::int64_t kept_at = 0;
};

// Calls `visit` for every regular file below `folder`, never through a link. False when the
// folder or one below it could not be read (what was found is still visited); true for a folder
// that is not there.
bool ListVersions(const std::string& folder, const std::function<void(const KeptVersion&)>& visit);

// Removes the kept file `rel` below `folder`; 0 or the errno.
int RemoveVersion(const std::string& folder, const std::string& rel);

}  // namespace tandemir::platform
