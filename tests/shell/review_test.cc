// Reviewing a copy before it runs and following it while it runs: the filter of the rows needing
// attention, the plan in the status bar, a row's direction turned by hand, the stop button and
// its hint, the question on closing mid-copy, the bytes of a large file, and the run's record.
#include <QtTest/qtestspontaneevent.h>
#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPixmap>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <cerrno>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/copy_plan.h"
#include "modal_answerer.h"
#include "platform/faults.h"
#include "platform/fs.h"
#include "session/run_record.h"
#include "session/session.h"
#include "shell/copy_texts.h"
#include "shell/icons.h"
#include "shell/log_model.h"
#include "window_fixture.h"

using namespace tandemir;
using namespace tandemir::testing;

namespace {

// A project "Many" of `count` files on the Path I side only.
void MakeMany(const StoreFixture& fixture, int count) {
  for (int i = 0; i < count; ++i) fixture.dir().Write("one/f" + std::to_string(i) + ".txt");
  fixture.SaveProject("Many", {base::SettingsEntry{fixture.one(), fixture.two(), "Да"}});
}

std::size_t Count(const engine::LogList& log, engine::Comment comment) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < log.size(); ++i) count += log.row(i).comment == comment ? 1 : 0;
  return count;
}

// The Path I file names of the rows the view shows, in its order.
QStringList ShownNames(shell::TMainF& main) {
  QStringList names;
  shell::LogListModel& model = main.log_model();
  for (int row = 0; row < model.rowCount(); ++row) {
    names << model.data(model.index(row, shell::LogListModel::kPath1Column), Qt::DisplayRole)
                 .toString()
                 .section(QChar(platform::kSeparator), -1);
  }
  return names;
}

