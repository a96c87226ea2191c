// Qt's own texts (the folder picker, the standard buttons, the edit boxes'
// context menus) in Turkish, as the rest of the program speaks.
#pragma once

#include <QTranslator>
#include <memory>

namespace fb {

// Loads Qt's Turkish translations and installs them on the application;
// they apply while the returned translator lives. None when they are not
// installed (Debian: qt6-translations-l10n).
[[nodiscard]] std::unique_ptr<QTranslator> InstallQtTurkish();

}  // namespace fb
