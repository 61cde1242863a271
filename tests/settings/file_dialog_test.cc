// The entry dialog driven as a user would: its fields filled and its buttons clicked while it
// runs modally, the browse buttons answered by replaced choosers.
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QRadioButton>
#include <QTest>
#include <QToolButton>
#ifndef _WIN32
#include <unistd.h>
#endif
#include <utility>
#include <vector>

#include "modal_script.h"
#include "session/session.h"
#include "settings/file_u.h"
#include "settings/window_font.h"
#include "settings/zap.h"
#include "store/project_store.h"
#include "store/registry.h"
#include "support/entry_cases.h"
#include "support/scoped_env.h"
#include "support/sys_path.h"
#include "support/temp_dir.h"
#include "support/test_store.h"

namespace tandemir::settings {

using testing::Child;
using testing::ModalScript;
using testing::SysPath;

namespace {

// What a step types into the dialog before it presses a button.
struct Input {
  // Selects which radio button Fill clicks: DirB when true, FileB when false. The texts for both
  // modes can be given together; the mode in force when OK is pressed decides which source field
  // counts.
  bool directory_mode = false;
  // Null and empty differ here: a null string leaves the file field as it is, which keeps the
  // result of a browse, while an empty one overwrites the field with nothing.
  QString file1;  // typed into the file field when not null
  // Unlike file1, the two directory texts have no null case: Fill sets both fields each time, so a
  // default-constructed Input clears them.
  QString dir1;
  QString dir2;
  bool subdirs = false;
};

// Finds all the controls before it touches one, so a missing control fails the script with the
// dialog unchanged. Fields of the mode not chosen are filled too, since setText also works on a
// hidden field.
void Fill(QWidget* dialog, const Input& input, ModalScript& script) {
  auto* mode = Child<QRadioButton>(dialog, input.directory_mode ? "DirB" : "FileB");
  auto* file1 = Child<QLineEdit>(dialog, "File1E");
  auto* dir1 = Child<QLineEdit>(dialog, "Dir1E");
  auto* dir2 = Child<QLineEdit>(dialog, "Dir2E");
  auto* subdirs = Child<QCheckBox>(dialog, "SubDirB");
  if (!mode || !file1 || !dir1 || !dir2 || !subdirs) {
    script.Fail("a control of the dialog is missing");
    return;
  }
  mode->click();
  if (!input.file1.isNull()) file1->setText(input.file1);
  dir1->setText(input.dir1);
  dir2->setText(input.dir2);
  subdirs->setChecked(input.subdirs);
}

// Looks the button up as QAbstractButton, so the same helper presses push buttons such as OkB and
// browse buttons such as Dir1EBrowse. A name that is not found becomes a script failure, which the
// test sees later in Clean and Report.
void Click(QWidget* dialog, const char* name, ModalScript& script) {
  if (auto* button = Child<QAbstractButton>(dialog, name)) {
    button->click();
  } else {
    script.Fail(QString("no button ") + name);
  }
}

std::string Utf8(const QString& text) { return text.toUtf8().toStdString(); }

// A path of the tables in this system's form (testing::SysPath).
QString Sys(const QString& path) { return QString::fromStdString(SysPath(Utf8(path))); }
// Works on bytes from end to end. Going through QString as Sys does would replace bytes that are
// not valid UTF-8, and the round-trip rows depend on exactly those bytes.
QByteArray SysBytes(const QByteArray& path) {
  return QByteArray::fromStdString(SysPath(path.toStdString()));
}

// `text` with "$HOME" and "$CWD" standing for the home and the working folder.
std::string Expanded(QString text, const QString& home) {
  // The callers pass text that has already been through Sys, with a home in system form, so both
  // parts use the same separators after the replacement. With home /home/x, $HOME/docs/ becomes
  // /home/x/docs/.
  text.replace("$HOME", home);
  // QDir::currentPath returns forward slashes on each platform, so it is turned into native
  // separators to match the paths it is compared with.
  text.replace("$CWD", QDir::toNativeSeparators(QDir::currentPath()));
  return Utf8(text);
}

// Sets the home folder ("~") for the life of the object: HOME, or USERPROFILE on Windows.
class HomeFolder {
 public:
  // Must be a named local that outlives the call to EditEntry: the tilde is expanded while the
  // dialog runs, and a temporary would be gone at the end of its own statement.
  explicit HomeFolder(const QString& home) : env_(kName, Utf8(home)) {}

 private:
#ifdef _WIN32
  static constexpr const char* kName = "USERPROFILE";
#else
  static constexpr const char* kName = "HOME";
#endif
  testing::ScopedEnv env_;
};

// The entry dialog opened on `zap`, closed with OK at once.
bool SaveAsShown(TFileF& dialog, TZap& zap, ModalScript& script) {
  // The step is queued before EditEntry because that call blocks until the dialog closes; nothing
  // after it could press the button. The lambda captures by reference, so script and dialog have
  // to live until EditEntry returns. The tests below follow the same order: queue the steps, run
  // the dialog, then check the script and the record.
  script.Then([&](QWidget* modal) { Click(modal, "OkB", script); });
  return dialog.EditEntry(zap);
}

}  // namespace

class FileDialogTest : public QObject {
  Q_OBJECT

 private slots:
  void LooksAsDesigned() {
    TFileF dialog;
    ModalScript script;
    // Proves that the step really ran. Without it, a dialog that closed without running the step
    // could pass with none of the looks examined.
    bool checked = false;
    // Failures inside a step go through script.Fail, not QVERIFY: that macro returns from the
    // function it stands in, which here would leave just the lambda, with the dialog still open.
    // Visibility has to be tested here as well, since the children of a closed dialog are not
    // visible.
    script.Then([&](QWidget* modal) {
      checked = true;
      if (modal != &dialog) script.Fail("another window is modal");
      if (dialog.windowTitle() != "FileF") script.Fail("title " + dialog.windowTitle());
      if (dialog.pos() != QPoint(185, 122)) script.Fail("not at its designed place");
      if (!Child<QRadioButton>(modal, "FileB")->isChecked()) script.Fail("not in file mode");
      if (Child<QRadioButton>(modal, "DirB")->isChecked()) script.Fail("both modes checked");
      if (!Child<QPushButton>(modal, "OkB")->isDefault()) script.Fail("OK is not the default");
      // The two source fields share one place and the mode decides which is shown. Equal positions
      // of their boxes mean that switching modes swaps the field without moving the layout.
      if (Child<QWidget>(modal, "Dir1EBox")->pos() != Child<QWidget>(modal, "File1EBox")->pos()) {
        script.Fail("the directory field is not on the file field's place");
      }
      if (!Child<QLineEdit>(modal, "File1E")->isVisible()) script.Fail("file field hidden");
      if (Child<QLineEdit>(modal, "Dir1E")->isVisible()) script.Fail("directory field shown");
      if (Child<QCheckBox>(modal, "SubDirB")->isVisible()) script.Fail("subdirectory box shown");
      if (!Child<QLineEdit>(modal, "Dir2E")->isVisible()) script.Fail("target field hidden");
      Click(modal, "CancelB", script);
    });
    TZap zap;
    // EditEntry returns false when the dialog is cancelled. The captions are read afterwards,
    // which works because the dialog object and its children outlive the modal run.
    QVERIFY(!dialog.EditEntry(zap));
    QVERIFY2(script.Clean() && checked, qPrintable(script.Report()));
    QCOMPARE(Child<QRadioButton>(&dialog, "DirB")->text(), QString("Директория"));
    QCOMPARE(Child<QRadioButton>(&dialog, "FileB")->text(), QString("Файл"));
    QCOMPARE(Child<QCheckBox>(&dialog, "SubDirB")->text(), QString("Включая поддиректории"));
    QCOMPARE(Child<QPushButton>(&dialog, "OkB")->text(), QString("Сохранить"));
    QCOMPARE(Child<QPushButton>(&dialog, "CancelB")->text(), QString("Отмена"));
    QCOMPARE(Child<QLineEdit>(&dialog, "File1E")->placeholderText(), QString("Путь I"));
    QCOMPARE(Child<QLineEdit>(&dialog, "Dir1E")->placeholderText(), QString("Путь I"));
    QCOMPARE(Child<QLineEdit>(&dialog, "Dir2E")->placeholderText(), QString("Путь II"));
  }

