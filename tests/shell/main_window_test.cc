// The main window: its start, the start sequence's paths, the page switch, the double-click, the
// Copy state, the boxes, the commands while a scan or a copy run is going on, the stop signals,
// and working from the keyboard with a status bar that keeps up.
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <csignal>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <QTextDocumentFragment>
#include <QTimer>
#include <QToolTip>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <string_view>
#include <thread>

#include "cli/cli.h"
#include "modal_answerer.h"
#include "platform/faults.h"
#include "platform/stop_signals.h"
#include "settings/settings_model.h"
#include "shell/icons.h"
#include "shell/log_model.h"
#include "store/registry.h"
#include "support/stop_request.h"
#include "window_fixture.h"

using namespace tandemir;
using namespace tandemir::testing;

namespace {

// A project "Many" of `count` files on the Path I side only.
void MakeMany(const StoreFixture& fixture, int count) {
  for (int i = 0; i < count; ++i) fixture.dir().Write("one/f" + std::to_string(i) + ".txt");
  fixture.SaveProject("Many", {base::SettingsEntry{fixture.one(), fixture.two(), "Да"}});
}

std::vector<std::int8_t> Marks(const engine::LogList& log) {
  std::vector<std::int8_t> marks;
  for (std::size_t i = 0; i < log.size(); ++i) marks.push_back(log.row(i).mark);
  return marks;
}

std::size_t Count(const engine::LogList& log, engine::Comment comment) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < log.size(); ++i) count += log.row(i).comment == comment ? 1 : 0;
  return count;
}

// The window in front with the keyboard, as a user has it.
bool Activate(QWidget& window) {
  // activateWindow() is only a request to the window system, so the wait is needed before a test
  // sets the focus or sends keys. The result is false when the window did not become active in
  // time, which is why the callers wrap the call in QVERIFY.
  window.activateWindow();
  return QTest::qWaitForWindowActive(&window);
}

// findChild searches the whole tree below the parent by object name and type. The callers use the
// result without a check of their own, so the name has to exist; when it does not, the warning
// says which one was asked for.
template <typename T>
T* Child(QWidget* parent, const char* name) {
  T* child = parent->findChild<T*>(name);
  if (child == nullptr) qWarning("no child %s", name);
  return child;
}

}  // namespace

class MainWindowTest : public QObject {
  Q_OBJECT

 private slots:
  // The headers take the window's small font, so that every caption fits its designed width.
  void ListHeadersUseTheWindowsFontAndHoldTheirCaptions() {
    StoreFixture fixture;
    Windows w(shell::CommandLine{"Docs", false});
    for (QTableView* list : {w.main.PList, w.main.SList}) {
      QHeaderView* header = list->horizontalHeader();
      QCOMPARE(header->font().pixelSize(), w.main.font().pixelSize());
#ifdef _WIN32
      // The widths are designed for the system's own face; a stand-in from another system's
      // folder of fonts (under wine) has other widths.
      if (header->fontInfo().family() != header->font().family()) {
        QSKIP(qPrintable("the windows' font is not installed here; the stand-in is " +
                         header->fontInfo().family()));
      }
#endif
      for (int c = 0; c < header->count(); ++c) {
        const QString caption = header->model()->headerData(c, Qt::Horizontal).toString();
        QVERIFY2(header->fontMetrics().horizontalAdvance(caption) + 8 <= header->sectionSize(c),
                 (caption + " in " + header->fontInfo().family()).toUtf8().constData());
      }
    }
  }

  void FormCreateArmsTheStartTimerAndNothingElse() {
    StoreFixture fixture;
    shell::TMainF main(shell::CommandLine{"Docs", false});
    QVERIFY(main.StartTimer->isActive());
    QCOMPARE(main.StartTimer->interval(), 100);
    QVERIFY(main.StartTimer->isSingleShot());
    QCOMPARE(main.PageC->currentWidget(), main.SetupTab);
    QVERIFY(main.settings().empty());
    QVERIFY(main.log().empty());
    QVERIFY(main.DoB->isEnabled());  // the Copy state is on as designed
    main.StartTimer->stop();
  }

  void LayoutTextsAndColumns() {
    StoreFixture fixture;
    shell::TMainF main(shell::CommandLine{});
    main.StartTimer->stop();
    QCOMPARE(main.windowTitle(), QString("MainF"));
    QCOMPARE(main.size() + QSize(8, 27), QSize(686, 374));  // the outer size
    QCOMPARE(main.PageC->count(), 2);
    QCOMPARE(main.PageC->widget(0), main.LogTab);
    QCOMPARE(main.PageC->tabText(0), QString(" Протокол "));
    QCOMPARE(main.PageC->tabText(1), QString(" Настройки "));
    QCOMPARE(main.TestB->text(), QString("Проверить"));
    QCOMPARE(main.DoB->text(), QString("Синхронизировать"));
    QCOMPARE(main.SAddFileB->text(), QString("Дабавить файл/директорию"));
    QCOMPARE(main.SDelFileB->text(), QString("Удалить файл/директорию"));
    QVERIFY(!main.TestB->icon().isNull());
    QVERIFY(!main.DoB->icon().isNull());
    for (const char* name : {"PageC", "LogTab", "SetupTab", "PList", "TestB", "DoB", "SList",
                             "SAddFileB", "SDelFileB", "StartTimer"}) {
      QVERIFY2(main.findChild<QObject*>(name) != nullptr, name);
    }
    const int log_widths[] = {70, 220, 50, 220, 400};
    for (int c = 0; c < 5; ++c) QCOMPARE(main.PList->columnWidth(c), log_widths[c]);
    const int settings_widths[] = {250, 250, 100};
    for (int c = 0; c < 3; ++c) QCOMPARE(main.SList->columnWidth(c), settings_widths[c]);
    for (QTableView* list : {main.PList, main.SList}) {
      QCOMPARE(list->selectionBehavior(), QAbstractItemView::SelectRows);
      QCOMPARE(list->selectionMode(), QAbstractItemView::SingleSelection);
      QCOMPARE(list->editTriggers(), QAbstractItemView::NoEditTriggers);
      QVERIFY(!list->isSortingEnabled());
      QCOMPARE(list->verticalHeader()->sectionResizeMode(0), QHeaderView::Fixed);
    }
  }

  void StartTimerRunsTheSequenceOnceFromTheEventLoop() {
    StoreFixture fixture;
    fixture.MakeDocs();
    Windows w(shell::CommandLine{"Docs", false}, /*stop_timer=*/false);
    QSignalSpy resets(&w.main.log_model(), &QAbstractItemModel::modelReset);
    QTRY_COMPARE(w.main.log().size(), std::size_t{5});
    // Stopped, the timer cannot start the sequence again; nothing left queued does either.
    QVERIFY(!w.main.StartTimer->isActive());
    DrainEvents();
    QCOMPARE(resets.count(), 2);  // one BuildLog: the list hidden, then shown
    QCOMPARE(w.main.PageC->currentWidget(), w.main.LogTab);
  }

  void NoNameOffersTheStoredNamesFirstPreselected() {
    StoreFixture fixture;
    fixture.SaveProject("beta", {base::SettingsEntry{fixture.one(), fixture.two(), "Нет"}});
    fixture.SaveProject("Alpha", {base::SettingsEntry{fixture.two(), fixture.one(), "Да"}});
    const std::vector<std::string> stored = fixture.ListProjects();
    Windows w(shell::CommandLine{});
    QStringList offered;
    QString preselected;
    ModalAnswerer answerer([&](QWidget* modal) {
      if (modal != &w.name) return;
      for (int i = 0; i < w.name.NameE->count(); ++i) offered << w.name.NameE->itemText(i);
      preselected = w.name.NameE->currentText();
      w.name.OkB->click();
    });
    w.main.StartTimerTimer();
    QVERIFY(!answerer.watchdog_fired());
    QStringList expected;
    for (const std::string& name : stored) expected << QString::fromStdString(name);
    QCOMPARE(offered, expected);
    QCOMPARE(preselected, expected.front());
    QCOMPARE(w.main.project_name(), stored.front());
    QCOMPARE(w.main.settings(), fixture.LoadProject(stored.front()));
    QCOMPARE(w.main.PageC->currentWidget(), w.main.LogTab);
    QVERIFY(w.quits.empty());
  }

  void NoNameAndCancelEndsWithStatusZeroAndLoadsNothing_data() {
    QTest::addColumn<bool>("auto_run");
    QTest::newRow("no arguments") << false;
    QTest::newRow("/auto alone") << true;
  }
  void NoNameAndCancelEndsWithStatusZeroAndLoadsNothing() {
    QFETCH(bool, auto_run);
    StoreFixture fixture;
    fixture.MakeDocs();
    Windows w(shell::CommandLine{"", auto_run});
    ModalAnswerer answerer([&](QWidget*) { w.name.CancelB->click(); });
    w.main.StartTimerTimer();
    QVERIFY(!answerer.watchdog_fired());
    QCOMPARE(answerer.seen().size(), 1);
    QCOMPARE(w.quits, std::vector<int>{0});
    QVERIFY(w.main.settings().empty());
    QVERIFY(w.main.log().empty());
    QCOMPARE(w.main.PageC->currentWidget(), w.main.SetupTab);
    QCOMPARE(fixture.Read("two/only1.txt"), std::string("<missing>"));
  }

