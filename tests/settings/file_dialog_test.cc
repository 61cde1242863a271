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
#include <utility>
#include <vector>

#include "modal_script.h"
#include "settings/file_u.h"
#include "support/temp_dir.h"

namespace tandemir {

using testing::Child;
using testing::ModalScript;

namespace {

// What a step types into the dialog before it presses a button.
struct Input {
  bool directory_mode = false;
  QString file1;  // typed into the file field when not null
  QString dir1;
  QString dir2;
  bool subdirs = false;
};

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

void Click(QWidget* dialog, const char* name, ModalScript& script) {
  if (auto* button = Child<QAbstractButton>(dialog, name)) {
    button->click();
  } else {
    script.Fail(QString("no button ") + name);
  }
}

std::string Utf8(const QString& text) { return text.toUtf8().toStdString(); }

}  // namespace

class FileDialogTest : public QObject {
  Q_OBJECT

 private slots:
  void LooksAsDesigned() {
    TFileF dialog;
    ModalScript script;
    bool checked = false;
    script.Then([&](QWidget* modal) {
      checked = true;
      if (modal != &dialog) script.Fail("another window is modal");
      if (dialog.windowTitle() != "FileF") script.Fail("title " + dialog.windowTitle());
      if (dialog.pos() != QPoint(185, 122)) script.Fail("not at its designed place");
      if (!Child<QRadioButton>(modal, "FileB")->isChecked()) script.Fail("not in file mode");
      if (Child<QRadioButton>(modal, "DirB")->isChecked()) script.Fail("both modes checked");
      if (!Child<QPushButton>(modal, "OkB")->isDefault()) script.Fail("OK is not the default");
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
    QVERIFY(!dialog.EditEntry(zap));
    QVERIFY2(script.Clean() && checked, qPrintable(script.Report()));
    QCOMPARE(Child<QRadioButton>(&dialog, "DirB")->text(), QString("Директория"));
    QCOMPARE(Child<QRadioButton>(&dialog, "FileB")->text(), QString("Файл"));
    QCOMPARE(Child<QCheckBox>(&dialog, "SubDirB")->text(), QString("Включая поддиректории"));
    QCOMPARE(Child<QPushButton>(&dialog, "OkB")->text(), QString("Сохранить"));
    QCOMPARE(Child<QPushButton>(&dialog, "CancelB")->text(), QString("Отмена"));
  }

  void ThreeFilesInOneBrowseGiveThreeLines() {
    TFileF dialog;
    const QStringList chosen = {"/src/one.txt", "/src/два.txt", "/other/three"};
    dialog.choose_files = [&](QWidget*) { return chosen; };
    ModalScript script;
    script.Then([&](QWidget* modal) {
      Click(modal, "File1EBrowse", script);
      Child<QLineEdit>(modal, "Dir2E")->setText("/backup");
      Click(modal, "OkB", script);
    });
    TZap zap;
    QVERIFY(dialog.EditEntry(zap));
    QVERIFY2(script.Clean(), qPrintable(script.Report()));
    QCOMPARE(zap.Path1, "/src/one.txt\r\n" + Utf8("/src/два.txt") + "\r\n/other/three\r\n");
    QCOMPARE(zap.Path2, std::string("/backup/"));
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
    QTest::newRow("relative names as typed") << true << "data"
                                             << "copy" << false << "data/"
                                             << "copy/";
    QTest::newRow("cyrillic names") << true << "/данные"
                                    << "/копия" << true << "/данные/"
                                    << "/копия/";
    QTest::newRow("spaces kept") << true << " /a b "
                                 << "/c " << false << " /a b /"
                                 << "/c /";
  }

  void AcceptedFields() {
    QFETCH(bool, directory_mode);
    QFETCH(QString, dir1);
    QFETCH(QString, dir2);
    QFETCH(bool, subdirs);
    QFETCH(QString, path1);
    QFETCH(QString, path2);
    TFileF dialog;
    ModalScript script;
    script.Then([&](QWidget* modal) {
      Fill(modal, {directory_mode, {}, dir1, dir2, subdirs}, script);
      Click(modal, "OkB", script);
    });
    TZap zap;
    QVERIFY(dialog.EditEntry(zap));
    QVERIFY2(script.Clean(), qPrintable(script.Report()));
    QCOMPARE(zap.Path1, Utf8(path1));
    QCOMPARE(zap.Path2, Utf8(path2));
    QCOMPARE(zap.SubDirs, subdirs);
  }

  // A field that would make an unsound entry is refused with a message box; the dialog stays
  // open with what was typed, and takes the mended input.
  void RefusedFields_data() {
    QTest::addColumn<bool>("directory_mode");
    QTest::addColumn<QString>("file1");
    QTest::addColumn<QString>("dir1");
    QTest::addColumn<QString>("dir2");
    QTest::addColumn<QString>("message");
    const QString no_dir = "Укажите директорию";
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
  }

  void RefusedFields() {
    QFETCH(bool, directory_mode);
    QFETCH(QString, file1);
    QFETCH(QString, dir1);
    QFETCH(QString, dir2);
    QFETCH(QString, message);
    TFileF dialog;
    ModalScript script;
    QString kept_dir1, kept_dir2;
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
          Fill(modal, {true, {}, "/fixed", "/target", true}, script);
          Click(modal, "OkB", script);
        });
    TZap zap;
    QVERIFY(dialog.EditEntry(zap));
    QVERIFY2(script.Clean(), qPrintable(script.Report()));
    QCOMPARE(script.texts().size(), 1);
    QVERIFY2(script.texts().first().contains(message), qPrintable(script.texts().first()));
    QCOMPARE(kept_dir1, dir1);
    QCOMPARE(kept_dir2, dir2);
    QCOMPARE(zap.Path1, std::string("/fixed/"));
    QCOMPARE(zap.Path2, std::string("/target/"));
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
    QTest::newRow("target inside") << "src"
                                   << "src/inner" << target_inside << "Dir2E";
    QTest::newRow("target not there yet inside") << "src/"
                                                 << "src/new/deeper/" << target_inside << "Dir2E";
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
    QVERIFY(
        QFile::link(QString::fromStdString(temp / "src"), QString::fromStdString(temp / "link")));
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
          if (QWidget* widget = dialog.focusWidget()) focus = widget->objectName();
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
    auto as_stored = [&](const QString& typed) {
      return Utf8(root + typed + (typed.endsWith('/') ? "" : "/"));
    };
    QCOMPARE(zap.Path1, as_stored(dir1));
    QCOMPARE(zap.Path2, as_stored(dir2));
    QVERIFY(!zap.SubDirs);
    QVERIFY(!QFileInfo::exists(root + "src/new"));
  }

