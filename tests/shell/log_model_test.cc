// The log list model and the images it shows; the texts, colours and fonts that tell the kinds of
// rows apart; the search for the next row needing attention; the list views' settings.
#include <QAbstractItemModelTester>
#include <QApplication>
#include <QBrush>
#include <QFile>
#include <QFont>
#include <QHelpEvent>
#include <QImage>
#include <QLabel>
#include <QPalette>
#include <QTableView>
#include <QTest>
#include <QTextDocumentFragment>
#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstring>
#include <ctime>

#include "engine/log_list.h"
#include "platform/error_text.h"
#include "shell/failure_text.h"
#include "shell/icons.h"
#include "shell/log_model.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

using namespace tandemir;
using tandemir::testing::Native;

namespace {

// A path written with '/', as the list shows it on this system.
QString Shown(const std::string& path) { return QString::fromStdString(Native(path)); }

// Holds counts, not shares. A pixel adds to at most one of the three colours, and a grey or mixed
// one adds to none, so their sum can be less than opaque.
struct Colour {
  int opaque = 0, red = 0, green = 0, blue = 0;  // pixels where that channel dominates
};

Colour Count(const QPixmap& pixmap, int from_x = 0, int to_x = shell::kImageSize) {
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

engine::LogList ThreeRows() {
  engine::LogList log;
  log.Reset({base::SettingsEntry{Native("/a/"), Native("/b/"), "Да"},
             base::SettingsEntry{Native("/c/one.txt"), Native("/d/"), ""}});
  log.AddRow(0, Native("sub/x.txt"));
  log.AddRow(0, "bad\xff\xfe name");
  log.AddRow(1, "one.txt");
  log.row(0).mark = engine::kMarkCopy;
  log.row(0).direction = engine::kDirOneToTwo;
  log.row(0).comment = engine::Comment::kNoFile2;
  log.row(1).direction = engine::kDirTwoToOne;
  log.row(1).comment = engine::Comment::kOk;
  log.row(2).comment = engine::Comment::kIdentical;
  return log;
}

// One row of each kind the list can show, in this order.
enum Kind {
  kPlain,        // found, not checked
  kToCopy,       // marked, with a direction
  kUnmarked,     // a direction, the user took the mark off
  kIdentical,    //
  kCopied,       // "Ok", still marked with its direction
  kCopyFailed,   // "Ошибка переписи..." with its reason
  kChanged,      // "Файл изменён после проверки", marked with its direction
  kUnread,       // in a Path I folder that could not be read
  kUnreadOther,  // in the Path II folder beside it, whose name begins the same way
  kKinds
};

engine::LogList EveryKind() {
  engine::LogList log;
  log.Reset({base::SettingsEntry{Native("/a/"), Native("/b/"), "Да"}});
  log.AddRow(0, "plain.txt");
  log.AddRow(0, "copy.txt");
  log.AddRow(0, "unmarked.txt");
  log.AddRow(0, "same.txt");
  log.AddRow(0, "copied.txt");
  log.AddRow(0, "failed.txt");
  log.AddRow(0, "changed.txt");
  log.AddRow(0, Native("locked/in.txt"), {}, engine::kUnread1);
  log.AddRow(0, Native("lockedout/x.txt"), {}, engine::kUnread2);
  log.unread_folders().push_back({0, 1, Native("/a/lock"), ENOENT});  // not a folder of the row's
  log.unread_folders().push_back({0, 1, Native("/a/locked"), EACCES});
  log.unread_folders().push_back({0, 2, Native("/b/lockedout"), EIO});
  auto set = [&](Kind kind, std::int8_t mark, std::int8_t direction, engine::Comment comment) {
    engine::LogRow& row = log.row(kind);
    row.mark = mark;
    row.direction = direction;
    row.comment = comment;
  };
  set(kToCopy, engine::kMarkCopy, engine::kDirOneToTwo, engine::Comment::kNoFile2);
  set(kUnmarked, engine::kMarkNone, engine::kDirTwoToOne, engine::Comment::kNoFile1);
  set(kIdentical, engine::kMarkNone, engine::kDirNone, engine::Comment::kIdentical);
  set(kCopied, engine::kMarkCopy, engine::kDirOneToTwo, engine::Comment::kOk);
  set(kCopyFailed, engine::kMarkCopy, engine::kDirTwoToOne, engine::Comment::kCopyFailed);
  log.SetFailure(kCopyFailed, {"open the source", EACCES});
  set(kChanged, engine::kMarkCopy, engine::kDirOneToTwo, engine::Comment::kChangedSince);
  log.SetFailure(kChanged, {"compare the source with the check", 0});
  set(kUnread, engine::kMarkNone, engine::kDirNone, engine::Comment::kFolderUnread);
  set(kUnreadOther, engine::kMarkNone, engine::kDirNone, engine::Comment::kFolderUnread);
  return log;
}

// The system's message as the window gives it: in the user's language.
QString Error(int error) { return QString::fromStdString(platform::LocalizedErrorText(error)); }

// WCAG's contrast ratio of two colours, from 1 to 21.
double ContrastOf(const QColor& a, const QColor& b) {
  auto luminance = [](const QColor& c) {
    auto linear = [](double v) {
      return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(c.redF()) + 0.7152 * linear(c.greenF()) + 0.0722 * linear(c.blueF());
  };
  const double la = luminance(a), lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QPalette PaletteOf(QColor base, QColor text) {
  QPalette palette;
  palette.setColor(QPalette::Base, base);
  palette.setColor(QPalette::Window, base);
  palette.setColor(QPalette::Text, text);
  palette.setColor(QPalette::WindowText, text);
  return palette;
}

// 2031-06-01 12:00:00 local time, and as the comment column shows it.
std::time_t Noon2031() {
  std::tm noon{};
  noon.tm_year = 2031 - 1900;
  noon.tm_mon = 5;
  noon.tm_mday = 1;
  noon.tm_hour = 12;
  noon.tm_isdst = -1;
  return std::mktime(&noon);
}
QString Noon2031Text() {
  platform::SeenFile file;
  file.kind = platform::FileId::Kind::kFile;
  file.mtime = Noon2031();
  return QString::fromStdString(FileTimeText(file, engine::StampFormat::FromLocale()));
}

}  // namespace

class LogModelTest : public QObject {
  Q_OBJECT

 private slots:
  // Qt Test calls this once before the other slots, when the application object already exists. On
  // Unix that object sets the locale from the environment, so a call made before it would be
  // undone. A fixed locale keeps the error messages in one language and encoding.
  void initTestCase() { std::setlocale(LC_ALL, "C"); }

  void ImagesHaveTheirPictures() {
    QCOMPARE(shell::ListImage(0).size(), QSize(16, 16));
    QCOMPARE(Count(shell::ListImage(0)).opaque, 0);  // blank and transparent
    const Colour check = Count(shell::ListImage(1));
    const Colour right = Count(shell::ListImage(2));
    const Colour left = Count(shell::ListImage(3));
    // A blank picture here means the resource did not reach the program.
    QVERIFY(check.opaque > 15 && check.green > check.opaque / 2);
    QVERIFY(right.opaque > 30 && right.green > right.opaque / 2);
    QVERIFY(left.opaque > 30 && left.red > left.opaque / 2);
    QVERIFY(shell::ListImage(-1).isNull());
    QVERIFY(shell::ListImage(4).isNull());
    // Arrows point their way: the head, wider than the shaft, is on the side pointed at.
    QVERIFY(Count(shell::ListImage(2), 8, 16).opaque > Count(shell::ListImage(2), 0, 8).opaque);
    QVERIFY(Count(shell::ListImage(3), 0, 8).opaque > Count(shell::ListImage(3), 8, 16).opaque);
  }

  void GlyphsHaveTheirColours() {
    const Colour question = Count(shell::TestGlyph().pixmap(16, 16));
    QVERIFY(question.opaque > 15 && question.blue > question.opaque / 2);
    const QPixmap both = shell::DoGlyph().pixmap(16, 16);
    const Colour left = Count(both, 0, 8);
    const Colour right = Count(both, 8, 16);
    QVERIFY(left.opaque > 15 && left.red > left.opaque / 2);
    QVERIFY(right.opaque > 15 && right.green > right.opaque / 2);
  }

  void HeaderCaptionsAndWidths() {
    const engine::LogList log;
    shell::LogListModel model(log);
    QCOMPARE(model.columnCount(), 5);
    const QStringList captions = {"Перепись", "Путь I", "Напр.", "Путь II", "Комментарий"};
    for (int c = 0; c < 5; ++c) {
      QCOMPARE(model.headerData(c, Qt::Horizontal, Qt::DisplayRole).toString(), captions[c]);
    }
    const int widths[] = {70, 220, 50, 220, 400};
    for (int c = 0; c < 5; ++c) QCOMPARE(shell::LogListModel::kColumnWidths[c], widths[c]);
  }

  void RowsShowMarkPathsDirectionAndComment() {
    const engine::LogList log = ThreeRows();
    shell::LogListModel model(log);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QCOMPARE(model.rowCount(), 3);
    auto text = [&](int r, int c) { return model.data(model.index(r, c), Qt::DisplayRole); };
    auto image = [&](int r, int c) { return model.data(model.index(r, c), Qt::DecorationRole); };

    QCOMPARE(text(0, 1).toString(), Shown("/a/sub/x.txt"));
    QCOMPARE(text(0, 3).toString(), Shown("/b/sub/x.txt"));
    QCOMPARE(text(0, 4).toString(), QString("Нет файла II"));
    QCOMPARE(text(1, 4).toString(), QString("Ok"));
    QCOMPARE(text(2, 1).toString(), Shown("/c/one.txt"));
    QCOMPARE(text(2, 3).toString(), Shown("/d/one.txt"));
    QCOMPARE(text(2, 4).toString(), QString("Файлы идентичны"));
    // The mark and direction columns carry no text.
    QVERIFY(text(0, 0).toString().isEmpty());
    QVERIFY(text(0, 2).toString().isEmpty());
    // A name that is not valid UTF-8 is still shown, its bad bytes as replacement characters.
    const QString bad = text(1, 1).toString();
    QVERIFY(bad.startsWith(Shown("/a/bad")) && bad.endsWith(" name") &&
            bad.contains(QChar(0xFFFD)));

    QCOMPARE(image(0, 0).value<QPixmap>().toImage(), shell::ListImage(1).toImage());
    QCOMPARE(image(1, 0).value<QPixmap>().toImage(), shell::ListImage(0).toImage());
    QCOMPARE(image(0, 2).value<QPixmap>().toImage(), shell::ListImage(2).toImage());
    QCOMPARE(image(1, 2).value<QPixmap>().toImage(), shell::ListImage(3).toImage());
    QVERIFY(!image(2, 2).isValid());  // direction -1: no image
    QCOMPARE(model.data(model.index(0, 2), Qt::TextAlignmentRole).toInt(), int(Qt::AlignCenter));
    QVERIFY(!(model.flags(model.index(0, 1)) & Qt::ItemIsEditable));
  }

  void RebuildHidesRowsUntilItEnds() {
    engine::LogList log = ThreeRows();
    shell::LogListModel model(log);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    model.BeginRebuild();
    QCOMPARE(model.rowCount(), 0);
    // What a rebuild does: the view must not read the old rows while it runs.
    log.Reset({base::SettingsEntry{Native("/a/"), Native("/b/"), "Да"}});
    log.AddRow(0, "new.txt");
    QCOMPARE(model.rowCount(), 0);
    model.EndRebuild();
    QCOMPARE(model.rowCount(), 1);
    QCOMPARE(model.data(model.index(0, 1), Qt::DisplayRole).toString(), Shown("/a/new.txt"));
  }

  void ToolTipsGiveWholeTextsAndReasons_data() {
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("tip");
    const QString failed = "Ошибка переписи: открыть исходный файл: " + Error(EACCES);
    const QString changed = "Файл изменён после проверки: сверить исходный файл с проверкой";
    const QString unread =
        "Не удалось прочитать папку " + Shown("/a/locked") + ": " + Error(EACCES);
    const QString unread2 =
        "Не удалось прочитать папку " + Shown("/b/lockedout") + ": " + Error(EIO);
    const int p1 = shell::LogListModel::kPath1Column, p2 = shell::LogListModel::kPath2Column,
              c = shell::LogListModel::kCommentColumn, m = shell::LogListModel::kMarkColumn,
              d = shell::LogListModel::kDirectionColumn;
    QTest::newRow("a plain row's Path I is its whole path")
        << int(kPlain) << p1 << Shown("/a/plain.txt");
    QTest::newRow("a plain row's Path II is its whole path")
        << int(kPlain) << p2 << Shown("/b/plain.txt");
    QTest::newRow("a row with no comment has no comment tip") << int(kPlain) << c << QString();
    QTest::newRow("an unmarked row has no mark tip") << int(kPlain) << m << QString();
    QTest::newRow("a row with no direction has no direction tip") << int(kPlain) << d << QString();
    QTest::newRow("a marked row says so") << int(kToCopy) << m << "Отмечено к переписи";
    QTest::newRow("the arrow to Path II says which way")
        << int(kToCopy) << d << "Из Пути I в Путь II";
    QTest::newRow("the arrow to Path I says which way")
        << int(kUnmarked) << d << "Из Пути II в Путь I";
    QTest::newRow("a comment's tip is its text") << int(kToCopy) << c << "Нет файла II";
    QTest::newRow("a copied row's comment") << int(kCopied) << c << "Ok";
    QTest::newRow("a failed row's comment gives the step and the error")
        << int(kCopyFailed) << c << failed;
    QTest::newRow("a failed row's Path I adds the reason")
        << int(kCopyFailed) << p1 << Shown("/a/failed.txt") + "\n" + failed;
    QTest::newRow("a failed row's Path II adds the reason")
        << int(kCopyFailed) << p2 << Shown("/b/failed.txt") + "\n" + failed;
    QTest::newRow("a changed row's comment gives the step") << int(kChanged) << c << changed;
    QTest::newRow("an unread row's comment names its folder and the error")
        << int(kUnread) << c << unread;
    QTest::newRow("an unread row's Path I adds the reason")
        << int(kUnread) << p1 << Shown("/a/locked/in.txt") + "\n" + unread;
    QTest::newRow("a row in an unread Path II folder names that folder")
        << int(kUnreadOther) << c << unread2;
  }
  void ToolTipsGiveWholeTextsAndReasons() {
    QFETCH(int, row);
    QFETCH(int, column);
    QFETCH(QString, tip);
    const engine::LogList log = EveryKind();
    shell::LogListModel model(log);
    const QVariant shown = model.data(model.index(row, column), Qt::ToolTipRole);
    QCOMPARE(shown.isValid(), !tip.isEmpty());
    QCOMPARE(shown.toString(), tip);
    QCOMPARE(model.data(model.index(row, column), Qt::AccessibleDescriptionRole), shown);
  }

  void EveryCellDescribesWhatItsTipShows() {
    const engine::LogList log = EveryKind();
    shell::LogListModel model(log);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    for (int r = 0; r < model.rowCount(); ++r) {
      for (int c = 0; c < model.columnCount(); ++c) {
        const QModelIndex index = model.index(r, c);
        QCOMPARE(model.data(index, Qt::AccessibleDescriptionRole),
                 model.data(index, Qt::ToolTipRole));
      }
      // A path's tip starts with the path the cell shows, which the view may cut.
      for (int c : {shell::LogListModel::kPath1Column, shell::LogListModel::kPath2Column}) {
        const QModelIndex index = model.index(r, c);
        QVERIFY(model.data(index, Qt::ToolTipRole)
                    .toString()
                    .startsWith(model.data(index, Qt::DisplayRole).toString()));
      }
    }
  }

  void KindsOfRowsLookApart_data() {
    QTest::addColumn<int>("row");
    QTest::addColumn<bool>("red");
    QTest::addColumn<bool>("bold");
    QTest::addColumn<bool>("shaded");
    QTest::newRow("a plain row looks plain") << int(kPlain) << false << false << false;
    QTest::newRow("a row to copy is bold") << int(kToCopy) << false << true << false;
    QTest::newRow("an unmarked row is not bold") << int(kUnmarked) << false << false << false;
    QTest::newRow("an identical row looks plain") << int(kIdentical) << false << false << false;
    QTest::newRow("a copied row is shaded, not bold") << int(kCopied) << false << false << true;
    QTest::newRow("a failed row is red, and bold as it is still to copy")
        << int(kCopyFailed) << true << true << false;
    QTest::newRow("a row changed since the check is still to copy")
        << int(kChanged) << false << true << false;
    QTest::newRow("a row in an unread folder is red") << int(kUnread) << true << false << false;
  }
  void KindsOfRowsLookApart() {
    QFETCH(int, row);
    QFETCH(bool, red);
    QFETCH(bool, bold);
    QFETCH(bool, shaded);
    const engine::LogList log = EveryKind();
    shell::LogListModel model(log);
    for (int c = 0; c < model.columnCount(); ++c) {
      const QModelIndex index = model.index(row, c);
      const QVariant foreground = model.data(index, Qt::ForegroundRole);
      QCOMPARE(foreground.isValid(), red);
      if (red) {
        const QColor colour = foreground.value<QBrush>().color();
        QVERIFY(colour.red() > colour.green() + 100 && colour.red() > colour.blue() + 100);
      }
      const QVariant font = model.data(index, Qt::FontRole);
      QCOMPARE(font.isValid(), bold);
      if (bold) {
        // Only the weight is given, so that the rest comes from the view's font.
        const QFont given = font.value<QFont>();
        QVERIFY(given.bold());
        QVERIFY(!(given.resolveMask() & QFont::FamilyResolved));
        QVERIFY(!(given.resolveMask() & QFont::SizeResolved));
      }
      const QVariant background = model.data(index, Qt::BackgroundRole);
      QCOMPARE(background.isValid(), shaded);
      if (shaded) {
        // Subtle: light, so that the text stays as readable as on white.
        QVERIFY(background.value<QBrush>().color().lightness() > 200);
      }
    }
  }

  // A pair both sides changed since the last complete sync, and one probably deleted on a side,
  // are shaded apart from the rest and say so in their tips; a copy's kept file is named.
  void NotedRowsStandApartAndTheirTipsSay() {
    engine::LogList log = EveryKind();
    log.SetNote(kToCopy, engine::RowNote::kBothChanged);
    log.SetNote(kUnmarked, engine::RowNote::kDeleted1);
    log.SetNote(kCopied, engine::RowNote::kBothChanged);
    log.SetKept(kCopied, Native("/b/.tandemir-versions/copied~20270102-140503.txt"));
    shell::LogListModel model(log);
    const QColor copied =
        model.data(model.index(kCopied, 0), Qt::BackgroundRole).value<QBrush>().color();
    for (const int row : {int(kToCopy), int(kUnmarked)}) {
      const QVariant background = model.data(model.index(row, 1), Qt::BackgroundRole);
      QVERIFY(background.isValid());
      QVERIFY(background.value<QBrush>().color() != copied);
      QVERIFY(background.value<QBrush>().color().lightness() > 200);
    }
    const QString both = model.data(model.index(kToCopy, 1), Qt::ToolTipRole).toString();
    QVERIFY2(both.contains("Оба файла изменены после последней полной синхронизации"),
             qPrintable(both));
    const QString deleted =
        model.data(model.index(kUnmarked, shell::LogListModel::kCommentColumn), Qt::ToolTipRole)
            .toString();
    QVERIFY2(deleted.contains("Вероятно, удалён в Пути I"), qPrintable(deleted));
    const QString kept = model.data(model.index(kCopied, 3), Qt::ToolTipRole).toString();
    QVERIFY2(kept.contains("Заменённый файл сохранён: " +
                           Shown("/b/.tandemir-versions/copied~20270102-140503.txt")),
             qPrintable(kept));
    // A plain row's tip tells none of it.
    QVERIFY(!model.data(model.index(kPlain, 1), Qt::ToolTipRole).toString().contains("сохран"));
  }

  // A row with a file that could not be looked at is red and gives the system's reason; one
  // with a file dated in the future is shaded apart and names the side and its date.
  void RowsLeftForTheUserSayWhy_data() {
    QTest::addColumn<int>("row");
    QTest::addColumn<bool>("red");
    QTest::addColumn<bool>("shaded");
    QTest::addColumn<QString>("tip");
    QTest::newRow("a file not looked at")
        << 0 << true << false
        << "Не удалось прочитать файл: прочитать сведения о файле: " + Error(EIO);
    QTest::newRow("a future date held by the automatic run")
        << 1 << false << true << "Дата файла в будущем (Путь II: " + Noon2031Text() + ")";
    QTest::newRow("a future date the user decides")
        << 2 << false << true
        << "Дата файла в будущем (Путь I: " + Noon2031Text() +
               "): проверьте направление перед переписью";
  }
  void RowsLeftForTheUserSayWhy() {
    QFETCH(int, row);
    QFETCH(bool, red);
    QFETCH(bool, shaded);
    QFETCH(QString, tip);
    engine::LogList log;
    log.Reset({base::SettingsEntry{Native("/a/"), Native("/b/"), "Да"}});
    for (const char* name : {"eio.txt", "held.txt", "flagged.txt"}) log.AddRow(0, name);
    log.row(0).comment = engine::Comment::kUnreachable;
    log.SetFailure(0, {"look at the file", EIO});
    platform::SeenFile past, ahead;
    past.kind = ahead.kind = platform::FileId::Kind::kFile;
    ahead.mtime = Noon2031();
    past.mtime = ahead.mtime - 400 * 86400;
    log.row(1).comment = engine::Comment::kFutureDated;
    log.AddFlags(1, engine::kFuture2);
    log.SetSeen(1, {past, ahead});
    log.row(2).mark = engine::kMarkCopy;
    log.row(2).direction = engine::kDirOneToTwo;
    log.row(2).comment = engine::Comment::kOneNewer;
    log.AddFlags(2, engine::kFuture1);
    log.SetSeen(2, {ahead, past});
    shell::LogListModel model(log);
    const QModelIndex comment = model.index(row, shell::LogListModel::kCommentColumn);
    QCOMPARE(model.data(comment, Qt::ForegroundRole).isValid(), red);
    QCOMPARE(model.data(comment, Qt::BackgroundRole).isValid(), shaded);
    QCOMPARE(model.data(comment, Qt::ToolTipRole).toString(), tip);
    const QModelIndex path1 = model.index(row, shell::LogListModel::kPath1Column);
    QVERIFY(model.data(path1, Qt::ToolTipRole).toString().endsWith("\n" + tip));
    QCOMPARE(model.NextRowNeedingAttention(row == 0 ? 2 : row - 1), row);
  }

  void TheNextRowNeedingAttentionComesRound_data() {
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("next");
    QTest::newRow("from no row, the first row to copy") << -1 << int(kToCopy);
    QTest::newRow("from a plain row, the next row to copy") << int(kPlain) << int(kToCopy);
    QTest::newRow("past unmarked, identical and copied rows to a failed one")
        << int(kToCopy) << int(kCopyFailed);
    QTest::newRow("from a failed row to one changed since the check")
        << int(kCopyFailed) << int(kChanged);
    QTest::newRow("to a row in an unread folder") << int(kChanged) << int(kUnread);
    QTest::newRow("from the last row round to the top") << int(kUnreadOther) << int(kToCopy);
    QTest::newRow("from a row out of range, the first") << 99 << int(kToCopy);
  }
  void TheNextRowNeedingAttentionComesRound() {
    QFETCH(int, from);
    QFETCH(int, next);
    const engine::LogList log = EveryKind();
    shell::LogListModel model(log);
    QCOMPARE(model.NextRowNeedingAttention(from), next);
  }

  void TheSearchStopsAtTheRowItStartedFromOrFindsNone() {
    engine::LogList log = EveryKind();
    for (std::size_t i = 0; i < log.size(); ++i) log.row(i).mark = engine::kMarkNone;
    log.row(kCopyFailed).comment = engine::Comment::kNoFile1;
    log.row(kUnread).comment = engine::Comment::kNone;
    log.row(kUnreadOther).comment = engine::Comment::kNone;
    log.row(kToCopy).mark = engine::kMarkCopy;
    shell::LogListModel model(log);
    QCOMPARE(model.NextRowNeedingAttention(kToCopy), int(kToCopy));
    QCOMPARE(model.CountRowsToCopy(), std::size_t{1});
    log.row(kToCopy).mark = engine::kMarkNone;
    QCOMPARE(model.NextRowNeedingAttention(kToCopy), -1);
    QCOMPARE(model.CountRowsToCopy(), std::size_t{0});
    // While a rebuild hides the rows there is nothing to go to.
    log.row(kToCopy).mark = engine::kMarkCopy;
    model.BeginRebuild();
    QCOMPARE(model.NextRowNeedingAttention(-1), -1);
  }

  // Every kind of row keeps its text readable on its background, whatever the palette: the
  // colours are derived from it rather than fixed for a light one.
  void EveryKindOfRowReadsInEveryPalette_data() {
    QTest::addColumn<QPalette>("palette");
    QTest::addColumn<int>("row");
    const struct {
      const char* name;
      QPalette palette;
    } palettes[] = {
        {"light", PaletteOf(Qt::white, Qt::black)},
        {"light grey", PaletteOf(QColor(0xF0, 0xF0, 0xF0), QColor(0x20, 0x20, 0x20))},
        {"dark", PaletteOf(QColor(0x2A, 0x2A, 0x2A), QColor(0xE0, 0xE0, 0xE0))},
        {"dark blue", PaletteOf(QColor(0x1E, 0x1E, 0x2E), QColor(0xCD, 0xD6, 0xF4))},
        {"high contrast black", PaletteOf(Qt::black, Qt::white)},
        {"high contrast yellow on black", PaletteOf(Qt::black, Qt::yellow)},
        {"high contrast white", PaletteOf(Qt::white, Qt::black)},
        {"mid grey", PaletteOf(QColor(0x80, 0x80, 0x80), Qt::black)},
    };
    const struct {
      const char* name;
      int row;
    } rows[] = {
        {"plain", 0},  {"to copy", 1},     {"copied", 2},           {"copy failed", 3},
        {"unread", 4}, {"dated ahead", 5}, {"failed and ahead", 6},
    };
    for (const auto& p : palettes) {
      for (const auto& r : rows) {
        QTest::addRow("%s row, %s palette", r.name, p.name) << p.palette << r.row;
      }
    }
  }
  void EveryKindOfRowReadsInEveryPalette() {
    QFETCH(QPalette, palette);
    QFETCH(int, row);
    engine::LogList log;
    log.Reset({base::SettingsEntry{Native("/a/"), Native("/b/"), "Да"}});
    for (int i = 0; i < 7; ++i) log.AddRow(0, "f" + std::to_string(i));
    log.row(1).mark = engine::kMarkCopy;
    log.row(1).direction = engine::kDirOneToTwo;
    log.row(2).mark = engine::kMarkCopy;
    log.row(2).direction = engine::kDirOneToTwo;
    log.row(2).comment = engine::Comment::kOk;
    log.row(3).comment = engine::Comment::kCopyFailed;
    log.row(4).comment = engine::Comment::kFolderUnread;
    log.row(5).comment = engine::Comment::kOneNewer;
    log.AddFlags(5, engine::kFuture1);
    log.row(6).comment = engine::Comment::kUnreachable;
    log.AddFlags(6, engine::kFuture2);
    shell::LogListModel model(log);
    model.SetPalette(palette);
    for (int c = 0; c < model.columnCount(); ++c) {
      const QModelIndex index = model.index(row, c);
      const QVariant fore = model.data(index, Qt::ForegroundRole);
      const QVariant back = model.data(index, Qt::BackgroundRole);
      const QColor text =
          fore.isValid() ? fore.value<QBrush>().color() : palette.color(QPalette::Text);
      const QColor base =
          back.isValid() ? back.value<QBrush>().color() : palette.color(QPalette::Base);
      const double contrast = ContrastOf(text, base);
      if (contrast < 4.5) {
        QFAIL(qPrintable(QString("column %1: %2 on %3 is %4:1")
                             .arg(c)
                             .arg(text.name(), base.name())
                             .arg(contrast, 0, 'f', 2)));
      }
    }
    // The kinds stay apart: failed rows keep their red hue, tinted rows a background of their own.
    if (row == 3 || row == 4 || row == 6) {
      const QColor red =
          model.data(model.index(row, 1), Qt::ForegroundRole).value<QBrush>().color();
      QVERIFY(red.red() > red.green() && red.red() > red.blue());
    }
    if (row == 2 || row == 5) {
      const QColor tint =
          model.data(model.index(row, 1), Qt::BackgroundRole).value<QBrush>().color();
      QVERIFY(tint != palette.color(QPalette::Base));
    }
  }

  void ViewsColourRowsByTheirOwnPalette() {
    engine::LogList log;
    log.Reset({base::SettingsEntry{Native("/a/"), Native("/b/"), "Да"}});
    log.AddRow(0, "copied.txt");
    log.row(0).comment = engine::Comment::kOk;
    shell::LogListModel model(log);
    QTableView view;
    SetUpLogView(view, model);
    const QPalette dark = PaletteOf(QColor(0x20, 0x20, 0x20), QColor(0xEE, 0xEE, 0xEE));
    view.setPalette(dark);
    const QColor tint = model.data(model.index(0, 1), Qt::BackgroundRole).value<QBrush>().color();
    QVERIFY(tint.lightness() < 100);
    QVERIFY(ContrastOf(dark.color(QPalette::Text), tint) >= 4.5);
  }

  // A screen reader reads the image cells and empty comments by these names, and the others by
  // their texts.
  void ImageAndEmptyCellsHaveNames_data() {
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("name");
    const int m = shell::LogListModel::kMarkColumn, d = shell::LogListModel::kDirectionColumn;
    QTest::newRow("a marked row") << int(kToCopy) << m << "Отмечено к переписи";
    QTest::newRow("an unmarked row") << int(kPlain) << m << "Не отмечено";
    QTest::newRow("to Path II") << int(kToCopy) << d << "Из Пути I в Путь II";
    QTest::newRow("to Path I") << int(kUnmarked) << d << "Из Пути II в Путь I";
    QTest::newRow("no direction") << int(kPlain) << d << "Без направления";
    QTest::newRow("no comment") << int(kPlain) << int(shell::LogListModel::kCommentColumn)
                                << "Без комментария";
  }
  void ImageAndEmptyCellsHaveNames() {
    QFETCH(int, row);
    QFETCH(int, column);
    QFETCH(QString, name);
    const engine::LogList log = EveryKind();
    shell::LogListModel model(log);
    QCOMPARE(model.data(model.index(row, column), Qt::AccessibleTextRole).toString(), name);
    for (int c : {shell::LogListModel::kPath1Column, shell::LogListModel::kPath2Column}) {
      QVERIFY(!model.data(model.index(row, c), Qt::AccessibleTextRole).isValid());
    }
    QVERIFY(!model
                 .data(model.index(kToCopy, shell::LogListModel::kCommentColumn),
                       Qt::AccessibleTextRole)
                 .isValid());
  }

  void StepsAreSaidInRussianAndUnknownOnesAsTheyStand() {
    QCOMPARE(shell::StepText("replace the target"), QString("заменить файл назначения"));
    QCOMPARE(shell::StepText("a step not known"), QString("a step not known"));
    QCOMPARE(shell::FailureText({"rename the temporary file", EACCES}),
             "переименовать временный файл: " + Error(EACCES));
    QCOMPARE(shell::FailureText({"compare the target with the check", 0}),
             QString("сверить файл назначения с проверкой"));
  }

#ifndef _WIN32
  // In a Russian environment the whole reason reads in Russian, the system's part included.
  void AFailedRowsReasonIsAllInTheUsersLanguage() {
    const testing::ScopedEnv all("LC_ALL", "C.UTF-8");
    const testing::ScopedEnv language("LANGUAGE", "ru");
    const engine::LogList log = EveryKind();
    shell::LogListModel model(log);
    const QString tip =
        model.data(model.index(kCopyFailed, shell::LogListModel::kCommentColumn), Qt::ToolTipRole)
            .toString();
    if (tip.endsWith("Permission denied")) QSKIP("no Russian messages of the C library here");
    QCOMPARE(tip, QString("Ошибка переписи: открыть исходный файл: Отказано в доступе"));
  }
#endif

  // A long path drops its folder part before its file name, which stays whole while it fits.
  void CutPathsKeepTheFileName_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("name");
    QTest::newRow("slashes") << Shown("/home/user/Documents/projects/2026/reports/") +
                                    "quarterly summary.txt"
                             << "quarterly summary.txt";
    QTest::newRow("backslashes") << QString("C:\\Users\\user\\Documents\\projects\\") +
                                        "quarterly summary.txt"
                                 << "quarterly summary.txt";
  }
  void CutPathsKeepTheFileName() {
    QFETCH(QString, path);
    QFETCH(QString, name);
    const QFontMetrics metrics(QApplication::font());
    const int width = metrics.horizontalAdvance(name) + metrics.horizontalAdvance("/C:/us…");
    QVERIFY(metrics.horizontalAdvance(path) > width);
    // Qt's own cut takes from both halves, the name's start with them.
    QVERIFY(!metrics.elidedText(path, Qt::ElideMiddle, width).endsWith(name));
    const QString cut = shell::ElidePath(path, metrics, width);
    QVERIFY2(cut.endsWith(name), qPrintable(cut));
    QVERIFY(cut.contains(QChar(0x2026)));
    QVERIFY(cut.startsWith(path.left(2)));
    QVERIFY(metrics.horizontalAdvance(cut) <= width);
    // A path that fits is shown whole; a name that does not fit is cut as a whole path.
    QCOMPARE(shell::ElidePath(path, metrics, metrics.horizontalAdvance(path)), path);
    const int narrow = metrics.horizontalAdvance(name) / 2;
    QCOMPARE(shell::ElidePath(path, metrics, narrow),
             metrics.elidedText(path, Qt::ElideMiddle, narrow));
  }

  // Both lists' path cells: the log list's, and any list set up as the settings page's is.
  void PathCellsAreCutByThePath() {
    const engine::LogList log = EveryKind();
    shell::LogListModel model(log);
    QTableView view;
    SetUpLogView(view, model);
    for (int c : {shell::LogListModel::kPath1Column, shell::LogListModel::kPath2Column}) {
      QVERIFY(qobject_cast<shell::PathCellDelegate*>(view.itemDelegateForIndex(model.index(0, c))));
    }
    QTableView other;
    shell::SetUpListView(other);
    other.setModel(&model);
    QVERIFY(qobject_cast<shell::PathCellDelegate*>(other.itemDelegateForIndex(model.index(0, 0))));
  }

  // A path's tooltip wraps at its separators instead of running across the screen in one line.
  void PathToolTipsWrap() {
    engine::LogList log;
    QString folders;
    std::string rel;
    for (int i = 0; i < 9; ++i) rel += "folder" + std::to_string(i) + "/";
    rel += "file.txt";
    log.Reset({base::SettingsEntry{Native("/a/"), Native("/b/"), "Да"}});
    log.AddRow(0, Native(rel));
    shell::LogListModel model(log);
    QTableView view;
    SetUpLogView(view, model);
    view.resize(600, 200);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    const QModelIndex index = model.index(0, shell::LogListModel::kPath1Column);
    const QPoint at = view.visualRect(index).center();
    QHelpEvent help(QEvent::ToolTip, at, view.viewport()->mapToGlobal(at));
    QApplication::sendEvent(view.viewport(), &help);
    QLabel* tip = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (w->inherits("QTipLabel") && w->isVisible()) tip = qobject_cast<QLabel*>(w);
    }
    QVERIFY(tip != nullptr);
    QVERIFY(tip->wordWrap());
    QCOMPARE(tip->textFormat() == Qt::PlainText, false);
    // The whole path, each part once, wrapped to at most the width of 80 characters.
    const QString plain =
        QTextDocumentFragment::fromHtml(tip->text()).toPlainText().remove(QChar(0x200B));
    QCOMPARE(plain, model.data(index, Qt::ToolTipRole).toString());
    QVERIFY(tip->width() < tip->fontMetrics().horizontalAdvance(plain));
    QVERIFY(tip->height() > 2 * tip->fontMetrics().height());
  }

  void ListsCutLongTextsInTheMiddleAndLetTabLeave() {
    QTableView view;
    QCOMPARE(view.textElideMode(), Qt::ElideRight);  // Qt's own, which hides the file name
    shell::SetUpListView(view);
    QCOMPARE(view.textElideMode(), Qt::ElideMiddle);
    QVERIFY(!view.tabKeyNavigation());
  }
};

// Makes a full QApplication, which the pixmaps and the table view need. The .moc include has to
// follow because the class with Q_OBJECT is defined in a source file, not in a header.
QTEST_MAIN(LogModelTest)
#include "log_model_test.moc"
