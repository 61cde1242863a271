// The rules about names and the texts that name a medium's limits, alike on both systems.
#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>

#include "platform/fs.h"
#include "platform/media.h"

namespace tandemir::platform {

namespace {

std::atomic<bool> permissions_not_kept{false};
std::atomic<int> medium_for_testing{-1};

// The names Windows keeps for devices, with or without an extension, in any ASCII case.
bool IsDeviceName(std::string_view name) {
  const std::size_t dot = name.find('.');
  std::string_view stem = name.substr(0, dot);
  while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
  std::string upper(stem);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  static constexpr std::array<std::string_view, 6> kPlainNames = {"CON", "PRN",    "AUX",
                                                                  "NUL", "CONIN$", "CONOUT$"};
  if (std::find(kPlainNames.begin(), kPlainNames.end(), upper) != kPlainNames.end()) return true;
  return upper.size() == 4 && (upper.starts_with("COM") || upper.starts_with("LPT")) &&
         upper[3] >= '1' && upper[3] <= '9';
}

}  // namespace

bool NameFitsMedium(MediumKind kind, std::string_view name) {
  if (kind == MediumKind::kPlain || name.empty()) return true;
  for (const char c : name) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || std::string_view("\"*:<>?\\|").find(c) != std::string_view::npos) return false;
  }
  if (name.back() == '.' || name.back() == ' ') return false;
  return !IsDeviceName(name);
}

bool PathFitsMedium(MediumKind kind, std::string_view rel) {
  if (kind == MediumKind::kPlain) return true;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= rel.size(); ++i) {
    if (i == rel.size() || rel[i] == '/' || rel[i] == kSeparator) {
      if (!NameFitsMedium(kind, rel.substr(start, i - start))) return false;
      start = i + 1;
    }
  }
  return true;
}

std::string_view NameRefusal(MediumKind kind) {
  switch (kind) {
    case MediumKind::kFat:
      return "the target's file system does not accept this name (FAT and exFAT drop a trailing "
             "dot or space and refuse \"*:<>?\\|); rename the file on the other side";
    case MediumKind::kSmb:
      return "the target's file system does not accept this name (an SMB share mangles device "
             "names such as CON or aux.txt and refuses \"*:<>?\\|); rename the file on the other "
             "side";
    case MediumKind::kNtfs:
    case MediumKind::kFuseDisk:
    case MediumKind::kPlain:
      break;
  }
  return "the target's file system does not accept this name (Windows disks and sticks drop a "
         "trailing dot or space and refuse \"*:<>?\\| and device names such as CON); rename the "
         "file on the other side";
}

std::string_view DateRefusal(MediumKind kind) {
  if (kind == MediumKind::kFat || kind == MediumKind::kFuseDisk) {
    return "the target's file system cannot hold this date (FAT keeps 1980 to 2107); give the "
           "file a date in those years on the other side";
  }
  return "the target's file system cannot hold this date; give the file a later date on the "
         "other side";
}

std::string_view SizeRefusal(MediumKind kind) {
  if (kind == MediumKind::kFat || kind == MediumKind::kFuseDisk) {
    return "the target's file system cannot hold a file this large (FAT32 ends below 4 GiB); "
           "format the medium as exFAT or NTFS for it";
  }
  return "the target's file system cannot hold a file this large";
}

void NotePermissionsNotKept() { permissions_not_kept.store(true, std::memory_order_relaxed); }

bool TakePermissionsNote() { return permissions_not_kept.exchange(false); }

void SetMediumForTesting(std::optional<MediumKind> kind) {
  medium_for_testing.store(kind ? static_cast<int>(*kind) : -1);
}

namespace media_internal {
std::optional<MediumKind> MediumForTesting() {
  const int kind = medium_for_testing.load();
  if (kind < 0) return std::nullopt;
  return static_cast<MediumKind>(kind);
}
}  // namespace media_internal

}  // namespace tandemir::platform
