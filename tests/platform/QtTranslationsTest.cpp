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

// The menu's texts without their shortcuts, which differ between platforms.
QStringList MenuTexts(TCustomEdit& edit) {
    const std::unique_ptr<QMenu> menu(edit.createStandardContextMenu());
    QStringList texts;
    for (const QAction* action : menu->actions()) {
        if (!action->isSeparator()) {
            texts.push_back(action->text().section(QLatin1Char('\t'), 0, 0));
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
                                       QStringLiteral("&Geri al"),
                                       QStringLiteral("&Yinele"),
                                       QStringLiteral("Ke&s"),
                                       QStringLiteral("&Kopyala"),
                                       QStringLiteral("Ya&pıştır"),
                                       QStringLiteral("Sil"),
                                       QStringLiteral("Tümünü Seç"),
                                   }));
    }
    EXPECT_EQ(MenuTexts(edit).front(), QStringLiteral("&Undo"));
}

}  // namespace
}  // namespace fb
