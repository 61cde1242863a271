// What the medium under a folder does to names, times and permission bits: sticks (FAT, exFAT),
// Windows disks (NTFS), network shares (SMB). Such a medium may store a name other than the one
// given (a trailing dot dropped, a device name mangled), so a copy refuses those names before it
// writes; it keeps FAT time, which may read whole hours off after a zone or summer-time change;
// and it may keep no permission bits at all.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tandemir::platform {

enum class MediumKind : std::uint8_t {
  kPlain,  // keeps every name, time and permission bit a POSIX file system does
  kFat,    // FAT or exFAT, kernel driver or FUSE: Windows names, FAT time
  kNtfs,   // NTFS, kernel driver or FUSE: Windows names
  kSmb,    // an SMB share: Windows names
  // A FUSE driver over a disk that does not say which (exfat-fuse and ntfs-3g look alike): both
  // Windows names and FAT time are assumed.
  kFuseDisk,
};

struct Medium {
  MediumKind kind = MediumKind::kPlain;
  // It may store a name other than the one given, or refuse it: see NameFitsMedium.
  bool changes_names() const { return kind != MediumKind::kPlain; }
  // It keeps times as FAT does, in local time, whose offset may move by whole hours.
  bool fat_clock() const { return kind == MediumKind::kFat || kind == MediumKind::kFuseDisk; }
};

// The medium of the folder or file at `path` (a link is followed); kPlain when it cannot be told.
Medium MediumAt(const std::string& path);

// False when a medium of `kind` would store `name` (one name, no separator) otherwise, or not at
// all: on a medium that changes names, one with a character Windows names cannot hold
// ("*:<>?\| and controls), one ending in a dot or a space, or a device name (CON, aux.txt, ...).
bool NameFitsMedium(MediumKind kind, std::string_view name);
// The same for every name of a relative path with '/' (or the system's separator) between names.
bool PathFitsMedium(MediumKind kind, std::string_view rel);

// The reasons a copy gives when a medium cannot hold a file's name, date or size, saying what to
// do about it; all static texts.
std::string_view NameRefusal(MediumKind kind);
std::string_view DateRefusal(MediumKind kind);
std::string_view SizeRefusal(MediumKind kind);

// A copy onto a medium that keeps no permission bits records it here; a front end takes the
// note once per run and warns once (true when some copy since the last take found one).
void NotePermissionsNotKept();
bool TakePermissionsNote();

// A test's stand-in for the medium every folder reports (nullopt: the real one).
void SetMediumForTesting(std::optional<MediumKind> kind);

}  // namespace tandemir::platform
