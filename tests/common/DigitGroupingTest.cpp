// Thousands grouping of number texts: the grouping rules, old commas, the
// fraction left alone, the 80-character field of the integer part and the
// 255-character result.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DigitGrouping.h"

namespace fb {
namespace {

struct GroupCase {
    std::string text;
    std::string expected;
};

void expectGroups(const std::vector<GroupCase>& cases) {
    for (const auto& c : cases) {
        const ShortText once = GroupThousands(c.text);
        EXPECT_EQ(once, c.expected) << "text \"" << c.text << "\"";
        EXPECT_EQ(GroupThousands(once), once) << "grouping again \"" << c.text << "\"";
    }
}

std::string repeat(const std::string& part, int times) {
    std::string result;
    for (int i = 0; i < times; ++i) {
        result += part;
    }
    return result;
}

TEST(GroupThousands, GroupsTheIntegerPartOnly) {
    expectGroups({
        {"1234567", "1,234,567"},
        {"1234.5678", "1,234.5678"},
        {"-1234", "-1,234"},
        {"-123", "-123"},
        {"1,2,3,4", "1,234"},
        {"1234%", "1,234%"},
        {".5", ".5"},
        {"", ""},
        {"1", "1"},
        {"123", "123"},
        {"1234", "1,234"},
        {"123456", "123,456"},
        {"1234567890", "1,234,567,890"},
        // Only the first point starts the fraction, which is never grouped.
        {"1234.5678.9012", "1,234.5678.9012"},
        {"0.123456", "0.123456"},
    });
}

TEST(GroupThousands, RemovesOldCommasEverywhere) {
    expectGroups({
        {"12,34,567", "1,234,567"},
        {",,,", ""},
        {"1234,", "1,234"},
        {",1234", "1,234"},
        {"1,234.5,678", "1,234.5678"},
        // A text that starts with "." keeps its shape, less its commas.
        {".1,234,567", ".1234567"},
        {",.5,0", ".50"},
        {".", "."},
    });
}

TEST(GroupThousands, SignsAndPointsRestartTheCountAndAnythingElseIsADigit) {
    expectGroups({
        {"-1234-5678", "-1,234-5,678"},
        {"12%3456", "12%3,456"},
        {"1234%5", "1,234%5"},
        {"-", "-"},
        {"%", "%"},
        {"--1234", "--1,234"},
        {"+1234", "+1,234"},
        {" 123", " ,123"},
        {"abcd", "a,bcd"},
        {"12 345", "12 ,345"},
    });
}

TEST(GroupThousands, IntegerPartIsCutToItsLeadingEightyCharacters) {
    // 60 digits group into exactly 79 characters; 61 need 81.
    const std::string sixty = repeat("123", 20);
    EXPECT_EQ(GroupThousands(sixty), "123" + repeat(",123", 19));

    const std::string sixtyOne = "1" + repeat("234", 20);
    const std::string capped = "1" + repeat(",234", 19) + ",23";
    ASSERT_EQ(capped.size(), kGroupedIntegerMax);
    EXPECT_EQ(GroupThousands(sixtyOne), capped);
    EXPECT_EQ(GroupThousands(sixtyOne + ".75"), capped + ".75");

    // Far longer: still the leading 80 characters, the fraction untouched.
    const std::string longDigits = "9" + repeat("876", 80);
    const ShortText longResult = GroupThousands(longDigits + ".5");
    EXPECT_EQ(longResult, "9" + repeat(",876", 19) + ",87.5");

    // Old commas do not count towards the field.
    EXPECT_EQ(GroupThousands(repeat(",", 100) + sixty), GroupThousands(sixty));
}

TEST(GroupThousands, ResultIsCutTo255Characters) {
    // Grouping adds a comma to a 255-character text; the last fraction digit goes.
    const std::string text = "1234." + std::string(250, '5');
    ASSERT_EQ(text.size(), kShortTextMax);
    const ShortText result = GroupThousands(text);
    EXPECT_EQ(result, "1,234." + std::string(249, '5'));
    EXPECT_EQ(result.size(), kShortTextMax);
}

TEST(GroupThousands, ArgumentIsTakenAsAShortText) {
    // Only the first 255 characters are the text; the digits past them are
    // not part of it, even after the commas are gone.
    const std::string text = "1" + std::string(254, ',') + "234";
    EXPECT_EQ(GroupThousands(text), "1");
}

}  // namespace
}  // namespace fb