  // The designed size, 547x192, is the outer one; the dialog keeps it, so that its buttons
  // cannot be cut off.
  void KeepsItsDesignedOuterSize() {
    TFileF dialog;
    dialog.show();
    // This test shows the dialog without a modal loop and waits until the window is exposed, so
    // that the sizes are read from a window that is really on screen.
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    const QSize designed(547, 192);
    // QWidget::size leaves out the window frame, so the allowance of 8 by 27 is added back: the
    // content has to be 539 by 165 to give 547 by 192.
    QCOMPARE(dialog.size() + QSize(8, 27), designed);
    // Equal minimum and maximum sizes fix the window. The resize to 300 by 100 below is therefore
    // clamped and the size stays as it was.
    QCOMPARE(dialog.minimumSize(), dialog.size());
    QCOMPARE(dialog.maximumSize(), dialog.size());
    dialog.resize(300, 100);
    QCOMPARE(dialog.size() + QSize(8, 27), designed);
    for (const char* name : {"OkB", "CancelB"}) {
      QVERIFY2(dialog.rect().contains(Child<QPushButton>(&dialog, name)->geometry()), name);
    }
  }

  // Enter anywhere in the dialog saves, as the default button; Escape cancels (below).
  void EnterSaves_data() {
    QTest::addColumn<bool>("directory_mode");
    QTest::addColumn<QString>("focused");
    QTest::addColumn<int>("key");
    // The focused widget must be one that the row's mode shows: Dir1E and SubDirB go with
    // directory mode, File1E with file mode. Key_Return is the main key and Key_Enter the one on
    // the keypad; Qt reports them as different keys, so both need a row.
    QTest::newRow("Return in the target field") << true << "Dir2E" << int(Qt::Key_Return);
    QTest::newRow("keypad Enter in the source field") << true << "Dir1E" << int(Qt::Key_Enter);
    QTest::newRow("Return in the file field") << false << "File1E" << int(Qt::Key_Return);
    QTest::newRow("Return on the subdirectory box") << true << "SubDirB" << int(Qt::Key_Return);
    QTest::newRow("Return on a mode button") << false << "FileB" << int(Qt::Key_Return);
  }

  void EnterSaves() {
    QFETCH(bool, directory_mode);
    QFETCH(QString, focused);
    QFETCH(int, key);
    TFileF dialog;
    ModalScript script;
    script.Then([&](QWidget* modal) {
      // Both a file and a source directory are filled in, whichever mode the row uses, so the
      // result also shows that the text of the hidden field is not saved.
      Fill(modal, {directory_mode, Sys("/s/f.txt"), Sys("/s"), Sys("/t"), false}, script);
      QWidget* target = Child<QWidget>(modal, qPrintable(focused));
      target->setFocus();
      QTest::keyClick(target, Qt::Key(key));
    });
    TZap zap;
    QVERIFY(dialog.EditEntry(zap));
    QVERIFY2(script.Clean(), qPrintable(script.Report()));
    // The two forms of Path1: a directory ends in a separator and has no line end, while each file
    // ends in CR LF. Path2 is a directory in both modes, so /t becomes /t/.
    QCOMPARE(zap.Path1, SysPath(directory_mode ? "/s/" : "/s/f.txt\r\n"));
    QCOMPARE(zap.Path2, SysPath("/t/"));
  }

  void ThreeFilesInOneBrowseGiveThreeLines() {
    TFileF dialog;
    const std::vector<std::string> chosen = {SysPath("/src/one.txt"), SysPath("/src/два.txt"),
                                             SysPath("/other/three")};
    // Replaces the chooser behind the browse button, so no file dialog opens and the step can go
    // on at once with the files it was given.
    dialog.choose_files = [&](QWidget*) { return chosen; };
    ModalScript script;
    script.Then([&](QWidget* modal) {
      Click(modal, "File1EBrowse", script);
      Child<QLineEdit>(modal, "Dir2E")->setText(Sys("/backup"));
      Click(modal, "OkB", script);
    });
    TZap zap;
    QVERIFY(dialog.EditEntry(zap));
    QVERIFY2(script.Clean(), qPrintable(script.Report()));
    // The last file gets its CR LF too: the pair ends a line and does not merely separate two.
    // Files from different folders may stand in one record.
    QCOMPARE(zap.Path1, SysPath("/src/one.txt\r\n/src/два.txt\r\n/other/three\r\n"));
    QCOMPARE(zap.Path2, SysPath("/backup/"));
    // The chosen files can still be read after the dialog has closed;
    // ChosenFilesAreForgottenOnReopen shows that the next opening drops them.
    QCOMPARE(dialog.ChosenFiles(), chosen);
  }

  void AcceptedFields_data() {
    QTest::addColumn<bool>("directory_mode");
    QTest::addColumn<QString>("dir1");
    QTest::addColumn<QString>("dir2");
    QTest::addColumn<bool>("subdirs");
    QTest::addColumn<QString>("path1");
    QTest::addColumn<QString>("path2");
    QTest::newRow("directory gets a separator") << true << "/data"
                                                << "/copy" << false << "/data/"
                                                << "/copy/";
    QTest::newRow("separator not doubled") << true << "/data/"
                                           << "/copy/" << true << "/data/"
                                           << "/copy/";
    QTest::newRow("root typed is taken") << true << "/"
                                         << "/" << true << "/"
                                         << "/";
    QTest::newRow("cyrillic names") << true << "/данные"
                                    << "/копия" << true << "/данные/"
                                    << "/копия/";
    QTest::newRow("blanks inside a name kept, around a path dropped")
        << true << "\t/a b  "
        << "\t/c \t" << false << "/a b/"
        << "/c/";
  }

  void AcceptedFields() {
    QFETCH(bool, directory_mode);
    QFETCH(QString, dir1);
    QFETCH(QString, dir2);
    QFETCH(bool, subdirs);
    QFETCH(QString, path1);
    QFETCH(QString, path2);
    // The typed and the expected paths both go through the system conversion, so one table written
    // with forward slashes serves each platform.
    dir1 = Sys(dir1);
    dir2 = Sys(dir2);
    TFileF dialog;
    ModalScript script;
    script.Then([&](QWidget* modal) {
      Fill(modal, {directory_mode, {}, dir1, dir2, subdirs}, script);
      Click(modal, "OkB", script);
    });
    TZap zap;
    QVERIFY(dialog.EditEntry(zap));
    QVERIFY2(script.Clean(), qPrintable(script.Report()));
    QCOMPARE(zap.Path1, SysPath(Utf8(path1)));
    QCOMPARE(zap.Path2, SysPath(Utf8(path2)));
    QCOMPARE(zap.SubDirs, subdirs);
  }

