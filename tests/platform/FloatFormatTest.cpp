// Numbers in the locale's number format: grouping, two decimals rounded half
// away from zero after the rounding to significant digits, the exponent form
// for values wider than the precision, and the special values.
#include <gtest/gtest.h>

#include <limits>

#include "FloatFormat.h"

namespace fb {
namespace {

TEST(FloatFormatTest, NumberFormatWithTwoDecimals) {
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    const QLocale turkish(QLocale::Turkish, QLocale::Turkey);
    const struct {
        long double value;
        const char* english;
        const char* turkish;
    } rows[] = {
        {0, "0.00", "0,00"},
        {2, "2.00", "2,00"},
        {999, "999.00", "999,00"},
        {1000, "1,000.00", "1.000,00"},
        {1234.5L, "1,234.50", "1.234,50"},
        {-1234567.891L, "-1,234,567.89", "-1.234.567,89"},
        {0.005L, "0.01", "0,01"},
        {-0.125L, "-0.13", "-0,13"},
        {999.995L, "1,000.00", "1.000,00"},
        {-0.001L, "0.00", "0,00"},
        {123456789012345678.0L, "123,456,789,012,345,678.00", "123.456.789.012.345.678,00"},
        {1.1E+4932L, "1.1E4932", "1,1E4932"},
        {-1.1E+4932L, "-1.1E4932", "-1,1E4932"},
        {1E18L, "1E18", "1E18"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(FormatFloatNumber(row.value, 18, 2, english).toStdString(), row.english);
        EXPECT_EQ(FormatFloatNumber(row.value, 18, 2, turkish).toStdString(), row.turkish);
    }
}

TEST(FloatFormatTest, PrecisionRoundsBeforeTheDecimals) {
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    // The value is first cut to its significant digits, then written with
    // its decimals.
    EXPECT_EQ(FormatFloatNumber(1234.5678L, 4, 2, english), QStringLiteral("1,235.00"));
    EXPECT_EQ(FormatFloatNumber(12.5L, 18, 0, english), QStringLiteral("13"));
    EXPECT_EQ(FormatFloatNumber(123456, 4, 2, english), QStringLiteral("1.235E5"));
}

TEST(FloatFormatTest, SpecialValues) {
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    EXPECT_EQ(FormatFloatNumber(std::numeric_limits<long double>::quiet_NaN(), 18, 2, english),
              QStringLiteral("NAN"));
    EXPECT_EQ(FormatFloatNumber(std::numeric_limits<long double>::infinity(), 18, 2, english),
              QStringLiteral("INF"));
    EXPECT_EQ(FormatFloatNumber(-std::numeric_limits<long double>::infinity(), 18, 2, english),
              QStringLiteral("-INF"));
}

}  // namespace
}  // namespace fb
