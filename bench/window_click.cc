// How the window answers while a scan runs: builds a tree of N files (default 1,000,000, kept in
// DIR between runs), times BuildLog with no pump (as the console runs it) and with the window's
// event pump, and measures the latency of events posted from another thread every 10 ms during
// the pumped scan (the time a click waits before its handler runs). Then the whole windowed start
// over the tree: the main window's start sequence from a store in DIR to the painted list.
//   QT_QPA_PLATFORM=offscreen window_click DIR [FILES]
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/pair_list.h"
#include "shell/event_pump.h"
#include "shell/windows.h"
#include "store/project_store.h"
#include "store/sqlite_registry.h"

namespace {

constexpr int kFilesPerFolder = 1000;

void MakeTree(const std::string& root, long files) {
  const std::string marker = root + "/.complete-" + std::to_string(files);
  if (access(marker.c_str(), F_OK) == 0) return;
  mkdir(root.c_str(), 0755);
  mkdir((root + "/one").c_str(), 0755);
  mkdir((root + "/two").c_str(), 0755);
  for (long i = 0; i < files; ++i) {
    const std::string folder = root + "/one/d" + std::to_string(i / kFilesPerFolder);
    if (i % kFilesPerFolder == 0) mkdir(folder.c_str(), 0755);
    const std::string file = folder + "/f" + std::to_string(i) + ".txt";
    const int fd = open(file.c_str(), O_WRONLY | O_CREAT, 0644);
    if (fd >= 0) close(fd);
  }
  const int fd = open(marker.c_str(), O_WRONLY | O_CREAT, 0644);
  if (fd >= 0) close(fd);
}

// A posted event carrying the time it was posted.
struct Stamped : QEvent {
  explicit Stamped(std::chrono::steady_clock::time_point at)
      : QEvent(QEvent::Type(QEvent::User + 1)), posted(at) {}
  std::chrono::steady_clock::time_point posted;
};

class Receiver : public QObject {
 public:
  std::vector<double> latencies_ms;
  bool event(QEvent* event) override {
    if (event->type() != QEvent::Type(QEvent::User + 1)) return QObject::event(event);
    const auto now = std::chrono::steady_clock::now();
    latencies_ms.push_back(
        std::chrono::duration<double, std::milli>(now - static_cast<Stamped*>(event)->posted)
            .count());
    return true;
  }
};

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * (v.size() - 1)))];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s DIR [FILES]\n", argv[0]);
    return 2;
  }
  std::setlocale(LC_ALL, "");
  const std::string root = argv[1];
  const long files = argc > 2 ? std::atol(argv[2]) : 1000000;
  QApplication app(argc, argv);

  QElapsedTimer clock;
  clock.start();
  MakeTree(root, files);
  std::printf("tree of %ld files ready in %.1f s\n", files, clock.elapsed() / 1000.0);

  const std::vector<tandemir::base::SettingsEntry> settings = {
      {root + "/one/", root + "/two/", "Да"}};
  tandemir::engine::LogList log;
  bool copy_state = true;
  tandemir::engine::BuildLog(settings, log, copy_state);  // warms the directory cache

  clock.restart();
  tandemir::engine::BuildLog(settings, log, copy_state);
  const double bare_ms = clock.nsecsElapsed() / 1e6;

  Receiver receiver;
  std::atomic<bool> running{true};
  std::thread poster([&] {
    while (running) {
      QCoreApplication::postEvent(&receiver, new Stamped(std::chrono::steady_clock::now()));
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  tandemir::shell::EventPump pump;
  clock.restart();
  tandemir::engine::BuildLog(settings, log, copy_state, pump.AsPump());
  const double pumped_ms = clock.nsecsElapsed() / 1e6;
  running = false;
  poster.join();
  const std::size_t during = receiver.latencies_ms.size();
  QCoreApplication::processEvents();

  std::vector<double> seen(receiver.latencies_ms.begin(), receiver.latencies_ms.begin() + during);
  std::printf("BuildLog of %zu rows: no pump %.0f ms, window pump %.0f ms (%lld event rounds)\n",
              log.size(), bare_ms, pumped_ms, pump.rounds());
  std::printf(
      "events posted during the scan: %zu handled; latency median %.1f ms, "
      "p99 %.1f ms, max %.1f ms\n",
      seen.size(), Percentile(seen, 0.5), Percentile(seen, 0.99),
      seen.empty() ? 0.0 : *std::max_element(seen.begin(), seen.end()));

  // The windowed start, as the program runs it.
  const std::string registry = root + "/registry.db";
  setenv("TANDEMIR_REGISTRY", registry.c_str(), 1);
  {
    tandemir::store::SqliteRegistry store(registry);
    tandemir::store::ProjectStore(store).SaveSettings("Big", settings);
  }
  const std::unique_ptr<tandemir::shell::ProgramWindows> windows =
      tandemir::shell::CreateWindows(tandemir::shell::CommandLine{"Big", false});
  tandemir::shell::TMainF& main_f = windows->main;
  main_f.StartTimer->stop();
  main_f.show();
  QCoreApplication::processEvents();
  clock.restart();
  main_f.StartTimerTimer();
  main_f.repaint();
  std::printf("windowed start to the painted list of %zu rows: %.0f ms\n", main_f.log().size(),
              clock.nsecsElapsed() / 1e6);
  return 0;
}
