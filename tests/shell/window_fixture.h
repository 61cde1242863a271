// What the window tests share: a temporary store and file tree, the three windows built as the
// program builds them, and a few helpers to find rows and files.
#pragma once

#include <QAbstractEventDispatcher>
#include <QComboBox>
#include <QCoreApplication>
#include <QHeaderView>
#include <QPoint>
#include <QTabBar>
#include <QTableView>
#include <QTest>
#include <QTimer>
#ifdef Q_OS_WIN
#include <QWinEventNotifier>
#else
#include <QSocketNotifier>
#endif
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/run_log.h"
#include "session/session.h"
#include "shell/windows.h"
#include "store/project_store.h"
#include "store/registry.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/test_store.h"

namespace tandemir::testing {

// Seconds since 1970 (UTC), even, a day apart.
inline constexpr long long kOld = 1104573600;  // 2005-01-01
inline constexpr long long kNew = kOld + 86400;

// A store of its own (the program's default while it lives) and two folders, one/ (Path I) and
// two/ (Path II).
class StoreFixture {
 public:
  StoreFixture() : registry_(store_.location()) {
    qputenv("TANDEMIR_REGISTRY", QByteArray::fromStdString(registry_));
    dir_.MakeDir("one");
    dir_.MakeDir("two");
  }

  // The folder the window's runs leave their records in (the run log folder while this lives).
  std::string RunLogFolder() const { return platform::RunLogFolder(); }

  const TempDir& dir() const { return dir_; }
  std::string one() const { return dir_ / "one/"; }
  std::string two() const { return dir_ / "two/"; }
  const std::string& registry() const { return registry_; }

  void SaveProject(const std::string& name, const std::vector<base::SettingsEntry>& entries) const {
    const std::unique_ptr<store::Registry> registry = session::OpenRegistry(registry_);
    store::ProjectStore(*registry).SaveSettings(name, entries);
  }
  std::vector<base::SettingsEntry> LoadProject(const std::string& name) const {
    const std::unique_ptr<store::Registry> registry = session::OpenRegistry(registry_);
    std::vector<base::SettingsEntry> entries;
    store::ProjectStore(*registry).LoadSettings(name, entries);
    return entries;
  }
  std::vector<std::string> ListProjects() const {
    const std::unique_ptr<store::Registry> registry = session::OpenRegistry(registry_);
    return store::ProjectStore(*registry).ListProjects();
  }

  // The project "Docs": one/ to two/ with subdirectories, over five pairs: identical, newer on
  // either side, and missing on either side (in a folder that Path I lacks).
  void MakeDocs() const {
    dir_.Write("one/same.txt", "same", kOld);
    dir_.Write("two/same.txt", "same", kOld);
    dir_.Write("one/newer1.txt", "new one", kNew);
    dir_.Write("two/newer1.txt", "old two", kOld);
    dir_.Write("one/newer2.txt", "old one", kOld);
    dir_.Write("two/newer2.txt", "new two", kNew);
    dir_.Write("one/only1.txt", "only one", kNew);
    dir_.Write("two/sub/only2.txt", "only two", kOld);
    SaveProject("Docs", {base::SettingsEntry{one(), two(), "Да"}});
  }

  std::string Read(const std::string& rel) const {
    std::ifstream in(FsPath(dir_ / rel), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return in ? text.str() : std::string("<missing>");
  }
  long long MTime(const std::string& rel) const { return ModTime(dir_ / rel); }

 private:
  TempDir dir_;
  TestStore store_;
  std::string registry_;
  // The records of the window's runs go below the test's folder.
  ScopedEnv state_{"XDG_STATE_HOME", dir_ / "state"};
#ifdef _WIN32
  // The user's local application folder always exists; the sync's lock lives below it too.
  std::string MadeDir(const std::string& rel) const {
    dir_.MakeDir(rel);
    return dir_ / rel;
  }
  ScopedEnv local_{"LOCALAPPDATA", MadeDir("local")};
#endif
};

// MainF, FileF and NameF made by the program's own CreateWindows. The start timer is stopped so
// that a test runs the start sequence when it chooses; quitting is recorded instead of done.
struct Windows {
  explicit Windows(shell::CommandLine command_line, bool stop_timer = true)
      : created(CreateWindows(std::move(command_line))),
        main(created->main),
        file(created->file),
        name(created->name) {
    main.quit = [this](int status) { quits.push_back(status); };
    if (stop_timer) main.StartTimer->stop();
    main.show();
    (void)QTest::qWaitForWindowExposed(&main);
  }

  // The row whose Path I ends with `name`, or -1.
  int Row(const std::string& name) const {
    for (std::size_t i = 0; i < main.log().size(); ++i) {
      const std::string path = main.log().Path1(i);
      if (path.size() >= name.size() &&
          path.compare(path.size() - name.size(), name.size(), name) == 0) {
        return static_cast<int>(i);
      }
    }
    return -1;
  }
  const engine::LogRow& RowOf(const std::string& name) const {
    const int row = Row(name);
    if (row < 0) throw std::runtime_error("no row for " + name);
    return main.log().row(static_cast<std::size_t>(row));
  }
  QString Comment(const std::string& name) const {
    return QString::fromStdString(
        main.log().CommentText(static_cast<std::size_t>(Row(name)), engine::StampFormat{}));
  }

  // A user's double-click on a row of the log list (a click, then the double-click).
  void DoubleClickRow(int row) {
    const QModelIndex index = main.PList->model()->index(row, 1);
    main.PList->scrollTo(index);
    DoubleClickAt(main.PList->visualRect(index).center());
  }
  void DoubleClickAt(QPoint point) {
    QWidget* viewport = main.PList->viewport();
    QTest::mouseClick(viewport, Qt::LeftButton, {}, point);
    QTest::mouseDClick(viewport, Qt::LeftButton, {}, point);
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, point);
  }
  // A user's click on a page's tab.
  void ClickTab(QWidget* page) {
    QTabBar* bar = main.PageC->tabBar();
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(main.PageC->indexOf(page)).center());
  }

  std::unique_ptr<shell::ProgramWindows> created;
  shell::TMainF& main;
  settings::TFileF& file;
  shell::TNameF& name;
  std::vector<int> quits;
};

// Handles what is already due (posted events, timers that expired, handles that are ready),
// round after round until a round finds nothing, so that what a test then finds absent was not
// merely not yet there.
inline void DrainEvents() {
  QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
  for (int round = 0; round < 1000; ++round) {
    QCoreApplication::sendPostedEvents();
    if (!dispatcher->processEvents(QEventLoop::AllEvents)) return;
  }
}

// True once the notifier that EndOnStopSignals puts on the window has handled its request: it
// turns itself off then.
inline bool StopRequestHandled(const shell::TMainF& main) {
#ifdef Q_OS_WIN
  const auto* notifier = main.findChild<QWinEventNotifier*>();
#else
  const auto* notifier = main.findChild<QSocketNotifier*>();
#endif
  return notifier != nullptr && !notifier->isEnabled();
}

}  // namespace tandemir::testing