  void ANameLoadsAndBuildsWithoutAsking() {
    StoreFixture fixture;
    fixture.MakeDocs();
    Windows w(shell::CommandLine{"Docs", false});
    QSignalSpy page_changes(w.main.PageC, &QTabWidget::currentChanged);
    ModalAnswerer answerer(ModalAnswerer::Click(QMessageBox::Ok));
    w.main.StartTimerTimer();
    QVERIFY(answerer.seen().isEmpty());
    QCOMPARE(w.main.settings(), fixture.LoadProject("Docs"));
    QCOMPARE(w.main.settings_model().rowCount(), 1);
    QCOMPARE(w.main.log().size(), std::size_t{5});
    QCOMPARE(w.main.log_model().rowCount(), 5);
    // The program's own switch to the log page: no page change, and the page really is in front.
    QCOMPARE(page_changes.count(), 0);
    QCOMPARE(w.main.PageC->currentIndex(), 0);
    QCOMPARE(w.main.PageC->tabBar()->currentIndex(), 0);
    QVERIFY(!w.main.copy_state());
    QVERIFY(!w.main.DoB->isEnabled());
    for (std::size_t i = 0; i < w.main.log().size(); ++i) {
      QCOMPARE(w.main.log().row(i).mark, engine::kMarkNone);
      QVERIFY(w.main.log().row(i).comment == engine::Comment::kNone);
    }
    QVERIFY(w.quits.empty());
  }

  void AnUnknownNameGivesEmptyListsAndNoQuestion_data() {
    QTest::addColumn<bool>("auto_run");
    QTest::newRow("interactive") << false;
    QTest::newRow("/auto") << true;
  }
  void AnUnknownNameGivesEmptyListsAndNoQuestion() {
    QFETCH(bool, auto_run);
    StoreFixture fixture;
    fixture.MakeDocs();
    Windows w(shell::CommandLine{"Nobody", auto_run});
    ModalAnswerer answerer(ModalAnswerer::Click(QMessageBox::Ok));
    w.main.StartTimerTimer();
    QVERIFY(answerer.seen().isEmpty());
    QVERIFY(w.main.settings().empty());
    QVERIFY(w.main.log().empty());
    QVERIFY(!w.main.DoB->isEnabled());
    QCOMPARE(w.main.PageC->currentWidget(), w.main.LogTab);
    QVERIFY(w.quits.empty());
  }

  void AutoRunChecksAndCopiesWithoutABoxAndStaysOpen() {
    StoreFixture fixture;
    fixture.MakeDocs();
    Windows w(shell::CommandLine{"Docs", true});
    ModalAnswerer answerer(ModalAnswerer::Click(QMessageBox::Ok));
    w.main.StartTimerTimer();
    QVERIFY(answerer.seen().isEmpty());
    QCOMPARE(fixture.Read("two/newer1.txt"), std::string("new one"));
    QCOMPARE(fixture.Read("one/newer2.txt"), std::string("new two"));
    QCOMPARE(fixture.Read("two/only1.txt"), std::string("only one"));
    QCOMPARE(fixture.Read("one/sub/only2.txt"), std::string("only two"));
    for (const char* name : {"newer1.txt", "newer2.txt", "only1.txt", "only2.txt"}) {
      QCOMPARE(w.Comment(name), QString("Ok"));
    }
    QCOMPARE(w.Comment("same.txt"), QString("Файлы идентичны"));
    QVERIFY(w.main.copy_state());
    QVERIFY(w.main.DoB->isEnabled());
    QVERIFY(w.main.isVisible());
    QVERIFY(w.quits.empty());
  }

  // A file dated a year ahead would win over every later edit of the other side. The Check
  // button keeps the direction for the user to decide, and the row stands out with its reason;
  // the automatic run, which nobody watches, leaves the pair alone.
  void AFileDatedInTheFutureIsFlaggedByACheckAndHeldByTheAutomaticRun_data() {
    QTest::addColumn<bool>("auto_run");
    QTest::newRow("the Check button keeps the direction") << false;
    QTest::newRow("the automatic run leaves the pair alone") << true;
  }
  void AFileDatedInTheFutureIsFlaggedByACheckAndHeldByTheAutomaticRun() {
    QFETCH(bool, auto_run);
    StoreFixture fixture;
    const long long now = static_cast<long long>(std::time(nullptr));
    fixture.dir().Write("one/ahead.txt", "from a wrong clock", now + 365LL * 86400);
    fixture.dir().Write("two/ahead.txt", "edited today", now);
    fixture.dir().Write("one/fine.txt", "new", kNew);
    fixture.dir().Write("two/fine.txt", "old", kOld);
    fixture.SaveProject("Docs", {base::SettingsEntry{fixture.one(), fixture.two(), "Да"}});
    Windows w(shell::CommandLine{"Docs", auto_run});
    ModalAnswerer answerer(ModalAnswerer::Click(QMessageBox::Ok));
    w.main.StartTimerTimer();
    if (!auto_run) w.main.TestBClick();
    QVERIFY(answerer.seen().isEmpty());
    const int row = w.Row("ahead.txt");
    const engine::LogRow& ahead = w.main.log().row(static_cast<std::size_t>(row));
    QCOMPARE(ahead.flags & (engine::kFuture1 | engine::kFuture2), int{engine::kFuture1});
    if (auto_run) {
      QCOMPARE(ahead.direction, engine::kDirNone);
      QCOMPARE(ahead.mark, engine::kMarkNone);
      QCOMPARE(w.Comment("ahead.txt"), QString("Дата файла в будущем"));
      QCOMPARE(w.Comment("fine.txt"), QString("Ok"));
      QCOMPARE(fixture.Read("two/fine.txt"), std::string("new"));
    } else {
      QCOMPARE(ahead.direction, engine::kDirOneToTwo);
      QCOMPARE(ahead.mark, engine::kMarkCopy);
      QVERIFY(w.Comment("ahead.txt").contains(" > "));
      QVERIFY(w.main.DoB->isEnabled());
    }
    QCOMPARE(fixture.Read("two/ahead.txt"), std::string("edited today"));

    const shell::LogListModel& model = w.main.log_model();
    const QModelIndex flagged = model.index(row, shell::LogListModel::kCommentColumn);
    const QModelIndex other = model.index(w.Row("fine.txt"), shell::LogListModel::kCommentColumn);
    const QVariant shade = model.data(flagged, Qt::BackgroundRole);
    QVERIFY(shade.isValid());
    QVERIFY(shade != model.data(other, Qt::BackgroundRole));
    const QString tip = model.data(flagged, Qt::ToolTipRole).toString();
    QVERIFY2(tip.startsWith("Дата файла в будущем (Путь I: "), qPrintable(tip));
    QCOMPARE(tip.endsWith(": проверьте направление перед переписью"), !auto_run);
    // F3 stops at it although it has nothing to copy.
    if (auto_run) QCOMPARE(model.NextRowNeedingAttention(-1), row);
  }

  // The scan leaves read-only files out. The window's check and the console's check of the same
  // project still say the same of a read-only target: its times, compared, and the direction.
  void TheWindowsAndTheConsolesCheckAgreeOnAReadOnlyTarget() {
    StoreFixture fixture;
    fixture.dir().Write("one/report.txt", "new", kNew);
    fixture.dir().Write("two/report.txt", "old, read-only", kOld);
    std::filesystem::permissions(FsPath(fixture.dir() / "two/report.txt"),
                                 std::filesystem::perms::owner_read |
                                     std::filesystem::perms::group_read |
                                     std::filesystem::perms::others_read);
    fixture.SaveProject("Docs", {base::SettingsEntry{fixture.one(), fixture.two(), "Да"}});
    Windows w(shell::CommandLine{"Docs", false});
    w.main.StartTimerTimer();
    w.main.TestBClick();
    const int row = w.Row("report.txt");
    QVERIFY(row >= 0);
    const engine::LogList& log = w.main.log();
    const engine::LogRow& checked = log.row(static_cast<std::size_t>(row));
    QCOMPARE(checked.direction, engine::kDirOneToTwo);
    QVERIFY(checked.comment == engine::Comment::kOneNewer);
    const shell::LogListModel& model = w.main.log_model();
    const QString shown =
        model.data(model.index(row, shell::LogListModel::kCommentColumn), Qt::DisplayRole)
            .toString();

    std::ostringstream out, err;
    const int status =
        cli::Run({"--store", fixture.registry(), "check", "Docs", "--all"}, {out, err});
    QCOMPARE(status, 0);
    const std::string expected = "1\t→\t" + log.Path1(static_cast<std::size_t>(row)) + "\t" +
                                 log.Path2(static_cast<std::size_t>(row)) + "\t" +
                                 shown.toStdString() + "\n";
    QVERIFY2(out.str().find(expected) != std::string::npos, out.str().c_str());
  }

