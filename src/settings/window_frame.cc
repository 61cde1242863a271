#include "settings/window_frame.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <algorithm>

namespace tandemir::settings {

void KeepOnScreen(QWidget& window) {
  const QScreen* screen = window.screen();
  if (screen == nullptr) screen = QGuiApplication::primaryScreen();
  if (screen == nullptr) return;
  const QRect area = screen->availableGeometry();
  // Before the window is shown its frame is not known: the usual one stands for it.
  const QSize room = area.size() - kUsualFrame;
  const QSize fitted = window.size().boundedTo(room).expandedTo(window.minimumSize());
  if (fitted != window.size()) window.resize(fitted);
  const QSize outer = window.size() + kUsualFrame;
  // A window larger than the area keeps its top left corner, with the title bar, on the screen.
  const int x = std::max(area.left(), std::min(window.x(), area.right() + 1 - outer.width()));
  const int y = std::max(area.top(), std::min(window.y(), area.bottom() + 1 - outer.height()));
  // Moved only when needed: a move of a shown window counts its frame, which may differ.
  if (x != window.x() || y != window.y()) window.move(x, y);
}

}  // namespace tandemir::settings
