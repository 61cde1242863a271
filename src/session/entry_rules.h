// What a new settings entry must be, the same for the console's add and the entry dialog: the
// blanks around a typed path are dropped, the path is made absolute, a directory ends with the
// separator, no path holds "!" (the stored record's field separator), and with subdirectories
// neither side lies inside the other. Each front end words a refusal in its own language.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "base/settings_entry.h"

namespace tandemir::session {

// What a source names.
enum class SourceKind {
  kFile,       // one file, kept as typed, without subdirectory text
  kDirectory,  // a directory
  kAsOnDisk,   // a directory when it ends with the separator or is one on disk, else a file
};

struct EntryPath {
  std::string path;     // raw bytes, as typed or chosen
  bool chosen = false;  // picked in a chooser rather than typed: its blanks belong to the name
};

struct EntryRequest {
  std::vector<EntryPath> sources;
  EntryPath target;
  SourceKind kind = SourceKind::kAsOnDisk;
  bool subdirs = false;
};

enum class EntryFault {
  kEmpty,               // no source, or nothing left of a path once its blanks are dropped
  kBang,                // the path holds "!", typed or through the folder it was made absolute in
  kNoWorkingFolder,     // a relative path, and the working folder cannot be read (`error`)
  kTargetInsideSource,  // with subdirectories: every run would copy its own copy again
  kSourceInsideTarget,
};

struct EntryRefusal {
  EntryFault fault = EntryFault::kEmpty;
  bool at_target = false;  // else at sources[source_index]
  std::size_t source_index = 0;
  std::string source;  // that source as far as it was made (trimmed, then absolute)
  std::string target;  // the target as far as it was made
  int error = 0;       // the errno of kNoWorkingFolder
  const std::string& path() const { return at_target ? target : source; }
};

struct NewEntries {
  std::vector<base::SettingsEntry> entries;  // one per source, in order, when nothing is refused
  std::optional<EntryRefusal> refusal;
};

// The entries `request` adds, or the first rule it breaks: the sources in order, then the
// target, then the nesting of each directory source with the target.
NewEntries MakeEntries(const EntryRequest& request);

}  // namespace tandemir::session
