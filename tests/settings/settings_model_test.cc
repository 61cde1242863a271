// The settings list model: what the list shows, and that its change signals keep views
// consistent.
#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTest>

#include "settings/settings_model.h"

namespace tandemir::settings {

class SettingsModelTest : public QObject {
  Q_OBJECT

 private slots:
  void ShowsColumnsAndCaptions() {
    std::vector<base::SettingsEntry> settings = {{"/data/", "/copy/", "Да"},
                                                 {"/a/file.txt", "/b/", ""}};
    SettingsListModel model(settings);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QCOMPARE(model.rowCount(), 2);
    QCOMPARE(model.columnCount(), 3);
    QCOMPARE(model.headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(), QString("Путь I"));
    QCOMPARE(model.headerData(1, Qt::Horizontal, Qt::DisplayRole).toString(), QString("Путь II"));
    QCOMPARE(model.headerData(2, Qt::Horizontal, Qt::DisplayRole).toString(),
             QString("Поддиректории"));
    QCOMPARE(model.data(model.index(0, 0), Qt::DisplayRole).toString(), QString("/data/"));
    QCOMPARE(model.data(model.index(0, 1), Qt::DisplayRole).toString(), QString("/copy/"));
    QCOMPARE(model.data(model.index(0, 2), Qt::DisplayRole).toString(), QString("Да"));
    QCOMPARE(model.data(model.index(1, 2), Qt::DisplayRole).toString(), QString());
    QCOMPARE(model.data(model.index(0, 2), Qt::TextAlignmentRole).toInt(), int(Qt::AlignCenter));
    QVERIFY(!(model.data(model.index(0, 0), Qt::TextAlignmentRole).toInt() & Qt::AlignHCenter));
  }

  void DecodesPathsAsTheFileSystemNamesThem() {
    // Names are bytes: UTF-8 shows as its letters; a name that is not UTF-8 still shows its
    // readable parts (the stored bytes are not touched by showing them).
    const std::string odd = "/d/\xff\xfe.txt";
    std::vector<base::SettingsEntry> settings = {{"/д/файл", odd, ""}};
    SettingsListModel model(settings);
    QCOMPARE(model.data(model.index(0, 0), Qt::DisplayRole).toString(), QString("/д/файл"));
    const QString shown = model.data(model.index(0, 1), Qt::DisplayRole).toString();
    QVERIFY(shown.startsWith("/d/"));
    QVERIFY(shown.endsWith(".txt"));
    QCOMPARE(settings[0].path2, odd);
  }

  void EachCellsTipIsItsWholeText_data() {
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("tip");
    QTest::newRow("a folder entry's Path I") << 0 << 0 << "/data/very/deep/folder/of/work/";
    QTest::newRow("a folder entry's Path II") << 0 << 1 << "/copy/very/deep/folder/of/work/";
    QTest::newRow("a folder entry's subdirectories") << 0 << 2 << "Да";
    QTest::newRow("a file entry's Path I") << 1 << 0 << "/a/Отчёт за год.txt";
    QTest::newRow("a file entry's Path II") << 1 << 1 << "/b/";
    QTest::newRow("a file entry has no subdirectory text, and no tip") << 1 << 2 << QString();
  }
  void EachCellsTipIsItsWholeText() {
    QFETCH(int, row);
    QFETCH(int, column);
    QFETCH(QString, tip);
    std::vector<base::SettingsEntry> settings = {
        {"/data/very/deep/folder/of/work/", "/copy/very/deep/folder/of/work/", "Да"},
        {"/a/Отчёт за год.txt", "/b/", ""}};
    SettingsListModel model(settings);
    const QModelIndex index = model.index(row, column);
    const QVariant shown = model.data(index, Qt::ToolTipRole);
    QCOMPARE(shown.isValid(), !tip.isEmpty());
    QCOMPARE(shown.toString(), tip);
    QCOMPARE(model.data(index, Qt::AccessibleDescriptionRole), shown);
    QCOMPARE(model.data(index, Qt::DisplayRole).toString(), tip);
  }

  void AppendRemoveAndReloadSignalConsistently() {
    std::vector<base::SettingsEntry> settings = {{"/a/", "/b/", "Нет"}};
    SettingsListModel model(settings);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);

    settings.push_back({"/c", "/d/", ""});
    settings.push_back({"/e", "/d/", ""});
    model.Update();
    QCOMPARE(model.rowCount(), 3);
    QCOMPARE(inserted.count(), 1);
    QCOMPARE(inserted.at(0).at(1).toInt(), 1);
    QCOMPARE(inserted.at(0).at(2).toInt(), 2);
    QCOMPARE(model.data(model.index(2, 0), Qt::DisplayRole).toString(), QString("/e"));

    // Told again with nothing changed, the views hear nothing.
    model.Update();
    QCOMPARE(inserted.count(), 1);

    settings.erase(settings.begin() + 1);
    model.Update();
    QCOMPARE(removed.count(), 1);
    QCOMPARE(removed.at(0).at(1).toInt(), 1);
    QCOMPARE(settings.size(), std::size_t{2});
    QCOMPARE(settings[1].path1, std::string("/e"));
    QCOMPARE(model.rowCount(), 2);

    model.Update();
    QCOMPARE(removed.count(), 1);
    QCOMPARE(settings.size(), std::size_t{2});
    QCOMPARE(reset.count(), 0);

    // The views see the rows they were told of until the model is told again.
    settings.push_back({"/f", "/d/", ""});
    QCOMPARE(model.rowCount(), 2);
    settings.erase(settings.begin());
    QCOMPARE(model.data(model.index(0, 0), Qt::DisplayRole).toString(), QString("/a/"));
    // Anything other than an append or one removal starts the views again.
    model.Update();
    QCOMPARE(reset.count(), 1);
    QCOMPARE(model.rowCount(), 2);
    QCOMPARE(model.data(model.index(0, 0), Qt::DisplayRole).toString(), QString("/e"));
    reset.clear();

    settings = {{"/x/", "/y/", "Да"}};
    model.Reload();
    QCOMPARE(reset.count(), 1);
    QCOMPARE(model.rowCount(), 1);
    QCOMPARE(model.data(model.index(0, 0), Qt::DisplayRole).toString(), QString("/x/"));

    settings.clear();
    model.Reload();
    QCOMPARE(model.rowCount(), 0);
  }
};

}  // namespace tandemir::settings

QTEST_MAIN(tandemir::settings::SettingsModelTest)
#include "settings_model_test.moc"
