// The font of the program's windows: a small sans serif, 11 pixels high whatever the screen's
// resolution, so that the fixed-size buttons hold their captions; their sizes are outer sizes
// (settings/window_frame.h).
#pragma once

#include <QFont>

#include "settings/window_frame.h"

namespace tandemir {

inline QFont WindowFont() {
  QFont font("MS Sans Serif");
  font.setStyleHint(QFont::SansSerif);
  font.setPixelSize(11);
  return font;
}

}  // namespace tandemir
