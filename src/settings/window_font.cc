#include "settings/window_font.h"

#include <QFontDatabase>
#include <QGuiApplication>

namespace tandemir::settings {

QStringList WindowFontFamilies() {
  QStringList families = {"MS Sans Serif", "MS Shell Dlg 2", "Tahoma", "Segoe UI"};
#ifdef Q_OS_WIN
  // Qt takes the application's font there from the system's message font.
  const QString system = QGuiApplication::font().family();
  if (!system.isEmpty() && !families.contains(system, Qt::CaseInsensitive)) families << system;
  // The style hint does not act there: a system with none of these faces (wine with only its
  // host's fonts) would show its first family, a serif or a symbol face. An installed face
  // whose name says sans serif comes last.
  static const QString installed_sans = [] {
    for (const QString& family : QFontDatabase::families()) {
      if (family.contains("Sans", Qt::CaseInsensitive) &&
          !family.contains("Mono", Qt::CaseInsensitive) && !QFontDatabase::isFixedPitch(family)) {
        return family;
      }
    }
    return QString();
  }();
  if (!installed_sans.isEmpty() && !families.contains(installed_sans, Qt::CaseInsensitive)) {
    families << installed_sans;
  }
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

}  // namespace tandemir::settings
