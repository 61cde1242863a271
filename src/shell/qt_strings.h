// Qt's own strings (the standard buttons of message boxes) in Russian, as the rest of the windows.
#pragma once

class QTranslator;

namespace tandemir {

// Loads Qt's Russian translation from Qt's translations folder into `translator`, which must
// outlive its use, and installs it. False when the translation is not installed.
bool InstallQtRussian(QTranslator& translator);

}  // namespace tandemir
