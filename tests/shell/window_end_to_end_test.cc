// The program from start to end on a real tree and a real store: choosing the project, checking
// and copying with the buttons, and the unattended start.
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include <QTableView>
#include <QTranslator>

#include <QTimer>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <utility>

#include "modal_answerer.h"
#include "platform/error_text.h"
#include "session/session.h"
#include "settings/settings_model.h"
#include "shell/qt_strings.h"
#include "window_fixture.h"

using namespace tandemir;
using namespace tandemir::testing;

namespace {

// Both sides hold the same five files with the same times, as a finished copy leaves them.
bool InStep(const StoreFixture& fixture) {
  bool ok = true;
  for (const char* name : {"same.txt", "newer1.txt", "newer2.txt", "only1.txt", "sub/only2.txt"}) {
    const std::string one = std::string("one/") + name;
    const std::string two = std::string("two/") + name;
    if (fixture.Read(one) == "<missing>" || fixture.Read(one) != fixture.Read(two) ||
        fixture.MTime(one) != fixture.MTime(two)) {
      qWarning("not in step: %s", name);
      ok = false;
    }
  }
  return ok;
}

}  // namespace

class WindowEndToEndTest : public QObject {
  Q_OBJECT

 private slots:
  // As the program does at start.
  void initTestCase() { QVERIFY(shell::InstallQtRussian(qt_strings_)); }

  void ChooseCheckCopyAndCheckAgain() {
    StoreFixture fixture;
    fixture.MakeDocs();
    fixture.SaveProject("Other", {});
    Windows w(shell::CommandLine{});
    ModalAnswerer answerer([&](QWidget* modal) {
      if (modal == &w.name) {
        const int docs = w.name.NameE->findText("Docs");
        w.name.NameE->setCurrentIndex(docs);
        QTest::mouseClick(w.name.OkB, Qt::LeftButton);
      } else if (auto* box = qobject_cast<QMessageBox*>(modal)) {
        box->button(QMessageBox::Ok)->click();
      }
    });
    w.main.StartTimerTimer();
    QCOMPARE(w.main.project_name(), std::string("Docs"));
    QCOMPARE(w.main.log().size(), std::size_t{5});

    QTest::mouseClick(w.main.TestB, Qt::LeftButton);
    QCOMPARE(w.main.StatusText->text(), QString("Пар: 5, к переписи: 4, идентичных: 1"));
    QCOMPARE(w.Comment("only1.txt"), QString("Нет файла II"));
    QCOMPARE(w.RowOf("only1.txt").direction, engine::kDirOneToTwo);
    QCOMPARE(w.Comment("only2.txt"), QString("Нет файла I"));
    QCOMPARE(w.RowOf("only2.txt").direction, engine::kDirTwoToOne);
    QCOMPARE(w.RowOf("newer1.txt").direction, engine::kDirOneToTwo);
    QCOMPARE(w.RowOf("newer2.txt").direction, engine::kDirTwoToOne);
    QCOMPARE(w.RowOf("same.txt").mark, engine::kMarkNone);

    QTest::mouseClick(w.main.DoB, Qt::LeftButton);
    for (const char* name : {"newer1.txt", "newer2.txt", "only1.txt", "only2.txt"}) {
      QCOMPARE(w.Comment(name), QString("Ok"));
    }
    QVERIFY(InStep(fixture));
    QCOMPARE(answerer.seen().size(), 1);  // only the project dialog so far

    // Checked again, everything is identical: the box says so and the Copy button goes off.
    QTest::mouseClick(w.main.TestB, Qt::LeftButton);
    QCOMPARE(answerer.seen().size(), 2);
    QCOMPARE(answerer.seen()[1].title, QString("Нечего делать"));
    QCOMPARE(answerer.seen()[1].button_texts, QStringList({"OK"}));
    QVERIFY(!w.main.DoB->isEnabled());
    for (std::size_t i = 0; i < w.main.log().size(); ++i) {
      QVERIFY(w.main.log().row(i).comment == engine::Comment::kIdentical);
    }
    QVERIFY(!answerer.watchdog_fired());
    QVERIFY(w.quits.empty());
  }

  void UnattendedStartLeavesTheResultsOnScreen() {
    StoreFixture fixture;
    fixture.MakeDocs();
    Windows w(shell::CommandLine{"Docs", true}, /*stop_timer=*/false);
    ModalAnswerer answerer(ModalAnswerer::Click(QMessageBox::Ok));
    QTRY_VERIFY(w.Row("only2.txt") >= 0 && w.Comment("only2.txt") == "Ok");
    QVERIFY(InStep(fixture));
    // The run is over and cannot start again; nothing it left queued shows a box or ends it.
    QVERIFY(!w.main.busy());
    QVERIFY(!w.main.StartTimer->isActive());
    DrainEvents();
    QVERIFY(answerer.seen().isEmpty());
    QVERIFY(w.main.isVisible());
    QCOMPARE(w.main.PageC->currentWidget(), w.main.LogTab);
    QVERIFY(w.quits.empty());
  }

