// The add and delete commands on a real list view, the real entry dialog answered from the test,
// and saves into a real store file read back through a fresh connection.
#include <QLineEdit>
#include <QRadioButton>
#include <QTableView>
#include <QTest>
#include <QVBoxLayout>
#include <memory>

#include "modal_script.h"
#include "session/session.h"
#include "settings/file_u.h"
#include "settings/settings_commands.h"
#include "settings/settings_model.h"
#include "store/project_store.h"
#include "store/registry.h"
#include "support/sys_path.h"
#include "support/temp_dir.h"
#include "support/test_store.h"

namespace tandemir::settings {

using testing::Child;
using testing::ModalScript;
using testing::SysPath;

namespace {

// Runs the add and delete commands against a Page, which ties one settings vector to a model, a
// list view, a dialog and a store. Where a command will open windows, the test queues the answers
// in a ModalScript first, because the command does not return until those windows are closed. The
// command changes the shared vector and then calls a save callback, which in the default setup
// writes that vector under this project name. Afterwards the script's report is checked before
// anything else, and then the state in memory is compared with what Stored() reads back.
constexpr char kProject[] = "Docs";

// The settings page's parts as the window holds them, on a session with a store of its own.
struct Page {
  Page() : registry(session::OpenRegistry(test_store.location())), store(*registry) {
    list.setModel(&model);
    list.setSelectionBehavior(QAbstractItemView::SelectRows);
    list.setSelectionMode(QAbstractItemView::SingleSelection);
    auto* layout = new QVBoxLayout(&window);
    layout->addWidget(&list);
    layout->addWidget(&other);
    window.show();
    other.setFocus();
    commands = std::make_unique<SettingsCommands>(
        settings, model, list, dialog,
        [this](const session::SettingsChange& change) {
          ++saves;
          if (fail_save) Break();
          session.Apply(change);
        },
        confirm);
  }

  // Loads `entries` as the start sequence would: into the store and then into the list.
  void Load(std::vector<base::SettingsEntry> entries) {
    store.SaveSettings(kProject, entries);
    session.Load();
    model.Reload();
  }

  // A value no entry can be, behind the stored ones: every change of the project fails on it
  // until Mend takes it out.
  void Break() {
    store::Value bad{store::ValueType::kDword, std::string(4, '\0')};
    registry->WriteValue(store::kProjectsRoot, ProjectKey(), "999", bad);
  }
  void Mend() { registry->DeleteValue(store::kProjectsRoot, ProjectKey(), "999"); }
  static std::string ProjectKey() { return std::string(store::kProjectsKey) + "\\" + kProject; }

  // The project as a fresh connection to the store reads it.
  std::vector<base::SettingsEntry> Stored() const {
    const std::unique_ptr<store::Registry> fresh = session::OpenRegistry(test_store.location());
    std::vector<base::SettingsEntry> entries;
    store::ProjectStore(*fresh).LoadSettings(kProject, entries);
    return entries;
  }

  // Makes the row current as well as selected, and drops any earlier selection; the Rows flag
  // extends it over all columns, which selectedRows() requires before it reports a row.
  void Select(int row) {
    list.selectionModel()->setCurrentIndex(
        model.index(row, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  }

  QList<int> SelectedRows() const {
    QList<int> rows;
    for (const QModelIndex& index : list.selectionModel()->selectedRows()) rows << index.row();
    return rows;
  }

  testing::TempDir temp;
  testing::TestStore test_store;
  session::Session session{test_store.location(), kProject};
  const std::vector<base::SettingsEntry>& settings = session.settings();
  SettingsListModel model{settings};
  QWidget window;
  QTableView list{&window};
  QLineEdit other{&window};
  TFileF dialog{&window};
  std::unique_ptr<store::Registry> registry;
  store::ProjectStore store;
  int saves = 0;
  bool fail_save = false;
  // Unset: the command's own question box.
  std::function<bool(QWidget*)> confirm;
  std::unique_ptr<SettingsCommands> commands;
};

// A missing button is recorded in the script instead of crashing, so it shows up in Report(). The
// click may open another modal window, and then returns only once a later step has answered that
// one.
void Click(QWidget* dialog, const char* name, ModalScript& script) {
  if (auto* button = Child<QAbstractButton>(dialog, name)) {
    button->click();
  } else {
    script.Fail(QString("no button ") + name);
  }
}

const base::SettingsEntry kFirst{SysPath("/home/u/first/"), SysPath("/backup/first/"), "Да"};
const base::SettingsEntry kSecond{SysPath("/home/u/note.txt"), SysPath("/backup/"), ""};

}  // namespace

class SettingsCommandsTest : public QObject {
  Q_OBJECT

