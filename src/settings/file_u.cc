#include "settings/file_u.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QShowEvent>
#include <QToolButton>

#include "platform/fs.h"
#include "platform/nesting.h"

namespace tandemir {

namespace {

constexpr char kWarningTitle[] = "Внимание!";

std::string ToBytes(const QString& path) { return QFile::encodeName(path).toStdString(); }

QString FromBytes(const std::string& path) {
  return QFile::decodeName(QByteArray::fromStdString(path));
}

// The lines of a Path1 text, without the empty ones.
QStringList SplitLines(const QString& text) {
  static const QRegularExpression kLineBreak("\r\n|\r|\n");
  return text.split(kLineBreak, Qt::SkipEmptyParts);
}

// An edit with a browse button beside it, in one box that takes the designed place.
QWidget* MakeField(QWidget* parent, const QString& name, const QRect& place, QLineEdit*& edit,
                   QToolButton*& browse) {
  auto* box = new QWidget(parent);
  box->setObjectName(name + "Box");
  box->setGeometry(place);
  auto* layout = new QHBoxLayout(box);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  edit = new QLineEdit(box);
  edit->setObjectName(name);
  browse = new QToolButton(box);
  browse->setObjectName(name + "Browse");
  browse->setText("...");
  browse->setFocusPolicy(Qt::NoFocus);
  browse->setFixedWidth(place.height());
  layout->addWidget(edit);
  layout->addWidget(browse);
  return box;
}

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

}  // namespace

QStringList ChooseFilesWithDialog(QWidget* parent) {
  return QFileDialog::getOpenFileNames(parent, {}, {}, "Все файлы (*)");
}

QString ChooseDirectoryWithDialog(QWidget* parent, const QString& start, bool may_not_exist) {
  if (!may_not_exist) return QFileDialog::getExistingDirectory(parent, {}, start);
  NewDirectoryDialog dialog(parent, start);
  if (dialog.exec() != QDialog::Accepted) return {};
  return dialog.chosen();
}

TFileF::TFileF(QWidget* parent) : QDialog(parent) {
  setObjectName("FileF");
  setWindowTitle("FileF");
  QFont font("MS Sans Serif");
  font.setPixelSize(11);
  setFont(font);
  // The designed outer size is 547x192; this is its client area inside a usual frame.
  resize(539, 165);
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

  file1_box_ = MakeField(this, "File1E", {16, 36, 237, 21}, file1_e_, file1_browse_);
  dir1_box_ = MakeField(this, "Dir1E", {24, 44, 237, 21}, dir1_e_, dir1_browse_);
  dir2_box_ = MakeField(this, "Dir2E", {292, 36, 237, 21}, dir2_e_, dir2_browse_);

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
  setTabOrder(file1_e_, dir1_e_);
  setTabOrder(dir1_e_, dir2_e_);
  setTabOrder(dir2_e_, sub_dir_b_);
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
}

void TFileF::FileBClick() { UpdateMode(); }

void TFileF::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (!event->spontaneous()) FormShow();
}

QStringList TFileF::ChosenFiles() const {
  const QString text = file1_e_->text();
  if (text == chosen_text_) return chosen_files_;
  if (text.isEmpty()) return {};
  return {text};
}

void TFileF::SetChosenFiles(const QStringList& files) {
  chosen_files_ = files;
  if (files.size() == 1) {
    chosen_text_ = files.first();
  } else {
    QStringList quoted;
    for (const QString& file : files) quoted << '"' + file + '"';
    chosen_text_ = quoted.join(' ');
  }
  file1_e_->setText(chosen_text_);
}

void TFileF::BrowseFiles() {
  if (!choose_files) return;
  const QStringList files = choose_files(this);
  // A cancelled browse keeps what was chosen before.
  if (!files.isEmpty()) SetChosenFiles(files);
}

void TFileF::BrowseDirectory(QLineEdit* edit, bool may_not_exist) {
  if (!choose_directory) return;
  const QString directory = choose_directory(this, edit->text(), may_not_exist);
  if (!directory.isEmpty()) edit->setText(directory);
}

