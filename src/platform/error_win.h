// Inside the Windows layer only: Win32 error codes as the errno values the contracts speak in.
#pragma once

#include <windows.h>

namespace tandemir::platform {

// The errno that best says what a Win32 error code means.
int ErrnoFromWin32(DWORD error);
// ErrnoFromWin32(GetLastError()).
inline int LastErrno() { return ErrnoFromWin32(GetLastError()); }

}  // namespace tandemir::platform
