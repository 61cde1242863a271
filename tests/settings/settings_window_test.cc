// The settings page in the real main window: entries added through the dialog show in the list,
// give their pairs on the log page, are in the store file for a fresh connection, and a delete
// through the window is saved too.
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <algorithm>
#include <memory>

#include "modal_script.h"
#include "session/session.h"
#include "settings/file_u.h"
#include "settings/settings_model.h"
#include "shell/windows.h"
#include "store/project_store.h"
#include "store/registry.h"
#include "support/temp_dir.h"
#include "support/test_store.h"

namespace tandemir::settings {

using testing::Child;
using testing::ModalScript;

namespace {

std::vector<base::SettingsEntry> StoredProject(const std::string& location,
                                               const std::string& project) {
  const std::unique_ptr<store::Registry> fresh = session::OpenRegistry(location);
  std::vector<base::SettingsEntry> entries;
  store::ProjectStore(*fresh).LoadSettings(project, entries);
  return entries;
}

}  // namespace

class SettingsWindowTest : public QObject {
  Q_OBJECT

 private slots:
  void AddedEntriesGiveTheirPairsAndAreStored() {
    testing::TempDir temp;
    const testing::TestStore test_store;
    const std::string& registry_file = test_store.location();
    qputenv("TANDEMIR_REGISTRY", QByteArray::fromStdString(registry_file));
    temp.Write("src/dir/a.txt");
    temp.Write("src/dir/sub/b.txt");
    temp.Write("src/single.txt");
    temp.MakeDir("dst");

    const std::unique_ptr<shell::ProgramWindows> windows =
        CreateWindows(shell::CommandLine{"Docs", false});
    shell::TMainF& main_f = windows->main;
    TFileF& file_f = windows->file;
    int quits = 0;
    main_f.quit = [&](int) { ++quits; };
    main_f.show();
    // The start sequence loads the (new, empty) project and brings the log page forward.
    QTRY_VERIFY(main_f.PageC->currentWidget() == main_f.LogTab);
    main_f.PageC->setCurrentWidget(main_f.SetupTab);

    const auto path = [&](const std::string& rel) { return QString::fromStdString(temp / rel); };
    file_f.choose_files = [&](QWidget*) {
      return std::vector<std::string>{temp / "src/single.txt"};
    };
    ModalScript script;
    script
        .Then([&](QWidget* modal) {
          if (modal != &file_f) script.Fail("the entry dialog did not open");
          Child<QRadioButton>(modal, "DirB")->click();
          Child<QLineEdit>(modal, "Dir1E")->setText(path("src/dir"));
          Child<QLineEdit>(modal, "Dir2E")->setText(path("dst/dir"));
          Child<QAbstractButton>(modal, "SubDirB")->setChecked(true);
          Child<QAbstractButton>(modal, "OkB")->click();
        })
        .Then([&](QWidget* modal) {
          // The dialog opens in file mode again, with no file chosen.
          if (!Child<QRadioButton>(modal, "FileB")->isChecked()) script.Fail("not in file mode");
          Child<QAbstractButton>(modal, "File1EBrowse")->click();
          Child<QLineEdit>(modal, "Dir2E")->setText(path("dst/files/"));
          Child<QAbstractButton>(modal, "OkB")->click();
        });
    main_f.SAddFileB->click();
    main_f.SAddFileB->click();
    QVERIFY2(script.Clean(), qPrintable(script.Report()));

    const std::vector<base::SettingsEntry> expected = {
        {temp / "src/dir/", temp / "dst/dir/", "Да"},
        {temp / "src/single.txt", temp / "dst/files/", ""}};
    QCOMPARE(main_f.settings(), expected);
    QCOMPARE(main_f.SList->model()->rowCount(), 2);
    QCOMPARE(main_f.SList->selectionModel()->selectedRows().value(0).row(), 1);
    QCOMPARE(StoredProject(registry_file, "Docs"), expected);

    main_f.PageC->setCurrentWidget(main_f.LogTab);
    QTRY_VERIFY(!main_f.busy());
    std::vector<std::pair<std::string, std::string>> pairs;
    for (std::size_t i = 0; i < main_f.log().size(); ++i) {
      pairs.emplace_back(main_f.log().Path1(i), main_f.log().Path2(i));
    }
    std::sort(pairs.begin(), pairs.end());
    const std::vector<std::pair<std::string, std::string>> expected_pairs = {
        {temp / "src/dir/a.txt", temp / "dst/dir/a.txt"},
        {temp / "src/dir/sub/b.txt", temp / "dst/dir/sub/b.txt"},
        {temp / "src/single.txt", temp / "dst/files/single.txt"}};
    QCOMPARE(pairs, expected_pairs);

    // A delete through the window, answered Yes, is in the store at once.
    main_f.PageC->setCurrentWidget(main_f.SetupTab);
    main_f.SList->selectionModel()->setCurrentIndex(
        main_f.SList->model()->index(0, 0),
        QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    ModalScript question;
    question.AnswerBox(QMessageBox::Yes);
    main_f.SDelFileB->click();
    QVERIFY2(question.Clean(), qPrintable(question.Report()));
    QCOMPARE(question.texts(), QStringList{"Удалить?"});
    QCOMPARE(main_f.settings(), std::vector<base::SettingsEntry>{expected[1]});
    QCOMPARE(StoredProject(registry_file, "Docs"), std::vector<base::SettingsEntry>{expected[1]});
    QCOMPARE(quits, 0);
  }
};

}  // namespace tandemir::settings

QTEST_MAIN(tandemir::settings::SettingsWindowTest)
#include "settings_window_test.moc"
