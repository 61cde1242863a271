// The project dialog: what it offers, what it returns for each way of closing it.
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "modal_answerer.h"
#include "shell/name_u.h"

using tandemir::TNameF;
using tandemir::testing::ModalAnswerer;

namespace {

void TypeText(QWidget* widget, const QString& text) {
  // keyClicks aborts on Cyrillic; one key event per character works.
  for (const QChar ch : text) {
    QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, QString(ch), Qt::NoModifier);
  }
}

bool ComboHasFocus(const TNameF& dialog) {
  QWidget* focus = QApplication::focusWidget();
  return focus == dialog.NameE || focus == dialog.NameE->lineEdit();
}

}  // namespace

class NameDialogTest : public QObject {
  Q_OBJECT

 private slots:
  void Layout() {
    TNameF dialog;
    QCOMPARE(dialog.windowTitle(), QString("NameF"));
    QCOMPARE(dialog.size(), QSize(374, 148));
    QCOMPARE(dialog.Label1->text(), QString("Имя проекта :"));
    QCOMPARE(dialog.OkB->text(), QString("Сохранить"));
    QCOMPARE(dialog.CancelB->text(), QString("Отмена"));
    QVERIFY(dialog.OkB->isDefault());
    QVERIFY(dialog.NameE->isEditable());
    QCOMPARE(dialog.NameE->insertPolicy(), QComboBox::NoInsert);
    for (const char* name : {"Label1", "NameE", "OkB", "CancelB"}) {
      QVERIFY2(dialog.findChild<QWidget*>(name) != nullptr, name);
    }
  }

  void OffersNamesInOrderWithFirstPreselectedAndFocused() {
    TNameF dialog;
    QStringList items;
    QString preselected;
    bool focused = false;
    ModalAnswerer answerer([&](QWidget*) {
      for (int i = 0; i < dialog.NameE->count(); ++i) items << dialog.NameE->itemText(i);
      preselected = dialog.NameE->currentText();
      focused = ComboHasFocus(dialog);
      dialog.OkB->click();
    });
    const std::string result = dialog.ChooseProject({"Zeta", "alpha", "Бета"});
    QVERIFY(!answerer.watchdog_fired());
    QCOMPARE(items, QStringList({"Zeta", "alpha", "Бета"}));
    QCOMPARE(preselected, QString("Zeta"));
    QVERIFY(focused);
    QCOMPARE(result, std::string("Zeta"));
  }

  void ReturnsTheTypedName_data() {
    QTest::addColumn<QString>("typed");
    QTest::newRow("new name") << "Новый проект";
    QTest::newRow("blanks only") << "   ";
    QTest::newRow("other case of a stored one") << "ALPHA";
  }
  void ReturnsTheTypedName() {
    QFETCH(QString, typed);
    TNameF dialog;
    ModalAnswerer answerer([&](QWidget*) {
      dialog.NameE->lineEdit()->clear();
      TypeText(dialog.NameE->lineEdit(), typed);
      dialog.OkB->click();
    });
    const std::string result = dialog.ChooseProject({"alpha"});
    QVERIFY(!answerer.watchdog_fired());
    QCOMPARE(QString::fromStdString(result), typed);
    // The typed name is not added to the offered list.
    QCOMPARE(dialog.NameE->count(), 1);
  }

  void EnterAcceptsLikeOk() {
    TNameF dialog;
    ModalAnswerer answerer(
        [&](QWidget*) { QTest::keyClick(dialog.NameE->lineEdit(), Qt::Key_Return); });
    QCOMPARE(dialog.ChooseProject({"alpha", "beta"}), std::string("alpha"));
    QVERIFY(!answerer.watchdog_fired());
  }

  void OkWithEmptyTextKeepsTheDialogOpen() {
    TNameF dialog;
    bool open_after_empty_ok = false;
    bool focused_after_empty_ok = false;
    ModalAnswerer answerer([&](QWidget*) {
      dialog.NameE->setEditText(QString());
      dialog.CancelB->setFocus();
      dialog.OkB->click();
      open_after_empty_ok = dialog.isVisible() && dialog.result() != QDialog::Accepted;
      focused_after_empty_ok = ComboHasFocus(dialog);
      TypeText(dialog.NameE->lineEdit(), "x");
      dialog.OkB->click();
    });
    QCOMPARE(dialog.ChooseProject({"alpha"}), std::string("x"));
    QVERIFY(!answerer.watchdog_fired());
    QVERIFY(open_after_empty_ok);
    QVERIFY(focused_after_empty_ok);
  }

  void EveryOtherCloseGivesNoName_data() {
    QTest::addColumn<QString>("how");
    QTest::newRow("cancel button") << "cancel";
    QTest::newRow("escape") << "escape";
    QTest::newRow("close box") << "close";
  }
  void EveryOtherCloseGivesNoName() {
    QFETCH(QString, how);
    TNameF dialog;
    ModalAnswerer answerer([&](QWidget*) {
      if (how == "cancel") {
        dialog.CancelB->click();
      } else if (how == "escape") {
        QTest::keyClick(&dialog, Qt::Key_Escape);
      } else {
        dialog.close();
      }
    });
    QCOMPARE(dialog.ChooseProject({"alpha"}), std::string());
    QVERIFY(!answerer.watchdog_fired());
  }

  void EmptyListStartsWithEmptyText() {
    TNameF dialog;
    QString text = "unset";
    ModalAnswerer answerer([&](QWidget*) {
      text = dialog.NameE->currentText();
      dialog.CancelB->click();
    });
    QCOMPARE(dialog.ChooseProject({}), std::string());
    QVERIFY(!answerer.watchdog_fired());
    QCOMPARE(text, QString());
  }

  void SecondChoiceReplacesTheList() {
    TNameF dialog;
    QStringList items;
    ModalAnswerer answerer([&](QWidget*) {
      items.clear();
      for (int i = 0; i < dialog.NameE->count(); ++i) items << dialog.NameE->itemText(i);
      dialog.OkB->click();
    });
    QCOMPARE(dialog.ChooseProject({"a", "b"}), std::string("a"));
    QCOMPARE(dialog.ChooseProject({"c"}), std::string("c"));
    QCOMPARE(items, QStringList({"c"}));
  }
};

QTEST_MAIN(NameDialogTest)
#include "name_dialog_test.moc"
