#include "shell/main_u.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QStatusBar>
#include <QTabWidget>
#include <QTableView>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <climits>
#include <exception>
#include <optional>
#include <string_view>

#include "engine/check.h"
#include "engine/copy_run.h"
#include "engine/pair_list.h"
#include "platform/stop_signals.h"
#include "session/run_record.h"
#include "settings/file_u.h"
#include "settings/name_text.h"
#include "settings/settings_commands.h"
#include "settings/settings_model.h"
#include "shell/copy_texts.h"
#include "shell/elided_label.h"
#include "shell/failure_text.h"
#include "shell/icons.h"
#include "shell/log_model.h"
#include "shell/name_u.h"
#include "shell/window_font.h"
#include "store/project_store.h"
#include "store/registry.h"

namespace tandemir::shell {
namespace {

constexpr int kWidth = 686;
constexpr int kHeight = 374;

// The length is passed along because a string_view need not end in a zero byte.
QString Text(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// "файлов" after "n из m" as m asks: из 1 (21, 101) файла, из 2, 5, 11 файлов.
QString FilesOf(std::size_t total) {
  // The second test takes out the numbers ending in 11: 111 % 10 is 1, but 111 % 100 is 11, so it
  // gets "файлов", while 121 leaves 21 and gets "файла". Zero gets "файлов".
  return total % 10 == 1 && total % 100 != 11 ? QString("файла") : QString("файлов");
}

constexpr const char* kStopHint = "Esc или «Стоп» — остановить";

// How the window names itself in its runs' records.
constexpr std::string_view kProgram = "tandemir";
constexpr std::string_view kCopyCommand = "tandemir copy";
constexpr std::string_view kAutoCommand = "tandemir /auto";
constexpr std::string_view kBusyReason = "another sync of the project is running; nothing done";

}  // namespace

// Holds the window in its busy state for the length of a scan or a copy run: the commands that
// would change the lists under the running loop are disabled, and the loop gets the event pump.
class TMainF::BusyScope {
 public:
  explicit BusyScope(TMainF& window)
      : window_(window), pump_(window.pump_interval_ms, window.pump_scan_stride) {
    pump_.on_tick = [this](const engine::Progress& progress) { window_.OnPumpTick(progress); };
    // A stop signal ends the program as closing the window does.
    pump_.on_stop_signal = [this] { window_.close(); };
    window_.stop_asked_.store(false, std::memory_order_relaxed);
    window_.pump_ = &pump_;
    window_.SetBusy(true);
  }
  ~BusyScope() {
    // A stop signal the copy run heard while it waited for the disk, before the pump saw it,
    // ends the program as the pump would have.
    if (platform::StopSignal() != 0 && !window_.closing_) window_.close();
    window_.pump_ = nullptr;
    window_.stop_asked_.store(false, std::memory_order_relaxed);
    window_.SetBusy(false);
  }
  BusyScope(const BusyScope&) = delete;
  BusyScope& operator=(const BusyScope&) = delete;

  engine::Pump pump() { return pump_.AsPump(); }

