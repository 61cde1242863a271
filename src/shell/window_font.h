// The font of the program's windows: a small sans serif, 11 pixels high whatever the screen's
// resolution, so that the fixed-size buttons hold their captions.
#pragma once

#include <QFont>

namespace tandemir {

inline QFont WindowFont() {
  QFont font("MS Sans Serif");
  font.setStyleHint(QFont::SansSerif);
  font.setPixelSize(11);
  return font;
}

}  // namespace tandemir