  void ALoadFailureShowsTheErrorAndStopsTheStart() {
    StoreFixture fixture;
    const std::string key = std::string(store::kProjectsKey) + "\\Broken";
    {
      const std::unique_ptr<store::Registry> registry = session::OpenRegistry(fixture.registry());
      registry->CreateKey(store::kProjectsRoot, key);
      registry->WriteString(store::kProjectsRoot, key, "0",
                            store::ProjectStore::Record({fixture.one(), fixture.two(), "Да"}));
      registry->WriteValue(store::kProjectsRoot, key, "1",
                           store::Value{store::ValueType::kDword, std::string(4, '\0')});
    }
    fixture.dir().Write("one/a.txt");
    Windows w(shell::CommandLine{"Broken", true});
    ModalAnswerer answerer(ModalAnswerer::Click(QMessageBox::Ok));
    w.main.StartTimerTimer();
    QVERIFY(!answerer.watchdog_fired());
    QCOMPARE(answerer.seen().size(), 1);
    QCOMPARE(answerer.seen()[0].title, QString("Tandemir"));
    QCOMPARE(answerer.seen()[0].icon, QMessageBox::Critical);
    QCOMPARE(answerer.seen()[0].text, QString("Invalid data type for '1'"));
    // What was read before the bad value stays; no later step ran.
    QCOMPARE(w.main.settings().size(), std::size_t{1});
    QCOMPARE(w.main.settings_model().rowCount(), 1);
    QCOMPARE(w.main.PageC->currentWidget(), w.main.SetupTab);
    QVERIFY(w.main.log().empty());
    QCOMPARE(fixture.Read("two/a.txt"), std::string("<missing>"));
    QVERIFY(w.quits.empty());
  }

  void EverySwitchBackToTheLogPageRebuilds() {
    StoreFixture fixture;
    fixture.MakeDocs();
    Windows w(shell::CommandLine{"Docs", false});
    w.main.StartTimerTimer();
    w.main.TestBClick();
    QVERIFY(w.main.copy_state());
    const std::vector<std::int8_t> checked = Marks(w.main.log());
    QSignalSpy resets(&w.main.log_model(), &QAbstractItemModel::modelReset);

    // To the settings page: nothing happens.
    w.ClickTab(w.main.SetupTab);
    QCOMPARE(w.main.PageC->currentWidget(), w.main.SetupTab);
    QCOMPARE(resets.count(), 0);
    QCOMPARE(Marks(w.main.log()), checked);
    QVERIFY(w.main.copy_state());

    // Back to the log page with no entry changed: rebuilt from the disk, marks gone.
    fixture.dir().Write("one/later.txt");
    w.ClickTab(w.main.LogTab);
    QCOMPARE(w.main.PageC->currentWidget(), w.main.LogTab);
    QCOMPARE(resets.count(), 2);
    QCOMPARE(w.main.log().size(), std::size_t{6});
    QVERIFY(w.Row("later.txt") >= 0);
    for (std::size_t i = 0; i < w.main.log().size(); ++i) {
      QCOMPARE(w.main.log().row(i).mark, engine::kMarkNone);
      QCOMPARE(w.main.log().row(i).direction, engine::kDirNone);
      QVERIFY(w.main.log().row(i).comment == engine::Comment::kNone);
    }
    QVERIFY(!w.main.copy_state());
    QVERIFY(!w.main.DoB->isEnabled());
  }

  void DoubleClickTogglesTheSelectedRowsMark() {
    StoreFixture fixture;
    fixture.MakeDocs();
    Windows w(shell::CommandLine{"Docs", false});
    w.main.StartTimerTimer();
    w.main.TestBClick();
    const int newer = w.Row("newer1.txt");
    const int same = w.Row("same.txt");
    const engine::LogRow before = w.main.log().row(newer);
    QCOMPARE(before.mark, engine::kMarkCopy);

    w.DoubleClickRow(newer);
    QCOMPARE(w.main.log().row(newer).mark, engine::kMarkNone);
    QCOMPARE(w.main.log().row(newer).direction, before.direction);
    QVERIFY(w.main.log().row(newer).comment == before.comment);
    w.DoubleClickRow(newer);
    QCOMPARE(w.main.log().row(newer).mark, engine::kMarkCopy);
    // An identical pair can be marked too; it has no direction, so a copy run skips it.
    w.DoubleClickRow(same);
    QCOMPARE(w.main.log().row(same).mark, engine::kMarkCopy);
    QCOMPARE(w.main.log().row(same).direction, engine::kDirNone);
    QVERIFY(w.main.copy_state());
  }

  void DoubleClickOnEmptySpaceWithNoSelectionChangesNothing() {
    StoreFixture fixture;
    fixture.MakeDocs();
    Windows w(shell::CommandLine{"Docs", false});
    w.main.StartTimerTimer();
    w.main.TestBClick();
    w.main.PList->clearSelection();
    const std::vector<std::int8_t> marks = Marks(w.main.log());
    const QRect last = w.main.PList->visualRect(w.main.log_model().index(4, 1));
    const QPoint below(last.center().x(), w.main.PList->viewport()->height() - 3);
    QVERIFY(below.y() > last.bottom());
    w.DoubleClickAt(below);
    QCOMPARE(Marks(w.main.log()), marks);
    QVERIFY(w.main.PList->selectionModel()->selectedRows().isEmpty());
  }

  void CopySkipsARowTheUserUnmarked() {
    StoreFixture fixture;
    fixture.MakeDocs();
    Windows w(shell::CommandLine{"Docs", false});
    w.main.StartTimerTimer();
    w.main.TestBClick();
    const QString checked_comment = w.Comment("newer1.txt");
    w.DoubleClickRow(w.Row("newer1.txt"));
    QTest::mouseClick(w.main.DoB, Qt::LeftButton);
    QCOMPARE(fixture.Read("two/newer1.txt"), std::string("old two"));
    QCOMPARE(w.Comment("newer1.txt"), checked_comment);
    QCOMPARE(w.Comment("newer2.txt"), QString("Ok"));
    QCOMPARE(fixture.Read("one/newer2.txt"), std::string("new two"));
  }

  void TheCopyButtonFollowsTheCopyState() {
    StoreFixture fixture;
    fixture.MakeDocs();
    Windows w(shell::CommandLine{"Docs", false});
    ModalAnswerer answerer(ModalAnswerer::Click(QMessageBox::Ok));
    QVERIFY(w.main.DoB->isEnabled());  // on as designed, before the first BuildLog
    w.main.StartTimerTimer();
    QVERIFY(!w.main.DoB->isEnabled());  // BuildLog turned it off
    QTest::mouseClick(w.main.TestB, Qt::LeftButton);
    QVERIFY(w.main.DoB->isEnabled());  // the check found work
    QTest::mouseClick(w.main.DoB, Qt::LeftButton);
    QVERIFY(w.main.DoB->isEnabled());  // a copy run leaves it on
    QVERIFY(answerer.seen().isEmpty());
    // Nothing left to do: the check turns it off (and says so).
    QTest::mouseClick(w.main.TestB, Qt::LeftButton);
    QVERIFY(!answerer.watchdog_fired());
    QCOMPARE(answerer.seen().size(), 1);
    QVERIFY(!w.main.DoB->isEnabled());
  }