  // What the user types means what it would in a shell: "~" is the home folder, a relative path
  // lies in the folder the program was started from. Saved absolute, it means the same wherever
  // the program runs next. ("$HOME" and "$CWD" in the rows stand for those folders.)
  void TypedPathsAreMadeAbsolute_data() {
    QTest::addColumn<bool>("directory_mode");
    QTest::addColumn<QString>("file1");
    QTest::addColumn<QString>("dir1");
    QTest::addColumn<QString>("dir2");
    QTest::addColumn<QString>("path1");
    QTest::addColumn<QString>("path2");
    QTest::newRow("relative directories lie in the working folder") << true << QString() << "data"
                                                                    << "copy"
                                                                    << "$CWD/data/"
                                                                    << "$CWD/copy/";
    QTest::newRow("a tilde alone is the home folder") << true << QString() << "~"
                                                      << "~/"
                                                      << "$HOME/"
                                                      << "$HOME/";
    QTest::newRow("tilde paths lie in the home folder") << true << QString() << "~/docs"
                                                        << "~/backup/docs/"
                                                        << "$HOME/docs/"
                                                        << "$HOME/backup/docs/";
    QTest::newRow("dot and dot-dot are resolved") << true << QString() << "./a/../b"
                                                  << "x/./y/.."
                                                  << "$CWD/b/"
                                                  << "$CWD/x/";
    QTest::newRow("blanks are dropped before a path is made absolute")
        << true << QString() << "\t/a b "
        << " ~/c "
        << "/a b/"
        << "$HOME/c/";
    QTest::newRow("a typed file with blanks around it") << false << " notes.txt  "
                                                        << ""
                                                        << "out "
                                                        << "$CWD/notes.txt\r\n"
                                                        << "$CWD/out/";
    QTest::newRow("a tilde inside a name is only a letter") << true << QString() << "a~/~b"
                                                            << "/t~"
                                                            << "$CWD/a~/~b/"
                                                            << "/t~/";
    QTest::newRow("absolute paths stay as typed") << true << QString() << "/data/../x"
                                                  << "/y/./z"
                                                  << "/data/../x/"
                                                  << "/y/./z/";
    QTest::newRow("a typed relative file") << false << "notes.txt"
                                           << ""
                                           << "out"
                                           << "$CWD/notes.txt\r\n"
                                           << "$CWD/out/";
    QTest::newRow("a typed tilde file") << false << "~/notes.txt"
                                        << ""
                                        << "~"
                                        << "$HOME/notes.txt\r\n"
                                        << "$HOME/";
    QTest::newRow("a typed list of files") << false << "\"a.txt\"  \"~/b.txt\" \"/c.txt\""
                                           << ""
                                           << "/t"
                                           << "$CWD/a.txt\r\n$HOME/b.txt\r\n/c.txt\r\n"
                                           << "/t/";
  }

  void TypedPathsAreMadeAbsolute() {
    QFETCH(bool, directory_mode);
    QFETCH(QString, file1);
    QFETCH(QString, dir1);
    QFETCH(QString, dir2);
    QFETCH(QString, path1);
    QFETCH(QString, path2);
    // The home folder has a name outside ASCII, so the expansion is also tested on the way from
    // the environment through QString to the stored UTF-8 bytes.
    const QString home = Sys("/home/тест");
    HomeFolder home_folder(home);
    // A null file1 is passed on without conversion, because Fill tells null from empty and would
    // overwrite the field if the null were lost.
    file1 = file1.isNull() ? file1 : Sys(file1);
    dir1 = Sys(dir1);
    dir2 = Sys(dir2);
    TFileF dialog;
    ModalScript script;
    script.Then([&](QWidget* modal) {
      Fill(modal, {directory_mode, file1, dir1, dir2, false}, script);
      Click(modal, "OkB", script);
    });
    TZap zap;
    QVERIFY(dialog.EditEntry(zap));
    QVERIFY2(script.Clean(), qPrintable(script.Report()));
    // Sys runs before Expanded: the placeholders pass through the path conversion and are then
    // replaced by folders already in system form.
    QCOMPARE(zap.Path1, Expanded(Sys(path1), home));
    QCOMPARE(zap.Path2, Expanded(Sys(path2), home));
  }

  // A field that would make an unsound entry is refused with a message box; the dialog stays
  // open with what was typed, and takes the mended input.
  void RefusedFields_data() {
    QTest::addColumn<bool>("directory_mode");
    QTest::addColumn<QString>("file1");
    QTest::addColumn<QString>("dir1");
    QTest::addColumn<QString>("dir2");
    QTest::addColumn<QString>("message");
    // The messages are matched as parts of the box text and not as the whole of it, so wording
    // around these phrases can change without breaking the rows.
    const QString no_dir = "Укажите директорию";
    const QString no_files = "Укажите файлы Путь I.";
    const QString no_list = "Файлы Путь I не разобраны";
    const QString no_bang = "«!»";
    QTest::newRow("empty source directory") << true << QString() << ""
                                            << "/t" << no_dir;
    QTest::newRow("empty target, directory mode") << true << QString() << "/s"
                                                  << "" << no_dir;
    QTest::newRow("empty target, file mode") << false << "/s/f"
                                             << ""
                                             << "" << no_dir;
    QTest::newRow("! in source directory") << true << QString() << "/a!b"
                                           << "/t" << no_bang;
    QTest::newRow("! in target") << true << QString() << "/s"
                                 << "/t!" << no_bang;
    QTest::newRow("! in typed file") << false << "/s/f!.txt"
                                     << ""
                                     << "/t" << no_bang;
    // Nothing typed here contains an exclamation mark; it comes from the home folder /home/a!b
    // that the test sets. The row passes only if the check looks at the expanded path and not at
    // the text of the field.
    QTest::newRow("! in the home folder of a tilde path") << false << "~/f.txt"
                                                          << ""
                                                          << "~" << no_bang;
    // An empty field and a pair of empty quotes get different messages: the first asks for files,
    // the second says that the list could not be read, because a leading quote makes the text a
    // list.
    QTest::newRow("empty file field") << false << ""
                                      << ""
                                      << "/t" << no_files;
    QTest::newRow("blank quoted list") << false << "\"\""
                                       << ""
                                       << "/t" << no_list;
    QTest::newRow("list with an unclosed quote") << false << "\"/s/a\" \"/s/b"
                                                 << ""
                                                 << "/t" << no_list;
    // A closing quote followed directly by a character other than a blank breaks the list.
    // Guessing where the name ends could store a file the user did not mean.
    QTest::newRow("list with text after a quote") << false << "\"/s/a\"x"
                                                  << ""
                                                  << "/t" << no_list;
  }

  void RefusedFields() {
    QFETCH(bool, directory_mode);
    QFETCH(QString, file1);
    QFETCH(QString, dir1);
    QFETCH(QString, dir2);
    QFETCH(QString, message);
    // Set for all rows, but it matters just to the one that types a tilde; the other rows use
    // absolute paths or empty fields.
    HomeFolder home(Sys("/home/a!b"));
    file1 = file1.isNull() ? file1 : Sys(file1);
    dir1 = Sys(dir1);
    dir2 = Sys(dir2);
    TFileF dialog;
    ModalScript script;
    QString kept_dir1, kept_dir2;
    // Three modal steps in order: the first OK, the message box it leads to, and then the same
    // dialog again. The kept texts are copied before the second Fill, which overwrites them.
    script
        .Then([&](QWidget* modal) {
          Fill(modal, {directory_mode, file1, dir1, dir2, false}, script);
          Click(modal, "OkB", script);
        })
        .AnswerBox(QMessageBox::Ok)
        .Then([&](QWidget* modal) {
          if (modal != &dialog) script.Fail("the dialog did not stay open");
          kept_dir1 = Child<QLineEdit>(modal, "Dir1E")->text();
          kept_dir2 = Child<QLineEdit>(modal, "Dir2E")->text();
          // The mended input always uses directory mode, so file rows also switch modes here, and
          // whatever is left in the file field no longer counts.
          Fill(modal, {true, {}, Sys("/fixed"), Sys("/target"), true}, script);
          Click(modal, "OkB", script);
        });
    TZap zap;
    QVERIFY(dialog.EditEntry(zap));
    QVERIFY2(script.Clean(), qPrintable(script.Report()));
    // Exactly one box: the refused OK opened it, and the second OK opened none.
    QCOMPARE(script.texts().size(), 1);
    QVERIFY2(script.texts().first().contains(message), qPrintable(script.texts().first()));
    // The field keeps the text as typed, not its expanded form. In the row with a tilde as target,
    // dir2 still reads as the tilde after the refusal.
    QCOMPARE(kept_dir1, dir1);
    QCOMPARE(kept_dir2, dir2);
    QCOMPARE(zap.Path1, SysPath("/fixed/"));
    QCOMPARE(zap.Path2, SysPath("/target/"));
    QVERIFY(zap.SubDirs);
  }

