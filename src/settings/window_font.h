// The font of the program's windows and dialogs: a small sans serif, 11 pixels high whatever the
// screen's resolution, so that the fixed-size buttons hold their captions; their sizes are outer
// sizes (settings/window_frame.h).
#pragma once

#include <QFont>
#include <QStringList>

#include "settings/window_frame.h"

namespace tandemir::settings {

// The families asked for, in order: the designed face, then the faces Windows gives dialogs.
// Where none is installed, as on most Linux systems, the sans serif hint picks the system's.
// On Windows the list ends with the system's own message font and then an installed sans serif,
// so that a system without any of them still shows a sans serif rather than its first face.
QStringList WindowFontFamilies();

QFont WindowFont();

}  // namespace tandemir::settings