  void NothingToDoBox_data() {
    QTest::addColumn<bool>("empty_project");
    QTest::addColumn<bool>("auto_run");
    QTest::addColumn<bool>("box");
    QTest::newRow("all identical") << false << false << true;
    QTest::newRow("empty list") << true << false << true;
    QTest::newRow("after an automatic start") << false << true << false;
  }
  void NothingToDoBox() {
    QFETCH(bool, empty_project);
    QFETCH(bool, auto_run);
    QFETCH(bool, box);
    StoreFixture fixture;
    fixture.dir().Write("one/a.txt", "1", kOld);
    fixture.dir().Write("two/a.txt", "2", kOld + 1);  // the same two-second slot
    fixture.SaveProject("Same", empty_project ? std::vector<base::SettingsEntry>{}
                                              : std::vector<base::SettingsEntry>{
                                                    {fixture.one(), fixture.two(), "Да"}});
    Windows w(shell::CommandLine{"Same", auto_run});
    ModalAnswerer answerer(ModalAnswerer::Click(QMessageBox::Ok));
    w.main.StartTimerTimer();
    QVERIFY(answerer.seen().isEmpty());
    w.main.TestBClick();
    QVERIFY(!answerer.watchdog_fired());
    QVERIFY(!w.main.copy_state());
    if (!box) {
      QVERIFY(answerer.seen().isEmpty());
      return;
    }
    QCOMPARE(answerer.seen().size(), 1);
    const ModalAnswerer::Seen& seen = answerer.seen()[0];
    QCOMPARE(seen.title, QString("Нечего делать"));
    QCOMPARE(seen.text, QString("Все файлы идентичны."));
    QCOMPARE(seen.icon, QMessageBox::Information);
    QCOMPARE(seen.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
  }

  void CommandsWaitWhileAScanRuns() {
    StoreFixture fixture;
    MakeMany(fixture, 300);
    Windows w(shell::CommandLine{"Many", false});
    w.main.pump_interval_ms = 0;
    w.main.pump_scan_stride = 1;
    ModalAnswerer answerer(ModalAnswerer::Click(QMessageBox::Ok));
    bool ran = false, busy = false, test_enabled = true, do_enabled = true, add_enabled = true,
         del_enabled = true, setup_tab_enabled = true;
    QString status;
    QTimer::singleShot(0, &w.main, [&] {
      ran = true;
      status = w.main.StatusText->text();
      busy = w.main.busy();
      test_enabled = w.main.TestB->isEnabled();
      do_enabled = w.main.DoB->isEnabled();
      add_enabled = w.main.SAddFileB->isEnabled();
      del_enabled = w.main.SDelFileB->isEnabled();
      setup_tab_enabled = w.main.PageC->isTabEnabled(1);
      // The user clicks around; and the handlers themselves refuse as well.
      QTest::mouseClick(w.main.TestB, Qt::LeftButton);
      w.ClickTab(w.main.SetupTab);
      w.main.TestBClick();
      w.main.DoBClick();
      w.main.SAddFileBClick();
      w.main.SDelFileBClick();
      w.main.PageCChange(0);
    });
    w.main.StartTimerTimer();
    QVERIFY(ran);
    QVERIFY(busy);
    QVERIFY2(status.startsWith("Найдено файлов: "), qPrintable(status));
    QCOMPARE(w.main.StatusText->text(), QString("Пар: 300"));
    QVERIFY(!test_enabled);
    QVERIFY(!do_enabled);
    QVERIFY(!add_enabled);
    QVERIFY(!del_enabled);
    QVERIFY(!setup_tab_enabled);
    QVERIFY(answerer.seen().isEmpty());  // neither the entry dialog nor a box came up
    QCOMPARE(w.main.PageC->currentWidget(), w.main.LogTab);
    QCOMPARE(w.main.log().size(), std::size_t{300});
    for (std::size_t i = 0; i < w.main.log().size(); ++i) {
      QVERIFY(w.main.log().row(i).comment == engine::Comment::kNone);  // no check ran
    }
    // Afterwards everything is back, and the Copy button follows the Copy state again.
    QVERIFY(!w.main.busy());
    QVERIFY(w.main.TestB->isEnabled());
    QVERIFY(w.main.SAddFileB->isEnabled());
    QVERIFY(w.main.SDelFileB->isEnabled());
    QVERIFY(w.main.PageC->isTabEnabled(1));
    QVERIFY(!w.main.DoB->isEnabled());
  }

  void CommandsWaitWhileACopyRuns_data() {
    QTest::addColumn<int>("files");
    QTest::addColumn<QString>("progress");
    QTest::newRow("twenty files") << 20 << "1 из 20 файлов";
    QTest::newRow("twenty-one files, said in the singular") << 21 << "1 из 21 файла";
    QTest::newRow("eleven files, said in the plural") << 11 << "1 из 11 файлов";
  }
  void CommandsWaitWhileACopyRuns() {
    QFETCH(int, files);
    QFETCH(QString, progress);
    StoreFixture fixture;
    MakeMany(fixture, files);
    Windows w(shell::CommandLine{"Many", false});
    w.main.StartTimerTimer();
    w.main.TestBClick();
    w.main.pump_interval_ms = 0;
    bool ran = false, busy = false, test_enabled = true, do_enabled = true, bar_shown = false;
    QString status;
    QTimer::singleShot(0, &w.main, [&] {
      ran = true;
      busy = w.main.busy();
      status = w.main.StatusText->text();
      bar_shown = w.main.CopyProgress->isVisible();
      test_enabled = w.main.TestB->isEnabled();
      do_enabled = w.main.DoB->isEnabled();
      w.main.TestBClick();    // would rewrite the comments under the run
      w.main.PageCChange(0);  // would rebuild the list under the run
    });
    w.main.DoBClick();
    QVERIFY(ran);
    QVERIFY(busy);
    QCOMPARE(status, progress);
    QVERIFY(bar_shown);
    QVERIFY(!w.main.CopyProgress->isVisible());
    QVERIFY(!test_enabled);
    QVERIFY(!do_enabled);
    QCOMPARE(w.main.log().size(), std::size_t(files));
    for (std::size_t i = 0; i < w.main.log().size(); ++i) {
      QVERIFY(w.main.log().row(i).comment == engine::Comment::kOk);
    }
    QVERIFY(w.main.DoB->isEnabled());
    QVERIFY(w.main.TestB->isEnabled());
  }

  void ClosingTheWindowDuringAScanStopsItAndEnds() {
    StoreFixture fixture;
    MakeMany(fixture, 300);
    Windows w(shell::CommandLine{"Many", true});
    w.main.pump_interval_ms = 0;
    w.main.pump_scan_stride = 1;
    ModalAnswerer answerer(ModalAnswerer::Click(QMessageBox::Ok));
    QTimer::singleShot(0, &w.main, [&] { w.main.close(); });
    w.main.StartTimerTimer();
    QCOMPARE(w.quits, std::vector<int>{0});
    QVERIFY(w.main.log().size() < 300);
    QVERIFY(answerer.seen().isEmpty());
    // The automatic run did not follow: nothing was checked or copied.
    QCOMPARE(fixture.Read("two/f0.txt"), std::string("<missing>"));
    for (std::size_t i = 0; i < w.main.log().size(); ++i) {
      QVERIFY(w.main.log().row(i).comment == engine::Comment::kNone);
    }
  }

  void ClosingTheWindowDuringACopyStopsIt() {
    StoreFixture fixture;
    MakeMany(fixture, 50);
    Windows w(shell::CommandLine{"Many", false});
    w.main.StartTimerTimer();
    w.main.TestBClick();
    w.main.pump_interval_ms = 0;
    QTimer::singleShot(0, &w.main, [&] { w.main.close(); });
    w.main.DoBClick();
    QCOMPARE(w.quits, std::vector<int>{0});
    std::size_t copied = 0;
    for (std::size_t i = 0; i < w.main.log().size(); ++i) {
      if (w.main.log().row(i).comment == engine::Comment::kOk) ++copied;
    }
    QVERIFY(copied >= 1);
    QVERIFY(copied < 50);
  }

  // A stop signal ends the program as closing the window does, with 128 + its number. The loop
  // sees it at its next call, also when it hands no round to the event loop.
  void AStopSignalDuringAScanStopsItAtOnceAndEnds_data() {
    QTest::addColumn<int>("interval_ms");
    QTest::addColumn<bool>("from_an_event");
    QTest::newRow("from an event handled inside the scan") << 0 << true;
    QTest::newRow("before the scan, which hands over no event round") << 60 * 1000 << false;
  }
  void AStopSignalDuringAScanStopsItAtOnceAndEnds() {
    QFETCH(int, interval_ms);
    QFETCH(bool, from_an_event);
    StoreFixture fixture;
    MakeMany(fixture, 300);
    Windows w(shell::CommandLine{"Many", true});
    w.main.pump_interval_ms = interval_ms;
    w.main.pump_scan_stride = 1;
    const platform::StopSignals stop_signals;
    EndOnStopSignals(*w.created, stop_signals);
    ModalAnswerer answerer(ModalAnswerer::Click(QMessageBox::Ok));
    int signal = 0;
    if (from_an_event) {
      QTimer::singleShot(0, &w.main, [&signal] { signal = testing::RequestStop(); });
    } else {
      signal = testing::RequestStop();
    }
    w.main.StartTimerTimer();
    QCOMPARE(w.quits, std::vector<int>{platform::StopExitStatus(signal)});
    QVERIFY(w.main.log().size() < 300);
    QVERIFY(!w.main.isVisible());
    QVERIFY(answerer.seen().isEmpty());
    // The automatic run did not follow.
    QCOMPARE(fixture.Read("two/f0.txt"), std::string("<missing>"));
    // The notifier, handled after, does not end it a second time.
    QTRY_VERIFY(StopRequestHandled(w.main));
    DrainEvents();
    QCOMPARE(w.quits.size(), std::size_t{1});
  }

  void AStopSignalDuringACopyKeepsWhatItCopiedAndEnds() {
    StoreFixture fixture;
    MakeMany(fixture, 50);
    Windows w(shell::CommandLine{"Many", false});
    w.main.StartTimerTimer();
    w.main.TestBClick();
    w.main.pump_interval_ms = 0;
    const platform::StopSignals stop_signals;
    EndOnStopSignals(*w.created, stop_signals);
    int signal = 0;
    QTimer::singleShot(0, &w.main, [&signal] { signal = testing::RequestStop(); });
    w.main.DoBClick();
    QCOMPARE(w.quits, std::vector<int>{platform::StopExitStatus(signal)});
    std::size_t copied = 0;
    for (std::size_t i = 0; i < w.main.log().size(); ++i) {
      if (w.main.log().row(i).comment != engine::Comment::kOk) continue;
      ++copied;
      const std::string name = w.main.log().Path1(i).substr(fixture.one().size());
      QCOMPARE(fixture.Read("two/" + name), fixture.Read("one/" + name));
    }
    QVERIFY(copied >= 1);
    QVERIFY(copied < 50);
    QVERIFY(LeftoverTemps(fixture.two()).empty());
  }

  // A stop signal that comes while a copy run waits for a slow flush is heard in that wait, not
  // after the flush. The first row's flush sends the signal and is held until the window's own
  // thread has asked the stop check and been told to stop. The rows not yet reported are then
  // dropped (none says "Ok", no worker begins more than one flush after the signal), no
  // temporary stays, and the program ends with the signal's status.
  void AStopSignalDuringASlowFlushIsHeardWhileTheRunWaits_data() {
    QTest::addColumn<bool>("auto_run");
    QTest::newRow("a copy run") << false;
    QTest::newRow("the automatic run") << true;
  }
  void AStopSignalDuringASlowFlushIsHeardWhileTheRunWaits() {
    using platform::faults::Point;
    QFETCH(bool, auto_run);
    StoreFixture fixture;
    // The first row, whose flush the run waits for first, then many more.
    const std::string first = "first.txt";
    fixture.dir().Write("one/" + first, "first");
    for (int i = 0; i < 50; ++i) fixture.dir().Write("one/many/f" + std::to_string(i) + ".txt");
    fixture.dir().MakeDir("two/many");
    fixture.SaveProject("Many", {base::SettingsEntry{fixture.one() + first, fixture.two(), ""},
                                 base::SettingsEntry{fixture.dir() / "one/many/",
                                                     fixture.dir() / "two/many/", "Да"}});
    Windows w(shell::CommandLine{"Many", auto_run});
    if (!auto_run) {
      w.main.StartTimerTimer();
      w.main.TestBClick();
    }
    w.main.pump_interval_ms = 0;
    const platform::StopSignals stop_signals;
    EndOnStopSignals(*w.created, stop_signals);

    std::mutex mutex;
    std::condition_variable heard_cv;
    bool sent = false;
    bool recorded = false;  // the platform has the stop: on Windows a moment after it was sent
    bool heard = false;
    bool timed_out = false;
    int signal = 0;
    std::map<std::thread::id, int> begun_after_signal;  // flushes begun once it was recorded
    const std::thread::id window_thread = std::this_thread::get_id();
    const std::function<bool()> own_check = w.main.copy_stop_check;
    w.main.copy_stop_check = [&, own_check] {
      const bool stop = own_check();
      if (stop && std::this_thread::get_id() == window_thread) {
        std::lock_guard lock(mutex);
        heard = true;
        heard_cv.notify_all();
      }
      return stop;
    };
    const platform::faults::Scoped faults([&](Point point, std::string_view name) {
      if (point != Point::kFlushTemporary) return 0;
      std::unique_lock lock(mutex);
      if (recorded) ++begun_after_signal[std::this_thread::get_id()];
      if (name != first) return 0;
      sent = true;
      lock.unlock();
      const int sent_signal = testing::RequestStop();
      lock.lock();
      signal = sent_signal;
      recorded = true;
      // Held until the stop is heard: a guard against a hang, not a measure of time.
      if (!heard_cv.wait_for(lock, std::chrono::seconds(20), [&] { return heard; })) {
        timed_out = true;
      }
      return 0;
    });
    if (auto_run) {
      w.main.StartTimerTimer();
    } else {
      w.main.DoBClick();
    }

    QVERIFY(sent);
    QVERIFY2(!timed_out, "the stop was not heard while the run waited for the flush");
    QVERIFY(w.main.log().Path1(0).ends_with(first));
    for (const auto& [thread, count] : begun_after_signal) QVERIFY(count <= 1);
    QCOMPARE(Count(w.main.log(), engine::Comment::kOk), std::size_t{0});
    QCOMPARE(w.main.log().size(), std::size_t{51});
    QCOMPARE(fixture.Read("two/" + first), std::string("<missing>"));
    for (int i = 0; i < 50; ++i) {
      QCOMPARE(fixture.Read("two/many/f" + std::to_string(i) + ".txt"), std::string("<missing>"));
    }
    QVERIFY(LeftoverTemps(fixture.two()).empty());
    QCOMPARE(w.quits, std::vector<int>{platform::StopExitStatus(signal)});
    QVERIFY(!w.main.isVisible());
    DrainEvents();
    QCOMPARE(w.quits.size(), std::size_t{1});
  }

  void AStopSignalWhileIdleEndsAtOnceWithItsStatus() {
    StoreFixture fixture;
    fixture.MakeDocs();
    Windows w(shell::CommandLine{"Docs", false});
    w.main.StartTimerTimer();
    const platform::StopSignals stop_signals;
    EndOnStopSignals(*w.created, stop_signals);
    QVERIFY(w.quits.empty());
    const int signal = testing::RequestStop();
    QTRY_COMPARE(w.quits, std::vector<int>{platform::StopExitStatus(signal)});
    QVERIFY(StopRequestHandled(w.main));
    DrainEvents();
    QCOMPARE(w.quits.size(), std::size_t{1});
  }

  void ACopyRunErrorShowsTheBoxAndTheProgramGoesOn() {
    StoreFixture fixture;
    fixture.dir().Write("one/good.txt", "good");
    // A file entry whose Path I has no folder part: copying onto it cannot make its folder.
    const std::string folderless = "tandemir-no-such-file-here.txt";
    fixture.dir().Write("three/" + folderless, "back");
    fixture.SaveProject("Bad", {base::SettingsEntry{fixture.one(), fixture.two(), "Да"},
                                base::SettingsEntry{folderless, fixture.dir() / "three/", ""}});
    Windows w(shell::CommandLine{"Bad", false});
    w.main.StartTimerTimer();
    w.main.TestBClick();
    QCOMPARE(w.main.log().size(), std::size_t{2});
    QVERIFY(w.main.copy_state());
    ModalAnswerer answerer(ModalAnswerer::Click(QMessageBox::Ok));
    w.main.DoBClick();
    QVERIFY(!answerer.watchdog_fired());
    QCOMPARE(answerer.seen().size(), 1);
    QCOMPARE(answerer.seen()[0].title, QString("Tandemir"));
    QCOMPARE(answerer.seen()[0].text, QString("Unable to create directory"));
    QCOMPARE(answerer.seen()[0].icon, QMessageBox::Critical);
    QCOMPARE(w.Comment("good.txt"), QString("Ok"));
    QCOMPARE(fixture.Read("two/good.txt"), std::string("good"));
    QCOMPARE(w.Comment(folderless), QString("Нет файла I"));
    // The program goes on.
    QVERIFY(w.quits.empty());
    QVERIFY(!w.main.busy());
    QVERIFY(w.main.TestB->isEnabled());
    QVERIFY(w.main.DoB->isEnabled());
  }

  void SettingsButtonsRunTheCommandsAndShowSaveErrors() {
    StoreFixture fixture;
    fixture.MakeDocs();
    fixture.SaveProject("Two", {base::SettingsEntry{fixture.one(), fixture.two(), "Да"},
                                base::SettingsEntry{fixture.two(), fixture.one(), "Нет"}});
    Windows w(shell::CommandLine{"Two", false});
    w.main.StartTimerTimer();
    w.ClickTab(w.main.SetupTab);

    // Add opens the entry dialog; cancelled, nothing changes.
    {
      ModalAnswerer answerer([](QWidget* modal) {
        if (auto* dialog = qobject_cast<QDialog*>(modal)) dialog->reject();
      });
      QTest::mouseClick(w.main.SAddFileB, Qt::LeftButton);
      QVERIFY(!answerer.watchdog_fired());
      QCOMPARE(answerer.seen().size(), 1);
      QCOMPARE(answerer.seen()[0].class_name, QString("tandemir::settings::TFileF"));
      QCOMPARE(w.main.settings().size(), std::size_t{2});
    }
    // Delete asks, and on Yes removes the selected entry and rewrites the project.
    w.main.SList->selectRow(0);
    {
      ModalAnswerer answerer(ModalAnswerer::Click(QMessageBox::Yes));
      QTest::mouseClick(w.main.SDelFileB, Qt::LeftButton);
      QVERIFY(!answerer.watchdog_fired());
      QCOMPARE(answerer.seen().size(), 1);
      QCOMPARE(answerer.seen()[0].text, QString("Удалить?"));
    }
    QCOMPARE(w.main.settings().size(), std::size_t{1});
    QCOMPARE(fixture.LoadProject("Two"), w.main.settings());
    // A store that cannot be opened (a folder stands in its place): the error box, and the
    // program goes on.
#ifdef _WIN32
    QSKIP("the store is a registry tree here, which cannot be put out of reach for a while");
#else
    const std::string away = fixture.registry() + ".away";
    QCOMPARE(std::rename(fixture.registry().c_str(), away.c_str()), 0);
    QCOMPARE(mkdir(fixture.registry().c_str(), 0700), 0);
    w.main.SList->selectRow(0);
    {
      ModalAnswerer answerer([](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        if (box == nullptr) return;
        QAbstractButton* yes = box->button(QMessageBox::Yes);
        (yes != nullptr ? yes : box->button(QMessageBox::Ok))->click();
      });
      QTest::mouseClick(w.main.SDelFileB, Qt::LeftButton);
      QCOMPARE(answerer.seen().size(), 2);
      QVERIFY(!answerer.watchdog_fired());
      QCOMPARE(answerer.seen()[1].title, QString("Tandemir"));
      QCOMPARE(answerer.seen()[1].icon, QMessageBox::Critical);
      QVERIFY(!answerer.seen()[1].text.isEmpty());
    }
    QVERIFY(w.main.settings().empty());  // the list on screen went on without the store
    QCOMPARE(rmdir(fixture.registry().c_str()), 0);
    QCOMPARE(std::rename(away.c_str(), fixture.registry().c_str()), 0);
    QCOMPARE(fixture.LoadProject("Two").size(), std::size_t{1});
    QVERIFY(w.quits.empty());
#endif
  }

  // A path too long for its column keeps its file name in sight, and the whole path shows when
  // the pointer rests on the cell, in both lists.
  void ListsCutPathsInTheMiddleAndShowThemWhole() {
    StoreFixture fixture;
    const std::string deep =
        testing::Native("Shared234/Work_84/Quarterly reports of the department/");
    fixture.dir().Write("one/" + deep + "Итоги.txt");
    fixture.SaveProject("Deep", {base::SettingsEntry{fixture.one(), fixture.two(), "Да"}});
    Windows w(shell::CommandLine{"Deep", false});
    w.main.StartTimerTimer();
    QCOMPARE(w.main.log().size(), std::size_t{1});
    for (QTableView* list : {w.main.PList, w.main.SList}) {
      QCOMPARE(list->textElideMode(), Qt::ElideMiddle);
      QVERIFY(!list->tabKeyNavigation());
    }
    const auto tip_at = [](QTableView* list, const QModelIndex& index) {
      QToolTip::hideText();
      list->scrollTo(index);
      const QPoint at = list->visualRect(index).center();
      QHelpEvent help(QEvent::ToolTip, at, list->viewport()->mapToGlobal(at));
      QApplication::sendEvent(list->viewport(), &help);
      // A path's tooltip is rich text, so that it wraps; the text it shows is the path.
      const QString tip = QToolTip::text();
      if (!Qt::mightBeRichText(tip)) return tip;
      return QTextDocumentFragment::fromHtml(tip).toPlainText().remove(QChar(0x200B));
    };
    const QString path1 = QString::fromStdString(fixture.one() + deep + "Итоги.txt");
    const QString path2 = QString::fromStdString(fixture.two() + deep + "Итоги.txt");
    QCOMPARE(tip_at(w.main.PList, w.main.log_model().index(0, shell::LogListModel::kPath1Column)),
             path1);
    QCOMPARE(tip_at(w.main.PList, w.main.log_model().index(0, shell::LogListModel::kPath2Column)),
             path2);
    w.ClickTab(w.main.SetupTab);
    QCOMPARE(tip_at(w.main.SList, w.main.settings_model().index(0, 0)),
             QString::fromStdString(fixture.one()));
    QToolTip::hideText();
  }

  void TabAndShiftTabMoveBetweenControls_data() {
    QTest::addColumn<bool>("settings_page");
    QTest::addColumn<QString>("from");
    QTest::addColumn<bool>("back");
    QTest::addColumn<QString>("to");
    QTest::newRow("Tab leaves the log list for Check") << false << "PList" << false << "TestB";
    QTest::newRow("Shift+Tab goes back from Check to the log list")
        << false << "TestB" << true << "PList";
    QTest::newRow("Tab goes on from Check to Copy") << false << "TestB" << false << "DoB";
    QTest::newRow("Tab leaves the settings list for Add")
        << true << "SList" << false << "SAddFileB";
    QTest::newRow("Shift+Tab goes back from Add to the settings list")
        << true << "SAddFileB" << true << "SList";
    QTest::newRow("Tab goes on from Add to Delete") << true << "SAddFileB" << false << "SDelFileB";
  }
  void TabAndShiftTabMoveBetweenControls() {
    QFETCH(bool, settings_page);
    QFETCH(QString, from);
    QFETCH(bool, back);
    QFETCH(QString, to);
    StoreFixture fixture;
    fixture.MakeDocs();
    fixture.SaveProject("Docs", {base::SettingsEntry{fixture.one(), fixture.two(), "Да"},
                                 base::SettingsEntry{fixture.two(), fixture.one(), "Нет"}});
    Windows w(shell::CommandLine{"Docs", false});
    w.main.StartTimerTimer();
    w.main.TestBClick();
    QVERIFY(w.main.DoB->isEnabled());
    if (settings_page) w.ClickTab(w.main.SetupTab);
    QVERIFY(Activate(w.main));
    w.main.SList->selectRow(1);
    const QModelIndex log_current = w.main.PList->currentIndex();
    QWidget* start = w.main.findChild<QWidget*>(from);
    start->setFocus(Qt::OtherFocusReason);
    QCOMPARE(QApplication::focusWidget(), start);
    QTest::keyClick(start, Qt::Key_Tab, back ? Qt::ShiftModifier : Qt::NoModifier);
    QCOMPARE(QApplication::focusWidget()->objectName(), to);
    // The lists' rows stay as they were: Delete still asks about the entry the user chose.
    QCOMPARE(w.main.SList->selectionModel()->selectedRows().value(0).row(), 1);
    QCOMPARE(w.main.PList->currentIndex(), log_current);
  }

  void SpaceOrEnterTogglesTheCurrentRowsMark_data() {
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::newRow("Space") << int(Qt::Key_Space) << int(Qt::NoModifier);
    QTest::newRow("Enter") << int(Qt::Key_Return) << int(Qt::NoModifier);
    QTest::newRow("Enter on the keypad") << int(Qt::Key_Enter) << int(Qt::KeypadModifier);
  }
  void SpaceOrEnterTogglesTheCurrentRowsMark() {
    QFETCH(int, key);
    QFETCH(int, modifiers);
    StoreFixture fixture;
    fixture.MakeDocs();
    Windows w(shell::CommandLine{"Docs", false});
    w.main.StartTimerTimer();
    w.main.TestBClick();
    QVERIFY(Activate(w.main));
    const int newer = w.Row("newer1.txt");
    w.main.PList->setFocus(Qt::OtherFocusReason);
    w.main.PList->setCurrentIndex(
        w.main.log_model().index(newer, shell::LogListModel::kPath2Column));
    const engine::LogRow before = w.main.log().row(newer);
    QCOMPARE(before.mark, engine::kMarkCopy);
    const auto press = [&] {
      QTest::keyClick(w.main.PList, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    };
    press();
    QCOMPARE(w.main.log().row(newer).mark, engine::kMarkNone);
    QCOMPARE(w.main.log().row(newer).direction, before.direction);
    QVERIFY(w.main.log().row(newer).comment == before.comment);
    QCOMPARE(w.main.StatusText->text(), QString("Пар: 5, к переписи: 3, идентичных: 1"));
    press();
    QCOMPARE(w.main.log().row(newer).mark, engine::kMarkCopy);
    QCOMPARE(w.main.StatusText->text(), QString("Пар: 5, к переписи: 4, идентичных: 1"));
    // Only the current row changed, and the list kept the focus and its current row.
    QCOMPARE(Count(w.main.log(), engine::Comment::kIdentical), std::size_t{1});
    QCOMPARE(w.main.log().row(w.Row("same.txt")).mark, engine::kMarkNone);
    QCOMPARE(QApplication::focusWidget(), w.main.PList);
    QCOMPARE(w.main.PList->currentIndex().row(), newer);
  }

  // Escape stops the loop at its next item as closing the window does, but the window stays and
  // the program goes on.
  void EscapeStopsAScanOrACopyAndTheWindowStays_data() {
    QTest::addColumn<bool>("copy");
    QTest::addColumn<bool>("auto_run");
    QTest::newRow("a scan") << false << false;
    QTest::newRow("the automatic run's scan, which then does not go on") << false << true;
    QTest::newRow("a copy run") << true << false;
  }
  void EscapeStopsAScanOrACopyAndTheWindowStays() {
    QFETCH(bool, copy);
    QFETCH(bool, auto_run);
    StoreFixture fixture;
    MakeMany(fixture, copy ? 50 : 300);
    Windows w(shell::CommandLine{"Many", auto_run});
    ModalAnswerer answerer(ModalAnswerer::Click(QMessageBox::Ok));
    QVERIFY(Activate(w.main));
    if (copy) {
      w.main.StartTimerTimer();
      w.main.TestBClick();
    }
    w.main.pump_interval_ms = 0;
    w.main.pump_scan_stride = 1;
    bool pressed_while_busy = false;
    const auto press_escape = [&] {
      pressed_while_busy = w.main.busy();
      QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &w.main,
                      Qt::Key_Escape);
    };
    if (copy) {
      // Escape is pressed once the first row's copy is renamed, whatever the load: the window
      // hears it at its next event round, well before the fiftieth row.
      const platform::faults::Scoped faults(
          [&](platform::faults::Point point, std::string_view name) {
            if (point == platform::faults::Point::kAfterRename && name == "f0.txt") {
              QMetaObject::invokeMethod(&w.main, press_escape, Qt::QueuedConnection);
            }
            return 0;
          });
      w.main.DoBClick();
    } else {
      QTimer::singleShot(0, &w.main, press_escape);
      w.main.StartTimerTimer();
    }
    QVERIFY(pressed_while_busy);
    QVERIFY(w.quits.empty());
    QVERIFY(w.main.isVisible());
    QVERIFY(answerer.seen().isEmpty());
    QVERIFY(!w.main.busy());
    QVERIFY(w.main.TestB->isEnabled());
    const QString status = w.main.StatusText->text();
    QVERIFY2(status.endsWith(", остановлено"), qPrintable(status));
    if (copy) {
      const std::size_t copied = Count(w.main.log(), engine::Comment::kOk);
      QVERIFY(copied >= 1);
      QVERIFY(copied < 50);
      QCOMPARE(status, QString("Переписано: %1, ошибок: 0, остановлено").arg(copied));
      QVERIFY(w.main.DoB->isEnabled());
    } else {
      QVERIFY(w.main.log().size() < 300);
      QCOMPARE(status, QString("Пар: %1, остановлено").arg(w.main.log().size()));
      // Nothing was checked or copied.
      QCOMPARE(fixture.Read("two/f0.txt"), std::string("<missing>"));
      QCOMPARE(Count(w.main.log(), engine::Comment::kNone), w.main.log().size());
    }
    // A new run after the stop runs whole.
    w.main.pump_interval_ms = shell::EventPump::kIntervalMs;
    w.ClickTab(w.main.SetupTab);
    w.ClickTab(w.main.LogTab);
    QCOMPARE(w.main.log().size(), std::size_t(copy ? 50 : 300));
    QCOMPARE(w.main.StatusText->text(), QString("Пар: %1").arg(copy ? 50 : 300));
    // Escape while nothing runs does nothing.
    QTest::keyClick(w.main.PList, Qt::Key_Escape);
    QVERIFY(w.quits.empty());
    QVERIFY(w.main.isVisible());
  }

  // A scan stopped by Escape leaves part of the pairs or none. "Проверить" then builds the list
  // whole before it checks, so that no box calls identical the pairs it never compared; stopped
  // again, it checks nothing and says nothing.
  void ACheckAfterAStoppedScanChecksTheWholeList_data() {
    QTest::addColumn<bool>("identical");
    QTest::addColumn<bool>("auto_run");
    QTest::addColumn<bool>("stop_again");
    QTest::newRow("pairs to copy: built whole and checked, no box") << false << false << false;
    QTest::newRow("all identical: the box speaks once every pair was compared")
        << true << false << false;
    QTest::newRow("the automatic start's stopped scan: checked whole, nothing copied")
        << false << true << false;
    QTest::newRow("stopped again while Check builds: nothing checked, no box")
        << true << false << true;
  }
  void ACheckAfterAStoppedScanChecksTheWholeList() {
    QFETCH(bool, identical);
    QFETCH(bool, auto_run);
    QFETCH(bool, stop_again);
    constexpr std::size_t kFiles = 300;
    StoreFixture fixture;
    for (std::size_t i = 0; i < kFiles; ++i) {
      const std::string name = "f" + std::to_string(i) + ".txt";
      fixture.dir().Write("one/" + name, "same", kOld);
      if (identical) fixture.dir().Write("two/" + name, "same", kOld);
    }
    fixture.SaveProject("Many", {base::SettingsEntry{fixture.one(), fixture.two(), "Да"}});
    Windows w(shell::CommandLine{"Many", auto_run});
    ModalAnswerer answerer(ModalAnswerer::Click(QMessageBox::Ok));
    QVERIFY(Activate(w.main));
    w.main.pump_interval_ms = 0;
    w.main.pump_scan_stride = 1;
    const auto press_escape = [&] {
      QTimer::singleShot(0, &w.main, [&] {
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &w.main,
                        Qt::Key_Escape);
      });
    };
    press_escape();
    w.main.StartTimerTimer();
    QVERIFY2(w.main.StatusText->text().endsWith(", остановлено"),
             qPrintable(w.main.StatusText->text()));
    QVERIFY(w.main.log().size() < kFiles);

    if (stop_again) press_escape();
    QTest::mouseClick(w.main.TestB, Qt::LeftButton);
    QVERIFY(!answerer.watchdog_fired());
    QVERIFY(w.quits.empty());
    for (const ModalAnswerer::Seen& seen : answerer.seen()) {
      QVERIFY2(seen.text != "Все файлы идентичны." || (identical && !stop_again),
               "the box spoke of pairs that were not compared");
    }
    if (stop_again) {
      QVERIFY(answerer.seen().isEmpty());
      QVERIFY(w.main.log().size() < kFiles);
      QCOMPARE(Count(w.main.log(), engine::Comment::kNone), w.main.log().size());
      QVERIFY(!w.main.copy_state());
      QVERIFY(!w.main.DoB->isEnabled());
      QCOMPARE(w.main.StatusText->text(), QString("Пар: %1, остановлено").arg(w.main.log().size()));
      return;
    }
    // Every pair is listed and checked.
    QCOMPARE(w.main.log().size(), kFiles);
    const engine::Comment expected =
        identical ? engine::Comment::kIdentical : engine::Comment::kNoFile2;
    QCOMPARE(Count(w.main.log(), expected), kFiles);
    QCOMPARE(w.main.copy_state(), !identical);
    QCOMPARE(w.main.DoB->isEnabled(), !identical);
    QCOMPARE(w.main.StatusText->text(), QString("Пар: %1, к переписи: %2, идентичных: %3")
                                            .arg(kFiles)
                                            .arg(identical ? 0 : kFiles)
                                            .arg(identical ? kFiles : 0));
    if (identical) {
      QCOMPARE(answerer.seen().size(), 1);
      QCOMPARE(answerer.seen()[0].title, QString("Нечего делать"));
      QCOMPARE(answerer.seen()[0].text, QString("Все файлы идентичны."));
    } else {
      QVERIFY(answerer.seen().isEmpty());
    }
    // Check copies nothing itself, after the automatic start too.
    QCOMPARE(fixture.Read("two/f0.txt"), std::string(identical ? "same" : "<missing>"));
  }

