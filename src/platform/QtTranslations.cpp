// Qt's Turkish translations from Qt's own translations folder.
#include "QtTranslations.h"

#include <QCoreApplication>
#include <QLibraryInfo>

namespace fb {

std::unique_ptr<QTranslator> InstallQtTurkish() {
    auto translator = std::make_unique<QTranslator>();
    // Every text of Qt's that the program shows comes from Qt's base module.
    if (!translator->load(QStringLiteral("qtbase_tr"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        return nullptr;
    }
    QCoreApplication::installTranslator(translator.get());
    return translator;
}

}  // namespace fb
