// The parts of a path as text: its folder and name, and the closing separator of a folder.
// Nothing here asks the system; the separator is the one of the system built for.
#pragma once

#include <string>
#include <string_view>

namespace tandemir::base {

// The separator written between folders, and the characters that end a path's folder part
// (on Windows a drive's ':' too, and the '/' the system accepts as well).
#ifdef _WIN32
inline constexpr char kSeparator = '\\';
inline constexpr bool IsFolderDelimiter(char c) { return c == '\\' || c == ':' || c == '/'; }
#else
inline constexpr char kSeparator = '/';
inline constexpr bool IsFolderDelimiter(char c) { return c == '/'; }
#endif

// `path` ending with the separator, so that names can be appended to it; an empty path stays
// empty (it names no folder).
std::string WithClosingSeparator(std::string path);

// True when the path's last character is the separator; false for an empty path.
bool IsDirEntry(std::string_view path);

// The folder part of a path: its text up to and including the last folder delimiter.
std::string_view FolderPart(std::string_view path);
// The file-name part of a path: the text after the last folder delimiter.
std::string_view FileNamePart(std::string_view path);

}  // namespace tandemir::base