  void F3AndTheContextMenuGoToTheNextRowNeedingAttention() {
    StoreFixture fixture;
    fixture.MakeDocs();
    Windows w(shell::CommandLine{"Docs", false});
    w.main.StartTimerTimer();
    w.main.TestBClick();
    QVERIFY(Activate(w.main));
    // Rows to copy but newer2, which the user unmarks; same is identical.
    w.main.PList->setFocus(Qt::OtherFocusReason);
    w.main.PList->setCurrentIndex(w.main.log_model().index(w.Row("newer2.txt"), 1));
    QTest::keyClick(w.main.PList, Qt::Key_Space);
    QCOMPARE(w.RowOf("newer2.txt").mark, engine::kMarkNone);
    std::vector<int> attention = {w.Row("newer1.txt"), w.Row("only1.txt"), w.Row("only2.txt")};
    std::sort(attention.begin(), attention.end());
    // From same, in list order, coming round to the top.
    const int same = w.Row("same.txt");
    std::rotate(attention.begin(),
                std::find_if(attention.begin(), attention.end(), [&](int r) { return r > same; }),
                attention.end());
    w.main.PList->setCurrentIndex(
        w.main.log_model().index(same, shell::LogListModel::kCommentColumn));
    std::vector<int> visited;
    for (int i = 0; i < 4; ++i) {
      QTest::keyClick(w.main.PList, Qt::Key_F3);
      QCOMPARE(w.main.PList->currentIndex().column(), int(shell::LogListModel::kCommentColumn));
      visited.push_back(w.main.PList->currentIndex().row());
    }
    attention.push_back(attention.front());
    QCOMPARE(visited, attention);
    QCOMPARE(w.main.PList->selectionModel()->selectedRows().value(0).row(), visited.back());
    // F3 works from the buttons of the page too.
    w.main.TestB->setFocus(Qt::OtherFocusReason);
    QTest::keyClick(w.main.TestB, Qt::Key_F3);
    QCOMPARE(w.main.PList->currentIndex().row(), attention[1]);
    // The same from the list's context menu; the marks stay as they were.
    QCOMPARE(w.main.PList->contextMenuPolicy(), Qt::ActionsContextMenu);
    QAction* next = nullptr;
    for (QAction* action : w.main.PList->actions()) {
      if (action->text() == "Следующая строка, требующая внимания") next = action;
    }
    QVERIFY(next != nullptr);
    QCOMPARE(next->shortcut(), QKeySequence(Qt::Key_F3));
    const std::vector<std::int8_t> marks = Marks(w.main.log());
    next->trigger();
    QCOMPARE(w.main.PList->currentIndex().row(), attention[2]);
    QCOMPARE(Marks(w.main.log()), marks);
  }

