// Sides of an entry that this machine's scan cannot walk, such as a folder on another machine:
// where the pair list takes their listings and the check its looks at their files. The pair list
// pairs such a listing by the same rules and in the same order as one it walked itself.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "engine/log_list.h"
#include "platform/fs.h"

namespace tandemir::engine {

// A folder below a scan's base whose listing failed: its relative name with the closing
// separator ("" for the base itself), the errno, and, for a side reached otherwise than through
// this machine's files, what failed in words (then the errno may be 0).
struct UnreadRel {
  std::string rel;
  int error = 0;
  std::string reason{};
};

// One file of a side's listing.
struct SideFile {
  std::string rel;  // below the side's root, folders joined by '/'
  ScanSeconds time = kOddTime;
};

struct SideListing {
  std::vector<SideFile> files;    // in the scan's depth-first order
  std::vector<UnreadRel> unread;  // the folders below the root that could not be listed
};

// Sides the engine reaches through a source rather than through this machine's files. The pair
// list and the check call it from one thread at a time, not always the same one.
class SideSources {
 public:
  virtual ~SideSources() = default;

  // True when `path` (an entry's Path I or Path II as stored) names a side of this source.
  virtual bool Serves(std::string_view path) const = 0;

  // The files below the folder `root` (in its subfolders too when `recursive`) with the scan's
  // rules for what is left out and in its order; a root that does not exist lists nothing.
  // False, with `why`, when the side could not be reached or listed: nothing is known of it.
  virtual bool List(const std::string& root, bool recursive, SideListing& listing,
                    std::string& why) = 0;

  // Looks at root + rels[k] for every k into files[k], as a lookup on this machine would
  // (kMissing where no listed file is there). False, with `why`, when the side could not be
  // reached: nothing is known of its files then.
  virtual bool Look(const std::string& root, const std::vector<std::string>& rels,
                    std::vector<platform::FileId>& files, std::string& why) = 0;
};

}  // namespace tandemir::engine
