// The pattern of names by date: every field on dates where a field's width
// or the calendar is at an edge, and the patterns that are refused because
// their names could be paths, could be no names, or hold fields of another
// kind.
#include <gtest/gtest.h>

#include "DatePattern.h"

namespace fb {
namespace {

TakenDate at(int year, int month, int day, int hour = 0, int minute = 0, int second = 0) {
    return {year, month, day, hour, minute, second, 0, std::nullopt};
}

std::string formatted(std::string_view pattern, const TakenDate& date) {
    const DatePatternParse parsed = parseDatePattern(pattern);
    EXPECT_TRUE(parsed.pattern.has_value()) << pattern;
    return parsed.pattern ? parsed.pattern->format(date) : "";
}

TEST(DatePattern, EveryFieldOnDatesAtTheEdges) {
    const std::string every = "%Y|%y|%m|%d|%j|%H|%M|%S|%F|%%";
    struct Row {
        TakenDate date;
        std::string name;
    };
    const std::vector<Row> rows{
        {at(2024, 2, 29, 7, 8, 9), "2024|24|02|29|060|07|08|09|2024-02-29|%"},
        {at(2024, 12, 31, 23, 59, 60), "2024|24|12|31|366|23|59|60|2024-12-31|%"},
        {at(2023, 12, 31, 0, 0, 0), "2023|23|12|31|365|00|00|00|2023-12-31|%"},
        {at(2000, 3, 1), "2000|00|03|01|061|00|00|00|2000-03-01|%"},
        {at(1900, 3, 1), "1900|00|03|01|060|00|00|00|1900-03-01|%"},
        {at(999, 1, 1), "0999|99|01|01|001|00|00|00|0999-01-01|%"},
        {at(9999, 12, 31, 23, 59, 59), "9999|99|12|31|365|23|59|59|9999-12-31|%"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(formatted(every, row.date), row.name);
    }
    // Text around the fields is kept byte for byte, Turkish letters too.
    const TakenDate taken = at(2024, 5, 12, 14, 30, 0);
    EXPECT_EQ(formatted(kDefaultDatePattern, taken), "20240512_143000");
    EXPECT_EQ(formatted("Tatil %F saat %H.%M", taken), "Tatil 2024-05-12 saat 14.30");
    EXPECT_EQ(formatted("Çekim-%Y%%%m", taken), "Çekim-2024%05");
    EXPECT_EQ(formatted("..%Y", taken), "..2024");
}

TEST(DatePattern, RefusedPatterns) {
    struct Row {
        std::string pattern;
        DatePatternError error;
        std::string field;
    };
    const std::vector<Row> rows{
        // A name that would be a path, or none at all.
        {"%Y/%m/%d", DatePatternError::Slash, ""},
        {"../%Y", DatePatternError::Slash, ""},
        {"/%Y", DatePatternError::Slash, ""},
        {"", DatePatternError::NoField, ""},
        {"foto", DatePatternError::NoField, ""},
        {"%%", DatePatternError::NoField, ""},
        {"..", DatePatternError::NoField, ""},
        {"%Y\n%m", DatePatternError::ControlCharacter, ""},
        {std::string("%Y\x7F", 3), DatePatternError::ControlCharacter, ""},
        {"%Y%m%", DatePatternError::LonePercent, ""},
        // Fields of another kind: names of the locale, fields with a "/" or
        // ":" or blanks in them, the epoch, what strftime does not know.
        {"%Y%b", DatePatternError::UnknownField, "%b"},
        {"%A %Y", DatePatternError::UnknownField, "%A"},
        {"%D", DatePatternError::UnknownField, "%D"},
        {"%c", DatePatternError::UnknownField, "%c"},
        {"%T", DatePatternError::UnknownField, "%T"},
        {"%s", DatePatternError::UnknownField, "%s"},
        {"%e", DatePatternError::UnknownField, "%e"},
        {"%n", DatePatternError::UnknownField, "%n"},
        {"%Y%ğ", DatePatternError::UnknownField, "%ğ"},
        {"%-d", DatePatternError::UnknownField, "%-"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.pattern);
        const DatePatternParse parsed = parseDatePattern(row.pattern);
        EXPECT_FALSE(parsed.pattern.has_value());
        EXPECT_EQ(parsed.error, row.error);
        EXPECT_EQ(parsed.field, row.field);
    }
}

TEST(DatePattern, NamesUpToTheLimitAndNoLonger) {
    ASSERT_EQ(kMaxDateNameBytes, 200u);
    // 49 years of four digits and four letters: 200 bytes.
    std::string longest;
    for (int i = 0; i < 49; ++i) {
        longest += "%Y";
    }
    longest += "xxxx";
    const DatePatternParse fits = parseDatePattern(longest);
    ASSERT_TRUE(fits.pattern.has_value());
    EXPECT_EQ(fits.pattern->format(at(2024, 1, 1)).size(), kMaxDateNameBytes);
    const DatePatternParse over = parseDatePattern(longest + "x");
    EXPECT_FALSE(over.pattern.has_value());
    EXPECT_EQ(over.error, DatePatternError::TooLong);
}

}  // namespace
}  // namespace fb
