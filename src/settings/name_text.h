// Names held as raw bytes (paths, project names) shown in widgets and read back. Qt turns bytes
// that are not valid UTF-8 into U+FFFD and cannot turn them back (QFile::encodeName of
// QFile::decodeName, Qt 6.4), so a widget keeps a name's bytes beside the text it shows: a text
// left as shown reads back as those bytes, a changed one as the bytes of the new text.
#pragma once

#include <QString>
#include <string>
#include <string_view>

class QComboBox;
class QLineEdit;

namespace tandemir::settings {

// The text that shows `bytes`; lossy where they are not valid UTF-8. On Windows the bytes are
// always UTF-8, as the platform gives every name there, never the ANSI code page that Qt's file
// name encoding would read and write.
QString ShownName(std::string_view bytes);
// The bytes of a text the user typed.
std::string TypedName(const QString& text);

// Shows `bytes` in `edit`, and keeps them for NameOf.
void SetName(QLineEdit& edit, const std::string& bytes);
// The kept bytes while `edit` shows what SetName put there, else the typed text's.
std::string NameOf(const QLineEdit& edit);

// Adds an item showing `bytes`, with the bytes as its data.
void AddName(QComboBox& combo, const std::string& bytes);
// The current item's bytes while the edit text is that item's, else the typed text's.
std::string NameOf(const QComboBox& combo);

}  // namespace tandemir::settings
