// Windows are designed by their outer size, frame and title bar included, while Qt sizes the
// client area: InsideFrame gives the client size inside a usual frame (4 px on each side and a
// 23 px title bar) of a window designed as `width` x `height`.
#pragma once

#include <QSize>

namespace tandemir {

inline constexpr QSize kUsualFrame(8, 27);

inline QSize InsideFrame(int width, int height) { return QSize(width, height) - kUsualFrame; }

}  // namespace tandemir
