// The files a run's record is appended to (run_log_posix.cc here): their folder, and an append
// that keeps one older file when the current one has grown past a size.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tandemir::platform {

// The folder of the run logs: $XDG_STATE_HOME/tandemir (XDG_STATE_HOME when it is absolute, else
// ~/.local/state); on Windows %LOCALAPPDATA%\Tandemir\Logs. "" when no home is known.
std::string RunLogFolder();

// Creates `folder` and the folders above it that are missing, for their owner alone. The
// system's reason, naming the folder, when it could not; nullopt when the folder is there.
std::optional<std::string> MakeRunLogFolder(const std::string& folder);

// Appends `text` to `path` (created for its owner alone) in one append-only write, flushed to
// the disk. First, when the file is larger than `rotate_past` bytes, it becomes `path` + ".1",
// replacing an older one. The system's reason when it could not; nullopt when written.
std::optional<std::string> AppendToLog(const std::string& path, std::string_view text,
                                       std::uint64_t rotate_past);

}  // namespace tandemir::platform
