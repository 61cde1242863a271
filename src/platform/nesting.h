// Whether one directory lies inside another, judged by where the two really are, so that links,
// "..", doubled separators and bind mounts cannot hide it (nesting_posix.cc here). On Windows
// (nesting_win.cc) folders are told apart by volume and file index, names not made yet compare
// without case, and ".." is taken by name, as the system itself takes it there.
#pragma once

#include <cstdint>
#include <string>

namespace tandemir::platform {

enum class Nesting : std::uint8_t {
  kNone,               // neither lies inside the other
  kSame,               // one directory reached by two paths
  kSecondInsideFirst,  // `b` lies strictly inside `a`
  kFirstInsideSecond,  // `a` lies strictly inside `b`
};

// Compares two directory paths (raw bytes, with or without a trailing separator; a relative one
// counts from the working folder). A path that does not exist yet stands for its longest existing
// ancestor followed by the remaining names, ".." among them dropping the name before it: the
// place where the directory would be created. A name that cannot be entered as a directory
// (missing, a file, not searchable) counts as not existing yet. When not even that can be told
// (the start or a parent cannot be opened), the answer is kNone.
Nesting CompareDirs(const std::string& a, const std::string& b);

}  // namespace tandemir::platform
