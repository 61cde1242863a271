// The project dialog: offers the stored project names and accepts one of them or a new name.
#pragma once

#include <QDialog>
#include <string>
#include <vector>

class QComboBox;
class QLabel;
class QPushButton;

namespace tandemir::shell {

class TNameF : public QDialog {
  Q_OBJECT

 public:
  explicit TNameF(QWidget* parent = nullptr);

  // Shows the dialog modally with `names` offered in the given order and the first one
  // preselected. Returns the chosen name byte for byte (or the typed one) after OK, or "" after
  // any other close.
  std::string ChooseProject(const std::vector<std::string>& names);

  QLabel* Label1;
  QComboBox* NameE;
  QPushButton* OkB;
  QPushButton* CancelB;

  // OK with an empty text keeps the dialog open and puts the focus back in the combo box.
  void OkBClick();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void FormShow();
};

}  // namespace tandemir::shell
