// Windows are designed by their outer size, frame and title bar included, while Qt sizes the
// client area: InsideFrame gives the client size inside a usual frame (4 px on each side and a
// 23 px title bar) of a window designed as `width` x `height`.
#pragma once

#include <QSize>
#include <Qt>

class QWidget;

namespace tandemir::settings {

inline constexpr QSize kUsualFrame(8, 27);

inline QSize InsideFrame(int width, int height) { return QSize(width, height) - kUsualFrame; }

// The frame of a dialog of fixed size: a title, a system menu and a close box, but no maximise
// or minimise button, which could not change its size.
inline constexpr Qt::WindowFlags kFixedDialogFlags =
    Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
    Qt::WindowCloseButtonHint;

// Moves the top-level `window` (and shrinks it, where its minimum size allows) so that it and its
// usual frame lie inside the available area of its screen, as at a high scale factor a window of
// the designed size may not.
void KeepOnScreen(QWidget& window);

}  // namespace tandemir::settings
