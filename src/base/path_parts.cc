#include "base/path_parts.h"

namespace tandemir::base {

std::string WithClosingSeparator(std::string path) {
  if (!path.empty() && !IsDirEntry(path)) path.push_back(kSeparator);
  return path;
}

bool IsDirEntry(std::string_view path) { return !path.empty() && path.back() == base::kSeparator; }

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
