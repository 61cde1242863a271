// At twice the scale the designed sizes no longer fit a small screen: the main window and the
// entry dialog still open inside its available area, title bar included.
#include <QApplication>
#include <QScreen>
#include <QTest>

#include "settings/window_frame.h"
#include "window_fixture.h"

using tandemir::settings::kUsualFrame;
using tandemir::shell::CommandLine;
using tandemir::testing::StoreFixture;
using tandemir::testing::Windows;

namespace {

// Where `window` lies with its frame: the real one once shown, else the usual one.
QRect Outer(const QWidget& window) {
  if (window.isVisible() && window.frameGeometry().size() != window.size()) {
    return window.frameGeometry();
  }
  return QRect(window.pos(), window.size() + kUsualFrame);
}

}  // namespace

class WindowPlacementTest : public QObject {
  Q_OBJECT

 private slots:
  void TheScaleIsTwo() {
    QCOMPARE(qApp->primaryScreen()->devicePixelRatio(), 2.0);
    // Small enough, in device-independent pixels, that the designed main window does not fit.
    const QRect area = qApp->primaryScreen()->availableGeometry();
    QVERIFY2(area.width() < 686 || area.height() < 374,
             qPrintable(QString("%1x%2").arg(area.width()).arg(area.height())));
  }

  void TheMainWindowOpensInsideTheScreen() {
    StoreFixture fixture;
    Windows w(CommandLine{"Docs", false});
    const QRect area = w.main.screen()->availableGeometry();
    const QRect outer = Outer(w.main);
    QVERIFY2(area.contains(outer.topLeft()),
             qPrintable(QString("at %1,%2").arg(outer.x()).arg(outer.y())));
    // Shrunk to the area, unless its controls need more.
    if (w.main.minimumSizeHint().width() + kUsualFrame.width() <= area.width()) {
      QVERIFY2(outer.right() <= area.right(),
               qPrintable(QString("right edge %1 of %2").arg(outer.right()).arg(area.right())));
    }
    if (w.main.minimumSizeHint().height() + kUsualFrame.height() <= area.height()) {
      QVERIFY(outer.bottom() <= area.bottom());
    }
  }

  void TheEntryDialogOpensInsideTheScreen() {
    StoreFixture fixture;
    Windows w(CommandLine{"Docs", false});
    w.file.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w.file));
    const QRect area = w.file.screen()->availableGeometry();
    const QRect outer = Outer(w.file);
    QVERIFY(area.contains(outer.topLeft()));
    if (outer.width() <= area.width()) QVERIFY(outer.right() <= area.right());
    if (outer.height() <= area.height()) QVERIFY(outer.bottom() <= area.bottom());
    // Its size stays the designed one: only its place gives way.
    QCOMPARE(w.file.size() + kUsualFrame, QSize(547, 192));
    w.file.hide();
  }
};

int main(int argc, char** argv) {
  // Read when the application starts; set here so that it holds under wine too, which passes on
  // no variable of Qt's.
  qputenv("QT_SCALE_FACTOR", "2");
  QApplication app(argc, argv);
  WindowPlacementTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "window_placement_test.moc"