  // A Path II that cannot be listed (a file in the folder's place) is named in the status bar,
  // its rows get no direction, and "all identical" is not claimed; a root made by the copy is
  // named too.
  void UnreadFoldersAndCreatedRootsAreNamedInTheStatusBar() {
    StoreFixture fixture;
    fixture.dir().Write("one/a.txt", "a", kNew);
    fixture.dir().Write("blocked", "a file in the folder's place", kOld);
    const std::string blocked = fixture.dir() / "blocked/";
    const std::string fresh = fixture.dir() / "fresh/two/";
    fixture.SaveProject("P", {base::SettingsEntry{fixture.one(), blocked, "Да"},
                              base::SettingsEntry{fixture.one(), fresh, "Да"}});
    Windows w(shell::CommandLine{"P", false});
    ModalAnswerer answerer(ModalAnswerer::Click(QMessageBox::Ok));
    w.main.StartTimerTimer();
    const QString named =
        QString(", не прочитано папок: 1 (%1)").arg(QString::fromStdString(blocked));
    QVERIFY2(w.main.StatusText->text().endsWith(named), qPrintable(w.main.StatusText->text()));
    // The system's own message, in the user's language (here the system's default one).
    QVERIFY(w.main.StatusText->toolTip().contains(
        QString::fromStdString(platform::LocalizedErrorText(ENOTDIR))));

    QTest::mouseClick(w.main.TestB, Qt::LeftButton);
    QCOMPARE(w.main.log().row(0).direction, engine::kDirNone);
    QCOMPARE(w.main.log().CommentText(0, engine::StampFormat{}),
             std::string("Не удалось прочитать папку"));
    QCOMPARE(w.main.log().row(1).direction, engine::kDirOneToTwo);
    QTest::mouseClick(w.main.DoB, Qt::LeftButton);
    QVERIFY2(w.main.StatusText->text().contains(
                 QString(", создана папка: %1").arg(QString::fromStdString(fresh))),
             qPrintable(w.main.StatusText->text()));
    QCOMPARE(fixture.Read("blocked"), std::string("a file in the folder's place"));
    QCOMPARE(fixture.Read("fresh/two/a.txt"), std::string("a"));

    // With nothing left to copy, the unread folder still keeps the "nothing to do" box away.
    QTest::mouseClick(w.main.TestB, Qt::LeftButton);
    QVERIFY(!w.main.DoB->isEnabled());
    QVERIFY(answerer.seen().isEmpty());
  }

  // The window's unattended start creates a root that is not there, as its Copy does, and names
  // it in the status bar.
  void TheAutomaticStartCreatesAMissingRootAndNamesIt() {
    StoreFixture fixture;
    fixture.dir().Write("one/a.txt", "a", kNew);
    const std::string fresh = fixture.dir() / "unplugged/Docs/";
    fixture.SaveProject("P", {base::SettingsEntry{fixture.one(), fresh, "Да"}});
    Windows w(shell::CommandLine{"P", true});
    ModalAnswerer answerer(ModalAnswerer::Click(QMessageBox::Ok));
    w.main.StartTimerTimer();
    QVERIFY2(w.main.StatusText->text().contains(
                 QString(", создана папка: %1").arg(QString::fromStdString(fresh))),
             qPrintable(w.main.StatusText->text()));
    QCOMPARE(fixture.Read("unplugged/Docs/a.txt"), std::string("a"));
    QCOMPARE(w.Comment("a.txt"), QString("Ok"));
    QVERIFY(answerer.seen().isEmpty());
  }

  // A root that is not an absolute path (a damaged store) would be read from the folder the
  // program started in: Copy and the unattended start leave its entry's rows out, each a failed
  // row naming the root, and write nothing for it; the other entries are copied.
  void ARelativeRootIsLeftOutOfTheCopyWithItsReason_data() {
    QTest::addColumn<bool>("automatic");
    QTest::newRow("Copy") << false;
    QTest::newRow("/auto") << true;
  }
  void ARelativeRootIsLeftOutOfTheCopyWithItsReason() {
    QFETCH(bool, automatic);
    StoreFixture fixture;
    fixture.dir().Write("cwd/rel/one/a.txt", "relative source", kNew);
    fixture.dir().Write("one/b.txt", "b", kNew);
    fixture.dir().Write("three/c.txt", "c", kNew);
    fixture.dir().MakeDir("two");
    fixture.dir().MakeDir("four");
    const std::string rel_one = Native("rel/one/"), rel_two = Native("rel/two/");
    fixture.SaveProject(
        "P", {base::SettingsEntry{rel_one, fixture.two(), "Нет"},
              base::SettingsEntry{fixture.one(), rel_two, "Нет"},
              base::SettingsEntry{fixture.dir() / "three/", fixture.dir() / "four/", "Нет"}});
    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(FsPath(fixture.dir() / "cwd"));
    Windows w(shell::CommandLine{"P", automatic});
    ModalAnswerer answerer(ModalAnswerer::Click(QMessageBox::Ok));
    w.main.StartTimerTimer();
    if (!automatic) {
      QTest::mouseClick(w.main.TestB, Qt::LeftButton);
      QVERIFY(w.main.DoB->isEnabled());
      QTest::mouseClick(w.main.DoB, Qt::LeftButton);
    }
    std::filesystem::current_path(before);
    for (const auto& [name, root] :
         {std::pair<std::string, std::string>{"a.txt", "Path I"}, {"b.txt", "Path II"}}) {
      const int row = w.Row(name);
      QVERIFY2(row >= 0, name.c_str());
      QCOMPARE(w.Comment(name), QString("Ошибка переписи..."));
      QCOMPARE(w.main.log().FailureText(static_cast<std::size_t>(row)),
               "the entry's " + root + " root is not an absolute path");
    }
    QCOMPARE(fixture.Read("two/a.txt"), std::string("<missing>"));
    QVERIFY(!std::filesystem::exists(FsPath(fixture.dir() / "cwd/rel/two")));
    QCOMPARE(w.Comment("c.txt"), QString("Ok"));
    QCOMPARE(fixture.Read("four/c.txt"), std::string("c"));
    QVERIFY(answerer.seen().isEmpty());
  }