 private:
  TMainF& window_;
  EventPump pump_;
};

TMainF::TMainF(CommandLine command_line, QWidget* parent)
    : QMainWindow(parent),
      run_(std::move(command_line)),
      session_(store::DefaultRegistryFile(), run_.project_name) {
  quit = [](int status) { QCoreApplication::exit(status); };
  copy_stop_check = [this] {
    return stop_asked_.load(std::memory_order_relaxed) || platform::StopSignal() != 0;
  };
  copy_seconds = [this] {
    return copy_clock_.isValid() ? static_cast<double>(copy_clock_.elapsed()) / 1000 : 0.0;
  };
  setObjectName("MainF");
  setWindowTitle("MainF");
  setFont(settings::WindowFont());
  BuildControls();
  resize(settings::InsideFrame(kWidth, kHeight));
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    move(screen->availableGeometry().center() - rect().center());
  }
  settings::KeepOnScreen(*this);
  FormCreate();
}

// Defined here, where SettingsCommands is a complete type; the header only declares it, and the
// unique_ptr could not delete it there.
TMainF::~TMainF() = default;

void TMainF::BuildControls() {
  PageC = new QTabWidget(this);
  PageC->setObjectName("PageC");
  setCentralWidget(PageC);

  // The log page.
  LogTab = new QWidget;
  LogTab->setObjectName("LogTab");
  PList = new QTableView(LogTab);
  PList->setObjectName("PList");
  log_model_ = new LogListModel(log_, this);
  SetUpLogView(*PList, *log_model_);

  TestB = new QPushButton(TestGlyph(), "Проверить", LogTab);
  TestB->setObjectName("TestB");
  TestB->setFixedSize(93, 25);
  DoB = new QPushButton(DoGlyph(), "Синхронизировать", LogTab);
  DoB->setObjectName("DoB");
  DoB->setFixedSize(133, 25);
  DoB->setEnabled(session_.copy_state());

  auto* log_buttons = new QHBoxLayout;
  log_buttons->setContentsMargins(0, 0, 0, 0);
  log_buttons->addSpacing(36);
  log_buttons->addWidget(TestB);
  log_buttons->addSpacing(220 - 36 - 93);
  log_buttons->addWidget(DoB);
  log_buttons->addStretch(1);
  auto* log_layout = new QVBoxLayout(LogTab);
  log_layout->setContentsMargins(0, 0, 0, 4);
  log_layout->setSpacing(6);
  log_layout->addWidget(PList, 1);
  log_layout->addLayout(log_buttons);

  NextAttentionA = new QAction("Следующая строка, требующая внимания", this);
  NextAttentionA->setObjectName("NextAttentionA");
  NextAttentionA->setShortcut(Qt::Key_F3);
  NextAttentionA->setShortcutContext(Qt::WidgetWithChildrenShortcut);
  LogTab->addAction(NextAttentionA);
  PList->addAction(NextAttentionA);
  // F4 sits beside F3 and means nothing else in a list on either system.
  ReviewFilterA = new QAction("Только строки, требующие внимания", this);
  ReviewFilterA->setObjectName("ReviewFilterA");
  ReviewFilterA->setCheckable(true);
  ReviewFilterA->setShortcut(Qt::Key_F4);
  ReviewFilterA->setShortcutContext(Qt::WidgetWithChildrenShortcut);
  LogTab->addAction(ReviewFilterA);
  PList->addAction(ReviewFilterA);
  TurnDirectionA = new QAction("Переписать в обратную сторону", this);
  TurnDirectionA->setObjectName("TurnDirectionA");
  TurnDirectionA->setEnabled(false);
  PList->addAction(TurnDirectionA);
  PList->setContextMenuPolicy(Qt::ActionsContextMenu);
  PList->installEventFilter(this);

  // The settings page.
  SetupTab = new QWidget;
  SetupTab->setObjectName("SetupTab");
  SList = new QTableView(SetupTab);
  SList->setObjectName("SList");
  SetUpListView(*SList);
  settings_model_ = new settings::SettingsListModel(settings_, this);
  SList->setModel(settings_model_);
  for (int c = 0; c < 3; ++c)
    SList->setColumnWidth(c, settings::SettingsListModel::kColumnWidths[c]);
  // The selected entry stays marked when the list loses the focus.
  QPalette palette = SList->palette();
  for (QPalette::ColorRole role : {QPalette::Highlight, QPalette::HighlightedText}) {
    palette.setColor(QPalette::Inactive, role, palette.color(QPalette::Active, role));
  }
  SList->setPalette(palette);

  SAddFileB = new QPushButton("Дабавить файл/директорию", SetupTab);
  SAddFileB->setObjectName("SAddFileB");
  SAddFileB->setFixedSize(173, 21);
  SDelFileB = new QPushButton("Удалить файл/директорию", SetupTab);
  SDelFileB->setObjectName("SDelFileB");
  SDelFileB->setFixedSize(173, 21);

  auto* setup_layout = new QVBoxLayout(SetupTab);
  setup_layout->setContentsMargins(0, 0, 0, 4);
  setup_layout->setSpacing(7);
  setup_layout->addWidget(SList, 1);
  auto* setup_buttons = new QVBoxLayout;
  setup_buttons->setContentsMargins(4, 0, 0, 0);
  setup_buttons->setSpacing(7);
  setup_buttons->addWidget(SAddFileB);
  setup_buttons->addWidget(SDelFileB);
  setup_layout->addLayout(setup_buttons);

  PageC->addTab(LogTab, " Протокол ");
  PageC->addTab(SetupTab, " Настройки ");
  PageC->setCurrentWidget(SetupTab);
  setTabOrder(PList, TestB);
  setTabOrder(TestB, DoB);
  setTabOrder(SList, SAddFileB);
  setTabOrder(SAddFileB, SDelFileB);

  // The status bar: scan and copy progress, and the counts after a check.
  StatusText = new ElidedLabel;
  StatusText->setObjectName("StatusText");
  CopyProgress = new QProgressBar;
  CopyProgress->setObjectName("CopyProgress");
  CopyProgress->setMaximumWidth(160);
  CopyProgress->setMaximumHeight(14);
  CopyProgress->setTextVisible(false);
  CopyProgress->hide();
  NoteText = new QLabel;
  NoteText->setObjectName("NoteText");
  // Cut rather than widen the window; the tooltip holds the whole text.
  NoteText->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  StopB = new QToolButton;
  StopB->setObjectName("StopB");
  StopB->setText("Стоп");
  StopB->setToolTip("Остановить (Esc)");
  StopB->setMaximumHeight(16);
  StopB->setFocusPolicy(Qt::NoFocus);
  StopB->hide();
  statusBar()->setSizeGripEnabled(false);
  ProjectText = new QLabel;
  ProjectText->setObjectName("ProjectText");
  statusBar()->addWidget(StatusText, 1);
  statusBar()->addWidget(NoteText, 1);
  statusBar()->addPermanentWidget(CopyProgress);
  statusBar()->addPermanentWidget(StopB);
  statusBar()->addPermanentWidget(ProjectText);

  stop_shortcut_ = new QShortcut(Qt::Key_Escape, this);
  stop_shortcut_->setContext(Qt::WindowShortcut);
  stop_shortcut_->setEnabled(false);

  StartTimer = new QTimer(this);
  StartTimer->setObjectName("StartTimer");
  StartTimer->setInterval(100);
  StartTimer->setSingleShot(true);

  // Connected after the tabs exist: adding the first tab reports a page change of its own.
  connect(PageC, &QTabWidget::currentChanged, this, &TMainF::PageCChange);
  connect(PList, &QAbstractItemView::doubleClicked, this, &TMainF::PListDblClick);
  connect(NextAttentionA, &QAction::triggered, this, &TMainF::NextAttentionAClick);
  connect(ReviewFilterA, &QAction::toggled, this, &TMainF::ReviewFilterAClick);
  connect(TurnDirectionA, &QAction::triggered, this, &TMainF::TurnDirectionAClick);
  connect(PList->selectionModel(), &QItemSelectionModel::currentChanged, this,
          &TMainF::UpdateRowActions);
  connect(stop_shortcut_, &QShortcut::activated, this, &TMainF::StopBClick);
  connect(StopB, &QToolButton::clicked, this, &TMainF::StopBClick);
  connect(TestB, &QPushButton::clicked, this, &TMainF::TestBClick);
  connect(DoB, &QPushButton::clicked, this, &TMainF::DoBClick);
  connect(SAddFileB, &QPushButton::clicked, this, &TMainF::SAddFileBClick);
  connect(SDelFileB, &QPushButton::clicked, this, &TMainF::SDelFileBClick);
  connect(StartTimer, &QTimer::timeout, this, &TMainF::StartTimerTimer);
}

void TMainF::AttachDialogs(settings::TFileF& file_f, TNameF& name_f) {
  file_f_ = &file_f;
  name_f_ = &name_f;
  settings_commands_ = std::make_unique<settings::SettingsCommands>(
      settings_, *settings_model_, *SList, file_f,
      [this](const session::SettingsChange& change) { StoreChange(change); });
}

void TMainF::FormCreate() { StartTimer->start(); }

void TMainF::StartTimerTimer() {
  StartTimer->stop();
  // A dialog the user opened before the start runs its own event loop: the start waits until it
  // is closed rather than run inside it.
  if (QApplication::activeModalWidget() != nullptr) {
    // Looks again after another 100 ms, as often as needed.
    StartTimer->start();
    return;
  }
  RunStartSequence();
}

void TMainF::RunStartSequence() {
  if (session_.project().empty()) {
    std::vector<std::string> names;
    try {
      names = session_.ListProjects();
    } catch (const std::exception&) {
      // A store that cannot be opened offers no names; the user may still type one.
    }
    if (name_f_ != nullptr) session_.set_project(name_f_->ChooseProject(names));
  }
  if (session_.project().empty()) {
    quit(0);
    return;
  }
  ProjectText->setText(QString("Проект «%1»").arg(settings::ShownName(session_.project())));

  try {
    session_.Load();
  } catch (const std::exception& error) {
    // The entries read before the failure stay; the rest of the start does not run.
    settings_model_->Reload();
    ShowError(QString::fromStdString(error.what()));
    return;
  }
  settings_model_->Reload();

  {
    // The program's own switch to the log page is not the user's page change.
    const QSignalBlocker blocker(PageC);
    PageC->setCurrentWidget(LogTab);
  }

  const bool built = RebuildLog();
  if (!built && run_.auto_run) {
    RecordEndedEarly(kAutoCommand, "stopped during the scan; nothing copied");
    ShowRecordError();
  }
  if (closing_) return;
  FocusLogPage();
  if (built && run_.auto_run) RunAutomaticStart();
}

bool TMainF::RebuildLog() {
  bool built = false;
  {
    BusyScope busy(*this);
    log_model_->BeginRebuild();
    built = session_.Build(busy.pump());
    log_model_->EndRebuild();
  }
  log_whole_ = built;
  if (closing_) {
    quit(0);
    return false;
  }
  to_copy_ = 0;
  plan_ = {};
  identical_.reset();
  if (!PList->currentIndex().isValid() && log_model_->rowCount() > 0) {
    PList->setCurrentIndex(log_model_->index(0, LogListModel::kPath1Column));
  }
  AddRunNotes(QString("Пар: %1").arg(log_.size()) + (built ? "" : ", остановлено"));
  ShowPlan();
  UpdateRowActions();
  return built;
}

void TMainF::FocusLogPage() {
  if (log_model_->rowCount() > 0) {
    PList->setFocus(Qt::OtherFocusReason);
  } else {
    TestB->setFocus(Qt::OtherFocusReason);
  }
}

void TMainF::RunAutomaticStart() {
  session::AutoOutcome summary;
  try {
    BusyScope busy(*this);
    auto_running_ = true;
    summary = session_.RunAutomatic(busy.pump(), WindowCopyHooks());
    auto_running_ = false;
  } catch (const session::LockError& e) {
    auto_running_ = false;
    RecordEndedEarly(kAutoCommand, std::string(e.what()) + "; nothing done");
    ShowError(QString::fromStdString(e.what()));
    return;
  }
  if (summary.end == session::RunEnd::kBusy) {
    RecordEndedEarly(kAutoCommand, kBusyReason);
  } else {
    session::CopyOutcome outcome;
    outcome.end = summary.end;
    if (summary.copy) outcome.summary = *summary.copy;
    outcome.error = summary.error;
    outcome.held_roots = summary.held_roots;
    outcome.retention = summary.retention;
    LeaveRecord(session::RunRecordText(kAutoCommand, kProgram, session_,
                                       summary.end == session::RunEnd::kStopped, outcome,
                                       summary.check));
  }
  log_model_->RowsChanged();
  RecountRowsToCopy();
  Refilter();
  UpdateRowActions();
  DoB->setEnabled(session_.copy_state());
  if (closing_) {
    quit(0);
    return;
  }
  if (summary.end == session::RunEnd::kBusy) {
    ShowRecordError();
    ShowBusy();
    return;
  }
  std::optional<QString> error;
  if (summary.error) error = QString::fromStdString(*summary.error);
  identical_ = summary.check.identical;
  QString status = QString("Пар: %1, к переписи: %2, идентичных: %3")
                       .arg(summary.check.pairs)
                       .arg(summary.check.to_copy)
                       .arg(summary.check.identical);
  std::vector<std::string> created_roots;
  if (summary.copy) {
    status +=
        QString(", переписано: %1, ошибок: %2").arg(summary.copy->copied).arg(summary.copy->failed);
    if (summary.copy->changed > 0) {
      status += QString(", изменены после проверки: %1").arg(summary.copy->changed);
    }
    created_roots = summary.copy->created_roots;
  }
  if (summary.end == session::RunEnd::kStopped) status += ", остановлено";
  AddRunNotes(status, created_roots);
  if (summary.end == session::RunEnd::kStopped && summary.copy) {
    const std::size_t reached = summary.copy->copied + summary.copy->failed + summary.copy->changed;
    ShowStopped(summary.check.to_copy > reached ? summary.check.to_copy - reached : 0);
  } else {
    ShowPlan();
  }
  ShowRecordError();
  if (error) ShowError(*error);
}

// Going to the log page scans afresh, which brings in entries edited on the settings page. The
// start sequence blocks this signal because it calls RebuildLog itself and would otherwise scan
// twice.
void TMainF::PageCChange(int index) {
  if (busy_) return;
  if (PageC->widget(index) == LogTab) RebuildLog();
}

void TMainF::PListDblClick() {
  const QModelIndexList selected = PList->selectionModel()->selectedRows();
  if (selected.isEmpty()) return;
  ToggleMark(selected.front().row());
}

void TMainF::ToggleMark(int row) {
  if (row < 0 || row >= log_model_->rowCount()) return;
  const std::size_t i = log_model_->LogRowOf(row);
  if (i >= log_.size()) return;
  engine::LogRow& log_row = log_.row(i);
  plan_.Count(log_, i, -1);
  const bool was_to_copy = ToCopy(log_row);
  if (log_row.mark == engine::kMarkNone) {
    log_row.mark = engine::kMarkCopy;
  } else if (log_row.mark == engine::kMarkCopy) {
    log_row.mark = engine::kMarkNone;
  } else {
    plan_.Count(log_, i);
    return;
  }
  plan_.Count(log_, i);
  const bool to_copy = ToCopy(log_row);
  if (to_copy && !was_to_copy) ++to_copy_;
  if (!to_copy && was_to_copy && to_copy_ > 0) --to_copy_;
  log_model_->RowChanged(row);
  if (!busy_) ShowCounts();
}

void TMainF::NextAttentionAClick() {
  const QModelIndex current = PList->currentIndex();
  // With no current row the search starts from -1, so row 0 is the first one looked at.
  const int next = log_model_->NextRowNeedingAttention(current.isValid() ? current.row() : -1);
  if (next < 0) return;
  const QModelIndex target =
      log_model_->index(next, current.isValid() ? current.column() : LogListModel::kPath1Column);
  PList->setCurrentIndex(target);
  PList->scrollTo(target);
}

void TMainF::RecountRowsToCopy() {
  to_copy_ = log_model_->CountRowsToCopy();
  plan_ = PlanCopy(log_);
}

void TMainF::ShowCounts() {
  QString status = QString("Пар: %1, к переписи: %2").arg(log_.size()).arg(to_copy_);
  if (identical_) status += QString(", идентичных: %1").arg(*identical_);
  AddRunNotes(status);
  ShowPlan();
}

void TMainF::TestBClick() {
  if (busy_) return;
  // A stopped scan left some of the pairs or none: checking them would call the tree identical
  // without having looked. The list is built whole first; stopped again, nothing is checked.
  if (!log_whole_ && !RebuildLog()) return;
  bool stopped = false;
  const engine::CheckSummary summary = session_.Check(run_.auto_run, stopped);
  last_check_ = summary;
  log_model_->RowsChanged();
  RecountRowsToCopy();
  Refilter();
  UpdateRowActions();
  identical_ = summary.identical;
  DoB->setEnabled(session_.copy_state());
  ShowCheckSummary(summary.pairs, summary.to_copy, summary.identical);
  ShowPlan();
  if (summary.nothing_to_do) {
    QMessageBox::information(this, Text(engine::kNothingToDoTitle), Text(engine::kNothingToDoText),
                             QMessageBox::Ok);
  }
}

void TMainF::DoBClick() {
  if (busy_ || !session_.copy_state()) return;
  const std::size_t planned = plan_.rows_to_two + plan_.rows_to_one;
  session::CopyOutcome outcome;
  try {
    BusyScope busy(*this);
    outcome = session_.Copy(busy.pump(), WindowCopyHooks());
  } catch (const session::LockError& e) {
    RecordEndedEarly(kCopyCommand, std::string(e.what()) + "; nothing done");
    ShowError(QString::fromStdString(e.what()));
    return;
  }
  if (outcome.end == session::RunEnd::kBusy) {
    RecordEndedEarly(kCopyCommand, kBusyReason);
  } else {
    LeaveRecord(session::RunRecordText(kCopyCommand, kProgram, session_,
                                       outcome.end == session::RunEnd::kStopped, outcome,
                                       last_check_));
  }
  log_model_->RowsChanged();
  RecountRowsToCopy();
  Refilter();
  if (closing_) {
    quit(0);
    return;
  }
  if (outcome.end == session::RunEnd::kBusy) {
    ShowRecordError();
    ShowBusy();
    return;
  }
  const engine::CopySummary& summary = outcome.summary;
  std::optional<QString> error;
  if (outcome.error) error = QString::fromStdString(*outcome.error);
  QString status = QString("Переписано: %1, ошибок: %2").arg(summary.copied).arg(summary.failed);
  if (summary.changed > 0) status += QString(", изменены после проверки: %1").arg(summary.changed);
  if (outcome.end == session::RunEnd::kStopped) status += ", остановлено";
  AddRunNotes(status, summary.created_roots);
  if (outcome.end == session::RunEnd::kStopped) {
    const std::size_t reached = summary.copied + summary.failed + summary.changed;
    ShowStopped(planned > reached ? planned - reached : 0);
  } else {
    ShowPlan();
  }
  ShowRecordError();
  if (error) ShowError(*error);
}

void TMainF::SAddFileBClick() {
  // MayEdit comes last because it opens a box when it refuses; the user should see that only when
  // the command could otherwise run.
  if (busy_ || !settings_commands_ || !MayEdit()) return;
  try {
    settings_commands_->Add();
  } catch (const std::exception& error) {
    ShowEntriesStatus(QString("Записей: %1, изменение не сохранено").arg(settings_.size()));
    ShowError(QString::fromStdString(error.what()));
  }
}

void TMainF::SDelFileBClick() {
  if (busy_ || !settings_commands_ || !MayEdit()) return;
  try {
    settings_commands_->Delete();
  } catch (const std::exception& error) {
    ShowEntriesStatus(QString("Записей: %1, изменение не сохранено").arg(settings_.size()));
    ShowError(QString::fromStdString(error.what()));
  }
}

void TMainF::StoreChange(const session::SettingsChange& change) {
  session_.Apply(change);
  if (change.removed) {
    ShowEntriesStatus(QString("Запись удалена, всего: %1").arg(settings_.size()));
  } else {
    ShowEntriesStatus(QString("Добавлено записей: %1, всего: %2")
                          .arg(change.appended.size())
                          .arg(settings_.size()));
  }
}

bool TMainF::MayEdit() {
  if (session_.editable()) return true;
  ShowError("Проект прочитан не полностью: изменения не сохраняются, чтобы не потерять записи.");
  return false;
}

void TMainF::ShowBusy() {
  QMessageBox::warning(this, "Tandemir",
                       QString("Проект «%1» сейчас синхронизирует другая программа: ничего не "
                               "переписано.")
                           .arg(settings::ShownName(session_.project())));
}

void TMainF::ShowEntriesStatus(const QString& text) {
  StatusText->setText(text);
  StatusText->setToolTip({});
}

void TMainF::ShowError(const QString& text) { QMessageBox::critical(this, "Tandemir", text); }

void TMainF::ShowCheckSummary(std::size_t pairs, std::size_t to_copy, std::size_t identical) {
  AddRunNotes(
      QString("Пар: %1, к переписи: %2, идентичных: %3").arg(pairs).arg(to_copy).arg(identical));
}

void TMainF::AddRunNotes(QString status, const std::vector<std::string>& created_roots) {
  const auto path = [](const std::string& bytes) { return settings::ShownName(bytes); };
  QStringList details;
  const std::vector<engine::UnreadFolder>& unread = log_.unread_folders();
  if (!unread.empty()) {
    status += QString(", не прочитано папок: %1 (%2)").arg(unread.size()).arg(path(unread[0].path));
    for (const engine::UnreadFolder& folder : unread) {
      details << QString("Не удалось прочитать папку %1: %2")
                     .arg(path(folder.path), ErrorText(folder.error));
    }
  }
  // Several created roots would run past the status bar: their count, and each in the tooltip.
  if (created_roots.size() == 1) {
    status += QString(", создана папка: %1").arg(path(created_roots.front()));
  } else if (!created_roots.empty()) {
    status += QString(", создано папок: %1").arg(created_roots.size());
  }
  for (const std::string& root : created_roots) details << "Создана папка: " + path(root);
  StatusText->setText(status);
  StatusText->setToolTip(details.join('\n'));
}

void TMainF::OnPumpTick(const engine::Progress& progress) {
  if (progress.phase == engine::Progress::Phase::kScan) {
    StatusText->setText(QString("Найдено файлов: %1").arg(progress.done));
    return;
  }
  StatusText->setText(
      QString("%1 из %2 %3").arg(progress.done).arg(progress.total).arg(FilesOf(progress.total)));
  CopyProgress->setRange(0, static_cast<int>(std::min<std::size_t>(progress.total, INT_MAX)));
  CopyProgress->setValue(static_cast<int>(std::min<std::size_t>(progress.done, INT_MAX)));
  CopyProgress->show();
  if (!meter_started_) {
    // The automatic run's copy begins after its check, which gave the rows their directions.
    meter_.Start(log_);
    copy_clock_.start();
    meter_started_ = true;
  }
  CopyFigures figures;
  const bool inside = inside_.valid && inside_.done == progress.done;
  figures.bytes = inside ? meter_.BytesInRow(log_, inside_.row, inside_.bytes)
                         : meter_.BytesAfterRows(progress.done);
  if (inside) figures.file = CopyFigures::File{inside_.bytes, CopyBytes(log_, inside_.row)};
  figures.share = meter_.Share(figures.bytes, progress.done, progress.total);
  figures.seconds = copy_seconds();
  NoteText->setText(CopyProgressText(figures) + " · " + kStopHint);
  NoteText->setToolTip(NoteText->text());
  // A copied row changes its look across the row (shade, weight), not only its comment; the
  // automatic run's check sets marks and directions too.
  log_model_->RowsChanged();
}

void TMainF::SetBusy(bool busy) {
  busy_ = busy;
  TestB->setEnabled(!busy);
  DoB->setEnabled(!busy && session_.copy_state());
  SAddFileB->setEnabled(!busy);
  SDelFileB->setEnabled(!busy);
  for (int i = 0; i < PageC->count(); ++i) {
    if (i != PageC->currentIndex()) PageC->setTabEnabled(i, !busy);
  }
  if (!busy) CopyProgress->hide();
  stop_shortcut_->setEnabled(busy);
  StopB->setVisible(busy);
  StopB->setEnabled(busy);
  meter_started_ = false;
  inside_ = {};
  copy_clock_.invalidate();
  if (busy) {
    NoteText->setText(kStopHint);
    NoteText->setToolTip({});
  }
  UpdateRowActions();
}

void TMainF::closeEvent(QCloseEvent* event) {
  // The user closing the window in the middle of a copy is asked first; a close from the program
  // (a stop signal) is not.
  if (busy_ && !closing_ && event->spontaneous() && pump_ != nullptr &&
      pump_->last().phase == engine::Progress::Phase::kCopy) {
    const engine::Progress progress = pump_->last();
    const std::size_t left = progress.total > progress.done ? progress.total - progress.done : 0;
    const QMessageBox::StandardButton answer = QMessageBox::question(
        this, "Tandemir",
        QString("Перепись не завершена: не переписано файлов: %1 из %2. Остановить её и закрыть "
                "окно?")
            .arg(left)
            .arg(progress.total),
        QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    if (answer != QMessageBox::Yes && !closing_) {
      event->ignore();
      return;
    }
  }
  if (busy_) {
    // The running loop stops at its next item; the handler that started it then ends the
    // program.
    closing_ = true;
    stop_asked_.store(true, std::memory_order_relaxed);
    if (pump_ != nullptr) pump_->RequestStop();
  }
  QMainWindow::closeEvent(event);
}

bool TMainF::eventFilter(QObject* watched, QEvent* event) {
  if (watched == PList && event->type() == QEvent::KeyPress) {
    const auto* key = static_cast<QKeyEvent*>(event);
    // The Enter of the number pad carries KeypadModifier, which is masked out so that it counts as
    // plain. With Ctrl, Shift or Alt the key goes on to the list as usual.
    const bool plain = (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
    switch (key->key()) {
      case Qt::Key_Space:
      case Qt::Key_Return:
      case Qt::Key_Enter:
      case Qt::Key_Select:
        if (!plain) break;
        if (PList->currentIndex().isValid()) ToggleMark(PList->currentIndex().row());
        // Keeps the key from the list's own handling, even when there is no current row to toggle.
        return true;
      default:
        break;
    }
  }
  return QMainWindow::eventFilter(watched, event);
}

engine::CopyHooks TMainF::WindowCopyHooks() {
  engine::CopyHooks hooks;
  hooks.stop_requested = copy_stop_check;
  hooks.data_progress = [this](std::size_t row, std::uint64_t bytes_done) {
    return OnCopyData(row, bytes_done);
  };
  return hooks;
}

bool TMainF::OnCopyData(std::size_t row, std::uint64_t bytes_done) {
  if (pump_ == nullptr) return !copy_stop_check();
  engine::Progress progress = pump_->last();
  if (progress.phase != engine::Progress::Phase::kCopy) {
    // The first row of the copy is under way: the run has not reported any row yet.
    progress = {engine::Progress::Phase::kCopy, 0, 0};
    for (std::size_t i = 0; i < log_.size(); ++i) {
      const engine::LogRow& r = log_.row(i);
      if (r.mark == engine::kMarkCopy &&
          (r.direction == engine::kDirOneToTwo || r.direction == engine::kDirTwoToOne)) {
        ++progress.total;
      }
    }
  }
  inside_ = {true, progress.done, row, bytes_done};
  return (*pump_)(progress) && !copy_stop_check();
}

void TMainF::StopBClick() {
  stop_asked_.store(true, std::memory_order_relaxed);
  if (pump_ != nullptr) pump_->RequestStop();
}

std::size_t TMainF::CurrentLogRow() const {
  const QModelIndex current = PList->currentIndex();
  return current.isValid() ? log_model_->LogRowOf(current.row()) : SIZE_MAX;
}

void TMainF::ShowNearest(std::size_t log_row, int column) {
  const int row = log_model_->NearestViewRow(log_row == SIZE_MAX ? 0 : log_row);
  if (row < 0) {
    UpdateRowActions();
    return;
  }
  const QModelIndex target = log_model_->index(row, column);
  PList->setCurrentIndex(target);
  PList->scrollTo(target);
  UpdateRowActions();
}

void TMainF::Refilter() {
  if (!log_model_->review_filter()) return;
  const QModelIndex current = PList->currentIndex();
  const std::size_t log_row = CurrentLogRow();
  log_model_->Refilter();
  ShowNearest(log_row, current.isValid() ? current.column() : LogListModel::kPath1Column);
}

void TMainF::ReviewFilterAClick(bool on) {
  if (on == log_model_->review_filter()) return;
  const QModelIndex current = PList->currentIndex();
  const std::size_t log_row = CurrentLogRow();
  log_model_->SetReviewFilter(on);
  ShowNearest(log_row, current.isValid() ? current.column() : LogListModel::kPath1Column);
  if (!busy_) ShowPlan();
}

void TMainF::TurnDirectionAClick() {
  if (busy_) return;
  const std::size_t i = CurrentLogRow();
  if (i >= log_.size()) return;
  plan_.Count(log_, i, -1);
  const bool turned = TurnDirection(log_, i);
  plan_.Count(log_, i);
  if (!turned) return;
  log_model_->RowChanged(PList->currentIndex().row());
  ShowCounts();
}

void TMainF::UpdateRowActions() {
  const std::size_t i = CurrentLogRow();
  TurnDirectionA->setEnabled(!busy_ && i < log_.size() && MayTurn(log_, i));
}

void TMainF::ShowPlan() {
  QStringList parts;
  if (log_model_->review_filter()) {
    parts << QString("Показано: %1 из %2").arg(log_model_->rowCount()).arg(log_.size());
  }
  const QString plan = PlanText(plan_);
  if (!plan.isEmpty()) parts << plan;
  NoteText->setText(parts.join("; "));
  NoteText->setToolTip(NoteText->text());
}

void TMainF::LeaveRecord(const std::string& text) {
  const std::optional<std::string> error =
      session::AppendRunRecord(session_.project(), std::nullopt, text);
  if (error) record_error_ = QString::fromStdString(*error);
}

void TMainF::ShowRecordError() {
  if (record_error_.isEmpty()) return;
  NoteText->setText((NoteText->text().isEmpty() ? QString() : NoteText->text() + " · ") +
                    "журнал не записан");
  NoteText->setToolTip("Журнал переписи не записан: " + record_error_);
  record_error_.clear();
}

void TMainF::RecordEndedEarly(std::string_view command, std::string_view reason) {
  LeaveRecord(session::EndedEarlyRecordText(command, session_.project(), reason));
}

void TMainF::ShowStopped(std::size_t not_copied) {
  NoteText->setText(QString("Перепись не завершена: не переписано строк: %1").arg(not_copied));
  NoteText->setToolTip(NoteText->text());
}

}  // namespace tandemir::shell
