// Inside the platform layer only: what the file layers of both systems compute alike, the walk
// down a cursor's chain of folders among it, over each system's own way to open a level.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/fs.h"

namespace tandemir::platform {

inline bool IsDotOrDotDot(std::string_view name) { return name == "." || name == ".."; }

// A name that is one level: none of these could lead the system to another level.
inline bool IsLevelName(std::string_view name) {
  if (name.empty() || IsDotOrDotDot(name)) return false;
  for (const char c : name) {
    if (IsFolderDelimiter(c)) return false;
  }
  return true;
}

// The folder part of a path, up to and including its last delimiter; "" when it has none.
inline std::string_view FolderOfPath(std::string_view path) {
  for (std::size_t i = path.size(); i > 0; --i) {
    if (IsFolderDelimiter(path[i - 1])) return path.substr(0, i);
  }
  return {};
}

inline FileId Unreachable(int error) {
  FileId id;
  id.kind = FileId::Kind::kUnreachable;
  id.error = error;
  return id;
}

// What a failed lookup of a file below a root says about it: nothing there (also when the root
// itself could not be opened as a folder), something else in a folder's place, or the file
// could not be looked at.
inline FileId FromLookupError(int error, bool root_open) {
  if (error == ENOENT) return {};
  if (error == ENOTDIR || error == ELOOP) {
    FileId id;
    if (root_open) id.kind = FileId::Kind::kOther;
    return id;
  }
  return Unreachable(error);
}

// Whether the root a cursor opened at `root` is the folder it should be: `expected` (the scan's),
// or without one the folder the cursor first found there, which `taken` then keeps.
bool RootAsTaken(std::vector<std::pair<std::string, FolderId>>& taken, const std::string& root,
                 const FolderId& open, const FolderId* expected);

// Walks a cursor's chain (`chain.impl`: its `root`, and its `levels`, levels[0] the root and each
// with its `name`) to the folder that holds `file`, level by level, keeping the levels the last
// walk opened where they still lie on the way. The system's steps: chain.OpenRootLevel(root_path,
// error) starts the chain anew; chain.RootAsExpected(expected, error); chain.OpenLevel(name,
// create, made, error) adds a level below the last; chain.CloseBelow(depth). `name` gets the
// file's own name; missing levels are made with `create` and their paths added to `created`.
// False with `error`.
template <typename Chain>
bool WalkToFolder(Chain& chain, FileRef file, bool create, std::string_view& name, int& error,
                  std::vector<std::string>* created) {
  std::string_view root_path = file.root;
  std::string_view rel = file.rel;
  if (rel.empty()) {  // the root names the file itself: its folder is the chain's root
    root_path = FolderOfPath(file.root);
    rel = file.root.substr(root_path.size());
  }
  const bool fresh = chain.impl.levels.empty() || chain.impl.root != root_path;
  if (fresh && !chain.OpenRootLevel(root_path, error)) return false;
  if ((fresh || file.root_id != nullptr) && !chain.RootAsExpected(file.root_id, error)) {
    return false;
  }
  std::size_t depth = 1;
  std::size_t pos = 0;
  for (std::size_t slash; (slash = rel.find(kSeparator, pos)) != std::string_view::npos;) {
    const std::string_view part = rel.substr(pos, slash - pos);
    pos = slash + 1;
    if (!IsLevelName(part)) {
      error = EINVAL;  // a relative name never climbs out of its root, nor jumps levels
      return false;
    }
    if (depth < chain.impl.levels.size() && chain.impl.levels[depth].name == part) {
      ++depth;
      continue;
    }
    chain.CloseBelow(depth);
    bool made = false;
    const bool opened = chain.OpenLevel(part, create, made, error);
    if (made && created != nullptr) {
      created->push_back(chain.impl.root + std::string(rel.substr(0, slash)));
    }
    if (!opened) return false;
    ++depth;
  }
  chain.CloseBelow(depth);
  name = rel.substr(pos);
  if (!IsLevelName(name)) {
    error = EINVAL;
    return false;
  }
  return true;
}

}  // namespace tandemir::platform
