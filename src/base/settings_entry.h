// One entry of a project, as the store keeps it and the engine and the windows read it.
#pragma once

#include <string>
#include <string_view>

namespace tandemir::base {

// The subdirectory texts of a settings entry.
inline constexpr std::string_view kSubdirsYes = "Да";
inline constexpr std::string_view kSubdirsNo = "Нет";

// One entry of a project: a source (a directory path ending with the separator, or one file)
// and a target directory ending with the separator. subdirs is kSubdirsYes, kSubdirsNo or empty
// (a file entry); the pair list recurses only for exactly kSubdirsYes.
struct SettingsEntry {
  std::string path1;
  std::string path2;
  std::string subdirs;
  bool operator==(const SettingsEntry&) const = default;
};

}  // namespace tandemir::base
