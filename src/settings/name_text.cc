#include "settings/name_text.h"

#include <QByteArray>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QVariant>

namespace tandemir::settings {

namespace {

constexpr char kBytes[] = "tandemirNameBytes";
constexpr char kShown[] = "tandemirNameShown";

}  // namespace

QString ShownName(std::string_view bytes) {
#ifdef Q_OS_WIN
  return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
#else
  return QFile::decodeName(QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())));
#endif
}

std::string TypedName(const QString& text) {
#ifdef Q_OS_WIN
  return text.toStdString();
#else
  return QFile::encodeName(text).toStdString();
#endif
}

void SetName(QLineEdit& edit, const std::string& bytes) {
  const QString shown = ShownName(bytes);
  edit.setProperty(kBytes, QByteArray::fromStdString(bytes));
  edit.setProperty(kShown, shown);
  edit.setText(shown);
}

std::string NameOf(const QLineEdit& edit) {
  const QVariant shown = edit.property(kShown);
  // A field that SetName never filled has no such property, so its text is encoded instead.
  if (shown.isValid() && shown.toString() == edit.text()) {
    return edit.property(kBytes).toByteArray().toStdString();
  }
  return TypedName(edit.text());
}

void AddName(QComboBox& combo, const std::string& bytes) {
  combo.addItem(ShownName(bytes), QByteArray::fromStdString(bytes));
}

std::string NameOf(const QComboBox& combo) {
  const int index = combo.currentIndex();
  // An editable combo can keep its current index while the user types something else, so the index
  // alone does not prove that the item is meant.
  if (index >= 0 && combo.itemText(index) == combo.currentText()) {
    const QVariant bytes = combo.itemData(index);
    if (bytes.isValid()) return bytes.toByteArray().toStdString();
  }
  return TypedName(combo.currentText());
}

}  // namespace tandemir::settings
