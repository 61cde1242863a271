#include "shell/main_u.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QTabWidget>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <climits>
#include <cstring>
#include <exception>
#include <optional>
#include <string_view>

#include "engine/check.h"
#include "engine/copy_run.h"
#include "engine/pair_list.h"
#include "settings/file_u.h"
#include "settings/settings_commands.h"
#include "settings/settings_model.h"
#include "shell/icons.h"
#include "shell/log_model.h"
#include "shell/name_u.h"
#include "shell/window_font.h"
#include "store/project_store.h"
#include "store/sqlite_registry.h"

namespace tandemir {
namespace {

constexpr int kWidth = 686;
constexpr int kHeight = 374;

QString Text(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

// Holds the window in its busy state for the length of a scan or a copy run: the commands that
// would change the lists under the running loop are disabled, and the loop gets the event pump.
class TMainF::BusyScope {
 public:
  explicit BusyScope(TMainF& window)
      : window_(window), pump_(window.pump_interval_ms, window.pump_scan_stride) {
    pump_.on_tick = [this](const Progress& progress) { window_.OnPumpTick(progress); };
    // A stop signal ends the program as closing the window does.
    pump_.on_stop_signal = [this] { window_.close(); };
    window_.pump_ = &pump_;
    window_.SetBusy(true);
  }
  ~BusyScope() {
    window_.pump_ = nullptr;
    window_.SetBusy(false);
  }
  BusyScope(const BusyScope&) = delete;
  BusyScope& operator=(const BusyScope&) = delete;

  Pump pump() { return pump_.AsPump(); }

 private:
  TMainF& window_;
  EventPump pump_;
};

TMainF::TMainF(CommandLine command_line, QWidget* parent)
    : QMainWindow(parent),
      run_(std::move(command_line)),
      session_(store::DefaultRegistryFile(), run_.project_name) {
  quit = [](int status) { QCoreApplication::exit(status); };
  setObjectName("MainF");
  setWindowTitle("MainF");
  setFont(WindowFont());
  BuildControls();
  resize(InsideFrame(kWidth, kHeight));
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    move(screen->availableGeometry().center() - rect().center());
  }
  FormCreate();
}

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

  // The settings page.
  SetupTab = new QWidget;
  SetupTab->setObjectName("SetupTab");
  SList = new QTableView(SetupTab);
  SList->setObjectName("SList");
  SetUpListView(*SList);
  settings_model_ = new SettingsListModel(settings_, this);
  SList->setModel(settings_model_);
  for (int c = 0; c < 3; ++c) SList->setColumnWidth(c, SettingsListModel::kColumnWidths[c]);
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

  // The status bar: scan and copy progress, and the counts after a check.
  StatusText = new QLabel;
  StatusText->setObjectName("StatusText");
  CopyProgress = new QProgressBar;
  CopyProgress->setObjectName("CopyProgress");
  CopyProgress->setMaximumWidth(160);
  CopyProgress->setMaximumHeight(14);
  CopyProgress->setTextVisible(false);
  CopyProgress->hide();
  statusBar()->setSizeGripEnabled(false);
  statusBar()->addWidget(StatusText, 1);
  statusBar()->addPermanentWidget(CopyProgress);

  StartTimer = new QTimer(this);
  StartTimer->setObjectName("StartTimer");
  StartTimer->setInterval(100);
  StartTimer->setSingleShot(true);

