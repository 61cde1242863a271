// The three windows as a screen reader and the eye meet them: every control named, the list's
// rows repainted as a copy changes them, long status texts cut with the rest in the tooltip, the
// fixed dialogs without a maximise button.
#include <QAccessible>
#include <QAccessibleInterface>
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QWidget>
#include <set>

#include "modal_answerer.h"
#include "shell/elided_label.h"
#include "shell/log_model.h"
#include "window_fixture.h"

using tandemir::base::SettingsEntry;
using tandemir::shell::CommandLine;
using tandemir::shell::ElidedLabel;
using tandemir::shell::LogListModel;
using tandemir::testing::ModalAnswerer;
using tandemir::testing::StoreFixture;
using tandemir::testing::Windows;

namespace {

// The roles a user moves to or reads as a control: each must have a name to be spoken.
bool IsControl(QAccessible::Role role) {
  switch (role) {
    case QAccessible::Window:
    case QAccessible::Dialog:
    case QAccessible::PushButton:
    case QAccessible::ButtonMenu:
    case QAccessible::CheckBox:
    case QAccessible::RadioButton:
    case QAccessible::ComboBox:
    case QAccessible::EditableText:
    case QAccessible::Table:
    case QAccessible::List:
    case QAccessible::Tree:
    case QAccessible::PageTab:
    case QAccessible::PageTabList:
    case QAccessible::ProgressBar:
    case QAccessible::Cell:
    case QAccessible::ColumnHeader:
    case QAccessible::SpinBox:
    case QAccessible::Slider:
      return true;
    default:
      return false;
  }
}

// Every control under `node` that a screen reader would announce by no name, as "role of
// object (class)"; and the names that are only an object's name.
void FindUnnamed(QAccessibleInterface* node, QStringList& unnamed, int depth = 0) {
  if (node == nullptr || depth > 12) return;
  const QString name = node->text(QAccessible::Name).trimmed();
  QObject* object = node->object();
  QString who = QString("role %1 of %2 (%3)")
                    .arg(int(node->role()))
                    .arg(object ? object->objectName() : QString())
                    .arg(object ? object->metaObject()->className() : "");
  if (QAccessibleTableCellInterface* cell = node->tableCellInterface()) {
    QAccessibleInterface* table = cell->table();
    who += QString(" cell %1,%2 of %3")
               .arg(cell->rowIndex())
               .arg(cell->columnIndex())
               .arg(table && table->object() ? table->object()->objectName() : QString());
  }
  if (IsControl(node->role())) {
    if (name.isEmpty() || name == "...") unnamed << who;
    // A window announced by its object's name ("MainF") tells the user nothing.
    if (object != nullptr && !object->objectName().isEmpty() && name == object->objectName()) {
      unnamed << who + " is called by its object's name";
    }
  }
  for (int i = 0; i < node->childCount(); ++i) FindUnnamed(node->child(i), unnamed, depth + 1);
}

QStringList UnnamedIn(QWidget* window) {
  QStringList unnamed;
  FindUnnamed(QAccessible::queryAccessibleInterface(window), unnamed);
  return unnamed;
}

}  // namespace

class WindowLookTest : public QObject {
  Q_OBJECT

 private slots:
  // Both pages of the main window with rows in both lists, the entry dialog in both modes and
  // the project dialog: no control is left unnamed, and the windows keep their titles.
  void EveryControlOfEveryWindowHasAName() {
    StoreFixture fixture;
    fixture.MakeDocs();
    Windows w(CommandLine{"Docs", false});
    w.main.StartTimerTimer();
    QVERIFY(w.main.log().size() > 0);
    QCOMPARE(w.main.windowTitle(), QString("MainF"));
    QStringList unnamed = UnnamedIn(&w.main);
    w.ClickTab(w.main.SetupTab);
    unnamed << UnnamedIn(&w.main);
    w.file.show();
    unnamed << UnnamedIn(&w.file);
    w.file.findChild<QAbstractButton*>("DirB")->click();
    unnamed << UnnamedIn(&w.file);
    w.file.hide();
    w.name.show();
    unnamed << UnnamedIn(&w.name);
    w.name.hide();
    unnamed.removeDuplicates();
    QVERIFY2(unnamed.isEmpty(), qPrintable(unnamed.join('\n')));
    QCOMPARE(w.file.windowTitle(), QString("FileF"));
    QCOMPARE(w.name.windowTitle(), QString("NameF"));
  }

