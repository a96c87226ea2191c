// Number texts: formatting with its rounding and 20-character cut, the
// tolerant readers, and padding.
#include <gtest/gtest.h>

#include <cfloat>
#include <clocale>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "NumberText.h"

namespace fb {
namespace {

struct FormatCase {
    long double value;
    std::uint8_t width;
    const char* expected;
};

void expectFormats(const std::vector<FormatCase>& cases) {
    for (const auto& c : cases) {
        EXPECT_EQ(FormatNumber(c.width, c.value), c.expected)
            << "value " << static_cast<double>(c.value) << ", width " << int{c.width};
    }
}

TEST(FormatNumber, WritesTheBasicTable) {
    expectFormats({
        {100, 0, "100"},
        {2.5L, 0, "2.5"},
        {0.5L, 0, "0.5"},
        {-0.25L, 0, "-0.25"},
        {3.14159L, 0, "3.1416"},
        {1234.00001L, 0, "1234"},
        {0, 0, "0"},
        {0.00004L, 0, "0"},
        {-0.00001L, 0, "-0"},
        {3, 5, "    3"},
        {3, 10, "       3"},
    });
}

TEST(FormatNumber, WidthOnlyKeepsBlanksOfTheField) {
    expectFormats({
        // The minus sign stops the trimming, whatever the width.
        {-0.5L, 0, "-0.5"},
        {-0.5L, 2, "-0.5"},
        {-0.5L, 8, "    -0.5"},
        {-0.5L, 10, "      -0.5"},
        // A leading zero removed by the width comes back in front of the point.
        {0.5L, 2, "0.5"},
        {0.5L, 3, "0.5"},
        {0.5L, 5, "  0.5"},
        // No more than the 13-character field less the trimmed decimals.
        {3, 13, "       3"},
        {3, 255, "       3"},
        {100, 20, "     100"},
        {12.75L, 6, " 12.75"},
        {0, 3, "  0"},
    });
}

TEST(FormatNumber, RoundsHalfAwayFromZeroOnEighteenSignificantDigits) {
    expectFormats({
        {0.00005L, 0, "0.0001"},
        {-0.00005L, 0, "-0.0001"},
        {2.00015L, 0, "2.0002"},
        {9.99995L, 0, "10"},
        {-9.99995L, 0, "-10"},
        {999999999.99995L, 0, "1000000000"},
        {0.99999L, 0, "1"},
        // Just below the half in binary, but the half in 18 digits.
        {1.000049999999999999L, 0, "1.0001"},
        {-1.000049999999999999L, 0, "-1.0001"},
        // Still below the half in 18 digits.
        {1.00004999999999999L, 0, "1"},
        // Below 1 the expansion is taken to 17 decimals: this one reaches the
        // half there, though its 18 significant digits stay below it.
        {0.123449999999999999L, 0, "0.1235"},
        {0.12344999999999999L, 0, "0.1234"},
        {0.000049999999999999999L, 0, "0.0001"},
        // Digits past the 18th significant one are written as 0.
        {123456789012345.6789L, 0, "123456789012345.679"},
        {-123456789012345.6789L, 0, "-123456789012345.679"},
    });
}

TEST(FormatNumber, KeepsTheFirstTwentyCharacters) {
    expectFormats({
        // 16 to 19 digits before the point: the last decimals go.
        {1234567890123456.5L, 0, "1234567890123456.5"},
        {1234567890123456.789L, 0, "1234567890123456.79"},
        {12345678901234567.5L, 0, "12345678901234567.5"},
        {123456789012345678.75L, 0, "123456789012345679"},
        {1234567890123456789.0L, 0, "1234567890123456790"},
        // 20 digits and more: the first 20 digits, no point, zeros kept.
        {1e19L, 0, "10000000000000000000"},
        {12345678901234567890.0L, 0, "12345678901234567900"},
        {123456789012345678901.0L, 0, "12345678901234567900"},
        // A negative value reaches each limit one digit earlier.
        {-123456789012345.25L, 0, "-123456789012345.25"},
        {-123456789012345678.0L, 0, "-123456789012345678"},
        {-1234567890123456789.0L, 0, "-1234567890123456790"},
        {-12345678901234567890.0L, 0, "-1234567890123456790"},
        // Width cannot lengthen a cut text.
        {1e19L, 255, "10000000000000000000"},
    });
}

TEST(FormatNumber, StaysANumberTextForValuesNeverPassed) {
    const long double values[] = {
        1e36L,
        -1e36L,
        LDBL_MAX,
        -LDBL_MAX,
        LDBL_TRUE_MIN,
        std::numeric_limits<long double>::infinity(),
        -std::numeric_limits<long double>::infinity(),
        std::numeric_limits<long double>::quiet_NaN(),
    };
    for (long double value : values) {
        const ShortText text = FormatNumber(0, value);
        EXPECT_FALSE(text.empty());
        EXPECT_LE(text.size(), kNumberTextMax) << text;
    }
    EXPECT_EQ(NumberToText(LDBL_MAX), "11897314953572317700");
    EXPECT_EQ(NumberToText(LDBL_TRUE_MIN), "0");
}

TEST(NumberToText, IsFormatNumberWithWidthZero) {
    for (long double value : {0.0L, 85.0L, -0.5L, 3.14159L, 1e19L, -0.00001L}) {
        EXPECT_EQ(NumberToText(value), FormatNumber(0, value));
    }
    EXPECT_EQ(NumberToText(85), "85");
    // Negative zero is zero, not a negative value.
    EXPECT_EQ(NumberToText(-0.0L), "0");
}

TEST(NumberToText, DoesNotFollowTheNumericLocale) {
    // Qt sets the user's locale at start; Turkish writes a decimal comma.
    const std::string previous = std::setlocale(LC_NUMERIC, nullptr);
    if (std::setlocale(LC_NUMERIC, "tr_TR.UTF-8") == nullptr &&
        std::setlocale(LC_NUMERIC, "de_DE.UTF-8") == nullptr) {
        GTEST_SKIP() << "no locale with a decimal comma installed";
    }
    const ShortText written = NumberToText(1234.5L);
    const double read = TextToFloat("1,234.5");
    std::setlocale(LC_NUMERIC, previous.c_str());
    EXPECT_EQ(written, "1234.5");
    EXPECT_EQ(read, 1234.5);
}

TEST(NumberToText, ReadsBackThroughTextToFloat) {
    // Four-decimal values of moderate size survive the round trip.
    for (long long tenThousandths = -2000000; tenThousandths <= 2000000; tenThousandths += 7919) {
        const long double value = static_cast<long double>(tenThousandths) / 10000.0L;
        const ShortText text = NumberToText(value);
        EXPECT_DOUBLE_EQ(TextToFloat(text), static_cast<double>(value)) << text;
    }
}

struct IntegerCase {
    std::string text;
    std::int64_t expected;
};

TEST(TextToInteger, ReadsTheTable) {
    const IntegerCase cases[] = {
        {"1,250", 1250}, {"75%", 75},       {"+12", 12}, {"0042", 42}, {"-8", -8},
        {"3.9", 3},      {"1.x", 1},        {".5", 0},   {"12 ", 0},   {"12a", 0},
        {"5-", 0},       {"2147483648", 0}, {"", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TextToInteger(c.text), c.expected) << '"' << c.text << '"';
    }
}

TEST(TextToInteger, ToleratesOnlyItsOwnMarks) {
    const IntegerCase cases[] = {
        // Never rounds; the part after the point is never looked at.
        {"12.9", 12},
        {"7.abc", 7},
        {"-7.9", -7},
        {"7.1.2", 7},
        {".", 0},
        {"-.5", 0},
        // Marks skipped wherever they stand.
        {"%+,12", 12},
        {"-,5", -5},
        {"+-5", -5},
        {"1,2,3%", 123},
        // The sign only in first place, only once, with digits after it.
        {"-", 0},
        {"--5", 0},
        {"1-2", 0},
        {"-0", 0},
        // Anything else spoils the text, also a blank or a letter of 1254.
        {" 12", 0},
        {"1 000", 0},
        {"\xFD"
         "5",
         0},
        {"1e5", 0},
        {"0x10", 0},
        // The signed 32-bit range, leading zeros allowed.
        {"2147483647", 2147483647},
        {"-2147483648", -2147483648LL},
        {"-2147483649", 0},
        {"00000000002147483647", 2147483647},
        {"99999999999999999999", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TextToInteger(c.text), c.expected) << '"' << c.text << '"';
    }
}

TEST(TextToInteger, LooksAtTwentyCharactersOnly) {
    const IntegerCase cases[] = {
        {"00000000000000000042 and more", 42},
        {"00000000000000000042abc", 42},
        {"-0000000000000000042x", -42},
        // A point or digits past the 20th character are not seen either.
        {"00000000000000000012.9", 12},
        {"0000000000000000001234", 12},
        {"0000000000000000000012", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TextToInteger(c.text), c.expected) << '"' << c.text << '"';
    }
}

struct FloatCase {
    std::string text;
    double expected;
};

TEST(TextToFloat, ReadsTheTable) {
    const FloatCase cases[] = {
        {"1,234.5", 1234.5}, {"1,5", 15}, {"12%", 12},  {"+3", 3},  {"-0.25", -0.25},
        {".5", 0.5},         {"5.", 5},   {"1.2.3", 0}, {"1e5", 0}, {"", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TextToFloat(c.text), c.expected) << '"' << c.text << '"';
    }
}

TEST(TextToFloat, ReadsOnlyPlainDecimals) {
    const FloatCase cases[] = {
        {".", 0},
        {"-.", 0},
        {"-.5", -0.5},
        {"-5.", -5},
        {"-", 0},
        {"5-", 0},
        {"--1", 0},
        {"1-2", 0},
        {"1,234,567.25", 1234567.25},
        {"%+12.5%", 12.5},
        {"0.1", 0.1},
        {"12345678901234567890", 12345678901234567890.0},
        // Nothing a platform parser would also take.
        {"1E5", 0},
        {"inf", 0},
        {"nan", 0},
        {"0x10", 0},
        {"1.5 ", 0},
        {" 1.5", 0},
        {"1;5", 0},
        {"\xFD"
         "1",
         0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TextToFloat(c.text), c.expected) << '"' << c.text << '"';
    }
}

TEST(TextToFloat, LooksAtTwentyCharactersOnly) {
    EXPECT_EQ(TextToFloat("1.500000000000000000e5"), 1.5);
    EXPECT_EQ(TextToFloat("-1.50000000000000000 anything"), -1.5);
    EXPECT_EQ(TextToFloat("0000000000000000002.5"), 2.0);
    // A second point past the 20th character is not seen.
    EXPECT_EQ(TextToFloat("1.250000000000000000.5"), 1.25);
}

TEST(TextToFloat, ZeroHasNoSign) {
    for (const char* text : {"-0", "-0.000", "-.", "-0,0"}) {
        const double value = TextToFloat(text);
        EXPECT_EQ(value, 0) << text;
        EXPECT_FALSE(std::signbit(value)) << text;
    }
}

TEST(RepeatChar, RepeatsCountTimes) {
    EXPECT_EQ(RepeatChar(0, 'x'), "");
    EXPECT_EQ(RepeatChar(3, '0'), "000");
    EXPECT_EQ(RepeatChar(2, '\xFD'), "\xFD\xFD");
    EXPECT_EQ(RepeatChar(255, ' '), std::string(255, ' '));
}

struct PadCase {
    std::string text;
    bool fillRight;
    char fill;
    std::uint8_t width;
    std::string expected;
};

TEST(PadText, FillsUpToTheWidthAndNeverCuts) {
    const PadCase cases[] = {
        {"123", false, '0', 8, "00000123"},
        {"123", true, ' ', 5, "123  "},
        {"", false, '*', 3, "***"},
        {"12345678", false, '0', 8, "12345678"},
        {"123456789", false, '0', 8, "123456789"},
        {"123456789", true, '0', 8, "123456789"},
        {"abc", false, '0', 0, "abc"},
        {"", true, '0', 0, ""},
        {"x", true, '.', 255, "x" + std::string(254, '.')},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PadText(c.text, c.fillRight, c.fill, c.width), c.expected)
            << '"' << c.text << "\" width " << int{c.width};
    }
}

TEST(PadText, ResultIsAShortText) {
    EXPECT_EQ(PadText(std::string(300, 'a'), false, '0', 8), std::string(255, 'a'));
}

}  // namespace
}  // namespace fb
