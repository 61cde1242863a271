// The entry dialog: one directory (with or without subdirectories) or several files on the
// Path I side, and a target directory on the Path II side.
#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "session/entry_rules.h"
#include "settings/zap.h"

class QCheckBox;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QShowEvent;
class QToolButton;

namespace tandemir::settings {

class TFileF : public QDialog {
  Q_OBJECT

 public:
  explicit TFileF(QWidget* parent = nullptr);

  // Shows the dialog modally on `zap`; true on OK, and `zap` is then filled. On false it is left
  // as it was.
  bool EditEntry(TZap& zap);

  // The browse buttons' choosers (each button follows its field in the tab order, and Alt+Down in
  // the field presses it); tests replace them, as no real file dialog runs headless. The
  // files come as raw bytes, so that a name that is not valid UTF-8 is stored as it is.
  std::function<std::vector<std::string>(QWidget* parent)> choose_files;
  std::function<QString(QWidget* parent, const QString& start, bool may_not_exist)>
      choose_directory;

  // ... controls by their names (DirB, FileB, File1E, Dir1E, Dir2E, SubDirB, OkB, CancelB); the
  // browse buttons are File1EBrowse, Dir1EBrowse and Dir2EBrowse.

  // The paths (raw bytes, as chosen or typed) the file field yields: those of the last browse
  // while the field shows them; after an edit, each quoted path of a list ("a" "b") or else the
  // text as one path, a quoted path of the browse keeping its bytes. None when the field is empty
  // or holds a quote that does not make such a list.
  std::vector<std::string> ChosenFiles() const;

  // Shows the file field in file mode, the source directory field and the subdirectory box in
  // directory mode.
  void UpdateMode();
  void FormShow();
  void FileBClick();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void BrowseFiles();
  void BrowseDirectory(QLineEdit* edit, bool may_not_exist);
  void SetChosenFiles(const std::vector<std::string>& files);
  // ChosenFiles, each marked when it is the browse's, with nullopt for a quote that does not
  // make a list.
  std::optional<std::vector<session::EntryPath>> ReadFileField() const;
  // Accepts the dialog unless the fields break a rule of session::MakeEntries (or hold a line
  // break, which the record cannot carry); then says why and stays open. On accepting, the
  // entry as the rules made it is kept for EditEntry.
  void OkBClick();

  QRadioButton* dir_b_ = nullptr;
  QRadioButton* file_b_ = nullptr;
  QWidget* file1_box_ = nullptr;
  QLineEdit* file1_e_ = nullptr;
  QToolButton* file1_browse_ = nullptr;
  QWidget* dir1_box_ = nullptr;
  QLineEdit* dir1_e_ = nullptr;
  QToolButton* dir1_browse_ = nullptr;
  QWidget* dir2_box_ = nullptr;
  QLineEdit* dir2_e_ = nullptr;
  QToolButton* dir2_browse_ = nullptr;
  QCheckBox* sub_dir_b_ = nullptr;
  QPushButton* ok_b_ = nullptr;
  QPushButton* cancel_b_ = nullptr;

  // The file field's last browse and the text it put into the field.
  std::vector<std::string> chosen_files_;
  QString chosen_text_;
  TZap accepted_;
};

// The default choosers of the browse buttons; paths come back with the system's separator.
std::vector<std::string> ChooseFilesWithDialog(QWidget* parent);
// With `may_not_exist`, a name that does not exist yet is accepted as typed, and not created. On
// Windows it is the system's folder chooser, which takes existing folders only.
QString ChooseDirectoryWithDialog(QWidget* parent, const QString& start, bool may_not_exist);

}  // namespace tandemir::settings