  // The log list's mark and direction cells speak what their images show.
  void ImageCellsSpeakThroughTheList() {
    StoreFixture fixture;
    fixture.MakeDocs();
    Windows w(CommandLine{"Docs", false});
    w.main.StartTimerTimer();
    QTest::mouseClick(w.main.TestB, Qt::LeftButton);
    const int row = w.Row("only1.txt");
    QVERIFY(row >= 0);
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(w.main.PList);
    QVERIFY(list != nullptr && list->tableInterface() != nullptr);
    QCOMPARE(list->text(QAccessible::Name), QString("Пары файлов"));
    QAccessibleInterface* mark = list->tableInterface()->cellAt(row, LogListModel::kMarkColumn);
    QAccessibleInterface* direction =
        list->tableInterface()->cellAt(row, LogListModel::kDirectionColumn);
    QVERIFY(mark != nullptr && direction != nullptr);
    QCOMPARE(mark->text(QAccessible::Name), QString("Отмечено к переписи"));
    QCOMPARE(direction->text(QAccessible::Name), QString("Из Пути I в Путь II"));
  }

  void FixedDialogsOfferNoMaximiseButton() {
    StoreFixture fixture;
    Windows w(CommandLine{"Docs", false});
    for (QWidget* dialog : {static_cast<QWidget*>(&w.file), static_cast<QWidget*>(&w.name)}) {
      const Qt::WindowFlags flags = dialog->windowFlags();
      QVERIFY2(flags.testFlag(Qt::CustomizeWindowHint), qPrintable(dialog->objectName()));
      QVERIFY(!flags.testFlag(Qt::WindowMaximizeButtonHint));
      QVERIFY(flags.testFlag(Qt::WindowCloseButtonHint));
      QCOMPARE(dialog->minimumSize(), dialog->maximumSize());
    }
  }

  // While a copy runs, each row it copies is repainted across the row: its shade and weight
  // change with its comment.
  void ACopyRepaintsWholeRows() {
    StoreFixture fixture;
    fixture.MakeDocs();
    Windows w(CommandLine{"Docs", false});
    w.main.pump_interval_ms = 0;
    w.main.StartTimerTimer();
    QTest::mouseClick(w.main.TestB, Qt::LeftButton);
    QVERIFY(w.main.DoB->isEnabled());
    std::set<int> first_columns, last_columns;
    bool running = true;
    QObject::connect(&w.main.log_model(), &QAbstractItemModel::dataChanged, &w.main,
                     [&](const QModelIndex& top_left, const QModelIndex& bottom_right) {
                       if (!running || !w.main.busy()) return;
                       first_columns.insert(top_left.column());
                       last_columns.insert(bottom_right.column());
                     });
    QTest::mouseClick(w.main.DoB, Qt::LeftButton);
    running = false;
    QVERIFY(!first_columns.empty());
    QCOMPARE(first_columns, std::set<int>{LogListModel::kMarkColumn});
    QCOMPARE(last_columns, std::set<int>{LogListModel::kCommentColumn});
  }

  // Roots made by a copy are counted in the status bar and named in its tooltip; a status too
  // long for the bar is cut there instead of widening the window.
  void CreatedFoldersAreCountedAndTheStatusIsCut() {
    StoreFixture fixture;
    fixture.dir().Write("one/a.txt", "a", tandemir::testing::kNew);
    std::vector<SettingsEntry> entries;
    QStringList roots;
    for (const char* name : {"fresh1", "fresh2", "fresh3"}) {
      const std::string root = fixture.dir() / (std::string(name) + "/");
      entries.push_back(SettingsEntry{fixture.one(), root, "Да"});
      roots << QString::fromStdString(root);
    }
    fixture.SaveProject("P", entries);
    Windows w(CommandLine{"P", false});
    ModalAnswerer answerer(ModalAnswerer::Click(QMessageBox::Ok));
    w.main.StartTimerTimer();
    const int width = w.main.width();
    QTest::mouseClick(w.main.TestB, Qt::LeftButton);
    QTest::mouseClick(w.main.DoB, Qt::LeftButton);
    const QString status = w.main.StatusText->text();
    QVERIFY2(status.endsWith(", создано папок: 3"), qPrintable(status));
    for (const QString& root : roots) {
      QVERIFY2(w.main.StatusText->toolTip().contains("Создана папка: " + root),
               qPrintable(w.main.StatusText->toolTip()));
    }
    auto* label = qobject_cast<ElidedLabel*>(w.main.StatusText);
    QVERIFY(label != nullptr);
    label->setText(status + QString(", ещё").repeated(100));
    QApplication::processEvents();
    QCOMPARE(w.main.width(), width);
    QVERIFY(w.main.minimumSizeHint().width() <= width);
    QVERIFY(label->ShownText().endsWith(QChar(0x2026)));
    QVERIFY(label->ShownText().size() < label->text().size());
    QVERIFY(answerer.seen().isEmpty());
  }
};

QTEST_MAIN(WindowLookTest)
#include "window_look_test.moc"
