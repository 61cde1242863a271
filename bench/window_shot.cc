// Saves pictures of both pages after a check and a copy: stores a project with one directory
// entry (Path I, Path II, with subdirectories) in the registry file named by $TANDEMIR_REGISTRY,
// brings the windows up as the program does, runs the start sequence, the Check and the Copy
// commands, and grabs the main window on the log page, then on the settings page.
//   window_shot PROJECT PATH1/ PATH2/ LOG.png SETTINGS.png
#include <QApplication>
#include <QTabWidget>
#include <QTimer>
#include <QTranslator>
#include <clocale>
#include <cstdio>
#include <memory>
#include <string>

#include "shell/qt_strings.h"
#include "shell/windows.h"
#include "store/project_store.h"
#include "store/sqlite_registry.h"

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: %s PROJECT PATH1/ PATH2/ LOG.png SETTINGS.png\n", argv[0]);
    return 2;
  }
  std::setlocale(LC_ALL, "");
  const std::string project = argv[1];
  {
    tandemir::store::SqliteRegistry registry(tandemir::store::DefaultRegistryFile());
    tandemir::store::ProjectStore(registry).SaveSettings(
        project, {tandemir::SettingsEntry{argv[2], argv[3], "Да"}});
  }

  QApplication app(argc, argv);
  QTranslator qt_strings;
  tandemir::InstallQtRussian(qt_strings);
  const std::unique_ptr<tandemir::ProgramWindows> windows =
      tandemir::CreateWindows(tandemir::CommandLine{project, false});
  tandemir::TMainF& main_f = windows->main;
  main_f.show();

  int status = 1;
  const QString log_out = QString::fromLocal8Bit(argv[4]);
  const QString settings_out = QString::fromLocal8Bit(argv[5]);
  QObject::connect(main_f.StartTimer, &QTimer::timeout, &main_f, [&] {
    // Runs after the window's own start sequence, on the same tick.
    main_f.TestBClick();
    main_f.DoBClick();
    QTimer::singleShot(300, &main_f, [&] {
      const bool log_saved = main_f.grab().save(log_out);
      main_f.PageC->setCurrentWidget(main_f.SetupTab);
      QTimer::singleShot(300, &main_f, [&, log_saved] {
        status = log_saved && main_f.grab().save(settings_out) ? 0 : 1;
        QApplication::quit();
      });
    });
  });
  QApplication::exec();
  if (status == 0) std::printf("%s, %s: %zu rows\n", argv[4], argv[5], main_f.log().size());
  return status;
}
