#include "engine/excludes.h"

#include <algorithm>
#include <cstdint>

#include "engine/types.h"
#include "platform/fs.h"

namespace tandemir::engine {

namespace {

char Fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool IsSlash(char c) { return c == '/' || platform::IsFolderDelimiter(c); }

// Whether `glob` matches all of `text`: a table over the pattern's and the text's positions, so
// that no pattern costs more than their product.
bool GlobMatch(std::string_view glob, std::string_view text) {
  const std::size_t n = text.size();
  // reach[j]: the pattern so far matches text[0, j).
  std::vector<std::uint8_t> reach(n + 1, 0), next(n + 1, 0);
  reach[0] = 1;
  for (std::size_t p = 0; p < glob.size();) {
    std::fill(next.begin(), next.end(), 0);
    if (glob[p] == '*' && p + 1 < glob.size() && glob[p + 1] == '*') {
      // "**/" may also stand for no folder at all; "**" for any run, separators included.
      const bool folder_run = p + 2 < glob.size() && glob[p + 2] == '/';
      std::uint8_t any = 0;
      for (std::size_t j = 0; j <= n; ++j) {
        any |= reach[j];
        // After "**/" the text is at a folder's start, or where it was (no folder at all).
        if (!folder_run) {
          next[j] = any;
        } else {
          next[j] = reach[j] || (any && j > 0 && IsSlash(text[j - 1]));
        }
      }
      p += folder_run ? 3 : 2;
    } else if (glob[p] == '*') {
      std::uint8_t run = 0;
      for (std::size_t j = 0; j <= n; ++j) {
        if (reach[j]) run = 1;
        next[j] = run;
        if (j < n && IsSlash(text[j])) run = 0;
      }
      ++p;
    } else {
      const char want = glob[p];
      for (std::size_t j = 0; j < n; ++j) {
        if (!reach[j]) continue;
        const char have = text[j];
        const bool ok = want == '?'   ? !IsSlash(have)
                        : want == '/' ? IsSlash(have)
                                      : Fold(want) == Fold(have);
        if (ok) next[j + 1] = 1;
      }
      ++p;
    }
    reach.swap(next);
  }
  return reach[n] != 0;
}

}  // namespace

ExcludeList::ExcludeList(const std::vector<std::string>& patterns) {
  for (const std::string& text : patterns) {
    if (Problem(text)) continue;
    Pattern pattern;
    std::string_view glob = text;
    if (glob.back() == '/') {
      pattern.folders_only = true;
      glob.remove_suffix(1);
    }
    if (glob.front() == '/') {
      pattern.anchored = true;
      glob.remove_prefix(1);
    }
    if (glob.find('/') != std::string_view::npos) pattern.anchored = true;
    pattern.glob.assign(glob);
    patterns_.push_back(std::move(pattern));
  }
}

bool ExcludeList::Matches(std::string_view rel, bool folder) const {
  while (!rel.empty() && IsSlash(rel.back())) rel.remove_suffix(1);
  std::size_t name_at = rel.size();
  while (name_at > 0 && !IsSlash(rel[name_at - 1])) --name_at;
  const std::string_view name = rel.substr(name_at);
  for (const Pattern& pattern : patterns_) {
    if (pattern.folders_only && !folder) continue;
    if (GlobMatch(pattern.glob, pattern.anchored ? rel : name)) return true;
  }
  return false;
}

std::optional<std::string> ExcludeList::Problem(std::string_view pattern) {
  if (pattern.empty()) return "an empty pattern matches nothing";
  if (pattern.find_first_not_of('/') == std::string_view::npos) {
    return "a pattern of separators alone matches nothing";
  }
  if (pattern.find('\n') != std::string_view::npos || pattern.find('\0') != std::string_view::npos)
    return "a pattern cannot hold a line break or a NUL";
  return std::nullopt;
}

}  // namespace tandemir::engine
