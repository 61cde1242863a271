// The names a project, or one run, leaves out: glob patterns on a file's path below its entry's
// root. "*" is any run of characters within one name, "?" one character, "**" any run across
// folders ("**/" also none); a trailing "/" matches folders only, whose whole content is then
// left out. A pattern without any other "/" matches a name at any depth ("*.tmp"); one with a
// "/" matches the whole path from the root ("build/out/", "docs/**/*.bak"; a leading "/" is
// dropped). Letters compare in ASCII case folding, as names pair.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tandemir::engine {

// Offered to the user, never applied unasked: office lock files and the system's folder files.
inline constexpr std::array<std::string_view, 3> kSuggestedExcludes = {"~$*", "Thumbs.db",
                                                                       "desktop.ini"};

class ExcludeList {
 public:
  ExcludeList() = default;
  explicit ExcludeList(const std::vector<std::string>& patterns);

  bool empty() const { return patterns_.empty(); }
  // `rel`: the path below the entry's root, folders joined by the separator; `folder` when it
  // names a folder.
  bool Matches(std::string_view rel, bool folder) const;

  // Why a pattern cannot be used ("" or a lone "/"), or nullopt.
  static std::optional<std::string> Problem(std::string_view pattern);

 private:
  struct Pattern {
    std::string glob;  // '/' between folders
    bool anchored = false;
    bool folders_only = false;
  };
  std::vector<Pattern> patterns_;
};

}  // namespace tandemir::engine
