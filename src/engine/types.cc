#include "engine/types.h"

#include "platform/fs.h"

namespace tandemir {

bool IsDirEntry(std::string_view path) {
  return !path.empty() && path.back() == platform::kSeparator;
}

namespace {

std::size_t FolderEnd(std::string_view path) {
  for (std::size_t i = path.size(); i > 0; --i) {
    if (platform::IsFolderDelimiter(path[i - 1])) return i;
  }
  return 0;
}

char FoldChar(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::string_view FolderPart(std::string_view path) { return path.substr(0, FolderEnd(path)); }

std::string_view FileNamePart(std::string_view path) { return path.substr(FolderEnd(path)); }

std::string AsciiFold(std::string_view text) {
  std::string folded(text);
  for (char& c : folded) c = FoldChar(c);
  return folded;
}

bool AsciiEqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (FoldChar(a[i]) != FoldChar(b[i])) return false;
  }
  return true;
}

}  // namespace tandemir
