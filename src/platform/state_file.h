// Small files of the program's own state, outside the trees it syncs and outside the store
// (state_file_posix.cc, state_file_win.cc).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tandemir::platform {

// $XDG_STATE_HOME/tandemir (XDG_STATE_HOME when it is absolute, else ~/.local/state/tandemir);
// on Windows %LOCALAPPDATA%\Tandemir. "" when no home is known.
std::string StateFolder();

// The whole of a small file (up to 4 KiB); nullopt when it is missing or cannot be read.
std::optional<std::string> ReadStateFile(const std::string& path);

// Replaces the file with `text` in one step (a temporary beside it, flushed, then renamed over
// it), making its folder for its owner alone when missing. The system's reason when it could not.
std::optional<std::string> WriteStateFile(const std::string& path, std::string_view text);

// Removes the file; nothing happens when it is missing. The system's reason when it could not.
std::optional<std::string> RemoveStateFile(const std::string& path);

}  // namespace tandemir::platform
