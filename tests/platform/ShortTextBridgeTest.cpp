// The boundary between Qt's Unicode texts and the code-page-1254 short-text
// functions: which characters 1254 has, and short-text functions run on
// texts holding characters it lacks.
#include <gtest/gtest.h>

#include "DigitGrouping.h"
#include "ShortTextBridge.h"
#include "TextCase.h"

namespace fb {
namespace {

TEST(ShortTextBridgeTest, CharactersOfCodePage1254) {
    for (const QChar character : QStringLiteral("aZ09 .,İıŞşĞğÜüÖöÇç€âÿŸ")) {
        EXPECT_TRUE(InCp1254(character)) << int(character.unicode());
    }
    for (const QChar character : QStringLiteral("łЖ漢ŉ")) {
        EXPECT_FALSE(InCp1254(character)) << int(character.unicode());
    }
    // A QChar is one UTF-16 unit, so a character such as an emoji arrives as two halves, neither
    // of which the code page has.
    EXPECT_FALSE(InCp1254(QChar(0xD83D))) << "a surrogate half";
}

TEST(ShortTextBridgeTest, RoundTripAndLossyConversion) {
    const QString turkish = QStringLiteral("İstanbul'da ış € 1,5");
    EXPECT_EQ(FromShortText(ToShortTextLossy(turkish)), turkish);
    EXPECT_EQ(ToShortTextLossy(QStringLiteral("ał")), std::string("a?"));
}

TEST(ShortTextBridgeTest, ForeignCharactersPassThroughShortTextFunctions) {
    const auto upper = [](std::string_view text) { return TurkishUpper(text, true); };
    const auto capitalise = [](std::string_view text) {
        return NormalizeCase(text, kCaseCapitalised, true);
    };
    const struct {
        QString text;
        std::function<ShortText(std::string_view)> convert;
        QString expected;
    } rows[] = {
        {QStringLiteral("iłi"), upper, QStringLiteral("İłİ")},
        {QStringLiteral("😀 iş"), upper, QStringLiteral("😀 İŞ")},
        {QStringLiteral("  łódź   şehir  "), capitalise, QStringLiteral("łódź Şehir")},
        {QStringLiteral("12ł4567"), GroupThousands, QStringLiteral("1,2ł4,567")},
        {QStringLiteral("1234567"), GroupThousands, QStringLiteral("1,234,567")},
        {QString(), GroupThousands, QString()},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(ThroughShortText(row.text, row.convert), row.expected) << row.text.toStdString();
    }
}

TEST(ShortTextBridgeTest, TheStandInIsAByteTheTextDoesNotHold) {
    // Control bytes in the text itself stay apart from the stand-in.
    const QString text = QString(QChar(1)) + QStringLiteral("ał") + QChar(2);
    const auto upper = [](std::string_view t) { return TurkishUpper(t, true); };
    EXPECT_EQ(ThroughShortText(text, upper), QString(QChar(1)) + QStringLiteral("Ał") + QChar(2));
}

}  // namespace
}  // namespace fb