  // Connected after the tabs exist: adding the first tab reports a page change of its own.
  connect(PageC, &QTabWidget::currentChanged, this, &TMainF::PageCChange);
  connect(PList, &QAbstractItemView::doubleClicked, this, &TMainF::PListDblClick);
  connect(TestB, &QPushButton::clicked, this, &TMainF::TestBClick);
  connect(DoB, &QPushButton::clicked, this, &TMainF::DoBClick);
  connect(SAddFileB, &QPushButton::clicked, this, &TMainF::SAddFileBClick);
  connect(SDelFileB, &QPushButton::clicked, this, &TMainF::SDelFileBClick);
  connect(StartTimer, &QTimer::timeout, this, &TMainF::StartTimerTimer);
}

void TMainF::AttachDialogs(TFileF& file_f, TNameF& name_f) {
  file_f_ = &file_f;
  name_f_ = &name_f;
  settings_commands_ = std::make_unique<SettingsCommands>(
      settings_, *settings_model_, *SList, file_f,
      [this](const SettingsChange& change) { StoreChange(change); });
}

void TMainF::FormCreate() { StartTimer->start(); }

void TMainF::StartTimerTimer() {
  StartTimer->stop();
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

  if (!RebuildLog()) return;
  if (run_.auto_run) RunAutomaticStart();
}

bool TMainF::RebuildLog() {
  {
    BusyScope busy(*this);
    log_model_->BeginRebuild();
    session_.Build(busy.pump());
    log_model_->EndRebuild();
  }
  if (closing_) {
    quit(0);
    return false;
  }
  AddRunNotes(QString("Пар: %1").arg(log_.size()));
  return true;
}

void TMainF::RunAutomaticStart() {
  session::AutoOutcome summary;
  try {
    BusyScope busy(*this);
    summary = session_.RunAutomatic(busy.pump());
  } catch (const session::LockError& e) {
    ShowError(QString::fromStdString(e.what()));
    return;
  }
  log_model_->RowsChanged();
  DoB->setEnabled(session_.copy_state());
  if (closing_) {
    quit(0);
    return;
  }
  if (summary.end == session::RunEnd::kBusy) {
    ShowBusy();
    return;
  }
  std::optional<QString> error;
  if (summary.error) error = QString::fromStdString(*summary.error);
  ShowCheckSummary(summary.check.pairs, summary.check.to_copy, summary.check.identical);
  if (summary.copy) {
    AddRunNotes(StatusText->text() + QString(", переписано: %1, ошибок: %2")
                                         .arg(summary.copy->copied)
                                         .arg(summary.copy->failed),
                summary.copy->created_roots);
  }
  if (error) ShowError(*error);
}

void TMainF::PageCChange(int index) {
  if (busy_) return;
  if (PageC->widget(index) == LogTab) RebuildLog();
}

void TMainF::PListDblClick() {
  const QModelIndexList selected = PList->selectionModel()->selectedRows();
  if (selected.isEmpty()) return;
  const int row = selected.front().row();
  if (row < 0 || static_cast<std::size_t>(row) >= log_.size()) return;
  std::int8_t& mark = log_.row(static_cast<std::size_t>(row)).mark;
  if (mark == kMarkNone) {
    mark = kMarkCopy;
  } else if (mark == kMarkCopy) {
    mark = kMarkNone;
  } else {
    return;
  }
  log_model_->RowChanged(row);
}

void TMainF::TestBClick() {
  if (busy_) return;
  bool stopped = false;
  const CheckSummary summary = session_.Check(run_.auto_run, stopped);
  log_model_->RowsChanged();
  DoB->setEnabled(session_.copy_state());
  ShowCheckSummary(summary.pairs, summary.to_copy, summary.identical);
  if (summary.nothing_to_do) {
    QMessageBox::information(this, Text(kNothingToDoTitle), Text(kNothingToDoText),
                             QMessageBox::Ok);
  }
}

void TMainF::DoBClick() {
  if (busy_ || !session_.copy_state()) return;
  session::CopyOutcome outcome;
  try {
    BusyScope busy(*this);
    outcome = session_.Copy(busy.pump());
  } catch (const session::LockError& e) {
    ShowError(QString::fromStdString(e.what()));
    return;
  }
  log_model_->RowsChanged(LogListModel::kCommentColumn, LogListModel::kCommentColumn);
  if (closing_) {
    quit(0);
    return;
  }
  if (outcome.end == session::RunEnd::kBusy) {
    ShowBusy();
    return;
  }
  const CopySummary& summary = outcome.summary;
  std::optional<QString> error;
  if (outcome.error) error = QString::fromStdString(*outcome.error);
  QString status = QString("Переписано: %1, ошибок: %2").arg(summary.copied).arg(summary.failed);
  if (summary.changed > 0) status += QString(", изменены после проверки: %1").arg(summary.changed);
  AddRunNotes(status, summary.created_roots);
  if (error) ShowError(*error);
}

void TMainF::SAddFileBClick() {
  if (busy_ || !settings_commands_ || !MayEdit()) return;
  try {
    settings_commands_->Add();
  } catch (const std::exception& error) {
    ShowError(QString::fromStdString(error.what()));
  }
}

void TMainF::SDelFileBClick() {
  if (busy_ || !settings_commands_ || !MayEdit()) return;
  try {
    settings_commands_->Delete();
  } catch (const std::exception& error) {
    ShowError(QString::fromStdString(error.what()));
  }
}

void TMainF::StoreChange(const SettingsChange& change) {
  const std::vector<SettingsEntry> shown = settings_;
  if (change.removed) {
    session_.RemoveEntry(change.removed->entry, change.removed->index);
  } else {
    session_.Append(change.appended);
  }
  // Another process changed the project since it was loaded: show it as it is stored now, with
  // the entry just added selected.
  if (settings_ == shown) return;
  settings_model_->Reload();
  if (!change.appended.empty() && !settings_.empty()) {
    SList->selectRow(static_cast<int>(settings_.size()) - 1);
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
                           .arg(QString::fromStdString(session_.project())));
}

void TMainF::ShowError(const QString& text) { QMessageBox::critical(this, "Tandemir", text); }

void TMainF::ShowCheckSummary(std::size_t pairs, std::size_t to_copy, std::size_t identical) {
  AddRunNotes(
      QString("Пар: %1, к переписи: %2, идентичных: %3").arg(pairs).arg(to_copy).arg(identical));
}

void TMainF::AddRunNotes(QString status, const std::vector<std::string>& created_roots) {
  const auto path = [](const std::string& bytes) {
    return QFile::decodeName(QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())));
  };
  QStringList details;
  const std::vector<UnreadFolder>& unread = log_.unread_folders();
  if (!unread.empty()) {
    status += QString(", не прочитано папок: %1 (%2)").arg(unread.size()).arg(path(unread[0].path));
    for (const UnreadFolder& folder : unread) {
      details << QString("Не удалось прочитать папку %1: %2")
                     .arg(path(folder.path), QString::fromLocal8Bit(std::strerror(folder.error)));
    }
  }
  for (const std::string& root : created_roots) {
    status += QString(", создана папка: %1").arg(path(root));
  }
  StatusText->setText(status);
  StatusText->setToolTip(details.join('\n'));
}

void TMainF::OnPumpTick(const Progress& progress) {
  if (progress.phase == Progress::Phase::kScan) {
    StatusText->setText(QString("Найдено файлов: %1").arg(progress.done));
    return;
  }
  StatusText->setText(QString("%1 из %2").arg(progress.done).arg(progress.total));
  CopyProgress->setRange(0, static_cast<int>(std::min<std::size_t>(progress.total, INT_MAX)));
  CopyProgress->setValue(static_cast<int>(std::min<std::size_t>(progress.done, INT_MAX)));
  CopyProgress->show();
  log_model_->RowsChanged(LogListModel::kCommentColumn, LogListModel::kCommentColumn);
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
}

void TMainF::closeEvent(QCloseEvent* event) {
  if (busy_) {
    // The running loop stops at its next item; the handler that started it then ends the
    // program.
    closing_ = true;
    if (pump_ != nullptr) pump_->RequestStop();
  }
  QMainWindow::closeEvent(event);
}

}  // namespace tandemir