  void TheStatusBarNamesTheProjectAndKeepsUp() {
    StoreFixture fixture;
    fixture.MakeDocs();
    fixture.dir().MakeDir("three");
    fixture.dir().MakeDir("four");
    Windows w(shell::CommandLine{"Docs", false});
    w.main.StartTimerTimer();
    auto* project = w.main.findChild<QLabel*>("ProjectText");
    QVERIFY(project != nullptr);
    QCOMPARE(project->text(), QString("Проект «Docs»"));
    QVERIFY(project->isVisible());
    QCOMPARE(w.main.StatusText->text(), QString("Пар: 5"));
    QVERIFY(Activate(w.main));
    w.main.PList->setFocus(Qt::OtherFocusReason);

    // Marks the user sets before a check give no row to copy: no row has a direction yet.
    w.main.PList->setCurrentIndex(w.main.log_model().index(w.Row("same.txt"), 1));
    QTest::keyClick(w.main.PList, Qt::Key_Space);
    QCOMPARE(w.main.StatusText->text(), QString("Пар: 5, к переписи: 0"));
    w.main.TestBClick();
    QCOMPARE(w.main.StatusText->text(), QString("Пар: 5, к переписи: 4, идентичных: 1"));
    w.DoubleClickRow(w.Row("newer1.txt"));
    QCOMPARE(w.main.StatusText->text(), QString("Пар: 5, к переписи: 3, идентичных: 1"));
    // An identical row marked is still nothing to copy.
    w.DoubleClickRow(w.Row("same.txt"));
    QCOMPARE(w.main.StatusText->text(), QString("Пар: 5, к переписи: 3, идентичных: 1"));
    // After a copy the copied rows are done.
    w.main.DoBClick();
    QCOMPARE(w.main.StatusText->text(), QString("Переписано: 3, ошибок: 0"));
    w.DoubleClickRow(w.Row("newer1.txt"));
    QCOMPARE(w.main.StatusText->text(), QString("Пар: 5, к переписи: 1, идентичных: 1"));

    // The settings page says what an edit did.
    w.ClickTab(w.main.SetupTab);
    const QString root = QString::fromStdString(fixture.dir().path());
    {
      ModalAnswerer answerer([&](QWidget* modal) {
        if (modal != &w.file) return;
        Child<QRadioButton>(modal, "DirB")->click();
        Child<QLineEdit>(modal, "Dir1E")->setText(root + "three");
        Child<QLineEdit>(modal, "Dir2E")->setText(root + "four");
        Child<QAbstractButton>(modal, "OkB")->click();
      });
      QTest::mouseClick(w.main.SAddFileB, Qt::LeftButton);
      QVERIFY(!answerer.watchdog_fired());
    }
    QCOMPARE(w.main.settings().size(), std::size_t{2});
    QCOMPARE(w.main.StatusText->text(), QString("Добавлено записей: 1, всего: 2"));
    w.main.SList->selectRow(0);
    {
      ModalAnswerer answerer(ModalAnswerer::Click(QMessageBox::Yes));
      QTest::mouseClick(w.main.SDelFileB, Qt::LeftButton);
      QVERIFY(!answerer.watchdog_fired());
    }
    QCOMPARE(w.main.settings().size(), std::size_t{1});
    QCOMPARE(w.main.StatusText->text(), QString("Запись удалена, всего: 1"));
    QCOMPARE(project->text(), QString("Проект «Docs»"));
  }

