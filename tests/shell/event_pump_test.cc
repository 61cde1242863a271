// The event pump: how often it hands control to the event loop, and how it stops a loop (on a
// request from an event, or at once on a stop signal).
#include <QCoreApplication>
#include <QTest>
#include <QTimer>

#include "platform/stop_signals.h"
#include "shell/event_pump.h"
#include "support/stop_request.h"

using tandemir::engine::Progress;
using tandemir::shell::EventPump;

namespace {

Progress Scan() { return Progress{Progress::Phase::kScan, 0, 0}; }
Progress Copy() { return Progress{Progress::Phase::kCopy, 1, 10}; }

}  // namespace

Q_DECLARE_METATYPE(Progress)

class EventPumpTest : public QObject {
  Q_OBJECT

 private slots:
  void ScanHandsOverEveryStrideCallsOnceTheIntervalPassed() {
    EventPump pump(0, 4);
    int ticks = 0;
    pump.on_tick = [&](const Progress&) { ++ticks; };
    for (int i = 0; i < 3; ++i) QVERIFY(pump(Scan()));
    QCOMPARE(pump.rounds(), 0);
    QVERIFY(pump(Scan()));
    QCOMPARE(pump.rounds(), 1);
    QCOMPARE(ticks, 1);
    for (int i = 0; i < 8; ++i) QVERIFY(pump(Scan()));
    QCOMPARE(pump.rounds(), 3);
  }

  void NothingHappensBeforeTheIntervalPassed() {
    EventPump pump(60 * 1000, 1);
    for (int i = 0; i < 10000; ++i) QVERIFY(pump(Scan()));
    for (int i = 0; i < 100; ++i) QVERIFY(pump(Copy()));
    QCOMPARE(pump.rounds(), 0);
  }

  void PendingEventsRunWithinTheInterval() {
    // A timer due now is handled by the first round after the interval, not before.
    EventPump pump(20);
    bool fired = false;
    QTimer::singleShot(0, [&] { fired = true; });
    QElapsedTimer clock;
    clock.start();
    while (!fired && clock.elapsed() < 2000) pump(Scan());
    QVERIFY(fired);
    QVERIFY(clock.elapsed() >= 19);
    QVERIFY(clock.elapsed() < 500);
  }

  void CopyReadsTheClockOnEveryCall() {
    EventPump pump(0, 1000);
    for (int i = 0; i < 5; ++i) QVERIFY(pump(Copy()));
    QCOMPARE(pump.rounds(), 5);
  }

  void StopFromAnEventEndsTheLoopAtThatCall() {
    EventPump pump(0, 1);
    QTimer::singleShot(0, [&] { pump.RequestStop(); });
    int calls = 0;
    while (pump(Scan())) {
      if (++calls > 100000) break;
    }
    QVERIFY(calls < 100000);
    QVERIFY(pump.stop_requested());
    // Once stopped, every later call says stop, also between rounds.
    QVERIFY(!pump(Scan()));
    QVERIFY(!pump(Copy()));
  }

  void AStopSignalEndsTheLoopAtTheNextCall_data() {
    QTest::addColumn<Progress>("progress");
    QTest::newRow("scanning, in the middle of a stride") << Scan();
    QTest::newRow("copying, long before the interval") << Copy();
  }
  void AStopSignalEndsTheLoopAtTheNextCall() {
    QFETCH(Progress, progress);
    const tandemir::platform::StopSignals stop_signals;
    EventPump pump(60 * 1000, 256);
    int told = 0;
    pump.on_stop_signal = [&] { ++told; };
    QVERIFY(pump(progress));
    QVERIFY(!pump.stop_requested());
    tandemir::testing::RequestStop();
    QVERIFY(!pump(progress));
    QCOMPARE(told, 1);
    QVERIFY(pump.stop_requested());
    QCOMPARE(pump.rounds(), 0);  // no event round was needed to notice it
    QVERIFY(!pump(progress));
    QCOMPARE(told, 1);
    // A loop started after the request does not begin.
    EventPump later(0, 1);
    QVERIFY(!later(progress));
  }

  void TickSeesTheLoopsProgress() {
    EventPump pump(0, 1);
    Progress seen;
    pump.on_tick = [&](const Progress& p) { seen = p; };
    const tandemir::engine::Pump as_pump = pump.AsPump();
    QVERIFY(as_pump(Progress{Progress::Phase::kCopy, 3, 7}));
    QCOMPARE(seen.done, std::size_t{3});
    QCOMPARE(seen.total, std::size_t{7});
    QVERIFY(seen.phase == Progress::Phase::kCopy);
  }
};

QTEST_GUILESS_MAIN(EventPumpTest)
#include "event_pump_test.moc"
