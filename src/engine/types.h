// The rows shared by the store, the engine and the windows, and the path helpers they use.
#pragma once

#include <string>
#include <string_view>

namespace tandemir {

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

// True when the path's last character is the separator; false for an empty path.
bool IsDirEntry(std::string_view path);

// The folder part of a path: its text up to and including the last folder delimiter.
std::string_view FolderPart(std::string_view path);
// The file-name part of a path: the text after the last folder delimiter.
std::string_view FileNamePart(std::string_view path);

// Folds the ASCII letters A-Z to a-z and leaves every other byte as it is.
std::string AsciiFold(std::string_view text);
bool AsciiEqualNoCase(std::string_view a, std::string_view b);

}  // namespace tandemir