QAction* ContextAction(shell::TMainF& main, const QString& text) {
  for (QAction* action : main.PList->actions()) {
    if (action->text() == text) return action;
  }
  return nullptr;
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(FsPath(path), std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string RecordOf(const StoreFixture& fixture, const std::string& project) {
  return ReadAll(fixture.RunLogFolder() + platform::kSeparator + session::RunLogFileName(project));
}

bool Activate(QWidget& window) {
  window.activateWindow();
  return QTest::qWaitForWindowActive(&window);
}

}  // namespace

class ReviewTest : public QObject {
  Q_OBJECT

 private slots:
  // F4 and the context menu show only what needs a look (to copy, failed, changed, unread) and
  // everything again; the current row stays where it can, and marks reach the rows shown.
  void TheFilterShowsOnlyTheRowsNeedingAttentionAndBack() {
    StoreFixture fixture;
    fixture.MakeDocs();
    Windows w(shell::CommandLine{"Docs", false});
    w.main.StartTimerTimer();
    w.main.TestBClick();
    QVERIFY(Activate(w.main));
    QCOMPARE(ShownNames(w.main).size(), 5);
    QAction* filter = ContextAction(w.main, "Только строки, требующие внимания");
    QVERIFY(filter != nullptr);
    QVERIFY(filter->isCheckable());
    QCOMPARE(filter->shortcut(), QKeySequence(Qt::Key_F4));

    w.main.PList->setFocus(Qt::OtherFocusReason);
    w.main.PList->setCurrentIndex(w.main.log_model().index(w.Row("newer2.txt"), 1));
    QTest::keyClick(w.main.PList, Qt::Key_F4);
    QVERIFY(filter->isChecked());
    QStringList shown = ShownNames(w.main);
    QVERIFY2(!shown.contains("same.txt"), qPrintable(shown.join(',')));
    QCOMPARE(shown.size(), 4);
    QVERIFY(w.main.NoteText->text().startsWith("Показано: 4 из 5"));
    // The row that was current is current still, at its place in the shorter list.
    QCOMPARE(w.main.log_model().LogRowOf(w.main.PList->currentIndex().row()),
             std::size_t(w.Row("newer2.txt")));
    // Space unmarks the row shown, which stays in view until the next check or copy.
    QTest::keyClick(w.main.PList, Qt::Key_Space);
    QCOMPARE(w.RowOf("newer2.txt").mark, engine::kMarkNone);
    QCOMPARE(w.RowOf("newer1.txt").mark, engine::kMarkCopy);
    QCOMPARE(ShownNames(w.main).size(), 4);
    // F3 goes round the rows shown only.
    QTest::keyClick(w.main.PList, Qt::Key_F3);
    QVERIFY(w.main.PList->currentIndex().row() < 4);

    // After the copy only what still needs a look is shown: nothing here.
    w.main.DoBClick();
    QCOMPARE(Count(w.main.log(), engine::Comment::kOk), std::size_t(3));
    QCOMPARE(ShownNames(w.main), QStringList());
    QVERIFY(w.main.NoteText->text().startsWith("Показано: 0 из 5"));

    // And back, from the context menu.
    filter->trigger();
    QVERIFY(!filter->isChecked());
    QCOMPARE(ShownNames(w.main).size(), 5);
    QVERIFY(!w.main.NoteText->text().contains("Показано"));
  }

  // A failed row and one changed since the check stay in the filtered view after a copy.
  void AfterACopyTheFilterKeepsTheFailedAndTheChangedRows() {
    StoreFixture fixture;
    fixture.MakeDocs();
    Windows w(shell::CommandLine{"Docs", false});
    w.main.StartTimerTimer();
    w.main.TestBClick();
    w.main.ReviewFilterA->setChecked(true);
    // newer2 (Path II over Path I) is changed after the check; only2's data cannot be written.
    fixture.dir().Write("two/newer2.txt", "newer still", kNew + 86400);
    {
      const platform::faults::Scoped faults(
          [](platform::faults::Point point, std::string_view name) {
            return point == platform::faults::Point::kWriteData && name.ends_with("only2.txt") ? EIO
                                                                                               : 0;
          });
      w.main.DoBClick();
    }
    QCOMPARE(w.RowOf("newer2.txt").comment, engine::Comment::kChangedSince);
    QCOMPARE(w.RowOf("only2.txt").comment, engine::Comment::kCopyFailed);
    QStringList shown = ShownNames(w.main);
    shown.sort();
    QCOMPARE(shown, (QStringList{"newer2.txt", "only2.txt"}));
  }

  // After a check the status bar says what the Copy will do, per direction, with the bytes; it
  // follows the marks.
  void TheStatusBarSaysWhatTheCopyWillDoPerDirection() {
    StoreFixture fixture;
    fixture.MakeDocs();
    Windows w(shell::CommandLine{"Docs", false});
    w.main.StartTimerTimer();
    QCOMPARE(w.main.NoteText->text(), QString());
    w.main.TestBClick();
    // newer1 ("new one") and only1 ("only one") into Path II, newer2 and only2 into Path I.
    QCOMPARE(w.main.NoteText->text(),
             QString("Перепишется в Путь II: 2 (15 Б), в Путь I: 2 (15 Б)"));
    w.main.PList->setCurrentIndex(w.main.log_model().index(w.Row("only1.txt"), 1));
    QTest::keyClick(w.main.PList, Qt::Key_Space);
    QCOMPARE(w.main.NoteText->text(),
             QString("Перепишется в Путь II: 1 (7 Б), в Путь I: 2 (15 Б)"));
    QCOMPARE(w.main.StatusText->text(), QString("Пар: 5, к переписи: 3, идентичных: 1"));
  }

  // The direction of a row with both files can be turned from the context menu: its image and
  // tooltip show it, the plan counts it the new way, and the copy sends the older file over the
  // newer one. A row with one file cannot be turned.
  void ATurnedRowIsCopiedTheOtherWay() {
    StoreFixture fixture;
    fixture.MakeDocs();
    Windows w(shell::CommandLine{"Docs", false});
    w.main.StartTimerTimer();
    w.main.TestBClick();
    QAction* turn = ContextAction(w.main, "Переписать в обратную сторону");
    QVERIFY(turn != nullptr);
    QCOMPARE(turn, w.main.TurnDirectionA);

    w.main.PList->setCurrentIndex(w.main.log_model().index(w.Row("only1.txt"), 1));
    QVERIFY(!turn->isEnabled());
    w.main.PList->setCurrentIndex(w.main.log_model().index(w.Row("same.txt"), 1));
    QVERIFY(!turn->isEnabled());
    const int row = w.Row("newer1.txt");
    w.main.PList->setCurrentIndex(w.main.log_model().index(row, 1));
    QVERIFY(turn->isEnabled());
    turn->trigger();
    QCOMPARE(w.RowOf("newer1.txt").direction, engine::kDirTwoToOne);
    QVERIFY((w.RowOf("newer1.txt").flags & engine::kTurned) != 0);
    const QModelIndex arrow = w.main.log_model().index(row, shell::LogListModel::kDirectionColumn);
    QCOMPARE(w.main.log_model().data(arrow, Qt::DecorationRole).value<QPixmap>().cacheKey(),
             shell::ListImage(engine::kDirTwoToOne).cacheKey());
    QCOMPARE(w.main.log_model().data(arrow, Qt::ToolTipRole).toString(),
             QString("Из Пути II в Путь I, повёрнуто вручную"));
    QCOMPARE(w.main.NoteText->text(),
             QString("Перепишется в Путь II: 1 (8 Б), в Путь I: 3 (22 Б)"));

    w.main.DoBClick();
    QCOMPARE(w.RowOf("newer1.txt").comment, engine::Comment::kOk);
    QCOMPARE(fixture.Read("one/newer1.txt"), std::string("old two"));
    QCOMPARE(fixture.Read("two/newer1.txt"), std::string("old two"));
    // A new check gives the row the check's own direction again; here all is identical.
    ModalAnswerer answerer(ModalAnswerer::Click(QMessageBox::Ok));
    w.main.TestBClick();
    QVERIFY((w.RowOf("newer1.txt").flags & engine::kTurned) == 0);
  }

  // The turned row's copy checks its new target as any copy does: a newer file written there
  // after the check is kept, and the row says it changed.
  void ATurnedRowKeepsATargetChangedSinceTheCheck() {
    StoreFixture fixture;
    fixture.MakeDocs();
    Windows w(shell::CommandLine{"Docs", false});
    w.main.StartTimerTimer();
    w.main.TestBClick();
    w.main.PList->setCurrentIndex(w.main.log_model().index(w.Row("newer1.txt"), 1));
    w.main.TurnDirectionA->trigger();
    fixture.dir().Write("one/newer1.txt", "edited after the check", kNew + 86400);
    w.main.DoBClick();
    QCOMPARE(w.RowOf("newer1.txt").comment, engine::Comment::kChangedSince);
    QCOMPARE(fixture.Read("one/newer1.txt"), std::string("edited after the check"));
    QCOMPARE(fixture.Read("two/newer1.txt"), std::string("old two"));
  }

  // While a copy runs the status bar says how to stop it and a stop button sits beside the
  // progress bar; a click on it stops the copy, and the window says how many rows were left.
  void TheStopButtonStopsACopyAndTheWindowSaysWhatIsLeft() {
    StoreFixture fixture;
    MakeMany(fixture, 50);
    Windows w(shell::CommandLine{"Many", false});
    w.main.StartTimerTimer();
    w.main.TestBClick();
    QVERIFY(!w.main.StopB->isVisible());
    w.main.pump_interval_ms = 0;
    bool shown = false;
    QString hint;
    QTimer::singleShot(0, &w.main, [&] {
      shown = w.main.StopB->isVisible() && w.main.StopB->isEnabled();
      hint = w.main.NoteText->text();
      QTest::mouseClick(w.main.StopB, Qt::LeftButton);
    });
    w.main.DoBClick();
    QVERIFY(shown);
    QVERIFY2(hint.contains("Esc") && hint.contains("остановить"), qPrintable(hint));
    QVERIFY(!w.main.StopB->isVisible());
    QVERIFY(w.quits.empty());
    const std::size_t copied = Count(w.main.log(), engine::Comment::kOk);
    QVERIFY(copied >= 1);
    QVERIFY(copied < 50);
    QCOMPARE(w.main.StatusText->text(),
             QString("Переписано: %1, ошибок: 0, остановлено").arg(copied));
    QCOMPARE(w.main.NoteText->text(),
             QString("Перепись не завершена: не переписано строк: %1").arg(50 - copied));
  }

  // The hint shows during a scan too, and the button stops it.
  void TheStopButtonStopsAScan() {
    StoreFixture fixture;
    MakeMany(fixture, 300);
    Windows w(shell::CommandLine{"Many", false});
    w.main.pump_interval_ms = 0;
    w.main.pump_scan_stride = 1;
    QString hint;
    QTimer::singleShot(0, &w.main, [&] {
      hint = w.main.NoteText->text();
      w.main.StopB->click();
    });
    w.main.StartTimerTimer();
    QVERIFY2(hint.contains("Esc"), qPrintable(hint));
    QVERIFY(w.main.log().size() < 300);
    QCOMPARE(w.main.StatusText->text(), QString("Пар: %1, остановлено").arg(w.main.log().size()));
  }

  // The user closing the window in the middle of a copy is asked first: "Нет" lets the copy
  // finish and keeps the window; "Да" stops it and ends.
  void ClosingTheWindowMidCopyAsksFirst_data() {
    QTest::addColumn<bool>("stop");
    QTest::newRow("Нет: the copy goes on") << false;
    QTest::newRow("Да: the copy stops and the program ends") << true;
  }
  void ClosingTheWindowMidCopyAsksFirst() {
    QFETCH(bool, stop);
    StoreFixture fixture;
    MakeMany(fixture, 50);
    Windows w(shell::CommandLine{"Many", false});
    w.main.StartTimerTimer();
    w.main.TestBClick();
    w.main.pump_interval_ms = 0;
    ModalAnswerer answerer(ModalAnswerer::Click(stop ? QMessageBox::Yes : QMessageBox::No));
    bool closed_at_once = true;
    QTimer::singleShot(0, &w.main, [&] {
      // As the window system's close button sends it: a spontaneous event.
      QCloseEvent close;
      QSpontaneKeyEvent::setSpontaneous(&close);
      qApp->notify(&w.main, &close);
      closed_at_once = close.isAccepted();
    });
    w.main.DoBClick();
    QVERIFY(!answerer.watchdog_fired());
    QCOMPARE(answerer.seen().size(), 1);
    QVERIFY2(answerer.seen()[0].text.startsWith("Перепись не завершена: не переписано файлов:"),
             qPrintable(answerer.seen()[0].text));
    QVERIFY(answerer.seen()[0].buttons == (QMessageBox::Yes | QMessageBox::No));
    const std::size_t copied = Count(w.main.log(), engine::Comment::kOk);
    if (stop) {
      QCOMPARE(w.quits, std::vector<int>{0});
      QVERIFY(copied < 50);
    } else {
      QVERIFY(!closed_at_once);
      QVERIFY(w.quits.empty());
      QVERIFY(w.main.isVisible());
      QCOMPARE(copied, std::size_t(50));
    }
  }

  // Inside a large file the status bar shows the file's bytes done, the rate and the time left.
  void ALargeFileShowsItsBytesTheRateAndTheTimeLeft() {
    StoreFixture fixture;
    fixture.dir().Write("one/big.bin", std::string(std::size_t{12} << 20, 'b'), kNew);
    fixture.SaveProject("Big", {base::SettingsEntry{fixture.one(), fixture.two(), "Да"}});
    Windows w(shell::CommandLine{"Big", false});
    w.main.StartTimerTimer();
    w.main.TestBClick();
    w.main.pump_interval_ms = 0;
    w.main.copy_seconds = [] { return 2.0; };
    QStringList notes;
    QTimer sampler;
    QObject::connect(&sampler, &QTimer::timeout, &w.main, [&] {
      if (notes.isEmpty() || notes.back() != w.main.NoteText->text()) {
        notes << w.main.NoteText->text();
      }
    });
    sampler.start(0);
    w.main.DoBClick();
    sampler.stop();
    QCOMPARE(w.RowOf("big.bin").comment, engine::Comment::kOk);
    // One of the texts inside the file: part of it done, at a rate over the two seconds, and the
    // time left at that rate.
    const QRegularExpression inside(
        "^(\\d+,\\d) МБ из 12,0 МБ, (\\d+,\\d) (КБ|МБ)/с; всего (\\d+)%, осталось около (\\d+) "
        "(с|мин)");
    bool seen = false;
    for (QString note : notes) {
      const QRegularExpressionMatch match = inside.match(note);
      if (!match.hasMatch()) continue;
      const double done = match.captured(1).replace(',', '.').toDouble();
      if (done <= 0 || done >= 12) continue;
      seen = true;
      const double rate =
          match.captured(2).replace(',', '.').toDouble() / (match.captured(3) == "КБ" ? 1024 : 1);
      QVERIFY2(std::abs(rate - done / 2) <= 0.1, qPrintable(note));
      QVERIFY2(std::abs(match.captured(4).toInt() - done / 12 * 100) <= 1.5, qPrintable(note));
      QVERIFY2(note.endsWith("Esc или «Стоп» — остановить"), qPrintable(note));
    }
    QVERIFY2(seen, qPrintable(notes.join('\n')));
  }

  // The window's Copy and automatic run append their rows and summary to the project's run log,
  // as the console's sync does.
  void TheWindowsRunsLeaveTheirRecord() {
    StoreFixture fixture;
    fixture.MakeDocs();
    {
      Windows w(shell::CommandLine{"Docs", false});
      w.main.StartTimerTimer();
      w.main.TestBClick();
      w.main.DoBClick();
    }
    const std::string first = RecordOf(fixture, "Docs");
    const std::string header = first.substr(0, first.find('\n'));
    QVERIFY2(header.ends_with(" tandemir copy Docs"), header.c_str());
    QCOMPARE(header[4], '-');
    QVERIFY2(first.find("newer1.txt") != std::string::npos, first.c_str());
    QVERIFY2(first.find("pairs: 5, copied: 4, failed: 0, changed: 0") != std::string::npos,
             first.c_str());

    fixture.dir().Write("one/newer1.txt", "newest", kNew + 86400);
    {
      Windows w(shell::CommandLine{"Docs", true});
      w.main.StartTimerTimer();
    }
    const std::string both = RecordOf(fixture, "Docs");
    QVERIFY(both.starts_with(first));
    const std::string second = both.substr(first.size());
    QVERIFY2(second.substr(0, second.find('\n')).ends_with(" tandemir /auto Docs"), second.c_str());
    QVERIFY2(second.find("pairs: 5, copied: 1, failed: 0, changed: 0") != std::string::npos,
             second.c_str());
  }

  // A run that ends before its copy still leaves a line: another run holding the project, a
  // stop during the automatic run's scan, a stopped copy.
  void ARunThatEndsBeforeItsCopyLeavesALineSayingSo() {
    StoreFixture fixture;
    MakeMany(fixture, 300);
    {
      session::Session other(fixture.registry(), "Many");
      QVERIFY(other.TryLock());
      ModalAnswerer answerer(ModalAnswerer::Click(QMessageBox::Ok));
      Windows w(shell::CommandLine{"Many", true});
      w.main.StartTimerTimer();
      QCOMPARE(answerer.seen().size(), 1);
    }
    std::string record = RecordOf(fixture, "Many");
    QVERIFY2(record.find(" tandemir /auto Many\nanother sync of the project is running; nothing "
                         "done\n") != std::string::npos,
             record.c_str());
    {
      Windows w(shell::CommandLine{"Many", true});
      w.main.pump_interval_ms = 0;
      w.main.pump_scan_stride = 1;
      QTimer::singleShot(0, &w.main, [&] { w.main.StopBClick(); });
      w.main.StartTimerTimer();
      QVERIFY(w.main.log().size() < 300);
    }
    record = RecordOf(fixture, "Many");
    QVERIFY2(record.ends_with(" tandemir /auto Many\nstopped during the scan; nothing copied\n"),
             record.c_str());
    {
      Windows w(shell::CommandLine{"Many", false});
      w.main.StartTimerTimer();
      w.main.TestBClick();
      w.main.pump_interval_ms = 0;
      QTimer::singleShot(0, &w.main, [&] { w.main.StopBClick(); });
      w.main.DoBClick();
    }
    record = RecordOf(fixture, "Many");
    const std::string last = record.substr(record.rfind(" tandemir copy Many\n"));
    QVERIFY2(last.find("tandemir: stopped; ") != std::string::npos &&
                 last.find(" of 300 pairs not copied\n") != std::string::npos,
             last.c_str());
  }

  // The words of sizes and durations.
  void SizesAndDurationsReadInRussian_data() {
    QTest::addColumn<double>("value");
    QTest::addColumn<bool>("size");
    QTest::addColumn<QString>("text");
    QTest::newRow("no bytes") << 0.0 << true << "0 Б";
    QTest::newRow("bytes below a kilobyte") << 1023.0 << true << "1023 Б";
    QTest::newRow("a kilobyte and a half") << 1536.0 << true << "1,5 КБ";
    QTest::newRow("megabytes") << 20.0 * 1024 * 1024 << true << "20,0 МБ";
    QTest::newRow("gigabytes") << 3.5 * 1024 * 1024 * 1024 << true << "3,5 ГБ";
    QTest::newRow("seconds") << 42.4 << false << "42 с";
    QTest::newRow("minutes and seconds") << 185.0 << false << "3 мин 5 с";
    QTest::newRow("hours and minutes") << 7800.0 << false << "2 ч 10 мин";
  }
  void SizesAndDurationsReadInRussian() {
    QFETCH(double, value);
    QFETCH(bool, size);
    QFETCH(QString, text);
    QCOMPARE(size ? shell::SizeText(static_cast<std::uint64_t>(value)) : shell::DurationText(value),
             text);
  }
};

QTEST_MAIN(ReviewTest)
#include "review_test.moc"