  // With subdirectories, a side lying inside the other is refused: the box names which lies
  // inside which, the dialog stays open with the typed paths and the field at fault focused.
  // Without subdirectories the same paths make a sound entry and are taken.
  void NestedDirectoriesWithSubdirectories_data() {
    QTest::addColumn<QString>("dir1");
    QTest::addColumn<QString>("dir2");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("focused");
    const QString target_inside = "Путь II лежит внутри Пути I";
    const QString source_inside = "Путь I лежит внутри Пути II";
    // The paths are relative to the temporary folder. The focused column names the side lying
    // inside the other: Dir2E when the target is inside the source, Dir1E when it is the other way
    // round.
    QTest::newRow("target inside") << "src"
                                   << "src/inner" << target_inside << "Dir2E";
    // The target does not exist, so nesting has to be worked out from the part of the path that
    // does exist, here src.
    QTest::newRow("target not there yet inside") << "src/"
                                                 << "src/new/deeper/" << target_inside << "Dir2E";
    // The names link and src/inner share no beginning. The nesting shows only once the link is
    // followed to src, so comparing the texts would miss it.
    QTest::newRow("target inside through a link") << "link"
                                                  << "src/inner/" << target_inside << "Dir2E";
    QTest::newRow("target inside after dot-dot")
        << "src"
        << "other/../src/inner" << target_inside << "Dir2E";
    QTest::newRow("source inside") << "src/inner/"
                                   << "src" << source_inside << "Dir1E";
  }

  void NestedDirectoriesWithSubdirectories() {
    QFETCH(QString, dir1);
    QFETCH(QString, dir2);
    QFETCH(QString, message);
    QFETCH(QString, focused);
    testing::TempDir temp;
    temp.MakeDir("src/inner");
    temp.MakeDir("other");
    // The link is attempted in every row because the call stands first in the condition, but a
    // failure skips just the row that uses it; the others do not need it.
    if (!testing::MakeFolderLink(temp / "src", temp / "link") && dir1 == "link") {
      QSKIP("no symbolic link can be made here");
    }
    dir1 = Sys(dir1);
    dir2 = Sys(dir2);
    // The row paths are appended without a separator, so the temporary folder's path has to end in
    // one.
    const QString root = QString::fromStdString(temp.path());
    TFileF dialog;
    ModalScript script;
    QString kept_dir1, kept_dir2, focus;
    script
        .Then([&](QWidget* modal) {
          Fill(modal, {true, {}, root + dir1, root + dir2, true}, script);
          Click(modal, "OkB", script);
        })
        .AnswerBox(QMessageBox::Ok)
        .Then([&](QWidget* modal) {
          if (modal != &dialog) script.Fail("the dialog did not stay open");
          kept_dir1 = Child<QLineEdit>(modal, "Dir1E")->text();
          kept_dir2 = Child<QLineEdit>(modal, "Dir2E")->text();
          // focusWidget gives the child that last received focus inside this window, even if the
          // window itself is not active, so the check does not depend on the desktop's focus.
          if (QWidget* widget = dialog.focusWidget()) focus = widget->objectName();
          // The paths stay as they were and only the subdirectory box is cleared, so the accepted
          // second OK shows that the refusal came from the two together.
          Child<QCheckBox>(modal, "SubDirB")->setChecked(false);
          Click(modal, "OkB", script);
        });
    TZap zap;
    QVERIFY(dialog.EditEntry(zap));
    QVERIFY2(script.Clean(), qPrintable(script.Report()));
    QCOMPARE(script.texts().size(), 1);
    QVERIFY2(script.texts().first().contains(message), qPrintable(script.texts().first()));
    QCOMPARE(script.titles().first(), QString("Внимание!"));
    QCOMPARE(kept_dir1, root + dir1);
    QCOMPARE(kept_dir2, root + dir2);
    QCOMPARE(focus, focused);
    // Adds the separator only where the typed text lacks one, and leaves dot-dot parts in place.
    // So src is expected as root plus src/, while src/ is expected unchanged.
    auto as_stored = [&](const QString& typed) {
      return Utf8(typed.endsWith(QDir::separator()) ? root + typed
                                                    : root + typed + QDir::separator());
    };
    QCOMPARE(zap.Path1, as_stored(dir1));
    QCOMPARE(zap.Path2, as_stored(dir2));
    QVERIFY(!zap.SubDirs);
    // Checks that neither refusing nor saving the entry creates the target. The row with
    // src/new/deeper/ is the one that could have made this folder.
    QVERIFY(!QFileInfo::exists(root + Sys("src/new")));
  }

  // Directories side by side, or one directory named twice, make a sound entry with
  // subdirectories.
  void DirectoriesNotNestedAreTakenWithSubdirectories() {
    testing::TempDir temp;
    temp.MakeDir("a/b");
    temp.MakeDir("ab");
    const bool linked = testing::MakeFolderLink(temp / "a", temp / "la");
    // Reports the missing link without skipping, since the other four pairs can still be tested.
    if (!linked) qInfo("no symbolic link can be made here: the pair through a link is left out");
    const QString root = QString::fromStdString(temp.path());
    // a and ab share a beginning but not a folder, so a nesting check on bare text would refuse
    // them wrongly. The pair a/ with a/ is one folder named twice. In the last pair ab/b does not
    // exist.
    std::vector<std::pair<QString, QString>> pairs = {
        {"a/", "ab/"}, {"ab/", "a/b/"}, {"a/", "a/"}, {"a/b/", "ab/b/"}};
    // la leads to a, so both names resolve to one folder: equal, not nested.
    if (linked) pairs.emplace_back("a/", "la/");
    // The binding copies each pair, so converting dir1 and dir2 below leaves the list itself
    // unchanged.
    for (auto [dir1, dir2] : pairs) {
      dir1 = Sys(dir1);
      dir2 = Sys(dir2);
      TFileF dialog;
      ModalScript script;
      script.Then([&](QWidget* modal) {
        Fill(modal, {true, {}, root + dir1, root + dir2, true}, script);
        Click(modal, "OkB", script);
      });
      TZap zap;
      QVERIFY2(dialog.EditEntry(zap), qPrintable(dir1 + " , " + dir2));
      QVERIFY2(script.Clean(), qPrintable(script.Report()));
      QCOMPARE(zap.Path1, Utf8(root + dir1));
      QCOMPARE(zap.Path2, Utf8(root + dir2));
      QVERIFY(zap.SubDirs);
    }
  }

  // The shared table of entry cases (support/entry_cases.h), which the console's add runs too:
  // typed into the dialog, each makes the same entries or is refused for the same reason, with
  // the field at fault focused.
  void SharedEntryCases_data() {
    QTest::addColumn<int>("index");
    const std::vector<testing::EntryCase>& cases = testing::EntryCases();
    for (std::size_t i = 0; i < cases.size(); ++i) {
      QTest::newRow(cases[i].name) << static_cast<int>(i);
    }
  }