  // The automatic run's check sets marks and directions: the list shows them at the pump's next
  // round, not only once the run is over.
  void TheAutomaticRunShowsMarksAndArrowsAsRowsChange() {
    StoreFixture fixture;
    fixture.MakeDocs();
    Windows w(shell::CommandLine{"Docs", true});
    w.main.pump_interval_ms = 0;
    bool shown_while_running = false;
    connect(&w.main.log_model(), &QAbstractItemModel::dataChanged, &w.main,
            [&](const QModelIndex& top_left, const QModelIndex& bottom_right) {
              if (!w.main.busy() || w.main.log().empty()) return;
              if (top_left.column() > shell::LogListModel::kMarkColumn ||
                  bottom_right.column() < shell::LogListModel::kDirectionColumn) {
                return;
              }
              const int row = w.Row("newer1.txt");
              if (row < top_left.row() || row > bottom_right.row()) return;
              const QAbstractItemModel& model = w.main.log_model();
              const QPixmap mark =
                  model.data(model.index(row, shell::LogListModel::kMarkColumn), Qt::DecorationRole)
                      .value<QPixmap>();
              const QPixmap arrow =
                  model
                      .data(model.index(row, shell::LogListModel::kDirectionColumn),
                            Qt::DecorationRole)
                      .value<QPixmap>();
              if (mark.toImage() == shell::ListImage(engine::kMarkCopy).toImage() &&
                  arrow.toImage() == shell::ListImage(engine::kDirOneToTwo).toImage()) {
                shown_while_running = true;
              }
            });
    ModalAnswerer answerer(ModalAnswerer::Click(QMessageBox::Ok));
    w.main.StartTimerTimer();
    QVERIFY(answerer.seen().isEmpty());
    QVERIFY(shown_while_running);
    QCOMPARE(w.Comment("newer1.txt"), QString("Ok"));
  }

