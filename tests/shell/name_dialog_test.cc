// The project dialog: what it offers, what it returns for each way of closing it, and the
// program's windows at their designed sizes.
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <algorithm>

#include "modal_answerer.h"
#include "shell/name_u.h"
#include "window_fixture.h"

using tandemir::base::SettingsEntry;
using tandemir::shell::CommandLine;
using tandemir::shell::TNameF;
using tandemir::testing::ModalAnswerer;
using tandemir::testing::StoreFixture;
using tandemir::testing::Windows;

namespace {

// Sends one click per UTF-16 unit. The letter travels as the event's text, and the key code stays
// Key_unknown because Cyrillic letters have none to give here.
void TypeText(QWidget* widget, const QString& text) {
  // keyClicks aborts on Cyrillic; one key event per character works.
  for (const QChar ch : text) {
    QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, QString(ch), Qt::NoModifier);
  }
}

// "Проект" and "Проект 2" in Windows-1251: not valid UTF-8.
const std::string kCp1251 = "\xcf\xf0\xee\xe5\xea\xf2";
// Built from kCp1251, so it must stay below it: within one source file, globals are initialized in
// order of definition.
const std::string kCp1251Two = kCp1251 + " 2";

// The dialog's own focus child: the one that has the focus whenever the dialog is active, which
// the window system may not have made it yet on a loaded machine.
bool ComboHasFocus(const TNameF& dialog) {
  QWidget* focus = dialog.focusWidget();
  return focus == dialog.NameE || focus == dialog.NameE->lineEdit();
}

}  // namespace

// Each test makes its own dialog and sets up the ModalAnswerer before calling ChooseProject, which
// returns only after the dialog is closed. The callback therefore acts as the user while the
// dialog is open. A slot ending in _data supplies the rows for the test of the same name.
class NameDialogTest : public QObject {
  Q_OBJECT

 private slots:
  void Layout() {
    TNameF dialog;
    QCOMPARE(dialog.windowTitle(), QString("NameF"));
    // 374x148 is the outer size, frame included, and the dialog keeps it.
    QCOMPARE(dialog.size() + QSize(8, 27), QSize(374, 148));
    // Without the frame the size is 366x121. Equal minimum and maximum sizes are what stop the
    // user from resizing it.
    QCOMPARE(dialog.minimumSize(), dialog.size());
    QCOMPARE(dialog.maximumSize(), dialog.size());
    QCOMPARE(dialog.Label1->text(), QString("Имя проекта :"));
    QCOMPARE(dialog.OkB->text(), QString("Сохранить"));
    QCOMPARE(dialog.CancelB->text(), QString("Отмена"));
    QVERIFY(dialog.OkB->isDefault());
    QVERIFY(dialog.NameE->isEditable());
    // With the default policy, Enter in the line edit would add the typed text to the list.
    QCOMPARE(dialog.NameE->insertPolicy(), QComboBox::NoInsert);
    // findChild searches by object name, so this fails if a widget exists but its name was not
    // set.
    for (const char* name : {"Label1", "NameE", "OkB", "CancelB"}) {
      QVERIFY2(dialog.findChild<QWidget*>(name) != nullptr, name);
    }
  }

