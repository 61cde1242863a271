#include "shell/name_u.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>

#include "settings/name_text.h"
#include "shell/window_font.h"

namespace tandemir::shell {

TNameF::TNameF(QWidget* parent) : QDialog(parent, settings::kFixedDialogFlags) {
  setObjectName("NameF");
  setWindowTitle("NameF");
  setAccessibleName("Выбор проекта");
  setFont(settings::WindowFont());
  setFixedSize(settings::InsideFrame(374, 148));

  Label1 = new QLabel("Имя проекта :", this);
  Label1->setObjectName("Label1");
  Label1->setGeometry(44, 8, 145, 21);
  Label1->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);

  NameE = new QComboBox(this);
  NameE->setObjectName("NameE");
  NameE->setEditable(true);
  NameE->setInsertPolicy(QComboBox::NoInsert);
  NameE->setDuplicatesEnabled(true);
  // No completion: a typed name is used exactly as typed, also when it differs from a stored
  // one only in letter case.
  NameE->setCompleter(nullptr);
  NameE->setGeometry(44, 28, 273, NameE->sizeHint().height());
  NameE->setAccessibleName("Имя проекта");
  NameE->lineEdit()->setAccessibleName("Имя проекта");
  NameE->view()->setAccessibleName("Сохранённые проекты");

  OkB = new QPushButton("Сохранить", this);
  OkB->setObjectName("OkB");
  OkB->setGeometry(28, 72, 121, 25);
  OkB->setDefault(true);
  OkB->setAutoDefault(true);

  CancelB = new QPushButton("Отмена", this);
  CancelB->setObjectName("CancelB");
  CancelB->setGeometry(212, 72, 121, 25);
  CancelB->setAutoDefault(false);

  Label1->setBuddy(NameE);
  setTabOrder(NameE, OkB);
  setTabOrder(OkB, CancelB);

  connect(OkB, &QPushButton::clicked, this, &TNameF::OkBClick);
  // Esc and the close box reject the dialog as the Cancel button does.
  connect(CancelB, &QPushButton::clicked, this, &QDialog::reject);
}

std::string TNameF::ChooseProject(const std::vector<std::string>& names) {
  NameE->clear();
  for (const std::string& name : names) settings::AddName(*NameE, name);
  if (names.empty()) {
    NameE->setEditText(QString());
  } else {
    NameE->setCurrentIndex(0);
  }
  std::string result;
  if (exec() == QDialog::Accepted) result = settings::NameOf(*NameE);
  return result;
}

void TNameF::OkBClick() {
  // The text is not trimmed: a name of spaces alone is accepted.
  if (NameE->currentText().isEmpty()) {
    NameE->setFocus();
    return;
  }
  accept();
}

void TNameF::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  FormShow();
}

void TNameF::FormShow() { NameE->setFocus(); }

}  // namespace tandemir::shell