  void SharedEntryCases() {
    QFETCH(int, index);
    const testing::EntryCase& c = testing::EntryCases()[static_cast<std::size_t>(index)];
    testing::TempDir tree;
    testing::MakeEntryTree(tree);
    const testing::WorkingFolder working(tree.path());
    const auto typed = [&](const std::string& path) {
      return QString::fromStdString(testing::InTree(path, tree.path()));
    };
    Input input{c.directory, {}, {}, typed(c.target), c.subdirs};
    if (c.directory) {
      input.dir1 = typed(c.sources.front());
    } else if (c.sources.size() == 1) {
      input.file1 = typed(c.sources.front());
    } else {
      QStringList quoted;
      for (const std::string& source : c.sources) quoted << '"' + typed(source) + '"';
      input.file1 = quoted.join(' ');
    }
    TFileF dialog;
    ModalScript script;
    QString focus;
    script.Then([&](QWidget* modal) {
      Fill(modal, input, script);
      Click(modal, "OkB", script);
    });
    if (c.fault) {
      script.AnswerBox(QMessageBox::Ok).Then([&](QWidget* modal) {
        if (QWidget* widget = dialog.focusWidget()) focus = widget->objectName();
        Click(modal, "CancelB", script);
      });
    }
    TZap zap;
    const bool saved = dialog.EditEntry(zap);
    QVERIFY2(script.Clean(), qPrintable(script.Report()));
    if (!c.fault) {
      QVERIFY(saved);
      QCOMPARE(EntriesFromZap(zap), testing::InTree(c.entries, tree.path()));
      return;
    }
    QVERIFY(!saved);
    QString words;
    switch (*c.fault) {
      case session::EntryFault::kEmpty:
        words = c.at_target   ? "Укажите директорию Путь II."
                : c.directory ? "Укажите директорию Путь I."
                              : "Укажите файлы Путь I.";
        break;
      case session::EntryFault::kBang:
        words = "«!»";
        break;
      case session::EntryFault::kNoWorkingFolder:
        words = "Рабочая папка";
        break;
      case session::EntryFault::kTargetInsideSource:
        words = "Путь II лежит внутри Пути I";
        break;
      case session::EntryFault::kSourceInsideTarget:
        words = "Путь I лежит внутри Пути II";
        break;
    }
    QCOMPARE(script.texts().size(), 1);
    QVERIFY2(script.texts().first().contains(words), qPrintable(script.texts().first()));
    QCOMPARE(focus, QString(c.at_target ? "Dir2E" : c.directory ? "Dir1E" : "File1E"));
  }

#ifndef _WIN32
  // Without a working folder a typed relative path has nothing to lie in: refused, never stored
  // as typed.
  void RelativePathWithoutAWorkingFolderIsRefused() {
    testing::TempDir tree;
    tree.MakeDir("gone");
    const testing::WorkingFolder working(tree / "gone");
    QCOMPARE(rmdir((tree / "gone").c_str()), 0);
    TFileF dialog;
    ModalScript script;
    QString focus;
    script
        .Then([&](QWidget* modal) {
          Fill(modal, {true, {}, Sys("/s"), "backup", false}, script);
          Click(modal, "OkB", script);
        })
        .AnswerBox(QMessageBox::Ok)
        .Then([&](QWidget* modal) {
          if (QWidget* widget = dialog.focusWidget()) focus = widget->objectName();
          Click(modal, "CancelB", script);
        });
    TZap zap;
    QVERIFY(!dialog.EditEntry(zap));
    QVERIFY2(script.Clean(), qPrintable(script.Report()));
    QCOMPARE(script.texts().size(), 1);
    QVERIFY2(script.texts().first().contains("Рабочая папка"), qPrintable(script.texts().first()));
    QCOMPARE(focus, QString("Dir2E"));
  }
#endif

  // So is a folder a directory browse gave, while its field shows it; typed over, it is typed.
  void ChosenDirectoriesKeepTheirBlanks_data() {
    QTest::addColumn<bool>("edited");
    QTest::newRow("as chosen") << false;
    QTest::newRow("typed over") << true;
  }

  void ChosenDirectoriesKeepTheirBlanks() {
    QFETCH(bool, edited);
    TFileF dialog;
    dialog.choose_directory = [&](QWidget*, const QString&, bool may_not_exist) {
      return may_not_exist ? Sys("/t ") : Sys("/s/a ");
    };
    ModalScript script;
    script.Then([&](QWidget* modal) {
      Fill(modal, {true, {}, {}, {}, true}, script);
      Click(modal, "Dir1EBrowse", script);
      Click(modal, "Dir2EBrowse", script);
      if (edited) {
        for (const char* name : {"Dir1E", "Dir2E"}) {
          auto* field = Child<QLineEdit>(modal, name);
          field->setText(field->text() + " ");
        }
      }
      Click(modal, "OkB", script);
    });
    TZap zap;
    QVERIFY(dialog.EditEntry(zap));
    QVERIFY2(script.Clean(), qPrintable(script.Report()));
    QCOMPARE(zap.Path1, SysPath(edited ? "/s/a/" : "/s/a /"));
    QCOMPARE(zap.Path2, SysPath(edited ? "/t/" : "/t /"));
  }

  // A file the browse gave is named as the disk has it: blanks at its ends stay.
  void ChosenFilesKeepTheirBlanks() {
    TFileF dialog;
    dialog.choose_files = [](QWidget*) {
      return std::vector<std::string>{SysPath("/s/a "), SysPath("/s/ b")};
    };
    TZap zap;
    ModalScript script;
    script.Then([&](QWidget* modal) {
      Click(modal, "File1EBrowse", script);
      Child<QLineEdit>(modal, "Dir2E")->setText(Sys("/t "));
      Click(modal, "OkB", script);
    });
    QVERIFY(dialog.EditEntry(zap));
    QVERIFY2(script.Clean(), qPrintable(script.Report()));
    QCOMPARE(zap.Path1, SysPath("/s/a \r\n/s/ b\r\n"));
    QCOMPARE(zap.Path2, SysPath("/t/"));
  }

  void ChosenFileWithBangIsRefused() {
    TFileF dialog;
    // One bad name among the chosen files is enough to refuse them all; ok.txt is not saved on its
    // own. The step after the box then cancels, which is why EditEntry returns false.
    dialog.choose_files = [](QWidget*) {
      return std::vector<std::string>{SysPath("/s/ok.txt"), SysPath("/s/no!.txt")};
    };
    ModalScript script;
    script
        .Then([&](QWidget* modal) {
          Click(modal, "File1EBrowse", script);
          Child<QLineEdit>(modal, "Dir2E")->setText(Sys("/t"));
          Click(modal, "OkB", script);
        })
        .AnswerBox(QMessageBox::Ok)
        .Then([&](QWidget* modal) { Click(modal, "CancelB", script); });
    TZap zap;
    QVERIFY(!dialog.EditEntry(zap));
    QVERIFY2(script.Clean(), qPrintable(script.Report()));
    QCOMPARE(script.texts().size(), 1);
    QVERIFY(script.texts().first().contains("«!»"));
  }

  // The files of a browse belong to that opening of the dialog only: the next one starts empty
  // and asks for files.
  void ChosenFilesAreForgottenOnReopen() {
    // Both openings must use this one dialog object; a new one would start empty anyway and prove
    // nothing.
    TFileF dialog;
    dialog.choose_files = [](QWidget*) {
      return std::vector<std::string>{SysPath("/s/a"), SysPath("/s/b")};
    };
    {
      // The block ends the life of the first script before the second is made, so that each
      // opening is driven by its own script.
      ModalScript script;
      script.Then([&](QWidget* modal) {
        Click(modal, "File1EBrowse", script);
        Child<QLineEdit>(modal, "Dir2E")->setText(Sys("/t"));
        Click(modal, "OkB", script);
      });
      TZap zap;
      QVERIFY(dialog.EditEntry(zap));
      QVERIFY2(script.Clean(), qPrintable(script.Report()));
      QCOMPARE(zap.Path1, SysPath("/s/a\r\n/s/b\r\n"));
    }
    ModalScript script;
    // Starts with a text the dialog would not show, so an empty value at the end means that the
    // step read the field and found it empty.
    QString shown = "unread";
    script
        .Then([&](QWidget* modal) {
          shown = Child<QLineEdit>(modal, "File1E")->text();
          Child<QLineEdit>(modal, "Dir2E")->setText(Sys("/t"));
          Click(modal, "OkB", script);
        })
        .AnswerBox(QMessageBox::Ok)
        .Then([&](QWidget* modal) { Click(modal, "CancelB", script); });
    TZap zap;
    QVERIFY(!dialog.EditEntry(zap));
    QVERIFY2(script.Clean(), qPrintable(script.Report()));
    QCOMPARE(shown, QString());
    QCOMPARE(script.texts(), QStringList{"Укажите файлы Путь I."});
  }