  void OffersNamesInOrderWithFirstPreselectedAndFocused() {
    TNameF dialog;
    QStringList items;
    QString preselected;
    bool focused = false;
    // The callback only records; the comparisons wait until ChooseProject has returned. A failing
    // QCOMPARE returns from the function it stands in, which here would be the lambda, leaving the
    // dialog open.
    ModalAnswerer answerer([&](QWidget*) {
      for (int i = 0; i < dialog.NameE->count(); ++i) items << dialog.NameE->itemText(i);
      preselected = dialog.NameE->currentText();
      focused = ComboHasFocus(dialog);
      dialog.OkB->click();
    });
    // A sort that ignores case would put alpha first, so this order shows that the names are
    // offered as given.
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
    // Blanks count as a name: the three spaces come back untrimmed, unlike an empty text, which OK
    // refuses.
    QTest::newRow("blanks only") << "   ";
    // Must come back in capitals, not replaced by the offered "alpha".
    QTest::newRow("other case of a stored one") << "ALPHA";
  }
  void ReturnsTheTypedName() {
    QFETCH(QString, typed);
    TNameF dialog;
    ModalAnswerer answerer([&](QWidget*) {
      // ChooseProject has preselected "alpha"; clearing it makes the result exactly the keys sent.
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

  void EnterAcceptsLikeOk_data() {
    QTest::addColumn<int>("key");
    QTest::newRow("Return") << int(Qt::Key_Return);
    QTest::newRow("keypad Enter") << int(Qt::Key_Enter);
  }
  // The key goes to the line edit, not to a button, and still has to accept the dialog with the
  // preselected "alpha".
  void EnterAcceptsLikeOk() {
    QFETCH(int, key);
    TNameF dialog;
    ModalAnswerer answerer(
        [&](QWidget*) { QTest::keyClick(dialog.NameE->lineEdit(), Qt::Key(key)); });
    QCOMPARE(dialog.ChooseProject({"alpha", "beta"}), std::string("alpha"));
    QVERIFY(!answerer.watchdog_fired());
  }

  // A name that is not valid UTF-8 shows with replacement characters, and the item chosen gives
  // back its own bytes, also when two such names show alike.
  void ChosenNameKeepsItsBytes_data() {
    QTest::addColumn<int>("index");
    QTest::newRow("the first name") << 0;
    QTest::newRow("a name that shows like the first") << 2;
    QTest::newRow("a name after a UTF-8 one") << 3;
  }
  void ChosenNameKeepsItsBytes() {
    QFETCH(int, index);
    // Items 0 and 2 differ only in their last byte, f2 against f3, and both show as six
    // replacement characters. Looking up the shown text for index 2 would find item 0 and return
    // the wrong bytes.
    const std::vector<std::string> names = {kCp1251, "Проект", "\xcf\xf0\xee\xe5\xea\xf3",
                                            kCp1251Two};
    TNameF dialog;
    ModalAnswerer answerer([&](QWidget*) {
      dialog.NameE->setCurrentIndex(index);
      dialog.OkB->click();
    });
    QCOMPARE(dialog.ChooseProject(names), names[index]);
    QVERIFY(!answerer.watchdog_fired());
  }

  // A name typed over the chosen one is the typed text, not the chosen item's bytes.
  void TypedOverAChosenNameIsTheTypedName() {
    TNameF dialog;
    ModalAnswerer answerer([&](QWidget*) {
      // Moves the cursor to the end and drops any selection, so the letter is appended instead of
      // replacing the name.
      dialog.NameE->lineEdit()->end(false);
      TypeText(dialog.NameE->lineEdit(), "ы");
      dialog.OkB->click();
    });
    const std::string chosen = dialog.ChooseProject({kCp1251});
    QVERIFY(!answerer.watchdog_fired());
    // Six replacement characters, one for each byte of kCp1251, then the typed letter: once
    // edited, the original bytes are gone.
    QCOMPARE(QString::fromStdString(chosen), QString(6, QChar::ReplacementCharacter) + "ы");
  }

  // A project stored under a Windows-1251 name, chosen at the start, loads its entries from the
  // store file, and the other project's entries stay out.
  void ProjectNamedInWindows1251LoadsItsEntries() {
#ifdef _WIN32
    QSKIP("registry key names are UTF-16 here: no project name is invalid UTF-8");
#endif
    StoreFixture fixture;
    const std::vector<SettingsEntry> entries = {{fixture.one(), fixture.two(), "Да"},
                                                {fixture.two(), fixture.one(), "Нет"}};
    fixture.SaveProject(kCp1251, entries);
    // This name begins with the same six bytes, and its entry differs from both above, so entries
    // taken from the wrong project would show in the comparison.
    fixture.SaveProject(kCp1251Two, {{fixture.one(), fixture.one(), "Нет"}});
    const std::vector<std::string> stored = fixture.ListProjects();
    // The position in the store's list serves below as the combo box index, which relies on the
    // dialog offering the names in that same order.
    const auto at = std::find(stored.begin(), stored.end(), kCp1251);
    QVERIFY(at != stored.end());
    // No project on the command line, so the start sequence has to ask for one through the name
    // dialog.
    Windows w(CommandLine{});
    int offered = 0;
    ModalAnswerer answerer([&](QWidget* modal) {
      if (modal != &w.name) return;
      offered = w.name.NameE->count();
      w.name.NameE->setCurrentIndex(static_cast<int>(at - stored.begin()));
      w.name.OkB->click();
    });
    // Windows has stopped the start timer, so the test runs the start sequence itself; the dialog
    // is answered inside this call.
    w.main.StartTimerTimer();
    QVERIFY(!answerer.watchdog_fired());
    QCOMPARE(offered, 2);
    QCOMPARE(w.main.project_name(), kCp1251);
    QCOMPARE(w.main.settings(), entries);
    QVERIFY(w.quits.empty());
  }

  // The sizes the windows are designed with are their outer sizes, frame included.
  void WindowsHaveTheirDesignedOuterSizes() {
    StoreFixture fixture;
    // "Docs" is not in this store and need not be: the start sequence never runs, and only sizes
    // are read.
    Windows w(CommandLine{"Docs", false});
    QCOMPARE(w.main.size() + QSize(8, 27), QSize(686, 374));
    QCOMPARE(w.name.size() + QSize(8, 27), QSize(374, 148));
    QCOMPARE(w.file.size() + QSize(8, 27), QSize(547, 192));
  }

  void OkWithEmptyTextKeepsTheDialogOpen() {
    TNameF dialog;
    bool open_after_empty_ok = false;
    bool focused_after_empty_ok = false;
    ModalAnswerer answerer([&](QWidget*) {
      dialog.NameE->setEditText(QString());
      // Moves the focus away first, so that finding it in the combo box afterwards proves the
      // refused OK put it back.
      dialog.CancelB->setFocus();
      dialog.OkB->click();
      open_after_empty_ok = dialog.isVisible() && dialog.result() != QDialog::Accepted;
      focused_after_empty_ok = ComboHasFocus(dialog);
      TypeText(dialog.NameE->lineEdit(), "x");
      // The second OK, now with a text, is what closes the dialog and lets ChooseProject return.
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
  // "alpha" is preselected each time, yet the result is empty. Since OK refuses an empty text, an
  // empty result can only mean that no project was chosen.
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
    // A starting value that cannot pass the last check, so the test fails if the callback never
    // ran.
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
      // One answerer serves both calls, so the list is emptied at each opening; otherwise it would
      // end as a, b, c even with a correct dialog.
      items.clear();
      for (int i = 0; i < dialog.NameE->count(); ++i) items << dialog.NameE->itemText(i);
      dialog.OkB->click();
    });
    QCOMPARE(dialog.ChooseProject({"a", "b"}), std::string("a"));
    QCOMPARE(dialog.ChooseProject({"c"}), std::string("c"));
    QCOMPARE(items, QStringList({"c"}));
  }
};

// The .moc include has to follow because the Q_OBJECT class is defined in this source file, not in
// a header.
QTEST_MAIN(NameDialogTest)
#include "name_dialog_test.moc"
