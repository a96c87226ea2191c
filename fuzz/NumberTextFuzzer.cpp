// The number/text conversions against the rules they implement, on any text
// and any value: a reader written here from the rules must agree with
// TextToInteger and TextToFloat, numbers written by NumberToText must read
// back, and padding must never cut or lose a character.
#include <fuzzer/FuzzedDataProvider.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "FuzzCheck.h"
#include "NumberText.h"

namespace {

using fb::fuzz::escaped;

// Plain ASCII comparison, independent of the locale and defined for negative char values.
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// TextToInteger as the rules say, step by step.
std::int64_t integerByTheRules(std::string_view text) {
    // The cut comes first, so a bad character in 21st place or later can't turn the result into 0.
    text = text.substr(0, 20);
    // What follows the point is dropped before the characters are checked: "12.x" gives 12.
    // Without a point, find returns npos and the whole text stays.
    text = text.substr(0, text.find('.'));
    std::string kept;
    for (char c : text) {
        if (!isDigit(c) && c != '%' && c != '+' && c != ',' && c != '-') {
            return 0;
        }
        // Percent, plus and comma are accepted but skipped, so "+1,234%" leaves 1234.
        if (isDigit(c) || c == '-') {
            kept += c;
        }
    }
    std::string_view rest = kept;
    bool negative = false;
    if (!rest.empty() && rest.front() == '-') {
        negative = true;
        rest.remove_prefix(1);
    }
    // One minus is allowed, and only ahead of the digits: "5-" and "--5" give 0, as does a text
    // with no digits.
    if (rest.empty() || rest.find('-') != std::string_view::npos) {
        return 0;
    }
    // Leading zeros go before the digits are counted, so eleven characters such as "00000000012"
    // still give 12. The last digit stays, which keeps "000" as 0.
    while (rest.size() > 1 && rest.front() == '0') {
        rest.remove_prefix(1);
    }
    // Ten digits reach at most 9999999999, so the sum below can't overflow 64 bits.
    if (rest.size() > 10) {
        return 0;
    }
    std::int64_t value = 0;
    for (char c : rest) {
        value = value * 10 + (c - '0');
    }
    // The sign is applied before the range test: -2147483648 is accepted, while 2147483648 gives
    // 0.
    value = negative ? -value : value;
    return value < INT32_MIN || value > INT32_MAX ? 0 : value;
}

// TextToFloat as the rules say: the kept characters in the shape
// [-]digits[.digits], digits allowed to be missing on either side.
double floatByTheRules(std::string_view text) {
    // Unlike the integer reader, this one doesn't stop at the point, so "12.x" is refused as a
    // whole and gives 0.
    text = text.substr(0, 20);
    std::string kept;
    for (char c : text) {
        if (!isDigit(c) && c != '%' && c != '+' && c != ',' && c != '-' && c != '.') {
            return 0;
        }
        if (c != '%' && c != '+' && c != ',') {
            kept += c;
        }
    }
    std::string_view rest = kept;
    bool negative = false;
    if (!rest.empty() && rest.front() == '-') {
        negative = true;
        rest.remove_prefix(1);
    }
    if (rest.empty() || rest.find('-') != std::string_view::npos) {
        return 0;
    }
    // A second point makes the text no number: "1.2.3" gives 0.
    const auto point = rest.find('.');
    if (point != std::string_view::npos && rest.find('.', point + 1) != std::string_view::npos) {
        return 0;
    }
    std::string whole(rest.substr(0, point));
    std::string fraction(point == std::string_view::npos ? "" : rest.substr(point + 1));
    // The added zeros supply a missing side without changing the value: ".5" becomes "0.50", "5."
    // becomes "05.0", and a lone "." becomes "0.0".
    const std::string plain = "0" + whole + "." + fraction + "0";
    double value = 0;
    std::from_chars(plain.data(), plain.data() + plain.size(), value);
    return negative ? -value : value;
}

void checkReaders(const std::string& text) {
    const std::int64_t integer = fb::TextToInteger(text);
    FB_CHECK(integer >= INT32_MIN && integer <= INT32_MAX,
             "TextToInteger stays in the 32-bit range", escaped(text));
    FB_CHECK(integer == integerByTheRules(text), "TextToInteger follows the rules",
             escaped(text) + " -> " + std::to_string(integer) + ", rules give " +
                 std::to_string(integerByTheRules(text)));
    const double real = fb::TextToFloat(text);
    const double rules = floatByTheRules(text);
    // Compared exactly, with no tolerance: both readers must arrive at the same double. A zero's
    // sign makes no difference to ==.
    FB_CHECK(
        real == rules, "TextToFloat follows the rules",
        escaped(text) + " -> " + std::to_string(real) + ", rules give " + std::to_string(rules));
}

void checkWriter(std::uint8_t width, long double value) {
    const fb::ShortText text = fb::FormatNumber(width, value);
    // Placed before the early return below, so the length limit holds for huge values too.
    FB_CHECK(!text.empty() && text.size() <= fb::kNumberTextMax,
             "FormatNumber gives 1 to 20 characters", escaped(text));
    if (width == 0) {
        FB_CHECK(text == fb::NumberToText(value), "NumberToText is FormatNumber with width 0", "");
    }
    if (!std::isfinite(value) || std::fabs(value) >= 1e36L) {
        return;  // no number text is promised for these
    }
    if (width == 0) {
        FB_CHECK(text.front() != ' ', "width 0 leaves no leading blank", escaped(text));
    }
    // Up to 14 digits before the point the whole fixed-point text fits the
    // 20 characters, and it reads back to within the rounding to 4 decimals.
    if (std::fabs(value) < 1e14L) {
        const double back = fb::TextToFloat(fb::NumberToText(value));
        const long double error = std::fabs(static_cast<long double>(back) - value);
        // The first term is half a unit of the fourth decimal, with a little slack. The second
        // grows with the value to allow for double's precision: at 1e13 it adds 0.01.
        FB_CHECK(error <= 0.00005L * (1 + 1e-9L) + std::fabs(value) * 1e-15L,
                 "a number text reads back within the rounding",
                 fb::NumberToText(value) + " for " + std::to_string(static_cast<double>(value)));
        if (value == std::trunc(value)) {
            // The cast is in range, as the magnitude is below 1e14 here. Negative zero also
            // becomes 0, so its text must be "0" without a sign.
            const auto whole = static_cast<std::int64_t>(value);
            const std::string plain = whole == 0 ? "0" : std::to_string(whole);
            FB_CHECK(fb::NumberToText(value) == plain, "a whole number is written in its digits",
                     fb::NumberToText(value) + " for " + plain);
            if (whole >= INT32_MIN && whole <= INT32_MAX) {
                FB_CHECK(fb::TextToInteger(fb::NumberToText(value)) == whole,
                         "TextToInteger reads NumberToText's whole numbers back", plain);
            }
        }
    }
}

void checkPadding(FuzzedDataProvider& data) {
    // The string ends at a backslash followed by a character other than a backslash, leaving the
    // bytes after it for later draws.
    const std::string text = data.ConsumeRandomLengthString(300);
    const bool right = data.ConsumeBool();
    const char fill = data.ConsumeIntegral<char>();
    const auto width = data.ConsumeIntegral<std::uint8_t>();
    const fb::ShortText padded = fb::PadText(text, right, fill, width);
    // Only the first kShortTextMax characters are expected to survive; a longer text is compared
    // by that beginning.
    const std::string shortText = text.substr(0, fb::kShortTextMax);
    // "abc" at width 5 must have 5 characters, and at width 2 still 3.
    FB_CHECK(padded.size() == std::max<std::size_t>(shortText.size(), width),
             "PadText pads to the width and never cuts a short text", escaped(text));
    // Can't wrap below zero, because the size check above has already stopped a result shorter
    // than the text.
    const std::size_t fillCount = padded.size() - shortText.size();
    const std::string fillText(fillCount, fill);
    // `right` names the side of the fill: "abc" with '*' at width 5 is "abc**" when true, "**abc"
    // when false.
    FB_CHECK(padded == (right ? shortText + fillText : fillText + shortText),
             "PadText puts the text and the fill on their sides", escaped(padded));
    FB_CHECK(fb::RepeatChar(width, fill) == std::string(width, fill), "RepeatChar repeats", "");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    FuzzedDataProvider data(bytes, size);
    switch (data.ConsumeIntegralInRange<int>(0, 4)) {
        case 0:
            checkReaders(data.ConsumeRemainingBytesAsString());
            break;
        case 1: {
            // Decimal fractions with up to 8 places: the rounding's edges.
            const auto width = data.ConsumeIntegral<std::uint8_t>();
            const auto mantissa = data.ConsumeIntegral<std::int64_t>();
            const int places = data.ConsumeIntegralInRange<int>(0, 8);
            // For example, mantissa 12345 with 5 places gives about 0.12345, right at the border
            // between two 4-decimal texts.
            checkWriter(width, static_cast<long double>(mantissa) / std::pow(10.0L, places));
            break;
        }
        case 2: {
            const auto width = data.ConsumeIntegral<std::uint8_t>();
            // Drawn from the type's whole finite range, so values beyond the 1e36 limit in
            // checkWriter come up, where only the checks ahead of its early return apply.
            checkWriter(width, data.ConsumeFloatingPoint<long double>());
            break;
        }
        case 3: {
            const auto width = data.ConsumeIntegral<std::uint8_t>();
            checkWriter(width, data.ConsumeFloatingPoint<double>());
            break;
        }
        default:
            checkPadding(data);
            break;
    }
    return 0;
}
