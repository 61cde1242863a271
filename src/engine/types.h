// The rows shared by the store, the engine and the windows, and the path helpers they use; they
// live in base, below every layer that needs them.
#pragma once

#include "base/ascii.h"
#include "base/path_parts.h"
#include "base/settings_entry.h"
