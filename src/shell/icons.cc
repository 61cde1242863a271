#include "shell/icons.h"

#include <array>

namespace tandemir::shell {
namespace {

QPixmap Render(const char* file) { return QIcon(file).pixmap(kImageSize, kImageSize); }

}  // namespace

const QPixmap& ListImage(int index) {
  // Rendered once: the list asks for an image for every visible row on every repaint.
  static const std::array<QPixmap, kImageCount> images = [] {
    QPixmap blank(kImageSize, kImageSize);
    blank.fill(Qt::transparent);
    return std::array<QPixmap, kImageCount>{blank, Render(":/icons/check.svg"),
                                            Render(":/icons/arrow_right.svg"),
                                            Render(":/icons/arrow_left.svg")};
  }();
  static const QPixmap none;
  if (index < 0 || index >= kImageCount) return none;
  return images[index];
}

QIcon TestGlyph() { return QIcon(":/icons/test.svg"); }
QIcon DoGlyph() { return QIcon(":/icons/do.svg"); }

}  // namespace tandemir::shell
