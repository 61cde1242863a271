#include "shell/qt_strings.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QString>
#include <QTranslator>

namespace tandemir::shell {

bool InstallQtRussian(QTranslator& translator) {
  const QLocale russian(QLocale::Russian);
  const QString beside = QCoreApplication::applicationDirPath() + QStringLiteral("/translations");
  // The second folder is tried only when the first load fails; if both fail, nothing is installed.
  if (!translator.load(russian, QStringLiteral("qtbase"), QStringLiteral("_"), beside) &&
      !translator.load(russian, QStringLiteral("qtbase"), QStringLiteral("_"),
                       QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    return false;
  }
  return QCoreApplication::installTranslator(&translator);
}

}  // namespace tandemir::shell
