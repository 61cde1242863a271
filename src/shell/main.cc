// The window program: reads the command line, brings the windows up and runs the event loop.
#include <QApplication>
#include <QIcon>
#include <QTranslator>
#include <cerrno>
#include <clocale>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process.h"
#include "platform/stop_signals.h"
#include "shell/command_line.h"
#include "shell/qt_strings.h"
#include "shell/windows.h"

int main(int argc, char** argv) {
  if (argc == 2 && std::string_view(argv[1]) == "--version") {
    // Written as the console program writes: the bytes as they are, with no "\r" added on Windows.
    const std::string text = std::string("tandemir ") + TANDEMIR_VERSION + "\n";
    int error = 0;
    for (std::size_t done = 0; done < text.size();) {
      const long written =
          tandemir::platform::WriteSome(tandemir::platform::StandardStream::kOutput,
                                        text.data() + done, text.size() - done, error);
      if (written <= 0 && error != EINTR) break;
      if (written > 0) done += static_cast<std::size_t>(written);
    }
    return 0;
  }
  // The command line is read before the application object exists (Qt's own options are left to
  // it), and the C locale is the user's before anything formats a date.
  std::setlocale(LC_ALL, "");
  const tandemir::shell::CommandLine command_line = tandemir::shell::ParseCommandLine(
      tandemir::shell::DropQtOptions(tandemir::platform::ProgramArguments(argc, argv)));
  // Caught from here on: a request during the start is kept, and the first loop to run acts on it.
  const tandemir::platform::StopSignals stop_signals;

  QApplication app(argc, argv);
  // The desktop entry's name: a Wayland compositor finds the entry, and so the icon, by it.
  QApplication::setApplicationName(QStringLiteral("tandemir"));
  QApplication::setDesktopFileName(QStringLiteral("io.github.tandemir.Tandemir"));
  QApplication::setWindowIcon(
      QIcon::fromTheme(QStringLiteral("io.github.tandemir.Tandemir"),
                       QIcon(QStringLiteral(":/app/io.github.tandemir.Tandemir.svg"))));
  // The standard buttons of the message boxes read in Russian, as the rest of the window does.
  QTranslator qt_strings;
  tandemir::shell::InstallQtRussian(qt_strings);

  const std::unique_ptr<tandemir::shell::ProgramWindows> windows =
      tandemir::shell::CreateWindows(command_line);
  tandemir::shell::EndOnStopSignals(*windows, stop_signals);
  windows->main.show();
  const int status = QApplication::exec();
  // Qt's own quit, once the last window closed, reports 0 even after a stop signal.
  const int signal = tandemir::platform::StopSignal();
  return signal != 0 ? tandemir::platform::StopExitStatus(signal) : status;
}
