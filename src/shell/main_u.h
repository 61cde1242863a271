// The main window: the log page (pairs, Check, Copy) and the settings page (entries, add,
// delete), the working state they show, and the start sequence run by its start timer. On the
// log page Space or Enter toggles the current row's mark, F3 goes to the next row needing
// attention, F4 shows only the rows needing attention and back, and Escape (or the stop button
// beside the progress bar) stops a running scan or copy.
#pragma once

#include <QElapsedTimer>
#include <QMainWindow>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/copy_plan.h"
#include "engine/log_list.h"
#include "engine/types.h"
#include "session/session.h"
#include "shell/command_line.h"
#include "shell/event_pump.h"

class QAction;
class QLabel;
class QProgressBar;
class QPushButton;
class QShortcut;
class QTabWidget;
class QTableView;
class QTimer;
class QToolButton;
class QWidget;

namespace tandemir::settings {
class SettingsCommands;
class SettingsListModel;
class TFileF;
}  // namespace tandemir::settings

namespace tandemir::shell {

class LogListModel;
class TNameF;

class TMainF : public QMainWindow {
  Q_OBJECT

 public:
  // `command_line` holds the run-wide project name and automatic-run switch.
  explicit TMainF(CommandLine command_line, QWidget* parent = nullptr);
  ~TMainF() override;

  // The dialogs are created after the main window; the window uses them from its handlers.
  void AttachDialogs(settings::TFileF& file_f, TNameF& name_f);

  // Ends the process when no project was chosen, and after the window was closed during a long
  // loop. Replaceable so that tests can see it; the default is QCoreApplication::exit.
  std::function<void(int status)> quit;

  // The working state.
  const std::vector<base::SettingsEntry>& settings() const { return settings_; }
  const engine::LogList& log() const { return log_; }
  bool copy_state() const { return session_.copy_state(); }
  const std::string& project_name() const { return session_.project(); }
  bool auto_run() const { return run_.auto_run; }
  // True while a scan or a copy run is going on.
  bool busy() const { return busy_; }

  // How often the long loops hand control to the event loop (tests make it every call).
  int pump_interval_ms = EventPump::kIntervalMs;
  unsigned pump_scan_stride = EventPump::kScanStride;

  // The copy runs' stop check, asked from their threads while they wait for the disk, where no
  // event is handled: true once Escape or a close asked the running loop to stop, or a stop
  // signal came. It reads atomics only. Tests may wrap it to see it asked.
  std::function<bool()> copy_stop_check;

  // The seconds the running copy has taken, for its rate and time left; tests replace it.
  std::function<double()> copy_seconds;

  QTabWidget* PageC;
  QWidget* LogTab;
  QWidget* SetupTab;
  QTableView* PList;
  QPushButton* TestB;
  QPushButton* DoB;
  QTableView* SList;
  QPushButton* SAddFileB;
  QPushButton* SDelFileB;
  QTimer* StartTimer;
  QLabel* StatusText;
  QLabel* ProjectText;  // "Проект «name»", at the right of the status bar
  QProgressBar* CopyProgress;
  QAction* NextAttentionA;  // F3 and the log list's context menu
  QAction* ReviewFilterA;   // F4 and the context menu: only the rows needing attention
  QAction* TurnDirectionA;  // the context menu: the current row's copy the other way
  QLabel* NoteText;         // what the Copy will do, how to stop a run, how far it is
  QToolButton* StopB;       // beside the progress bar while a run goes

  LogListModel& log_model() { return *log_model_; }
  settings::SettingsListModel& settings_model() { return *settings_model_; }

  // Handlers.
  void FormCreate();
  void StartTimerTimer();
  void PageCChange(int index);
  void PListDblClick();
  void NextAttentionAClick();
  void ReviewFilterAClick(bool on);
  void TurnDirectionAClick();
  void StopBClick();
  void TestBClick();
  void DoBClick();
  void SAddFileBClick();
  void SDelFileBClick();

 protected:
  void closeEvent(QCloseEvent* event) override;
  // Space and Enter on the log list.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  class BusyScope;

