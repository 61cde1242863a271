#include "shell/windows.h"

#ifdef Q_OS_WIN
#include <QWinEventNotifier>
#else
#include <QSocketNotifier>
#endif

#include <QProgressBar>
#include <QTabWidget>
#include <QTableView>

#include "platform/stop_signals.h"

namespace tandemir::shell {
namespace {

// What a screen reader announces for the main window's controls that show no text of their own;
// buttons and labels are read by their captions.
void NameForScreenReaders(TMainF& main) {
  main.setAccessibleName("Tandemir: синхронизация файлов");
  main.PageC->setAccessibleName("Страницы");
  main.LogTab->setAccessibleName("Протокол");
  main.SetupTab->setAccessibleName("Настройки");
  main.PList->setAccessibleName("Пары файлов");
  main.SList->setAccessibleName("Записи проекта");
  main.CopyProgress->setAccessibleName("Ход переписи");
}

}  // namespace

ProgramWindows::ProgramWindows(CommandLine command_line)
    : main(std::move(command_line)), file(&main), name(&main) {
  main.AttachDialogs(file, name);
  NameForScreenReaders(main);
}

std::unique_ptr<ProgramWindows> CreateWindows(CommandLine command_line) {
  return std::unique_ptr<ProgramWindows>(new ProgramWindows(std::move(command_line)));
}

void EndOnStopSignals(ProgramWindows& windows, const platform::StopSignals& stop_signals) {
#ifdef Q_OS_WIN
  // An event object there, set at the first request.
  auto* notifier = new QWinEventNotifier(reinterpret_cast<Qt::HANDLE>(stop_signals.wait_handle()),
                                         &windows.main);
  const auto activated = &QWinEventNotifier::activated;
#else
  auto* notifier = new QSocketNotifier(static_cast<qintptr>(stop_signals.wait_handle()),
                                       QSocketNotifier::Read, &windows.main);
  const auto activated = &QSocketNotifier::activated;
#endif
  TMainF& main = windows.main;
  // However the window ends after a request, it ends once, with the request's status.
  main.quit = [quit = std::move(main.quit), ended = false](int status) mutable {
    const int signal = platform::StopSignal();
    if (signal == 0) {
      quit(status);
    } else if (!ended) {
      ended = true;
      quit(platform::StopExitStatus(signal));
    }
  };
  QObject::connect(notifier, activated, &main, [notifier, &main] {
    // The handle stays readable: one request is enough.
    notifier->setEnabled(false);
    if (main.busy()) {
      main.close();
    } else {
      main.quit(platform::StopExitStatus(platform::StopSignal()));
    }
  });
}

}  // namespace tandemir::shell
