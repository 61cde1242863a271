// The windows' font: the families it asks for end in the faces Windows gives its dialogs, and the
// face it resolves to is one of them there, or the system's sans serif elsewhere. On Windows the
// program runs under the system's own platform plugin, whose fonts the window really gets.
#include <QApplication>
#include <QFontInfo>
#include <QTest>
#include <QTimer>
#include <vector>

#include "settings/window_font.h"
#include "shell/windows.h"
#include "support/test_store.h"

using tandemir::settings::WindowFont;
using tandemir::settings::WindowFontFamilies;

class WindowFontTest : public QObject {
  Q_OBJECT

 private slots:
  void TheFamiliesEndInTheDialogFaces() {
    const QStringList families = WindowFontFamilies();
    QVERIFY(families.size() >= 4);
    QCOMPARE(families.first(), QString("MS Sans Serif"));
    const qsizetype shell = families.indexOf("MS Shell Dlg 2");
    QVERIFY(shell > 0);
    QCOMPARE(families.mid(shell, 3), (QStringList{"MS Shell Dlg 2", "Tahoma", "Segoe UI"}));
#ifdef _WIN32
    // The system's message font closes the list, whatever it is called.
    QVERIFY(families.contains(QApplication::font().family(), Qt::CaseInsensitive));
#endif
    const QFont font = WindowFont();
    QCOMPARE(font.families(), families);
    QCOMPARE(font.pixelSize(), 11);
    QCOMPARE(font.styleHint(), QFont::SansSerif);
  }

  void TheResolvedFaceIsASansSerifOfTheSystem() {
    const QString resolved = QFontInfo(WindowFont()).family();
    QVERIFY(!resolved.isEmpty());
#ifdef _WIN32
    // Not a stand-in: one of the faces asked for, which the system has.
    QVERIFY2(WindowFontFamilies().contains(resolved, Qt::CaseInsensitive), qPrintable(resolved));
#else
    QFont sans("sans-serif");
    sans.setStyleHint(QFont::SansSerif);
    QFont serif("serif");
    serif.setStyleHint(QFont::Serif);
    QCOMPARE(resolved, QFontInfo(sans).family());
    if (QFontInfo(serif).family() != QFontInfo(sans).family()) {
      QVERIFY(resolved != QFontInfo(serif).family());
    }
#endif
  }

  // The main window and both dialogs, the entry dialog too, show the one font.
  void EveryWindowUsesIt() {
    tandemir::testing::TestStore store;
    qputenv("TANDEMIR_REGISTRY", QByteArray::fromStdString(store.location()));
    const auto windows =
        tandemir::shell::CreateWindows(tandemir::shell::CommandLine{"Docs", false});
    windows->main.StartTimer->stop();
    for (QWidget* window : std::vector<QWidget*>{&windows->main, &windows->file, &windows->name}) {
      QCOMPARE(window->font().families(), WindowFontFamilies());
      QCOMPARE(window->font().pixelSize(), 11);
      QCOMPARE(window->fontInfo().family(), QFontInfo(WindowFont()).family());
    }
  }
};

int main(int argc, char** argv) {
  std::vector<char*> args(argv, argv + argc);
#ifdef _WIN32
  // The test's environment asks for the offscreen plugin, whose fonts come from a folder.
  char platform_option[] = "-platform";
  char platform[] = "windows";
  args.insert(args.begin() + 1, {platform_option, platform});
#endif
  int count = static_cast<int>(args.size());
  args.push_back(nullptr);
  QApplication app(count, args.data());
  WindowFontTest test;
  return QTest::qExec(&test, count, args.data());
}

#include "window_font_test.moc"
