// Typed paths made into the absolute ones the user meant (paths_posix.cc here), and the user's own
// folders. Raw bytes in and out; AbsolutePath looks nothing up on disk, so links stay as typed and
// a missing folder is fine.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tandemir::platform {

// An environment variable (in UTF-8 on Windows); "" when it is not set.
std::string EnvironmentVariable(std::string_view name);

// The user's home folder: HOME, else the account's entry; "" when neither is known. On Windows
// USERPROFILE, else HOMEDRIVE and HOMEPATH.
std::string HomeDir();

// The folder the program was started from; "" when it cannot be read.
std::string WorkingDir();

// `path` with a leading "~" or "~/" read as the home folder and "~name" as that account's, and
// any other relative path read from the working folder, then "." and ".." resolved lexically; a
// trailing "/" is kept. An absolute or empty path comes back as it is, and so does a relative one
// when the working folder cannot be read. A "~name" of no known account is an ordinary name.
// On Windows (UTF-8 there) "/" reads as "\" throughout, "~name" is always an ordinary name,
// "\name" lies on the working folder's drive, "C:name" below drive C's current folder, and names
// keep the trailing dots and blanks that the system's own resolution would drop.
std::string AbsolutePath(const std::string& path);

// True when `path` names one place whatever the working folder: it begins with "/" here; on
// Windows a drive letter, ":" and a separator, or two separators (a share or a device path).
bool IsAbsolutePath(const std::string& path);

#ifndef _WIN32
// The user's folder of settings files: XDG_CONFIG_HOME when it is absolute, else ~/.config. (The
// Windows build keeps its settings in the registry.)
std::string ConfigDir();

// The first folder that MakePrivateFolders could not create, and the system's reason.
struct FolderError {
  std::string folder;
  std::string reason;
};

// Creates `folder` and every folder above it that is missing, each for its owner alone (0700,
// narrowed by the umask); one that exists already is left as it is, whatever it is.
std::optional<FolderError> MakePrivateFolders(const std::string& folder);

// True when nothing at all is at `path`; false when something is, or when it cannot be told.
bool NothingAt(const std::string& path);
#endif

}  // namespace tandemir::platform
