// Projects in a registry editor's file: the keys that hold one (below the projects key, its
// 32-bit view "Wow6432Node", or the per-user "VirtualStore" copy of either, under
// HKEY_CURRENT_USER or HKEY_USERS\<SID>_Classes), read into entries with Windows paths mapped to
// local folders, and one project written as its key.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/settings_entry.h"
#include "store/reg_file.h"

namespace tandemir::store {

// A Windows path prefix and the local folder it stands for.
struct PathMap {
  std::string windows_prefix;
  std::string local;
};

// A path with the longest prefix of `maps` that it begins with (ASCII case folded) replaced by
// that map's folder, "\" turned into the system's separator in the rest and one separator where
// the two meet; nullopt when no prefix matches.
std::optional<std::string> MapPath(std::string_view path, const std::vector<PathMap>& maps);

// The project a key path names, or nullopt for any other key. Keys compare ASCII case-folded.
std::optional<std::string> ProjectOfKey(std::string_view key_path);

struct FileProject {
  std::string name;  // as the first of its keys spells it
  std::string key;   // that key's path, as written
  std::size_t line = 0;
  std::vector<base::SettingsEntry> entries;
  std::vector<std::size_t> entry_lines;  // where each entry's value begins
};

// A key that holds no project, copied out so that it outlives the parsed file.
struct SkippedKey {
  std::string path;  // as written
  std::size_t line = 0;
};

// A path that is not absolute after the maps (a Windows path no map matched, or a relative
// one): a run would read it from whatever folder it was started in.
struct ForeignPath {
  std::string project;
  std::size_t line = 0;  // of its value
  std::string path;      // as it stands
};

// A mapped path whose folders exist here only under another ASCII case, spelt as they exist.
struct RespelledPath {
  std::size_t line = 0;
  std::string mapped;  // as the map made it
  std::string used;    // as it is stored
};

// A machine key left out because the file holds the same project's per-user copy, which is
// what Windows reads in its place.
struct ShadowedKey {
  std::string project;
  std::size_t line = 0;       // of the key left out
  std::string path;           // as written
  std::size_t used_line = 0;  // of the per-user key taken
};

struct FileProjects {
  std::vector<FileProject> projects;  // in the file's order
  std::vector<SkippedKey> skipped;    // keys that hold no project, the projects key aside
  std::size_t unmapped_paths = 0;     // paths not absolute here that matched no map
  std::vector<ShadowedKey> shadowed;  // in the file's order
  std::vector<ForeignPath> foreign;   // in the file's order
  std::vector<RespelledPath> respelled;
  std::vector<std::size_t> unused_maps;  // indices of the maps that matched no path
};

// The projects of a parsed file, the maps applied to Path I and Path II; a mapped directory
// path ends with "/". Below a map's folder, each level that does not exist but exists under
// another ASCII case takes the existing spelling (listed in `respelled`). A key given twice adds
// its values to the first (a value named again takes the earlier one's place); a value with empty
// data is left out, as a load leaves it. A project under the machine key and a per-user copy is
// read from the per-user copy alone (listed in `shadowed`). Throws RegFileError with the line for
// a deletion, a value that is not text, a record that a project cannot store, one project under two
// different machine keys or two per-user ones, or a file without a project. Linear in the file.
FileProjects ReadProjects(const RegFile& file, const std::vector<PathMap>& maps);

// Which view of HKEY_LOCAL_MACHINE\SOFTWARE an exported key is written to. A 64-bit registry
// editor puts HKEY_LOCAL_MACHINE\SOFTWARE\X in the 64-bit view; the Windows program reads the
// 32-bit one, which that editor spells HKEY_LOCAL_MACHINE\SOFTWARE\WOW6432Node\X.
enum class RegView { k32Bit, k64Bit };

// The project as a 5.00 file: its key below the projects key in `view` with values "0".."N-1".
// Throws RegFileError (line 0) naming the entry and field that is not valid UTF-8, or a name with
// a line break.
std::string WriteProject(std::string_view name, const std::vector<base::SettingsEntry>& entries,
                         RegView view = RegView::k32Bit);

}  // namespace tandemir::store
