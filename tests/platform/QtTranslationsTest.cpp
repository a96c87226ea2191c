// Qt's own texts in Turkish: the edit boxes' context menu while the
// translations are installed, and Qt's English again once they are gone.
#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QStringList>
#include <memory>

#include "CustomEdit.h"
#include "QtTranslations.h"

namespace fb {
namespace {

QStringList MenuTexts(TCustomEdit& edit) {
    const std::unique_ptr<QMenu> menu(edit.createStandardContextMenu());
    QStringList texts;
    for (const QAction* action : menu->actions()) {
        if (!action->isSeparator()) {
            texts.push_back(action->text());
        }
    }
    return texts;
}

TEST(QtTranslationsTest, AnEditBoxsContextMenuSpeaksTurkishWhileInstalled) {
    TCustomEdit edit;
    edit.SetText(QStringLiteral("abc"));
    {
        const std::unique_ptr<QTranslator> turkish = InstallQtTurkish();
        ASSERT_NE(turkish, nullptr) << "Qt's Turkish translations are not installed";
        EXPECT_EQ(MenuTexts(edit), (QStringList{
                                       QStringLiteral("&Geri al\tCtrl+Z"),
                                       QStringLiteral("&Yinele\tCtrl+Y"),
                                       QStringLiteral("Ke&s\tCtrl+X"),
                                       QStringLiteral("&Kopyala\tCtrl+C"),
                                       QStringLiteral("Ya&pıştır\tCtrl+V"),
                                       QStringLiteral("Sil"),
                                       QStringLiteral("Tümünü Seç\tCtrl+A"),
                                   }));
    }
    EXPECT_EQ(MenuTexts(edit).front(), QStringLiteral("&Undo\tCtrl+Z"));
}

}  // namespace
}  // namespace fb
