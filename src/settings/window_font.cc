#include "settings/window_font.h"

#include <QGuiApplication>

namespace tandemir {

QStringList WindowFontFamilies() {
  QStringList families = {"MS Sans Serif", "MS Shell Dlg 2", "Tahoma", "Segoe UI"};
#ifdef Q_OS_WIN
  // Qt takes the application's font there from the system's message font.
  const QString system = QGuiApplication::font().family();
  if (!system.isEmpty() && !families.contains(system, Qt::CaseInsensitive)) families << system;
#endif
  return families;
}

QFont WindowFont() {
  QFont font;
  font.setFamilies(WindowFontFamilies());
  font.setStyleHint(QFont::SansSerif);
  font.setPixelSize(11);
  return font;
}

}  // namespace tandemir