  void BuildControls();
  void RunStartSequence();
  // BuildLog over the settings list with the event pump. False when it was stopped: by Escape,
  // or by closing the window (the program is then ending); Check then builds it again first.
  bool RebuildLog();
  // The focus where the user can go on: the log list with a current row, else Check.
  void FocusLogPage();
  // Marks a row with no mark and unmarks a marked one; other marks stay.
  void ToggleMark(int row);
  // Counts the rows to copy afresh after a run changed them.
  void RecountRowsToCopy();
  // The pairs, the rows to copy and the identical ones, after the user changed marks.
  void ShowCounts();
  void ShowEntriesStatus(const QString& text);
  void RunAutomaticStart();
  // Stores one change of the settings page (see SettingsCommands) through the session.
  void StoreChange(const session::SettingsChange& change);
  // Says so and returns false when the project was not read whole, so edits are refused.
  bool MayEdit();
  // Says in a box that another run holds the project's sync lock and nothing was copied.
  void ShowBusy();
  void ShowError(const QString& text);
  void ShowCheckSummary(std::size_t pairs, std::size_t to_copy, std::size_t identical);
  // Adds to the status bar what a run must not keep quiet: folders that could not be read (all
  // of them, with the reasons, in its tooltip) and entry roots that had to be created.
  void AddRunNotes(QString status, const std::vector<std::string>& created_roots = {});
  void OnPumpTick(const engine::Progress& progress);
  // The data hook of a copy run: a large file's bytes, shown and pumped as the rows are.
  bool OnCopyData(std::size_t row, std::uint64_t bytes_done);
  // The hooks every copy of the window is given: the stop check and the data hook.
  engine::CopyHooks WindowCopyHooks();
  // The log row under the list's current index, or SIZE_MAX.
  std::size_t CurrentLogRow() const;
  // Makes `log_row` (or the nearest row shown) current after the rows shown changed.
  void ShowNearest(std::size_t log_row, int column);
  // Picks the rows the review filter shows afresh, after a check or a copy.
  void Refilter();
  void UpdateRowActions();
  // The note beside the counts: the rows shown by the filter and what the Copy will do.
  void ShowPlan();
  // After a stopped copy: that it is partial, and how many rows it did not reach.
  void ShowStopped(std::size_t not_copied);
  // Appends a run's record to the project's run log, as the console's sync does; a record that
  // cannot be written is said in the status bar.
  void LeaveRecord(const std::string& text);
  void RecordEndedEarly(std::string_view command, std::string_view reason);
  void ShowRecordError();
  void SetBusy(bool busy);

  CommandLine run_;
  session::Session session_;
  // The working state lives in the session; these name it as the handlers use it.
  const std::vector<base::SettingsEntry>& settings_ = session_.settings();
  engine::LogList& log_ = session_.log();
  bool busy_ = false;
  bool log_whole_ = true;  // the last scan was not stopped: the log list holds every pair
  bool closing_ = false;   // the window was closed during a long loop
  // Escape or a close during the loop that runs now; read by copy_stop_check from any thread.
  std::atomic<bool> stop_asked_{false};
  bool auto_running_ = false;
  std::size_t to_copy_ = 0;               // rows ToCopy holds for, kept as marks change
  std::optional<std::size_t> identical_;  // from the last check since the last pair list
  QString record_error_;                  // why the last record was not written, until shown
  engine::CheckSummary last_check_;       // of the window's last Check, for the Copy's record
  engine::CopyPlan plan_;                 // kept as marks change, as to_copy_ is
  engine::CopyMeter meter_;               // of the copy that runs now
  bool meter_started_ = false;
  QElapsedTimer copy_clock_;
  // The large file under way, as the data hook last said: its row, bytes, and the rows done then.
  struct InsideFile {
    bool valid = false;
    std::size_t done = 0;
    std::size_t row = 0;
    std::uint64_t bytes = 0;
  } inside_;
  EventPump* pump_ = nullptr;
  QShortcut* stop_shortcut_ = nullptr;  // Escape, on while a loop runs
  LogListModel* log_model_ = nullptr;
  settings::SettingsListModel* settings_model_ = nullptr;
  settings::TFileF* file_f_ = nullptr;
  TNameF* name_f_ = nullptr;
  std::unique_ptr<settings::SettingsCommands> settings_commands_;
};

}  // namespace tandemir::shell
