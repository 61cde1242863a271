// The entry dialog: one directory (with or without subdirectories) or several files on the
// Path I side, and a target directory on the Path II side.
#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>
#include <functional>

#include "settings/zap.h"

namespace tandemir {

class TFileF : public QDialog {
  Q_OBJECT

 public:
  explicit TFileF(QWidget* parent = nullptr);

  // Shows the dialog modally on `zap`; true on OK, and `zap` is then filled. On false it is left
  // as it was.
  bool EditEntry(TZap& zap);

  // The browse buttons' choosers; tests replace them, as no real file dialog runs headless.
  std::function<QStringList(QWidget* parent)> choose_files;
  std::function<QString(QWidget* parent, const QString& start, bool may_not_exist)>
      choose_directory;

  // ... controls by their names (DirB, FileB, File1E, Dir1E, Dir2E, SubDirB, OkB, CancelB)
};

}  // namespace tandemir
