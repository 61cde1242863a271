// Qt's own strings (the standard buttons of message boxes) in Russian, as the rest of the windows.
#pragma once

class QTranslator;

namespace tandemir::shell {

// Loads Qt's Russian translation into `translator`, which must outlive its use, and installs it:
// from a "translations" folder beside the program when there is one (a Windows folder as
// shipped), else from Qt's own. False when the translation is in neither.
bool InstallQtRussian(QTranslator& translator);

}  // namespace tandemir::shell
