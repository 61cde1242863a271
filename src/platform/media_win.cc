// Tells media apart by the volume's file system name: the system itself refuses the names a
// Windows medium cannot hold, so only FAT's clock matters here.
#include <windows.h>

#include <string>

#include "platform/media.h"
#include "platform/media_internal.h"
#include "platform/wide_win.h"

namespace tandemir::platform {

Medium MediumOfFolder(const std::wstring& wide) {
  if (const auto forced = media_internal::MediumForTesting()) return {*forced};
  wchar_t volume[MAX_PATH + 1] = {};
  if (wide.empty() || !GetVolumePathNameW(wide.c_str(), volume, MAX_PATH + 1)) return {};
  wchar_t system[MAX_PATH + 1] = {};
  if (!GetVolumeInformationW(volume, nullptr, 0, nullptr, nullptr, nullptr, system, MAX_PATH + 1)) {
    return {};
  }
  const std::wstring name(system);
  if (name == L"FAT" || name == L"FAT32" || name == L"exFAT") return {MediumKind::kFat};
  return {};
}

Medium MediumAt(const std::string& path) { return MediumOfFolder(WidePath(path)); }

}  // namespace tandemir::platform
