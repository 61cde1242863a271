/*
 * Gives the names of the two roots and cuts key paths at the backslashes.
 */
#include "store/registry.h"

namespace tandemir::store {

std::string_view RootName(Root root) {
  switch (root) {
    case Root::kLocalMachine:
      return "HKEY_LOCAL_MACHINE";
    case Root::kCurrentUser:
      return "HKEY_CURRENT_USER";
  }
  return "";
}

std::optional<std::vector<std::string_view>> SplitKeyPath(std::string_view path) {
  std::vector<std::string_view> levels;
  if (path.empty()) return levels;
  while (true) {
    const std::size_t end = path.find('\\');
    const std::string_view level = path.substr(0, end);
    if (level.empty()) return std::nullopt;
    // The levels are views into the caller's text, which must outlive them: "a\b" gives "a" and
    // "b".
    levels.push_back(level);
    if (end == std::string_view::npos) return levels;
    path.remove_prefix(end + 1);
  }
}

}  // namespace tandemir::store