  // After a browse of several files, the field's text is read again on OK: a list still quoted
  // gives its files, a text without a leading quote one typed path; never the list as one path.
  void EditedFileListIsReadAgain_data() {
    QTest::addColumn<QString>("edited");
    QTest::addColumn<QString>("path1");
    // The browse has put a.txt and b.txt in the field, and each row replaces that text. The
    // expected paths follow the edited text alone: bb.txt and c.txt were never chosen, and they
    // are stored all the same.
    QTest::newRow("one file of two removed") << "\"/s/b.txt\""
                                             << "/s/b.txt\r\n";
    QTest::newRow("a file added") << "\"/s/a.txt\" \"/s/b.txt\" \"/s/c.txt\""
                                  << "/s/a.txt\r\n/s/b.txt\r\n/s/c.txt\r\n";
    QTest::newRow("a name changed inside the list") << "\"/s/a.txt\" \"/s/bb.txt\""
                                                    << "/s/a.txt\r\n/s/bb.txt\r\n";
    // The order comes from the text and not from the browse: b.txt was chosen second but is stored
    // first. Blanks outside the quotes are dropped.
    QTest::newRow("blanks around the list") << "  \"/s/b.txt\"   \"/s/a.txt\" "
                                            << "/s/b.txt\r\n/s/a.txt\r\n";
    QTest::newRow("the list replaced by one path") << "/s/one.txt"
                                                   << "/s/one.txt\r\n";
  }

  void EditedFileListIsReadAgain() {
    QFETCH(QString, edited);
    QFETCH(QString, path1);
    edited = Sys(edited);
    TFileF dialog;
    dialog.choose_files = [](QWidget*) {
      return std::vector<std::string>{SysPath("/s/a.txt"), SysPath("/s/b.txt")};
    };
    ModalScript script;
    QString shown;
    script.Then([&](QWidget* modal) {
      auto* file1 = Child<QLineEdit>(modal, "File1E");
      Click(modal, "File1EBrowse", script);
      shown = file1->text();
      // Selecting everything and then typing replaces the text by key events, as a user's edit
      // would. Unlike setText, this also makes QLineEdit emit textEdited.
      file1->selectAll();
      QTest::keyClicks(file1, edited);
      Child<QLineEdit>(modal, "Dir2E")->setText(Sys("/t"));
      Click(modal, "OkB", script);
    });
    TZap zap;
    QVERIFY(dialog.EditEntry(zap));
    QVERIFY2(script.Clean(), qPrintable(script.Report()));
    // The form in which a browse of several files is shown: each path in quotes, with one blank
    // between them. The edited lists in the rows are written in the same form.
    QCOMPARE(shown, Sys("\"/s/a.txt\" \"/s/b.txt\""));
    QCOMPARE(zap.Path1, SysPath(Utf8(path1)));
  }

  // A list broken by an edit is refused, not stored as a path; the field keeps the text.
  void BrokenFileListIsRefused() {
    TFileF dialog;
    dialog.choose_files = [](QWidget*) {
      return std::vector<std::string>{SysPath("/s/a.txt"), SysPath("/s/b.txt")};
    };
    ModalScript script;
    QString kept;
    script
        .Then([&](QWidget* modal) {
          Click(modal, "File1EBrowse", script);
          auto* file1 = Child<QLineEdit>(modal, "File1E");
          // Moves the cursor to the end without selecting, so that Backspace removes one
          // character: the closing quote of the last file. The list then ends in an open quote and
          // cannot be read.
          file1->end(false);
          QTest::keyClick(file1, Qt::Key_Backspace);
          Child<QLineEdit>(modal, "Dir2E")->setText(Sys("/t"));
          Click(modal, "OkB", script);
        })
        .AnswerBox(QMessageBox::Ok)
        .Then([&](QWidget* modal) {
          kept = Child<QLineEdit>(modal, "File1E")->text();
          // After the refusal the focus has to be on the field at fault, where the user can mend
          // the list at once.
          if (dialog.focusWidget() != Child<QLineEdit>(modal, "File1E")) {
            script.Fail("the file field is not focused");
          }
          Click(modal, "CancelB", script);
        });
    TZap zap;
    QVERIFY(!dialog.EditEntry(zap));
    QVERIFY2(script.Clean(), qPrintable(script.Report()));
    QCOMPARE(script.texts().size(), 1);
    QVERIFY2(script.texts().first().contains("не разобраны"), qPrintable(script.texts().first()));
    QCOMPARE(kept, Sys("\"/s/a.txt\" \"/s/b.txt"));
  }

  void TypedFilePathIsTheChosenFile() {
    TFileF dialog;
    dialog.choose_files = [](QWidget*) {
      return std::vector<std::string>{SysPath("/s/a"), SysPath("/s/b")};
    };
    ModalScript script;
    script.Then([&](QWidget* modal) {
      auto* file1 = Child<QLineEdit>(modal, "File1E");
      Click(modal, "File1EBrowse", script);
      // Typing over the browse's text replaces its files.
      file1->clear();
      // The typed path has no leading quote, so it is read as a single file. Neither /s/a nor /s/b
      // from the browse may turn up in Path1.
      QTest::keyClicks(file1, Sys("/typed/name.txt"));
      Child<QLineEdit>(modal, "Dir2E")->setText(Sys("/t"));
      Click(modal, "OkB", script);
    });
    TZap zap;
    QVERIFY(dialog.EditEntry(zap));
    QVERIFY2(script.Clean(), qPrintable(script.Report()));
    QCOMPARE(zap.Path1, SysPath("/typed/name.txt\r\n"));
  }

  void CancelledBrowseKeepsTheFormerChoice() {
    TFileF dialog;
    int browses = 0;
    dialog.choose_files = [&](QWidget*) {
      // An empty list stands for a cancelled chooser. The first call returns one file and later
      // calls return nothing, so Path1 shows whether the cancel wiped the earlier choice.
      return ++browses == 1 ? std::vector<std::string>{SysPath("/s/a")}
                            : std::vector<std::string>{};
    };
    ModalScript script;
    script.Then([&](QWidget* modal) {
      Click(modal, "File1EBrowse", script);
      Click(modal, "File1EBrowse", script);
      Child<QLineEdit>(modal, "Dir2E")->setText(Sys("/t"));
      Click(modal, "OkB", script);
    });
    TZap zap;
    QVERIFY(dialog.EditEntry(zap));
    QVERIFY2(script.Clean(), qPrintable(script.Report()));
    // Confirms that the second click reached the chooser; otherwise the former choice would have
    // survived for want of a second browse.
    QCOMPARE(browses, 2);
    QCOMPARE(zap.Path1, SysPath("/s/a\r\n"));
  }

