#include "settings/file_u.h"

#include <QAction>
#include <QButtonGroup>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QShowEvent>
#include <QToolButton>
#include <algorithm>
#include <optional>
#include <utility>

#include "base/path_parts.h"
#include "settings/name_text.h"
#include "settings/window_font.h"
#include "settings/window_frame.h"

namespace tandemir::settings {

namespace {

constexpr char kWarningTitle[] = "Внимание!";
// The text a directory browse put into a field.
constexpr char kChosenProperty[] = "tandemirChosen";

// The path a directory field yields, marked chosen while it shows what its browse put there.
session::EntryPath DirectoryField(const QLineEdit& edit) {
  const QVariant chosen = edit.property(kChosenProperty);
  return {NameOf(edit),
          !edit.text().isEmpty() && chosen.isValid() && chosen.toString() == edit.text()};
}

// The lines of a Path1 record, without the empty ones.
std::vector<std::string> SplitLines(const std::string& text) {
  // "a\r\nb\r\n" gives "a" and "b": the "\n" after each "\r" yields an empty piece, which is
  // skipped. A last line without a break ends at the text's size, which std::min puts in place of
  // npos.
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = std::min(text.find_first_of("\r\n", start), text.size());
    if (end > start) lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// The paths of a text of quoted paths separated by blanks; nullopt when it is not one.
std::optional<QStringList> SplitQuoted(const QString& text) {
  // "one file" "two", quotes included, gives two items, and the blank inside the first stays. Text
  // of blanks alone gives an empty list, not nullopt.
  QStringList items;
  qsizetype i = 0;
  for (;;) {
    while (i < text.size() && text[i].isSpace()) ++i;
    if (i == text.size()) break;
    if (text[i] != '"') return std::nullopt;
    const qsizetype end = text.indexOf('"', i + 1);
    // An unclosed quote or an empty pair of quotes makes the whole text unreadable, rather than
    // dropping one item unnoticed.
    if (end < 0 || end == i + 1) return std::nullopt;
    // A closing quote must be followed by a blank or the end, so "a""b" is refused instead of
    // being read as two paths.
    if (end + 1 < text.size() && !text[end + 1].isSpace()) return std::nullopt;
    items << text.mid(i + 1, end - i - 1);
    i = end + 1;
  }
  return items;
}

// An edit with a browse button beside it, in one box that takes the designed place. The button
// follows its field in the tab order, and Alt+Down in the field presses it.
QWidget* MakeField(QWidget* parent, const QString& name, const QRect& place,
                   const QString& field_name, const QString& browse_name, QLineEdit*& edit,
                   QToolButton*& browse) {
  auto* box = new QWidget(parent);
  box->setObjectName(name + "Box");
  box->setGeometry(place);
  auto* layout = new QHBoxLayout(box);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  edit = new QLineEdit(box);
  edit->setObjectName(name);
  edit->setAccessibleName(field_name);
  browse = new QToolButton(box);
  browse->setObjectName(name + "Browse");
  browse->setText("...");
  browse->setAccessibleName(browse_name);
  browse->setToolTip(browse_name + " (Alt+Вниз)");
  browse->setFocusPolicy(Qt::StrongFocus);
  browse->setFixedWidth(place.height());
  auto* open = new QAction(browse_name, edit);
  open->setShortcut(QKeySequence(Qt::ALT | Qt::Key_Down));
  open->setShortcutContext(Qt::WidgetShortcut);
  edit->addAction(open);
  QObject::connect(open, &QAction::triggered, browse, &QToolButton::click);
  layout->addWidget(edit);
  layout->addWidget(browse);
  return box;
}

#ifndef Q_OS_WIN
// A directory chooser that also takes the name of a folder that is not there yet. The file
// dialog's own directory mode refuses such a name, so the typed name is let through here; the
// folder is not created (the copy run creates missing target folders).
class NewDirectoryDialog : public QFileDialog {
 public:
  NewDirectoryDialog(QWidget* parent, const QString& start) : QFileDialog(parent, {}, start) {
    setFileMode(QFileDialog::Directory);
    setOption(QFileDialog::ShowDirsOnly);
    setOption(QFileDialog::DontUseNativeDialog);
    if (auto* edit = findChild<QLineEdit*>("fileNameEdit")) {
      // Runs after the dialog's own check, which disables the button for a missing folder.
      connect(edit, &QLineEdit::textChanged, this, [this, edit] {
        if (auto* buttons = findChild<QDialogButtonBox*>("buttonBox")) {
          if (QPushButton* open = buttons->button(QDialogButtonBox::Open)) {
            if (!edit->text().isEmpty()) open->setEnabled(true);
          }
        }
      });
    }
  }

  QString chosen() const { return chosen_.isEmpty() ? selectedFiles().value(0) : chosen_; }

  void accept() override {
    const QStringList files = selectedFiles();
    if (files.size() == 1 && !files.first().isEmpty() && !QFileInfo::exists(files.first())) {
      chosen_ = files.first();
      QDialog::accept();
      return;
    }
    QFileDialog::accept();
  }

 private:
  QString chosen_;
};
#endif

}  // namespace

std::vector<std::string> ChooseFilesWithDialog(QWidget* parent) {
  std::vector<std::string> files;
  for (const QString& file : QFileDialog::getOpenFileNames(parent, {}, {}, "Все файлы (*)")) {
    files.push_back(TypedName(QDir::toNativeSeparators(file)));
  }
  return files;
}

QString ChooseDirectoryWithDialog(QWidget* parent, const QString& start,
                                  [[maybe_unused]] bool may_not_exist) {
#ifdef Q_OS_WIN
  // The system's own folder chooser, as the files are chosen in the system's own dialog. It takes
  // folders that exist: a new target is typed into its field, or made in the chooser.
  return QDir::toNativeSeparators(QFileDialog::getExistingDirectory(parent, {}, start));
#else
  if (!may_not_exist) {
    return QDir::toNativeSeparators(QFileDialog::getExistingDirectory(parent, {}, start));
  }
  NewDirectoryDialog dialog(parent, start);
  if (dialog.exec() != QDialog::Accepted) return {};
  return QDir::toNativeSeparators(dialog.chosen());
#endif
}

TFileF::TFileF(QWidget* parent) : QDialog(parent, kFixedDialogFlags) {
  setObjectName("FileF");
  setWindowTitle("FileF");
  setAccessibleName("Запись проекта: источник и директория назначения");
  setFont(WindowFont());
  // Fixed: a smaller dialog would cut off its buttons.
  setFixedSize(InsideFrame(547, 192));
  move(185, 122);

  dir_b_ = new QRadioButton("Директория", this);
  dir_b_->setObjectName("DirB");
  dir_b_->setGeometry(108, 12, 89, 17);
  file_b_ = new QRadioButton("Файл", this);
  file_b_->setObjectName("FileB");
  file_b_->setGeometry(12, 12, 73, 17);
  file_b_->setChecked(true);
  auto* mode = new QButtonGroup(this);
  mode->addButton(dir_b_);
  mode->addButton(file_b_);

  file1_box_ = MakeField(this, "File1E", {16, 36, 237, 21}, "Путь I: файлы", "Выбрать файлы Путь I",
                         file1_e_, file1_browse_);
  dir1_box_ = MakeField(this, "Dir1E", {24, 44, 237, 21}, "Путь I: директория",
                        "Выбрать директорию Путь I", dir1_e_, dir1_browse_);
  dir2_box_ = MakeField(this, "Dir2E", {292, 36, 237, 21}, "Путь II: директория",
                        "Выбрать директорию Путь II", dir2_e_, dir2_browse_);
  file1_e_->setPlaceholderText("Путь I");
  dir1_e_->setPlaceholderText("Путь I");
  dir2_e_->setPlaceholderText("Путь II");

  sub_dir_b_ = new QCheckBox("Включая поддиректории", this);
  sub_dir_b_->setObjectName("SubDirB");
  sub_dir_b_->setGeometry(20, 68, 169, 17);

  ok_b_ = new QPushButton("Сохранить", this);
  ok_b_->setObjectName("OkB");
  ok_b_->setGeometry(28, 112, 157, 29);
  ok_b_->setDefault(true);
  cancel_b_ = new QPushButton("Отмена", this);
  cancel_b_->setObjectName("CancelB");
  cancel_b_->setGeometry(340, 112, 157, 29);

  setTabOrder(dir_b_, file_b_);
  setTabOrder(file_b_, file1_e_);
  setTabOrder(file1_e_, file1_browse_);
  setTabOrder(file1_browse_, dir1_e_);
  setTabOrder(dir1_e_, dir1_browse_);
  setTabOrder(dir1_browse_, dir2_e_);
  setTabOrder(dir2_e_, dir2_browse_);
  setTabOrder(dir2_browse_, sub_dir_b_);
  setTabOrder(sub_dir_b_, ok_b_);
  setTabOrder(ok_b_, cancel_b_);

  choose_files = ChooseFilesWithDialog;
  choose_directory = ChooseDirectoryWithDialog;

  connect(dir_b_, &QRadioButton::clicked, this, &TFileF::FileBClick);
  connect(file_b_, &QRadioButton::clicked, this, &TFileF::FileBClick);
  connect(file1_browse_, &QToolButton::clicked, this, &TFileF::BrowseFiles);
  connect(dir1_browse_, &QToolButton::clicked, this, [this] { BrowseDirectory(dir1_e_, false); });
  connect(dir2_browse_, &QToolButton::clicked, this, [this] { BrowseDirectory(dir2_e_, true); });
  connect(ok_b_, &QPushButton::clicked, this, &TFileF::OkBClick);
  connect(cancel_b_, &QPushButton::clicked, this, &QDialog::reject);

  UpdateMode();
}

void TFileF::UpdateMode() {
  const bool file_mode = file_b_->isChecked();
  file1_box_->setVisible(file_mode);
  dir1_box_->setVisible(!file_mode);
  sub_dir_b_->setVisible(!file_mode);
}

void TFileF::FormShow() {
  dir1_box_->move(file1_box_->pos());
  UpdateMode();
  KeepOnScreen(*this);
  // The source field of the mode shown, where the user starts typing.
  (file_b_->isChecked() ? file1_e_ : dir1_e_)->setFocus(Qt::OtherFocusReason);
}

void TFileF::FileBClick() { UpdateMode(); }

void TFileF::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Spontaneous show events come from the window system, such as a restore after minimizing, and
  // need no new layout.
  if (!event->spontaneous()) FormShow();
}

std::vector<std::string> TFileF::ChosenFiles() const {
  std::vector<std::string> files;
  for (session::EntryPath& file : ReadFileField().value_or(std::vector<session::EntryPath>{})) {
    files.push_back(std::move(file.path));
  }
  return files;
}

std::optional<std::vector<session::EntryPath>> TFileF::ReadFileField() const {
  const QString text = file1_e_->text();
  std::vector<session::EntryPath> files;
  if (text == chosen_text_) {
    for (const std::string& file : chosen_files_) files.push_back({file, true});
    return files;
  }
  if (text.isEmpty()) return files;
  // A path as the browse showed it stands for the browse's bytes, which the text may not hold.
  auto path = [this](const QString& shown) {
    for (const std::string& file : chosen_files_) {
      if (ShownName(file) == shown) return session::EntryPath{file, true};
    }
    return session::EntryPath{TypedName(shown), false};
  };
  if (!text.trimmed().startsWith('"')) return std::vector<session::EntryPath>{path(text)};
  const std::optional<QStringList> items = SplitQuoted(text);
  if (!items) return std::nullopt;
  for (const QString& item : *items) files.push_back(path(item));
  return files;
}

// One file is shown bare and several are shown quoted with a blank between them, the two forms
// ReadFileField takes apart. chosen_text_ must equal what goes into the field, or the kept names
// would no longer be recognized as unchanged.
void TFileF::SetChosenFiles(const std::vector<std::string>& files) {
  chosen_files_ = files;
  if (files.size() == 1) {
    chosen_text_ = ShownName(files.front());
  } else {
    QStringList quoted;
    for (const std::string& file : files) quoted << '"' + ShownName(file) + '"';
    chosen_text_ = quoted.join(' ');
  }
  file1_e_->setText(chosen_text_);
}

void TFileF::BrowseFiles() {
  if (!choose_files) return;
  const std::vector<std::string> files = choose_files(this);
  // A cancelled browse keeps what was chosen before.
  if (!files.empty()) SetChosenFiles(files);
}

void TFileF::BrowseDirectory(QLineEdit* edit, bool may_not_exist) {
  if (!choose_directory) return;
  const QString directory = choose_directory(this, edit->text(), may_not_exist);
  if (directory.isEmpty()) return;
  edit->setText(directory);
  edit->setProperty(kChosenProperty, directory);
}

void TFileF::OkBClick() {
  const bool file_mode = file_b_->isChecked();
  auto refuse = [this](QLineEdit* field, const QString& text) {
    QMessageBox::warning(this, kWarningTitle, text);
    field->setFocus();
  };
  QLineEdit* source_field = file_mode ? file1_e_ : dir1_e_;
  session::EntryRequest request;
  if (file_mode) {
    std::optional<std::vector<session::EntryPath>> files = ReadFileField();
    if (!files) {
      return refuse(file1_e_,
                    "Файлы Путь I не разобраны: укажите один путь или несколько путей, каждый в "
                    "кавычках, через пробел.");
    }
    request.sources = std::move(*files);
    request.kind = session::SourceKind::kFile;
  } else {
    request.sources = {DirectoryField(*dir1_e_)};
    request.kind = session::SourceKind::kDirectory;
  }
  request.target = DirectoryField(*dir2_e_);
  request.subdirs = !file_mode && sub_dir_b_->isChecked();

  const session::NewEntries made = session::MakeEntries(request);
  if (made.refusal) {
    const session::EntryRefusal& refusal = *made.refusal;
    QLineEdit* field = refusal.at_target ? dir2_e_ : source_field;
    switch (refusal.fault) {
      case session::EntryFault::kEmpty:
        // An empty field would add nothing, or the root folder.
        if (refusal.at_target) return refuse(field, "Укажите директорию Путь II.");
        return refuse(field, file_mode ? "Укажите файлы Путь I." : "Укажите директорию Путь I.");
      case session::EntryFault::kBang:
        return refuse(field, "Путь не может содержать символ «!»: такую запись нельзя сохранить.");
      case session::EntryFault::kNoWorkingFolder:
        return refuse(field,
                      "Рабочая папка программы недоступна: укажите полный путь, от корня "
                      "или от «~».");
      case session::EntryFault::kTargetInsideSource:
        return refuse(field,
                      "Путь II лежит внутри Пути I: каждая синхронизация вкладывала бы "
                      "копию в копию. Выберите директории, не вложенные одна в другую, "
                      "или снимите «Включая поддиректории».");
      case session::EntryFault::kSourceInsideTarget:
        return refuse(field,
                      "Путь I лежит внутри Пути II: каждая синхронизация вкладывала бы "
                      "копию в копию. Выберите директории, не вложенные одна в другую, "
                      "или снимите «Включая поддиректории».");
    }
  }

  // The record splits Path1 at line breaks: a path holding one would come back as others.
  for (const base::SettingsEntry& entry : made.entries) {
    QLineEdit* field = nullptr;
    if (entry.path1.find_first_of("\r\n") != std::string::npos) field = source_field;
    if (field == nullptr && entry.path2.find_first_of("\r\n") != std::string::npos) {
      field = dir2_e_;
    }
    if (field != nullptr) {
      return refuse(field,
                    "Путь не может содержать перевод строки: такую запись нельзя сохранить.");
    }
  }

  TZap entry;
  entry.Path2 = made.entries.front().path2;
  entry.SubDirs = sub_dir_b_->isChecked();
  if (file_mode) {
    for (const base::SettingsEntry& file : made.entries) entry.Path1 += file.path1 + "\r\n";
  } else {
    entry.Path1 = made.entries.front().path1;
  }
  accepted_ = std::move(entry);
  accept();
}

bool TFileF::EditEntry(TZap& zap) {
  const bool dir_mode = base::IsDirEntry(zap.Path1);
  const std::vector<std::string> lines = SplitLines(zap.Path1);
  file_b_->setChecked(!dir_mode);
  dir_b_->setChecked(dir_mode);
  // The last browse is forgotten: an OK without a fresh one yields what this record holds.
  if (dir_mode) {
    SetChosenFiles({zap.Path1});
    SetName(*dir1_e_, zap.Path1);
  } else {
    SetChosenFiles(lines);
    SetName(*dir1_e_, lines.size() == 1 ? lines.front() : std::string());
  }
  SetName(*dir2_e_, zap.Path2);
  sub_dir_b_->setChecked(zap.SubDirs);
  UpdateMode();

  if (exec() != QDialog::Accepted) return false;
  zap = std::move(accepted_);
  accepted_ = {};
  return true;
}

}  // namespace tandemir::settings