 private slots:
  void ThreeFilesAddThreeEntriesInOrder() {
    Page page;
    page.Load({kFirst});
    page.dialog.choose_files = [](QWidget*) {
      return std::vector<std::string>{SysPath("/src/c.txt"), SysPath("/src/a.txt"),
                                      SysPath("/src/б.txt")};
    };
    ModalScript script;
    script.Then([&](QWidget* modal) {
      Click(modal, "File1EBrowse", script);
      Child<QLineEdit>(modal, "Dir2E")->setText(QString::fromStdString(SysPath("/dst")));
      Click(modal, "OkB", script);
    });
    QCOMPARE(page.window.focusWidget(), &page.other);
    page.commands->Add();
    QVERIFY2(script.Clean(), qPrintable(script.Report()));
    const std::vector<base::SettingsEntry> expected = {
        kFirst,
        {SysPath("/src/c.txt"), SysPath("/dst/"), ""},
        {SysPath("/src/a.txt"), SysPath("/dst/"), ""},
        {SysPath("/src/б.txt"), SysPath("/dst/"), ""}};
    QCOMPARE(page.settings, expected);
    QCOMPARE(page.model.rowCount(), 4);
    QCOMPARE(page.SelectedRows(), QList<int>{3});
    // The window need not be active headless: the list must be the one that holds its focus.
    QCOMPARE(page.window.focusWidget(), &page.list);
    QCOMPARE(page.saves, 1);
    QCOMPARE(page.Stored(), expected);
  }

  void DirectoryAddsOneEntryWithItsSubdirText_data() {
    QTest::addColumn<bool>("subdirs");
    QTest::addColumn<QString>("text");
    QTest::newRow("with subdirectories") << true << "Да";
    QTest::newRow("without") << false << "Нет";
  }

  void DirectoryAddsOneEntryWithItsSubdirText() {
    QFETCH(bool, subdirs);
    QFETCH(QString, text);
    Page page;
    ModalScript script;
    script.Then([&](QWidget* modal) {
      Child<QRadioButton>(modal, "DirB")->click();
      Child<QLineEdit>(modal, "Dir1E")->setText(QString::fromStdString(SysPath("/data")));
      Child<QLineEdit>(modal, "Dir2E")->setText(QString::fromStdString(SysPath("/copy/")));
      Child<QAbstractButton>(modal, "SubDirB")->setChecked(subdirs);
      Click(modal, "OkB", script);
    });
    page.commands->Add();
    QVERIFY2(script.Clean(), qPrintable(script.Report()));
    const std::vector<base::SettingsEntry> expected = {
        {SysPath("/data/"), SysPath("/copy/"), text.toStdString()}};
    QCOMPARE(page.settings, expected);
    QCOMPARE(page.SelectedRows(), QList<int>{0});
    QCOMPARE(page.model.data(page.model.index(0, 2), Qt::DisplayRole).toString(), text);
    QCOMPARE(page.Stored(), expected);
  }

  void CancelledAddChangesAndSavesNothing() {
    Page page;
    page.Load({kFirst, kSecond});
    page.Select(0);
    ModalScript script;
    script.Then([&](QWidget* modal) {
      Child<QLineEdit>(modal, "Dir2E")->setText(QString::fromStdString(SysPath("/ignored")));
      Click(modal, "CancelB", script);
    });
    page.commands->Add();
    QVERIFY2(script.Clean(), qPrintable(script.Report()));
    QCOMPARE(page.settings, (std::vector<base::SettingsEntry>{kFirst, kSecond}));
    QCOMPARE(page.SelectedRows(), QList<int>{0});
    QCOMPARE(page.saves, 0);
  }

  // OK in file mode without a file is refused by the dialog; cancelled then, the add leaves the
  // list and the store as they were.
  void AddWithoutFileIsRefusedAndStoresNothing() {
    Page page;
    ModalScript script;
    // The OK click opens the refusal box from inside the first step. The second step answers it,
    // which lets that click return, and the third finds the entry dialog still open and cancels
    // it.
    script
        .Then([&](QWidget* modal) {
          Child<QLineEdit>(modal, "Dir2E")->setText(QString::fromStdString(SysPath("/t")));
          Click(modal, "OkB", script);
        })
        .AnswerBox(QMessageBox::Ok)
        .Then([&](QWidget* modal) { Click(modal, "CancelB", script); });
    page.commands->Add();
    QVERIFY2(script.Clean(), qPrintable(script.Report()));
    QCOMPARE(script.texts(), QStringList{"Укажите файлы Путь I."});
    QVERIFY(page.settings.empty());
    QCOMPARE(page.saves, 0);
    const std::unique_ptr<store::Registry> fresh =
        session::OpenRegistry(page.test_store.location());
    // Nothing was loaded here, so even an empty project written by the refused add would show up.
    QVERIFY(store::ProjectStore(*fresh).ListProjects().empty());
  }

