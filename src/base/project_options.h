// What a project's copies keep of the files they replace, and for how long: options kept beside
// the project, never in it. Their stored texts are read and written by the engine's rules
// (engine/versions.h).
#pragma once

#include <string>

namespace tandemir::base {

// Off, or on: into the hidden versions folder at the root of the entry whose side is written
// (`folder` empty), or into a folder the user named, below which each root's own path is kept
// ("/data/docs/" writes into FOLDER/data/docs/...).
struct KeepOptions {
  bool on = false;
  std::string folder;
  bool operator==(const KeepOptions&) const = default;
};

// How many versions of one file stay (the last `last`), or for how long (`days` since each was
// kept); zero in both keeps them all.
struct Retention {
  unsigned last = 0;
  unsigned days = 0;
  bool any() const { return last > 0 || days > 0; }
  bool operator==(const Retention&) const = default;
};

}  // namespace tandemir::base