void TFileF::OkBClick() {
  const bool file_mode = file_b_->isChecked();
  auto refuse = [this](QLineEdit* field, const QString& text) {
    QMessageBox::warning(this, kWarningTitle, text);
    field->setFocus();
  };
  // An empty field would silently become the root folder.
  if (!file_mode && dir1_e_->text().isEmpty()) {
    return refuse(dir1_e_, "Укажите директорию Путь I.");
  }
  if (dir2_e_->text().isEmpty()) return refuse(dir2_e_, "Укажите директорию Путь II.");

  // The stored record separates its fields with "!" and the add command splits Path1 at line
  // breaks: a path holding either would come back as a different entry.
  QStringList sources = file_mode ? ChosenFiles() : QStringList{dir1_e_->text()};
  QLineEdit* source_field = file_mode ? file1_e_ : dir1_e_;
  auto unstorable = [](const QString& path, QChar c) { return path.contains(c); };
  for (QChar c : {QChar('!'), QChar('\r'), QChar('\n')}) {
    QLineEdit* field = nullptr;
    for (const QString& source : sources) {
      if (unstorable(source, c)) field = source_field;
    }
    if (field == nullptr && unstorable(dir2_e_->text(), c)) field = dir2_e_;
    if (field == nullptr) continue;
    return refuse(field, c == '!' ? "Путь не может содержать символ «!»: такую запись нельзя "
                                    "сохранить."
                                  : "Путь не может содержать перевод строки: такую запись "
                                    "нельзя сохранить.");
  }

  // With subdirectories, a side that holds the other would take in each run's copy as new files.
  if (!file_mode && sub_dir_b_->isChecked()) {
    switch (platform::CompareDirs(ToBytes(dir1_e_->text()), ToBytes(dir2_e_->text()))) {
      case platform::Nesting::kSecondInsideFirst:
        return refuse(dir2_e_,
                      "Путь II лежит внутри Пути I: каждая синхронизация вкладывала бы "
                      "копию в копию. Выберите директории, не вложенные одна в другую, "
                      "или снимите «Включая поддиректории».");
      case platform::Nesting::kFirstInsideSecond:
        return refuse(dir1_e_,
                      "Путь I лежит внутри Пути II: каждая синхронизация вкладывала бы "
                      "копию в копию. Выберите директории, не вложенные одна в другую, "
                      "или снимите «Включая поддиректории».");
      case platform::Nesting::kNone:
      case platform::Nesting::kSame:
        break;
    }
  }
  accept();
}

bool TFileF::EditEntry(TZap& zap) {
  const bool dir_mode = IsDirEntry(zap.Path1);
  const QString path1 = FromBytes(zap.Path1);
  const QStringList lines = SplitLines(path1);
  file_b_->setChecked(!dir_mode);
  dir_b_->setChecked(dir_mode);
  // The last browse is forgotten: an OK without a fresh one yields what this record holds.
  if (dir_mode) {
    chosen_files_.clear();
    chosen_text_ = path1;
    file1_e_->setText(path1);
    dir1_e_->setText(path1);
  } else {
    SetChosenFiles(lines);
    dir1_e_->setText(lines.size() == 1 ? lines.first() : QString());
  }
  dir2_e_->setText(FromBytes(zap.Path2));
  sub_dir_b_->setChecked(zap.SubDirs);
  UpdateMode();

  if (exec() != QDialog::Accepted) return false;

  TZap result;
  if (file_b_->isChecked()) {
    for (const QString& file : ChosenFiles()) result.Path1 += ToBytes(file) + "\r\n";
  } else {
    result.Path1 = ToBytes(dir1_e_->text());
    if (!IsDirEntry(result.Path1)) result.Path1 += platform::kSeparator;
  }
  result.Path2 = ToBytes(dir2_e_->text());
  if (!IsDirEntry(result.Path2)) result.Path2 += platform::kSeparator;
  result.SubDirs = sub_dir_b_->isChecked();
  zap = std::move(result);
  return true;
}

}  // namespace tandemir