  // The files of one add are not added again by the next one without a browse: its file field
  // is empty, and OK asks for files instead.
  void SecondAddWithoutBrowseAddsNoFiles() {
    Page page;
    page.dialog.choose_files = [](QWidget*) { return std::vector<std::string>{SysPath("/s/a")}; };
    for (const bool browse : {true, false}) {
      ModalScript script;
      script.Then([&](QWidget* modal) {
        if (browse) Click(modal, "File1EBrowse", script);
        Child<QLineEdit>(modal, "Dir2E")->setText(QString::fromStdString(SysPath("/t")));
        Click(modal, "OkB", script);
      });
      if (!browse) {
        script.AnswerBox(QMessageBox::Ok).Then([&](QWidget* modal) {
          Click(modal, "CancelB", script);
        });
      }
      page.commands->Add();
      QVERIFY2(script.Clean(), qPrintable(script.Report()));
      if (!browse) QCOMPARE(script.texts(), QStringList{"Укажите файлы Путь I."});
    }
    const std::vector<base::SettingsEntry> expected = {{SysPath("/s/a"), SysPath("/t/"), ""}};
    QCOMPARE(page.settings, expected);
    QCOMPARE(page.saves, 1);
    QCOMPARE(page.Stored(), expected);
  }

  void FailedSaveGoesThroughAndKeepsTheEntries() {
    Page page;
    page.Load({kFirst});
    page.fail_save = true;
    ModalScript script;
    script.Then([&](QWidget* modal) {
      Child<QRadioButton>(modal, "DirB")->click();
      Child<QLineEdit>(modal, "Dir1E")->setText(QString::fromStdString(SysPath("/new")));
      Child<QLineEdit>(modal, "Dir2E")->setText(QString::fromStdString(SysPath("/t")));
      Click(modal, "OkB", script);
    });
    bool thrown = false;
    try {
      page.commands->Add();
    } catch (const store::StoreError&) {
      thrown = true;
    }
    QVERIFY2(script.Clean(), qPrintable(script.Report()));
    QVERIFY(thrown);
    QCOMPARE(page.settings.size(), std::size_t{2});
    QCOMPARE(page.model.rowCount(), 2);
    QCOMPARE(page.SelectedRows(), QList<int>{1});
    page.Mend();
    QCOMPARE(page.Stored(), std::vector<base::SettingsEntry>{kFirst});
  }

  void DeleteWithoutSelectionAsksNothing() {
    Page page;
    int asked = 0;
    page.confirm = [&](QWidget*) {
      ++asked;
      return true;
    };
    page.commands = std::make_unique<SettingsCommands>(
        page.settings, page.model, page.list, page.dialog,
        [&](const session::SettingsChange&) { ++page.saves; }, page.confirm);
    page.Load({kFirst, kSecond});
    page.commands->Delete();
    QCOMPARE(asked, 0);
    QCOMPARE(page.saves, 0);
    QCOMPARE(page.settings.size(), std::size_t{2});
  }

  // The question as the command asks it by default, answered from the test.
  void DeleteAsksAndActsOnTheAnswer_data() {
    QTest::addColumn<bool>("yes");
    QTest::newRow("answered No") << false;
    QTest::newRow("answered Yes") << true;
  }

  void DeleteAsksAndActsOnTheAnswer() {
    QFETCH(bool, yes);
    Page page;
    page.Load({kFirst, kSecond});
    page.Select(0);
    ModalScript script;
    bool default_no = false;
    bool warning_icon = false;
    script.Then([&](QWidget* modal) {
      auto* box = qobject_cast<QMessageBox*>(modal);
      if (box == nullptr) {
        script.Fail("no question");
        return;
      }
      default_no = box->defaultButton() == box->button(QMessageBox::No);
      warning_icon = box->icon() == QMessageBox::Warning;
    });
    script.AnswerBox(yes ? QMessageBox::Yes : QMessageBox::No);
    page.commands->Delete();
    QVERIFY2(script.Clean(), qPrintable(script.Report()));
    QCOMPARE(script.texts(), QStringList{"Удалить?"});
    QCOMPARE(script.titles(), QStringList{"Внимание!"});
    QVERIFY(default_no);
    QVERIFY(warning_icon);
    const std::vector<base::SettingsEntry> expected =
        yes ? std::vector<base::SettingsEntry>{kSecond}
            : std::vector<base::SettingsEntry>{kFirst, kSecond};
    QCOMPARE(page.settings, expected);
    QCOMPARE(page.model.rowCount(), static_cast<int>(expected.size()));
    QCOMPARE(page.saves, yes ? 1 : 0);
    QCOMPARE(page.Stored(), expected);
  }

  void DeleteRemovesTheSelectedRowOnly() {
    Page page;
    const base::SettingsEntry third{SysPath("/x/"), SysPath("/y/"), "Нет"};
    page.Load({kFirst, kSecond, third});
    page.confirm = [](QWidget*) { return true; };
    page.commands = std::make_unique<SettingsCommands>(
        page.settings, page.model, page.list, page.dialog,
        [&](const session::SettingsChange& change) {
          QVERIFY(change.removed.has_value());
          QCOMPARE(change.removed->index, std::size_t{1});
          QCOMPARE(change.removed->entry, kSecond);
          page.session.Apply(change);
        },
        page.confirm);
    page.Select(1);
    page.commands->Delete();
    const std::vector<base::SettingsEntry> expected = {kFirst, third};
    QCOMPARE(page.settings, expected);
    QCOMPARE(page.Stored(), expected);
  }
};

}  // namespace tandemir::settings

QTEST_MAIN(tandemir::settings::SettingsCommandsTest)
#include "settings_commands_test.moc"
