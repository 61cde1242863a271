#include "base/path_parts.h"

#include "base/ascii.h"

namespace tandemir::base {

std::string WithClosingSeparator(std::string path) {
  if (!path.empty() && !IsDirEntry(path)) path.push_back(kSeparator);
  return path;
}

bool IsDirEntry(std::string_view path) {
  if (path.empty()) return false;
  if (path.back() == kSeparator) return true;
  // A side on another machine (ssh://...) ends a folder with that machine's '/', whatever the
  // separator here.
  constexpr std::string_view kRemote = "ssh://";
  return path.back() == '/' && path.size() > kRemote.size() &&
         AsciiEqualNoCase(path.substr(0, kRemote.size()), kRemote);
}

namespace {

std::size_t FolderEnd(std::string_view path) {
  for (std::size_t i = path.size(); i > 0; --i) {
    if (base::IsFolderDelimiter(path[i - 1])) return i;
  }
  return 0;
}

}  // namespace

std::string_view FolderPart(std::string_view path) { return path.substr(0, FolderEnd(path)); }

std::string_view FileNamePart(std::string_view path) { return path.substr(FolderEnd(path)); }

}  // namespace tandemir::base
