// The window program: reads the command line, brings the windows up and runs the event loop.
#include <QApplication>
#include <QTranslator>
#include <clocale>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "settings/file_u.h"
#include "shell/command_line.h"
#include "shell/main_u.h"
#include "shell/name_u.h"
#include "shell/qt_strings.h"

int main(int argc, char** argv) {
  if (argc == 2 && std::string_view(argv[1]) == "--version") {
    std::printf("tandemir %s\n", TANDEMIR_VERSION);
    return 0;
  }
  // The command line is read before the application object exists, and the C locale is the
  // user's before anything formats a date.
  std::setlocale(LC_ALL, "");
  const tandemir::CommandLine command_line =
      tandemir::ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc));

  QApplication app(argc, argv);
  // The standard buttons of the message boxes read in Russian, as the rest of the window does.
  QTranslator qt_strings;
  tandemir::InstallQtRussian(qt_strings);

  tandemir::TMainF main_f(command_line);
  tandemir::TFileF file_f(&main_f);
  tandemir::TNameF name_f(&main_f);
  main_f.AttachDialogs(file_f, name_f);
  main_f.show();
  QApplication::exec();
  return 0;
}
