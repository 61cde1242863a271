// The windows' font lives with the dialogs' frame sizes, so that the entry dialog uses it too.
#pragma once

#include "settings/window_font.h"