  void SwitchingModesKeepsTypedText() {
    TFileF dialog;
    ModalScript script;
    QStringList seen;
    script.Then([&](QWidget* modal) {
      auto* file1 = Child<QLineEdit>(modal, "File1E");
      auto* dir1 = Child<QLineEdit>(modal, "Dir1E");
      auto* subdirs = Child<QCheckBox>(modal, "SubDirB");
      auto* dir_b = Child<QRadioButton>(modal, "DirB");
      auto* file_b = Child<QRadioButton>(modal, "FileB");
      file1->setText(Sys("/typed/file"));
      Child<QLineEdit>(modal, "Dir2E")->setText(Sys("/t"));
      // Sends real mouse events instead of calling click, so the mode button also has to be
      // visible and within reach of the mouse.
      QTest::mouseClick(dir_b, Qt::LeftButton);
      if (file1->isVisible() || !dir1->isVisible() || !subdirs->isVisible()) {
        script.Fail("directory mode shows the wrong fields");
      }
      dir1->setText(Sys("/typed/dir"));
      subdirs->setChecked(true);
      QTest::mouseClick(file_b, Qt::LeftButton);
      if (!file1->isVisible() || dir1->isVisible() || subdirs->isVisible()) {
        script.Fail("file mode shows the wrong fields");
      }
      // Both fields are read in both modes, including the one that is hidden at the time: hiding
      // must not clear a text.
      seen << file1->text() << dir1->text();
      QTest::mouseClick(dir_b, Qt::LeftButton);
      seen << file1->text() << dir1->text();
      Click(modal, "OkB", script);
    });
    TZap zap;
    QVERIFY(dialog.EditEntry(zap));
    QVERIFY2(script.Clean(), qPrintable(script.Report()));
    QCOMPARE(seen, (QStringList{Sys("/typed/file"), Sys("/typed/dir"), Sys("/typed/file"),
                                Sys("/typed/dir")}));
    // The mode at the moment of OK decides: directory mode was chosen last, so the typed file is
    // left out. The subdirectory box also kept its mark while file mode hid it.
    QCOMPARE(zap.Path1, SysPath("/typed/dir/"));
    QVERIFY(zap.SubDirs);
  }

  void CancelAndEscapeLeaveTheRecord() {
    for (const bool escape : {false, true}) {
      TFileF dialog;
      ModalScript script;
      script.Then([&](QWidget* modal) {
        Fill(modal, {true, {}, Sys("/s"), Sys("/t"), true}, script);
        if (escape) {
          QTest::keyClick(modal, Qt::Key_Escape);
        } else {
          Click(modal, "CancelB", script);
        }
      });
      // The record starts with values that differ in all three members from what the step types,
      // so any write to it on cancel or Escape would be seen.
      TZap zap{SysPath("/old/"), SysPath("/older/"), false};
      QVERIFY(!dialog.EditEntry(zap));
      QVERIFY2(script.Clean(), qPrintable(script.Report()));
      QCOMPARE(zap.Path1, SysPath("/old/"));
      QCOMPARE(zap.Path2, SysPath("/older/"));
      QVERIFY(!zap.SubDirs);
    }
  }

  // A record the dialog is opened on shows in its fields, and OK gives it back as it was.
  // Names that are not valid UTF-8 come back byte for byte.
  void RecordRoundTrips_data() {
    // The path columns hold QByteArray because a QString cannot carry bytes that are not valid
    // UTF-8; they would be lost before the dialog saw them.
    QTest::addColumn<QByteArray>("path1");
    QTest::addColumn<QByteArray>("path2");
    QTest::addColumn<bool>("subdirs");
    QTest::addColumn<bool>("directory_mode");
    QTest::newRow("directory") << QByteArray("/данные/") << QByteArray("/copy/") << true << true;
    // The mode is not stored in the record but follows from Path1: one that ends in CR LF opens in
    // file mode, one that ends in a separator in directory mode.
    QTest::newRow("one file") << QByteArray("/s/f.txt\r\n") << QByteArray("/copy/") << false
                              << false;
    QTest::newRow("two files") << QByteArray("/s/a\r\n/s/b\r\n") << QByteArray("/copy/") << false
                               << false;
    QTest::newRow("directories in Windows-1251")
        << QByteArray("/\xcf\xf0\xee\xe5\xea\xf2/") << QByteArray("/\xea\xee\xef\xe8\xff/") << true
        << true;
    // The byte FF occurs nowhere in valid UTF-8, so a plain conversion to QString and back cannot
    // return it. The row puts it in a file name and in the target as well.
    QTest::newRow("files with a byte that is no UTF-8")
        << QByteArray("/s/bad\xff.txt\r\n/s/\xcf\xf0.txt\r\n") << QByteArray("/t\xff/") << false
        << false;
  }

  void RecordRoundTrips() {
    QFETCH(QByteArray, path1);
    QFETCH(QByteArray, path2);
    QFETCH(bool, subdirs);
    QFETCH(bool, directory_mode);
    path1 = SysBytes(path1);
    path2 = SysBytes(path2);
    TFileF dialog;
    ModalScript script;
    bool mode_ok = false;
    script.Then([&](QWidget* modal) {
      // The mode and the box are read before OK, to show that the dialog set itself up from the
      // record. If the step never ran, mode_ok would stay false and fail the test.
      mode_ok = Child<QRadioButton>(modal, "DirB")->isChecked() == directory_mode &&
                Child<QCheckBox>(modal, "SubDirB")->isChecked() == subdirs;
      Click(modal, "OkB", script);
    });
    TZap zap{path1.toStdString(), path2.toStdString(), subdirs};
    QVERIFY(dialog.EditEntry(zap));
    QVERIFY2(script.Clean(), qPrintable(script.Report()));
    QVERIFY(mode_ok);
    QCOMPARE(QByteArray::fromStdString(zap.Path1), path1);
    QCOMPARE(QByteArray::fromStdString(zap.Path2), path2);
    QCOMPARE(zap.SubDirs, subdirs);
  }

  // A file whose name is not valid UTF-8, chosen in the dialog, is stored in the store file with
  // its own bytes, and so again after the entry is read back and saved in the dialog once more;
  // also when it stays in an edited list.
  void ChosenFileNotInUtf8KeepsItsBytesThroughTheStore() {
#ifdef _WIN32
    QSKIP("file names are UTF-16 here: no name is invalid UTF-8");
#endif
    testing::TempDir temp;
    temp.Write("bad\xff.txt");
    temp.Write("ok.txt");
    const std::string bad = temp / "bad\xff.txt";
    const testing::TestStore test_store;
    auto stored = [&](const TZap& zap) {
      store::ProjectStore(*session::OpenRegistry(test_store.location()))
          .SaveSettings("p", EntriesFromZap(zap));
      std::vector<base::SettingsEntry> entries;
      store::ProjectStore(*session::OpenRegistry(test_store.location())).LoadSettings("p", entries);
      return entries;
    };

    TFileF dialog;
    dialog.choose_files = [&](QWidget*) { return std::vector<std::string>{bad, temp / "ok.txt"}; };
    ModalScript script;
    script.Then([&](QWidget* modal) {
      Click(modal, "File1EBrowse", script);
      auto* file1 = Child<QLineEdit>(modal, "File1E");
      // The second file taken out of the list by hand.
      file1->setText(file1->text().left(file1->text().indexOf("\" \"") + 1));
      Child<QLineEdit>(modal, "Dir2E")->setText(QString::fromStdString(temp.path()));
      Click(modal, "OkB", script);
    });
    TZap zap;
    QVERIFY(dialog.EditEntry(zap));
    QVERIFY2(script.Clean(), qPrintable(script.Report()));
    QCOMPARE(zap.Path1, bad + "\r\n");
    std::vector<base::SettingsEntry> entries = stored(zap);
    QCOMPARE(entries.size(), std::size_t{1});
    QCOMPARE(entries[0].path1, bad);

    TZap again{entries[0].path1 + "\r\n", entries[0].path2, false};
    ModalScript again_script;
    QVERIFY(SaveAsShown(dialog, again, again_script));
    QVERIFY2(again_script.Clean(), qPrintable(again_script.Report()));
    entries = stored(again);
    QCOMPARE(entries.size(), std::size_t{1});
    QCOMPARE(entries[0].path1, bad);
    QCOMPARE(entries[0].path2, temp.path());
  }

