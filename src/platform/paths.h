// Typed paths made into the absolute ones the user meant (paths_posix.cc here). Raw bytes in and
// out; nothing is looked up on disk, so links stay as typed and a missing folder is fine.
#pragma once

#include <string>

namespace tandemir::platform {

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

}  // namespace tandemir::platform
