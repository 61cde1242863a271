// The window's pictures: the four 16x16 images of the log list and the two button glyphs.
#pragma once

#include <QIcon>
#include <QPixmap>

namespace tandemir::shell {

inline constexpr int kImageCount = 4;
inline constexpr int kImageSize = 16;

// The image by index: 0 blank, 1 check mark, 2 arrow right, 3 arrow left. A null pixmap for any
// other index (a direction of -1 shows nothing). Needs a QGuiApplication.
const QPixmap& ListImage(int index);

// The glyphs of the check button (a question mark) and the copy button (a double arrow).
QIcon TestGlyph();
QIcon DoGlyph();

}  // namespace tandemir::shell