  void TheAutomaticRunCountsRowsChangedSinceTheCheck() {
    StoreFixture fixture;
    fixture.MakeDocs();
    Windows w(shell::CommandLine{"Docs", true});
    w.main.pump_interval_ms = 0;
    bool changed = false;
    // After the check, as the copy opens it, newer1 is written again.
    const platform::faults::Scoped faults(
        [&](platform::faults::Point point, std::string_view name) {
          if (point != platform::faults::Point::kOpenSource || name != "newer1.txt" || changed)
            return 0;
          fixture.dir().Write("one/newer1.txt", "newest one", kNew + 3600);
          changed = true;
          return 0;
        });
    ModalAnswerer answerer(ModalAnswerer::Click(QMessageBox::Ok));
    w.main.StartTimerTimer();
    QVERIFY(changed);
    QVERIFY(answerer.seen().isEmpty());
    QCOMPARE(w.Comment("newer1.txt"), QString("Файл изменён после проверки"));
    QCOMPARE(fixture.Read("two/newer1.txt"), std::string("old two"));
    QCOMPARE(w.main.StatusText->text(),
             QString("Пар: 5, к переписи: 4, идентичных: 1, переписано: 3, ошибок: 0, изменены "
                     "после проверки: 1"));
  }

  // A dialog opened before the start timer fired runs its own event loop; the start sequence
  // waits until it is closed.
  void TheStartWaitsForADialogOpenedBeforeIt() {
    StoreFixture fixture;
    fixture.MakeDocs();
    Windows w(shell::CommandLine{"Docs", false});
    bool closed = false, built_inside = true;
    QTimer::singleShot(0, &w.main, [&] {
      QDialog dialog(&w.main);
      dialog.setModal(true);
      QTimer::singleShot(400, &dialog, &QDialog::accept);
      w.main.StartTimer->start();  // fires while the dialog is open
      dialog.exec();
      built_inside = !w.main.log().empty() || w.main.PageC->currentWidget() == w.main.LogTab;
      closed = true;
    });
    QTRY_VERIFY(closed);
    QVERIFY(!built_inside);
    QTRY_COMPARE(w.main.log().size(), std::size_t{5});
    QCOMPARE(w.main.PageC->currentWidget(), w.main.LogTab);
    QVERIFY(!w.main.StartTimer->isActive());
  }

  void FirstOpenPutsTheFocusWhereTheUserGoesOn_data() {
    QTest::addColumn<QString>("project");
    QTest::addColumn<QString>("focus");
    QTest::newRow("pairs: the log list, on its first row") << "Docs"
                                                           << "PList";
    QTest::newRow("no pairs: the Check button") << "Nobody"
                                                << "TestB";
  }
  void FirstOpenPutsTheFocusWhereTheUserGoesOn() {
    QFETCH(QString, project);
    QFETCH(QString, focus);
    StoreFixture fixture;
    fixture.MakeDocs();
    Windows w(shell::CommandLine{project.toStdString(), false});
    w.main.StartTimerTimer();
    QVERIFY(w.main.focusWidget() != nullptr);
    QCOMPARE(w.main.focusWidget()->objectName(), focus);
    if (focus == "PList") {
      QCOMPARE(w.main.PList->currentIndex().row(), 0);
      QCOMPARE(w.main.PList->selectionModel()->selectedRows().value(0).row(), 0);
    }
  }
};

// Supplies main() with a QApplication, which the widgets need, and runs each private slot as a
// test, taking rows from the matching _data slot. The class is declared in a .cc file, so its
// generated moc code has to be included below.
QTEST_MAIN(MainWindowTest)
#include "main_window_test.moc"
