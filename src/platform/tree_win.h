// Inside the Windows layer only: the chain of open folders behind a TreeCursor, shared by the
// lookups and the copy, and the helpers both need.
//
// Windows opens nothing relative to a folder handle, so a chain is a list of paths, each level's
// handle held open without FILE_SHARE_DELETE: while it is held the folder can be neither renamed
// nor removed, so its path keeps naming it. Levels below the root are opened without following
// reparse points, and refused when they are one. The root alone is reached as named, and a link
// on its way could be pointed elsewhere while its handle is held: each level opened below a
// folder, and each listing, is therefore checked to lie under the folder whose handle is held
// (same volume serial and file index when the parent's path is opened again). A lookup through
// levels already open goes by their paths; what a copy writes over is checked by the file's own
// identity, before and after.
#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/error_win.h"
#include "platform/fs.h"
#include "platform/fs_common.h"
#include "platform/wide_win.h"

namespace tandemir::platform {

// True when `path` can be handed to the system as the same name: no NUL byte, and valid UTF-8.
inline bool Passable(std::string_view path) { return ExactlyWide(path); }

// True when `utc` (seconds) is a file time: from 1601 on, and not beyond what its ticks hold.
bool IsFileTime(std::int64_t utc);
// A file time's 100-nanosecond ticks from 1601.
std::int64_t Ticks(const FILETIME& time);
// UTC seconds (rounded down) and the 100-nanosecond rest of a file time, and back.
std::int64_t SecondsOf(const FILETIME& time, std::uint32_t* nsec = nullptr);
FILETIME FileTimeOf(std::int64_t utc);

// A file's identity and times from its open handle; false with `error` when they cannot be read.
// `volume` is the serial of the volume the file lies on when the caller knows it (the file was
// opened in a folder whose FolderId it holds): the volume is then not asked again, which costs
// some implementations of the system many times what the file's own fields cost.
bool IdFromHandle(HANDLE file, FileId& id, DWORD& attributes, int& error,
                  std::optional<std::uint64_t> volume = std::nullopt);

// `folder` + '\' + `name`, where folder is a wide path with or without its closing separator.
std::wstring Child(const std::wstring& folder, std::string_view name);

// A folder's path for the W calls: the long form, without a closing separator except after a
// drive ("C:\"), where it is needed.
std::wstring FolderPath(std::string_view path);

// Opens the folder at `path` (following a reparse point only when `follow`), refusing anything
// that is not a directory (ENOTDIR) or, when not following, is a reparse point (ELOOP). Returns
// the handle, or INVALID_HANDLE_VALUE with `error`. With `hold`, the handle is one that keeps
// the folder in place (kFolderShare, and a right to read its listing: an open that asks only for
// attributes is not counted by the sharing rules); without, it only looks and conflicts with
// nothing.
HANDLE OpenFolderHandle(const std::wstring& path, bool follow, FolderId& id, int& error,
                        bool hold = true);

// The flags a held folder is shared with: others may read and write in it, but not rename or
// remove it while it is held.
inline constexpr DWORD kFolderShare = FILE_SHARE_READ | FILE_SHARE_WRITE;

struct TreeCursor::Impl {
  ~Impl() { Close(); }

  struct Level {
    std::string name;
    std::wstring path;
    HANDLE handle = INVALID_HANDLE_VALUE;
    FolderId id;
  };

  // The folder that holds `file`, opened level by level below its root, never through a
  // reparse point; with `create`, missing levels are made (and their paths added to `created`).
  // `name` gets the file's own name. Returns the level, owned by the cursor, or nullptr with
  // `error`.
  const Level* FolderOf(FileRef file, bool create, std::string_view& name, int& error,
                        std::vector<std::string>* created = nullptr);
  void Close();

  std::string root;  // the root the chain starts at; levels[0] is the root itself
  std::vector<Level> levels;
  // The roots opened without a scan's identity, as this cursor first found them (see FileRef).
  std::vector<std::pair<std::string, FolderId>> taken_roots;
};

}  // namespace tandemir::platform
