// Inside the Windows copy layer only: what a copy holds of its own system between its steps.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/fs.h"

namespace tandemir::platform {

struct SystemHandles {
  HANDLE source = INVALID_HANDLE_VALUE;  // while the copy is prepared
  std::uint64_t source_size = 0;         // as it was opened
  DWORD source_attributes = 0;
  std::optional<std::uint64_t> source_volume;  // its folder's, when opened below a root
  DWORD target_attributes = 0;                 // the target's, as the last look found them
  HANDLE temp = INVALID_HANDLE_VALUE;
  HANDLE lock = INVALID_HANDLE_VALUE;  // holds the temporary once `temp` is closed
  std::shared_ptr<void> folder;        // the target's folder, held so that it stays where it is
  std::wstring folder_path;
  std::uint64_t folder_volume = 0;  // the serial of the volume the target's folder lies on
  FileId temp_id;                   // the temporary as flushed, to know it after its rename
  DWORD attributes = 0;             // what the copy is left with after the rename
};

}  // namespace tandemir::platform