  // Another run (a scheduled sync) holds the project: the window's Copy and its unattended
  // start say so and copy nothing; and while the window copies, no other run may.
  void TheWindowAndAnotherRunNeverCopyOneProjectAtOnce() {
    StoreFixture fixture;
    fixture.MakeDocs();
    {
      session::Session other(fixture.registry(), "docs");
      QVERIFY(other.TryLock());
      for (const bool automatic : {false, true}) {
        Windows w(shell::CommandLine{"Docs", automatic});
        ModalAnswerer answerer(ModalAnswerer::Click(QMessageBox::Ok));
        w.main.StartTimerTimer();
        if (!automatic) {
          QTest::mouseClick(w.main.TestB, Qt::LeftButton);
          QTest::mouseClick(w.main.DoB, Qt::LeftButton);
        }
        QCOMPARE(answerer.seen().size(), 1);
        QCOMPARE(answerer.seen()[0].title, QString("Tandemir"));
        QVERIFY2(answerer.seen()[0].text.contains("сейчас синхронизирует другая программа"),
                 qPrintable(answerer.seen()[0].text));
        QCOMPARE(fixture.Read("two/newer1.txt"), std::string("old two"));
        QVERIFY(LeftoverTemps(fixture.dir().path()).empty());
      }
    }
    Windows w(shell::CommandLine{"Docs", false});
    w.main.pump_interval_ms = 0;  // the events are handled at the first row
    w.main.StartTimerTimer();
    QTest::mouseClick(w.main.TestB, Qt::LeftButton);
    std::optional<bool> other_got_it;
    QTimer::singleShot(
        0, [&] { other_got_it = session::Session(fixture.registry(), "Docs").TryLock(); });
    QTest::mouseClick(w.main.DoB, Qt::LeftButton);
    QCOMPARE(other_got_it, std::optional<bool>(false));
    QVERIFY(InStep(fixture));
    QVERIFY(session::Session(fixture.registry(), "Docs").TryLock());  // released after the run
  }

  // The window deletes an entry after another process added one: both changes stay.
  void ADeleteKeepsWhatAnotherProcessAddedSinceTheStart() {
    StoreFixture fixture;
    const base::SettingsEntry ours{fixture.one(), fixture.two(), "Да"};
    const base::SettingsEntry theirs{fixture.two(), fixture.one(), "Нет"};
    fixture.SaveProject("P", {ours});
    Windows w(shell::CommandLine{"P", false});
    w.main.StartTimerTimer();
    fixture.SaveProject("P", {ours, theirs});  // a console add while the window is open
    w.ClickTab(w.main.SetupTab);
    w.main.SList->selectRow(0);
    ModalAnswerer answerer(ModalAnswerer::Click(QMessageBox::Yes));
    QTest::mouseClick(w.main.SDelFileB, Qt::LeftButton);
    QCOMPARE(fixture.LoadProject("P"), std::vector<base::SettingsEntry>{theirs});
    QCOMPARE(w.main.settings(), std::vector<base::SettingsEntry>{theirs});
    QCOMPARE(w.main.settings_model().rowCount(), 1);
  }

  void TheDeleteQuestionAnswersInRussian() {
    StoreFixture fixture;
    fixture.MakeDocs();
    Windows w(shell::CommandLine{"Docs", false});
    w.main.StartTimerTimer();
    w.ClickTab(w.main.SetupTab);
    w.main.SList->selectRow(0);
    ModalAnswerer answerer(ModalAnswerer::Click(QMessageBox::No));
    QTest::mouseClick(w.main.SDelFileB, Qt::LeftButton);
    QVERIFY(!answerer.watchdog_fired());
    QCOMPARE(answerer.seen().size(), 1);
    QStringList buttons = answerer.seen()[0].button_texts;
    buttons.sort();
    QCOMPARE(buttons, QStringList({"Да", "Нет"}));
    QCOMPARE(w.main.settings().size(), std::size_t{1});  // No: nothing removed
  }

 private:
  QTranslator qt_strings_;
};

QTEST_MAIN(WindowEndToEndTest)
#include "window_end_to_end_test.moc"
