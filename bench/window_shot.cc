// Saves pictures of both pages after a check and a copy: stores a project with one directory
// entry (Path I, Path II, with subdirectories) in the store named by $TANDEMIR_REGISTRY, brings
// the windows up as the program does, runs the start sequence, the Check and the Copy commands,
// and grabs the main window on the log page, then on the settings page. With two more names it
// first grabs the log page after the check with the review filter on (F4), in the style's own
// palette and in a dark one.
//   window_shot PROJECT PATH1/ PATH2/ LOG.png SETTINGS.png [REVIEW.png REVIEW-DARK.png]
#include <QAction>
#include <QApplication>
#include <QPalette>
#include <QTabWidget>
#include <QTableView>
#include <QTimer>
#include <QTranslator>
#include <clocale>
#include <cstdio>
#include <memory>
#include <string>

#include "session/session.h"
#include "shell/log_model.h"
#include "shell/qt_strings.h"
#include "shell/windows.h"
#include "store/project_store.h"
#include "store/registry.h"

namespace {

// A dark palette of the kind desktop themes give, for the picture only.
QPalette DarkPalette() {
  QPalette dark;
  const QColor window(0x2d, 0x2d, 0x2d), base(0x1e, 0x1e, 0x1e), text(0xe6, 0xe6, 0xe6);
  for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
    dark.setColor(group, QPalette::Window, window);
    dark.setColor(group, QPalette::WindowText, text);
    dark.setColor(group, QPalette::Base, base);
    dark.setColor(group, QPalette::AlternateBase, window);
    dark.setColor(group, QPalette::Text, text);
    dark.setColor(group, QPalette::Button, QColor(0x3a, 0x3a, 0x3a));
    dark.setColor(group, QPalette::ButtonText, text);
    dark.setColor(group, QPalette::Highlight, QColor(0x2f, 0x6f, 0xb5));
    dark.setColor(group, QPalette::HighlightedText, Qt::white);
    dark.setColor(group, QPalette::ToolTipBase, base);
    dark.setColor(group, QPalette::ToolTipText, text);
  }
  dark.setColor(QPalette::Disabled, QPalette::WindowText, QColor(0x80, 0x80, 0x80));
  dark.setColor(QPalette::Disabled, QPalette::Text, QColor(0x80, 0x80, 0x80));
  dark.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(0x80, 0x80, 0x80));
  return dark;
}

}  // namespace

int main(int argc, char** argv) {
  std::setlocale(LC_ALL, "");
  QApplication app(argc, argv);
  // Qt's reading of the command line: Unicode on Windows too, with Qt's own options taken out.
  const QStringList args = QApplication::arguments();
  if (args.size() != 6 && args.size() != 8) {
    std::fprintf(stderr,
                 "usage: %s PROJECT PATH1/ PATH2/ LOG.png SETTINGS.png [REVIEW.png "
                 "REVIEW-DARK.png]\n",
                 argv[0]);
    return 2;
  }
  const std::string project = args[1].toStdString();
  {
    const std::unique_ptr<tandemir::store::Registry> registry =
        tandemir::session::OpenRegistry(tandemir::store::DefaultRegistryFile());
    tandemir::store::ProjectStore(*registry).SaveSettings(
        project,
        {tandemir::base::SettingsEntry{args[2].toStdString(), args[3].toStdString(), "Да"}});
  }

  QTranslator qt_strings;
  tandemir::shell::InstallQtRussian(qt_strings);
  const std::unique_ptr<tandemir::shell::ProgramWindows> windows =
      tandemir::shell::CreateWindows(tandemir::shell::CommandLine{project, false});
  tandemir::shell::TMainF& main_f = windows->main;
  main_f.show();

  int status = 1;
  const QString log_out = args[4];
  const QString settings_out = args[5];
  const bool review = args.size() == 8;
  const QString review_out = review ? args[6] : QString();
  const QString dark_out = review ? args[7] : QString();
  bool reviews_saved = true;
  const auto copy_and_grab = [&] {
    main_f.DoBClick();
    QTimer::singleShot(300, &main_f, [&] {
      const bool log_saved = main_f.grab().save(log_out);
      main_f.PageC->setCurrentWidget(main_f.SetupTab);
      QTimer::singleShot(300, &main_f, [&, log_saved] {
        status = log_saved && reviews_saved && main_f.grab().save(settings_out) ? 0 : 1;
        QApplication::quit();
      });
    });
  };
  QObject::connect(main_f.StartTimer, &QTimer::timeout, &main_f, [&] {
    // Runs after the window's own start sequence, on the same tick.
    main_f.TestBClick();
    if (!review) {
      copy_and_grab();
      return;
    }
    main_f.ReviewFilterA->setChecked(true);
    main_f.PList->setFocus(Qt::OtherFocusReason);
    QTimer::singleShot(300, &main_f, [&] {
      reviews_saved = main_f.grab().save(review_out);
      const QPalette light = QApplication::palette();
      QApplication::setPalette(DarkPalette());
      QTimer::singleShot(300, &main_f, [&, light] {
        reviews_saved = main_f.grab().save(dark_out) && reviews_saved;
        QApplication::setPalette(light);
        main_f.ReviewFilterA->setChecked(false);
        copy_and_grab();
      });
    });
  });
  QApplication::exec();
  if (status == 0) {
    std::printf("%s, %s: %zu rows\n", qPrintable(log_out), qPrintable(settings_out),
                main_f.log().size());
  }
  return status;
}