  void DirectoryBrowseButtonsFillTheirFields() {
    TFileF dialog;
    struct Call {
      QString start;
      bool may_not_exist;
    };
    std::vector<Call> calls;
    dialog.choose_directory = [&](QWidget* parent, const QString& start, bool may_not_exist) {
      if (parent != &dialog) calls.push_back({"wrong parent", false});
      calls.push_back({start, may_not_exist});
      return may_not_exist ? Sys("/chosen/target") : Sys("/chosen/source");
    };
    ModalScript script;
    script.Then([&](QWidget* modal) {
      Fill(modal, {true, {}, Sys("/start/source"), Sys("/start/target"), false}, script);
      Click(modal, "Dir1EBrowse", script);
      Click(modal, "Dir2EBrowse", script);
      Click(modal, "OkB", script);
    });
    TZap zap;
    QVERIFY(dialog.EditEntry(zap));
    QVERIFY2(script.Clean(), qPrintable(script.Report()));
    QCOMPARE(calls.size(), std::size_t{2});
    QCOMPARE(calls[0].start, Sys("/start/source"));
    QVERIFY(!calls[0].may_not_exist);
    QCOMPARE(calls[1].start, Sys("/start/target"));
    QVERIFY(calls[1].may_not_exist);
    QCOMPARE(zap.Path1, SysPath("/chosen/source/"));
    QCOMPARE(zap.Path2, SysPath("/chosen/target/"));
  }

#ifndef _WIN32
  // The target chooser takes a folder that is not there yet, and does not make it. (Windows has
  // the system's chooser, which no test can drive.)
  void TargetChooserAcceptsAMissingFolder() {
    testing::TempDir temp;
    temp.MakeDir("existing");
    const QString root = QString::fromStdString(temp.path());
    for (const QString& name : {QString("not-yet"), QString("existing")}) {
      ModalScript script;
      script.Then([&](QWidget* modal) {
        auto* chooser = qobject_cast<QFileDialog*>(modal);
        auto* edit = chooser ? Child<QLineEdit>(modal, "fileNameEdit") : nullptr;
        if (edit == nullptr) {
          script.Fail("no file dialog with a name field");
          return;
        }
        edit->setText(name);
        QTest::keyClick(edit, Qt::Key_Return);
      });
      const QString chosen = ChooseDirectoryWithDialog(nullptr, root, true);
      QVERIFY2(script.Clean(), qPrintable(script.Report()));
      QCOMPARE(QDir::cleanPath(chosen), QDir::cleanPath(root + name));
    }
    QVERIFY(!QFileInfo::exists(root + "not-yet"));
  }
#endif

  // The dialog opens with the focus in the source field the user sees, not on a mode button.
  void TheShownSourceFieldHasTheFocus_data() {
    QTest::addColumn<bool>("directory_mode");
    QTest::addColumn<QString>("field");
    QTest::newRow("files: the file field") << false << "File1E";
    QTest::newRow("a directory: the directory field") << true << "Dir1E";
  }
  void TheShownSourceFieldHasTheFocus() {
    QFETCH(bool, directory_mode);
    QFETCH(QString, field);
    TFileF dialog;
    ModalScript script;
    QString focused;
    script.Then([&](QWidget* modal) {
      QWidget* focus = QApplication::focusWidget();
      focused = focus ? focus->objectName() : QString("nothing");
      if (focus != nullptr && !focus->isVisible()) focused += " (hidden)";
      Click(modal, "CancelB", script);
    });
    TZap zap;
    zap.Path1 = directory_mode ? SysPath("/src/") : SysPath("/src/a.txt") + "\r\n";
    zap.Path2 = SysPath("/dst/");
    QVERIFY(!dialog.EditEntry(zap));
    QVERIFY2(script.Clean(), qPrintable(script.Report()));
    QCOMPARE(focused, field);
  }

  // Each browse button is reached with Tab right after its field, and Alt+Down in the field
  // presses it; a screen reader names both.
  void BrowseButtonsAreReachedByKeyboard_data() {
    QTest::addColumn<bool>("directory_mode");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("field_name");
    QTest::addColumn<QString>("button_name");
    QTest::newRow("files") << false << "File1E"
                           << "Путь I: файлы"
                           << "Выбрать файлы Путь I";
    QTest::newRow("source directory") << true << "Dir1E"
                                      << "Путь I: директория"
                                      << "Выбрать директорию Путь I";
    QTest::newRow("target directory") << false << "Dir2E"
                                      << "Путь II: директория"
                                      << "Выбрать директорию Путь II";
  }
  void BrowseButtonsAreReachedByKeyboard() {
    QFETCH(bool, directory_mode);
    QFETCH(QString, field);
    QFETCH(QString, field_name);
    QFETCH(QString, button_name);
    TFileF dialog;
    int browsed = 0;
    dialog.choose_files = [&](QWidget*) {
      ++browsed;
      return std::vector<std::string>{};
    };
    dialog.choose_directory = [&](QWidget*, const QString&, bool) {
      ++browsed;
      return QString();
    };
    ModalScript script;
    QString after_tab;
    int by_alt_down = -1, by_space = -1;
    script.Then([&](QWidget* modal) {
      auto* edit = Child<QLineEdit>(modal, field.toLatin1().constData());
      auto* browse = Child<QToolButton>(modal, (field + "Browse").toLatin1().constData());
      if (edit == nullptr || browse == nullptr) {
        script.Fail("no field or button");
        return;
      }
      if (edit->accessibleName() != field_name)
        script.Fail("field named " + edit->accessibleName());
      if (browse->accessibleName() != button_name) {
        script.Fail("button named " + browse->accessibleName());
      }
      edit->setFocus();
      QTest::keyClick(edit, Qt::Key_Down, Qt::AltModifier);
      by_alt_down = browsed;
      QTest::keyClick(edit, Qt::Key_Tab);
      QWidget* focus = QApplication::focusWidget();
      after_tab = focus ? focus->objectName() : QString("nothing");
      if (focus != nullptr) QTest::keyClick(focus, Qt::Key_Space);
      by_space = browsed;
      Click(modal, "CancelB", script);
    });
    TZap zap;
    zap.Path1 = directory_mode ? SysPath("/src/") : SysPath("/src/a.txt") + "\r\n";
    zap.Path2 = SysPath("/dst/");
    QVERIFY(!dialog.EditEntry(zap));
    QVERIFY2(script.Clean(), qPrintable(script.Report()));
    QCOMPARE(by_alt_down, 1);
    QCOMPARE(after_tab, field + "Browse");
    QCOMPARE(by_space, 2);
  }

  // A dialog of fixed size offers no maximise button, and it is dressed in the windows' font.
  void TheDialogIsFixedAndUsesTheWindowsFont() {
    TFileF dialog;
    QVERIFY(dialog.windowFlags().testFlag(Qt::CustomizeWindowHint));
    QVERIFY(!dialog.windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
    QVERIFY(!dialog.windowFlags().testFlag(Qt::WindowMinimizeButtonHint));
    QVERIFY(dialog.windowFlags().testFlag(Qt::WindowCloseButtonHint));
    QVERIFY(dialog.windowFlags().testFlag(Qt::WindowTitleHint));
    QCOMPARE(dialog.font().families(), WindowFont().families());
    QCOMPARE(dialog.font().pixelSize(), 11);
    QCOMPARE(dialog.font().styleHint(), QFont::SansSerif);
  }
};

}  // namespace tandemir::settings

QTEST_MAIN(tandemir::settings::FileDialogTest)
#include "file_dialog_test.moc"
