// How long the log page takes to show a big list: a LogList of N rows (default 1,000,000) built in
// memory, then the view set up as the window sets it up, shown and painted, and the review
// filter turned on and off. Run headless:
//   QT_QPA_PLATFORM=offscreen window_list [ROWS]
#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QScrollBar>
#include <QTableView>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine/log_list.h"
#include "shell/log_model.h"

namespace {

// Records when the viewport has been painted for the first time.
class PaintWatch : public QObject {
 public:
  bool painted = false;
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) painted = true;
    return false;
  }
};

double Ms(const QElapsedTimer& clock) { return clock.nsecsElapsed() / 1e6; }

}  // namespace

int main(int argc, char** argv) {
  std::setlocale(LC_ALL, "");
  const long rows = argc > 1 ? std::atol(argv[1]) : 1000000;
  QApplication app(argc, argv);

  QElapsedTimer clock;
  clock.start();
  tandemir::engine::LogList log;
  log.Reset(
      {tandemir::base::SettingsEntry{"/home/user/Документы/", "/mnt/backup/Документы/", "Да"}});
  std::string name;
  for (long i = 0; i < rows; ++i) {
    name = "folder" + std::to_string(i / 1000) + "/file" + std::to_string(i) + ".txt";
    log.AddRow(0, name);
    tandemir::engine::LogRow& row = log.row(log.size() - 1);
    row.mark = (i % 3 == 0) ? tandemir::engine::kMarkCopy : tandemir::engine::kMarkNone;
    row.direction = (i % 3 == 0) ? tandemir::engine::kDirOneToTwo : tandemir::engine::kDirNone;
    row.comment =
        (i % 3 == 0) ? tandemir::engine::Comment::kNoFile2 : tandemir::engine::Comment::kIdentical;
  }
  const double build_ms = Ms(clock);

  tandemir::shell::LogListModel model(log);
  QTableView view;
  view.resize(678, 257);
  PaintWatch watch;
  view.viewport()->installEventFilter(&watch);

  clock.restart();
  tandemir::shell::SetUpLogView(view, model);
  const double set_model_ms = Ms(clock);
  view.show();
  while (!watch.painted) QCoreApplication::processEvents();
  const double shown_ms = Ms(clock);

  // A jump to the end of the list, as dragging the scroll bar down does.
  clock.restart();
  view.verticalScrollBar()->setValue(view.verticalScrollBar()->maximum());
  view.viewport()->repaint();
  const double jump_ms = Ms(clock);

  // The window's rebuild: the list hidden, then shown again.
  clock.restart();
  model.BeginRebuild();
  model.EndRebuild();
  view.viewport()->repaint();
  const double rebuild_ms = Ms(clock);

  // The review filter (F4) on and off: the rows needing attention picked, then all again.
  clock.restart();
  model.SetReviewFilter(true);
  view.viewport()->repaint();
  const double filter_ms = Ms(clock);
  const int filtered = model.rowCount();
  clock.restart();
  model.SetReviewFilter(false);
  view.viewport()->repaint();
  const double unfilter_ms = Ms(clock);

  std::printf(
      "rows %ld: build LogList %.1f ms; set up view + setModel %.1f ms; "
      "to first paint %.1f ms; jump to end + paint %.1f ms; reset + paint %.1f ms; "
      "filter on (%d rows) + paint %.1f ms, off + paint %.1f ms\n",
      rows, build_ms, set_model_ms, shown_ms, jump_ms, rebuild_ms, filtered, filter_ms,
      unfilter_ms);
  return 0;
}