  // Directories side by side, or one directory named twice, make a sound entry with
  // subdirectories.
  void DirectoriesNotNestedAreTakenWithSubdirectories() {
    testing::TempDir temp;
    temp.MakeDir("a/b");
    temp.MakeDir("ab");
    QVERIFY(QFile::link(QString::fromStdString(temp / "a"), QString::fromStdString(temp / "la")));
    const QString root = QString::fromStdString(temp.path());
    const std::vector<std::pair<QString, QString>> pairs = {
        {"a/", "ab/"}, {"ab/", "a/b/"}, {"a/", "a/"}, {"a/", "la/"}, {"a/b/", "ab/b/"}};
    for (const auto& [dir1, dir2] : pairs) {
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

  void ChosenFileWithBangIsRefused() {
    TFileF dialog;
    dialog.choose_files = [](QWidget*) { return QStringList{"/s/ok.txt", "/s/no!.txt"}; };
    ModalScript script;
    script
        .Then([&](QWidget* modal) {
          Click(modal, "File1EBrowse", script);
          Child<QLineEdit>(modal, "Dir2E")->setText("/t");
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

  void FileModeWithNothingChosenGivesNoLine() {
    TFileF dialog;
    ModalScript script;
    script.Then([&](QWidget* modal) {
      Child<QLineEdit>(modal, "Dir2E")->setText("/t/");
      Click(modal, "OkB", script);
    });
    TZap zap;
    QVERIFY(dialog.EditEntry(zap));
    QVERIFY2(script.Clean(), qPrintable(script.Report()));
    QCOMPARE(zap.Path1, std::string());
    QCOMPARE(zap.Path2, std::string("/t/"));
  }

  // The files of a browse belong to that opening of the dialog only.
  void ChosenFilesAreForgottenOnReopen() {
    TFileF dialog;
    dialog.choose_files = [](QWidget*) { return QStringList{"/s/a", "/s/b"}; };
    {
      ModalScript script;
      script.Then([&](QWidget* modal) {
        Click(modal, "File1EBrowse", script);
        Child<QLineEdit>(modal, "Dir2E")->setText("/t");
        Click(modal, "OkB", script);
      });
      TZap zap;
      QVERIFY(dialog.EditEntry(zap));
      QVERIFY2(script.Clean(), qPrintable(script.Report()));
      QCOMPARE(zap.Path1, std::string("/s/a\r\n/s/b\r\n"));
    }
    ModalScript script;
    QString shown = "unread";
    script.Then([&](QWidget* modal) {
      shown = Child<QLineEdit>(modal, "File1E")->text();
      Child<QLineEdit>(modal, "Dir2E")->setText("/t");
      Click(modal, "OkB", script);
    });
    TZap zap;
    QVERIFY(dialog.EditEntry(zap));
    QVERIFY2(script.Clean(), qPrintable(script.Report()));
    QCOMPARE(shown, QString());
    QCOMPARE(zap.Path1, std::string());
  }

  void TypedFilePathIsTheChosenFile() {
    TFileF dialog;
    dialog.choose_files = [](QWidget*) { return QStringList{"/s/a", "/s/b"}; };
    ModalScript script;
    script.Then([&](QWidget* modal) {
      auto* file1 = Child<QLineEdit>(modal, "File1E");
      Click(modal, "File1EBrowse", script);
      // Typing over the browse's text replaces its files.
      file1->clear();
      QTest::keyClicks(file1, "/typed/name.txt");
      Child<QLineEdit>(modal, "Dir2E")->setText("/t");
      Click(modal, "OkB", script);
    });
    TZap zap;
    QVERIFY(dialog.EditEntry(zap));
    QVERIFY2(script.Clean(), qPrintable(script.Report()));
    QCOMPARE(zap.Path1, std::string("/typed/name.txt\r\n"));
  }

  void CancelledBrowseKeepsTheFormerChoice() {
    TFileF dialog;
    int browses = 0;
    dialog.choose_files = [&](QWidget*) {
      return ++browses == 1 ? QStringList{"/s/a"} : QStringList{};
    };
    ModalScript script;
    script.Then([&](QWidget* modal) {
      Click(modal, "File1EBrowse", script);
      Click(modal, "File1EBrowse", script);
      Child<QLineEdit>(modal, "Dir2E")->setText("/t");
      Click(modal, "OkB", script);
    });
    TZap zap;
    QVERIFY(dialog.EditEntry(zap));
    QVERIFY2(script.Clean(), qPrintable(script.Report()));
    QCOMPARE(browses, 2);
    QCOMPARE(zap.Path1, std::string("/s/a\r\n"));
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
      file1->setText("/typed/file");
      Child<QLineEdit>(modal, "Dir2E")->setText("/t");
      QTest::mouseClick(dir_b, Qt::LeftButton);
      if (file1->isVisible() || !dir1->isVisible() || !subdirs->isVisible()) {
        script.Fail("directory mode shows the wrong fields");
      }
      dir1->setText("/typed/dir");
      subdirs->setChecked(true);
      QTest::mouseClick(file_b, Qt::LeftButton);
      if (!file1->isVisible() || dir1->isVisible() || subdirs->isVisible()) {
        script.Fail("file mode shows the wrong fields");
      }
      seen << file1->text() << dir1->text();
      QTest::mouseClick(dir_b, Qt::LeftButton);
      seen << file1->text() << dir1->text();
      Click(modal, "OkB", script);
    });
    TZap zap;
    QVERIFY(dialog.EditEntry(zap));
    QVERIFY2(script.Clean(), qPrintable(script.Report()));
    QCOMPARE(seen, (QStringList{"/typed/file", "/typed/dir", "/typed/file", "/typed/dir"}));
    QCOMPARE(zap.Path1, std::string("/typed/dir/"));
    QVERIFY(zap.SubDirs);
  }

  void CancelAndEscapeLeaveTheRecord() {
    for (const bool escape : {false, true}) {
      TFileF dialog;
      ModalScript script;
      script.Then([&](QWidget* modal) {
        Fill(modal, {true, {}, "/s", "/t", true}, script);
        if (escape) {
          QTest::keyClick(modal, Qt::Key_Escape);
        } else {
          Click(modal, "CancelB", script);
        }
      });
      TZap zap{"/old/", "/older/", false};
      QVERIFY(!dialog.EditEntry(zap));
      QVERIFY2(script.Clean(), qPrintable(script.Report()));
      QCOMPARE(zap.Path1, std::string("/old/"));
      QCOMPARE(zap.Path2, std::string("/older/"));
      QVERIFY(!zap.SubDirs);
    }
  }

  // A record the dialog is opened on shows in its fields, and OK gives it back as it was.
  void RecordRoundTrips_data() {
    QTest::addColumn<QString>("path1");
    QTest::addColumn<QString>("path2");
    QTest::addColumn<bool>("subdirs");
    QTest::addColumn<bool>("directory_mode");
    QTest::newRow("directory") << "/данные/"
                               << "/copy/" << true << true;
    QTest::newRow("one file") << "/s/f.txt\r\n"
                              << "/copy/" << false << false;
    QTest::newRow("two files") << "/s/a\r\n/s/b\r\n"
                               << "/copy/" << false << false;
  }

  void RecordRoundTrips() {
    QFETCH(QString, path1);
    QFETCH(QString, path2);
    QFETCH(bool, subdirs);
    QFETCH(bool, directory_mode);
    TFileF dialog;
    ModalScript script;
    bool mode_ok = false;
    script.Then([&](QWidget* modal) {
      mode_ok = Child<QRadioButton>(modal, "DirB")->isChecked() == directory_mode &&
                Child<QCheckBox>(modal, "SubDirB")->isChecked() == subdirs;
      Click(modal, "OkB", script);
    });
    TZap zap{Utf8(path1), Utf8(path2), subdirs};
    QVERIFY(dialog.EditEntry(zap));
    QVERIFY2(script.Clean(), qPrintable(script.Report()));
    QVERIFY(mode_ok);
    QCOMPARE(zap.Path1, Utf8(path1));
    QCOMPARE(zap.Path2, Utf8(path2));
    QCOMPARE(zap.SubDirs, subdirs);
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
      return may_not_exist ? QString("/chosen/target") : QString("/chosen/source");
    };
    ModalScript script;
    script.Then([&](QWidget* modal) {
      Fill(modal, {true, {}, "/start/source", "/start/target", false}, script);
      Click(modal, "Dir1EBrowse", script);
      Click(modal, "Dir2EBrowse", script);
      Click(modal, "OkB", script);
    });
    TZap zap;
    QVERIFY(dialog.EditEntry(zap));
    QVERIFY2(script.Clean(), qPrintable(script.Report()));
    QCOMPARE(calls.size(), std::size_t{2});
    QCOMPARE(calls[0].start, QString("/start/source"));
    QVERIFY(!calls[0].may_not_exist);
    QCOMPARE(calls[1].start, QString("/start/target"));
    QVERIFY(calls[1].may_not_exist);
    QCOMPARE(zap.Path1, std::string("/chosen/source/"));
    QCOMPARE(zap.Path2, std::string("/chosen/target/"));
  }

  // The target chooser takes a folder that is not there yet, and does not make it.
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
};

}  // namespace tandemir

QTEST_MAIN(tandemir::FileDialogTest)
#include "file_dialog_test.moc"
