#include "settings/zap.h"

#include <string_view>

#include "base/path_parts.h"

namespace tandemir::settings {

std::vector<base::SettingsEntry> EntriesFromZap(const TZap& zap) {
  std::vector<base::SettingsEntry> entries;
  // File mode ends Path1 with a line break, directory mode with the separator: only the latter
  // keeps the subdirectory text.
  const bool keep_subdirs = base::IsDirEntry(zap.Path1);
  const std::string_view subdirs = zap.SubDirs ? base::kSubdirsYes : base::kSubdirsNo;
  const std::string_view text = zap.Path1;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find_first_of("\r\n", pos);
    if (end == std::string_view::npos) end = text.size();
    if (end > pos) {
      entries.push_back({std::string(text.substr(pos, end - pos)), zap.Path2,
                         keep_subdirs ? std::string(subdirs) : std::string()});
    }
    // CR LF is one line end; a lone CR or LF is one too.
    if (end < text.size() && text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') {
      ++end;
    }
    pos = end + 1;
  }
  return entries;
}

}  // namespace tandemir::settings
