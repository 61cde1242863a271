// The log list model and the images it shows.
#include <QAbstractItemModelTester>
#include <QFile>
#include <QImage>
#include <QTest>
#include <clocale>

#include "engine/log_list.h"
#include "shell/icons.h"
#include "shell/log_model.h"

using namespace tandemir;

namespace {

struct Colour {
  int opaque = 0, red = 0, green = 0, blue = 0;  // pixels where that channel dominates
};

Colour Count(const QPixmap& pixmap, int from_x = 0, int to_x = kImageSize) {
  const QImage image = pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
  Colour c;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = from_x; x < to_x && x < image.width(); ++x) {
      const QColor p = image.pixelColor(x, y);
      if (p.alpha() < 128) continue;
      ++c.opaque;
      if (p.red() > p.green() + 60 && p.red() > p.blue() + 60) ++c.red;
      if (p.green() > p.red() + 60 && p.green() > p.blue() + 60) ++c.green;
      if (p.blue() > p.red() + 60 && p.blue() > p.green() + 60) ++c.blue;
    }
  }
  return c;
}

LogList ThreeRows() {
  LogList log;
  log.Reset({SettingsEntry{"/a/", "/b/", "Да"}, SettingsEntry{"/c/one.txt", "/d/", ""}});
  log.AddRow(0, "sub/x.txt");
  log.AddRow(0, "bad\xff\xfe name");
  log.AddRow(1, "one.txt");
  log.row(0).mark = kMarkCopy;
  log.row(0).direction = kDirOneToTwo;
  log.row(0).comment = Comment::kNoFile2;
  log.row(1).direction = kDirTwoToOne;
  log.row(1).comment = Comment::kOk;
  log.row(2).comment = Comment::kIdentical;
  return log;
}

}  // namespace

class LogModelTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { std::setlocale(LC_ALL, "C"); }

  void ImagesHaveTheirPictures() {
    QCOMPARE(ListImage(0).size(), QSize(16, 16));
    QCOMPARE(Count(ListImage(0)).opaque, 0);  // blank and transparent
    const Colour check = Count(ListImage(1));
    const Colour right = Count(ListImage(2));
    const Colour left = Count(ListImage(3));
    // A blank picture here means the resource did not reach the program.
    QVERIFY(check.opaque > 15 && check.green > check.opaque / 2);
    QVERIFY(right.opaque > 30 && right.green > right.opaque / 2);
    QVERIFY(left.opaque > 30 && left.red > left.opaque / 2);
    QVERIFY(ListImage(-1).isNull());
    QVERIFY(ListImage(4).isNull());
    // Arrows point their way: the head, wider than the shaft, is on the side pointed at.
    QVERIFY(Count(ListImage(2), 8, 16).opaque > Count(ListImage(2), 0, 8).opaque);
    QVERIFY(Count(ListImage(3), 0, 8).opaque > Count(ListImage(3), 8, 16).opaque);
  }

  void GlyphsHaveTheirColours() {
    const Colour question = Count(TestGlyph().pixmap(16, 16));
    QVERIFY(question.opaque > 15 && question.blue > question.opaque / 2);
    const QPixmap both = DoGlyph().pixmap(16, 16);
    const Colour left = Count(both, 0, 8);
    const Colour right = Count(both, 8, 16);
    QVERIFY(left.opaque > 15 && left.red > left.opaque / 2);
    QVERIFY(right.opaque > 15 && right.green > right.opaque / 2);
  }

  void HeaderCaptionsAndWidths() {
    const LogList log;
    LogListModel model(log);
    QCOMPARE(model.columnCount(), 5);
    const QStringList captions = {"Перепись", "Путь I", "Напр.", "Путь II", "Комментарий"};
    for (int c = 0; c < 5; ++c) {
      QCOMPARE(model.headerData(c, Qt::Horizontal, Qt::DisplayRole).toString(), captions[c]);
    }
    const int widths[] = {70, 220, 50, 220, 400};
    for (int c = 0; c < 5; ++c) QCOMPARE(LogListModel::kColumnWidths[c], widths[c]);
  }

  void RowsShowMarkPathsDirectionAndComment() {
    const LogList log = ThreeRows();
    LogListModel model(log);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QCOMPARE(model.rowCount(), 3);
    auto text = [&](int r, int c) { return model.data(model.index(r, c), Qt::DisplayRole); };
    auto image = [&](int r, int c) { return model.data(model.index(r, c), Qt::DecorationRole); };

    QCOMPARE(text(0, 1).toString(), QString("/a/sub/x.txt"));
    QCOMPARE(text(0, 3).toString(), QString("/b/sub/x.txt"));
    QCOMPARE(text(0, 4).toString(), QString("Нет файла II"));
    QCOMPARE(text(1, 4).toString(), QString("Ok"));
    QCOMPARE(text(2, 1).toString(), QString("/c/one.txt"));
    QCOMPARE(text(2, 3).toString(), QString("/d/one.txt"));
    QCOMPARE(text(2, 4).toString(), QString("Файлы идентичны"));
    // The mark and direction columns carry no text.
    QVERIFY(text(0, 0).toString().isEmpty());
    QVERIFY(text(0, 2).toString().isEmpty());
    // A name that is not valid UTF-8 is still shown, its bad bytes as replacement characters.
    const QString bad = text(1, 1).toString();
    QVERIFY(bad.startsWith("/a/bad") && bad.endsWith(" name") && bad.contains(QChar(0xFFFD)));

    QCOMPARE(image(0, 0).value<QPixmap>().toImage(), ListImage(1).toImage());
    QCOMPARE(image(1, 0).value<QPixmap>().toImage(), ListImage(0).toImage());
    QCOMPARE(image(0, 2).value<QPixmap>().toImage(), ListImage(2).toImage());
    QCOMPARE(image(1, 2).value<QPixmap>().toImage(), ListImage(3).toImage());
    QVERIFY(!image(2, 2).isValid());  // direction -1: no image
    QCOMPARE(model.data(model.index(0, 2), Qt::TextAlignmentRole).toInt(), int(Qt::AlignCenter));
    QVERIFY(!(model.flags(model.index(0, 1)) & Qt::ItemIsEditable));
  }

  void RebuildHidesRowsUntilItEnds() {
    LogList log = ThreeRows();
    LogListModel model(log);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    model.BeginRebuild();
    QCOMPARE(model.rowCount(), 0);
    // What a rebuild does: the view must not read the old rows while it runs.
    log.Reset({SettingsEntry{"/a/", "/b/", "Да"}});
    log.AddRow(0, "new.txt");
    QCOMPARE(model.rowCount(), 0);
    model.EndRebuild();
    QCOMPARE(model.rowCount(), 1);
    QCOMPARE(model.data(model.index(0, 1), Qt::DisplayRole).toString(), QString("/a/new.txt"));
  }
};

QTEST_MAIN(LogModelTest)
#include "log_model_test.moc"
