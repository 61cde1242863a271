// The record the add command and the entry dialog exchange, and how it becomes entries.
#pragma once

#include <string>
#include <vector>

#include "base/settings_entry.h"

namespace tandemir::settings {

// Path1 holds one directory (ending with the separator) or several files, each followed by a
// line break. Paths are raw bytes as the file system has them.
struct TZap {
  std::string Path1;
  std::string Path2;
  bool SubDirs = false;
};

// The entries an accepted dialog adds, in order: one per non-empty line of Path1 (lines end at
// CR, LF or CR LF), each with Path2; subdirectory text "Да"/"Нет" by SubDirs, emptied when the
// whole of Path1 does not end with the separator.
std::vector<base::SettingsEntry> EntriesFromZap(const TZap& zap);

}  // namespace tandemir::settings
