// Number texts: the system's own tolerant number rules. Numbers are written
// through a fixed-point field and trimmed; texts are read without the
// platform's parsers, which would accept exponents, hexadecimal, "inf" and
// locale-dependent separators that these rules refuse.
#include "NumberText.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <string>
#include <system_error>

namespace fb {

namespace {

constexpr std::size_t kFieldWidth = 13;
constexpr std::size_t kDecimals = 4;

// The decimal digits of a magnitude that matter to the fixed-point field.
struct DecimalDigits {
    std::string whole;     // at least one digit
    std::string fraction;  // any number of digits, possibly none
};

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// The magnitude's decimal expansion rounded to 18 significant digits, or to
// 17 decimals below 1; every digit past those is 0. std::to_chars is
// correctly rounded and, unlike printf, does not follow LC_NUMERIC.
DecimalDigits decimalDigits(long double magnitude) {
    std::array<char, 64> buffer{};
    DecimalDigits digits;
    if (magnitude < 1.0L) {
        // "0.ddddddddddddddddd", or "1.000..." when the rounding carries.
        auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), magnitude,
                                       std::chars_format::fixed, 17);
        const std::string_view text(buffer.data(), ec == std::errc{} ? end - buffer.data() : 0);
        const auto point = text.find('.');
        digits.whole = std::string(text.substr(0, point));
        if (point != std::string_view::npos) {
            digits.fraction = std::string(text.substr(point + 1));
        }
    } else {
        // "d.ddddddddddddddddde+XX": 18 significant digits and an exponent.
        auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), magnitude,
                                       std::chars_format::scientific, 17);
        const std::string_view text(buffer.data(), ec == std::errc{} ? end - buffer.data() : 0);
        const auto e = text.find('e');
        std::string significant;
        for (char c : text.substr(0, e)) {
            if (isDigit(c)) {
                significant += c;
            }
        }
        int exponent = 0;
        if (e != std::string_view::npos) {
            std::string_view exponentText = text.substr(e + 1);
            if (!exponentText.empty() && exponentText.front() == '+') {
                exponentText.remove_prefix(1);
            }
            std::from_chars(exponentText.data(), exponentText.data() + exponentText.size(),
                            exponent);
        }
        const std::size_t wholeCount = static_cast<std::size_t>(exponent < 0 ? 0 : exponent) + 1;
        if (wholeCount >= significant.size()) {
            digits.whole = significant;
            digits.whole.resize(wholeCount, '0');
        } else {
            digits.whole = significant.substr(0, wholeCount);
            digits.fraction = significant.substr(wholeCount);
        }
    }
    if (digits.whole.empty()) {
        digits.whole.push_back('0');
    }
    return digits;
}

// "whole.dddd" with the fourth decimal rounded half away from zero.
std::string roundToFourDecimals(DecimalDigits digits) {
    digits.fraction.resize(kDecimals + 1, '0');
    const bool roundUp = digits.fraction[kDecimals] >= '5';
    std::string number = digits.whole + digits.fraction.substr(0, kDecimals);
    if (roundUp) {
        std::size_t i = number.size();
        while (i > 0 && number[i - 1] == '9') {
            number[--i] = '0';
        }
        if (i == 0) {
            number.insert(number.begin(), '1');
        } else {
            ++number[i - 1];
        }
    }
    number.insert(number.size() - kDecimals, 1, '.');
    return number;
}

// Step one of the format: the value right-aligned in a 13-character field.
std::string fixedPointField(long double value) {
    std::string text;
    if (std::isnan(value)) {
        text = "NAN";
    } else if (std::isinf(value)) {
        text = value < 0 ? "-INF" : "INF";
    } else {
        // -0.0 is not negative: it is written as 0.
        if (value < 0) {
            text = "-";
        }
        text += roundToFourDecimals(decimalDigits(std::fabs(value)));
    }
    if (text.size() >= kFieldWidth) {
        return text;
    }
    std::string field(kFieldWidth - text.size(), ' ');
    field += text;
    return field;
}

std::string_view firstNumberChars(std::string_view text) {
    return text.substr(0, kNumberTextMax);
}

}  // namespace

ShortText FormatNumber(std::uint8_t width, long double value) {
    std::string text = fixedPointField(value);
    text.resize(std::min(text.size(), kNumberTextMax));
    if (text.find('.') != std::string::npos) {
        while (!text.empty() && text.back() == '0') {
            text.pop_back();
        }
        if (!text.empty() && text.back() == '.') {
            text.pop_back();
        }
    }
    std::size_t start = 0;
    while (text.size() - start > width && (text[start] == ' ' || text[start] == '0')) {
        ++start;
    }
    text.erase(0, start);
    if (text.empty()) {
        return "0";
    }
    if (text.front() == '.') {
        text.insert(0, 1, '0');
    }
    return text;
}

ShortText NumberToText(long double value) {
    return FormatNumber(0, value);
}

std::int64_t TextToInteger(std::string_view text) {
    text = firstNumberChars(text);
    text = text.substr(0, text.find('.'));
    std::string kept;
    for (char c : text) {
        if (isDigit(c) || c == '-') {
            kept += c;
        } else if (c != '%' && c != '+' && c != ',') {
            return 0;
        }
    }
    const bool negative = !kept.empty() && kept.front() == '-';
    const std::string_view digits = std::string_view(kept).substr(negative ? 1 : 0);
    if (digits.empty()) {
        return 0;
    }
    // 2^31 fits the negative side only; accumulate no further than that so
    // twenty digits cannot overflow.
    constexpr std::int64_t kLimit = std::int64_t{1} << 31;
    std::int64_t magnitude = 0;
    for (char c : digits) {
        if (!isDigit(c)) {
            return 0;
        }
        magnitude = magnitude * 10 + (c - '0');
        if (magnitude > kLimit) {
            return 0;
        }
    }
    if (negative) {
        return -magnitude;
    }
    return magnitude == kLimit ? 0 : magnitude;
}

double TextToFloat(std::string_view text) {
    text = firstNumberChars(text);
    std::string kept;
    for (char c : text) {
        if (isDigit(c) || c == '-' || c == '.') {
            kept += c;
        } else if (c != '%' && c != '+' && c != ',') {
            return 0;
        }
    }
    const bool negative = !kept.empty() && kept.front() == '-';
    const std::string_view body = std::string_view(kept).substr(negative ? 1 : 0);
    if (body.empty()) {
        return 0;
    }
    std::string whole;
    std::string fraction;
    bool seenPoint = false;
    for (char c : body) {
        if (c == '.') {
            if (seenPoint) {
                return 0;
            }
            seenPoint = true;
        } else if (c == '-') {
            return 0;
        } else {
            (seenPoint ? fraction : whole) += c;
        }
    }
    // Only validated digits reach the converter, always in the one shape it
    // reads the same everywhere; it rounds correctly to double.
    const std::string plain =
        (whole.empty() ? "0" : whole) + "." + (fraction.empty() ? "0" : fraction);
    double value = 0;
    const auto result =
        std::from_chars(plain.data(), plain.data() + plain.size(), value, std::chars_format::fixed);
    if (result.ec != std::errc{} || value == 0) {
        return 0;
    }
    return negative ? -value : value;
}

ShortText RepeatChar(std::uint8_t count, char character) {
    return ShortText(count, character);
}

ShortText PadText(std::string_view text, bool fillRight, char fill, std::uint8_t width) {
    ShortText result = cutShort(text);
    if (result.size() >= width) {
        return result;
    }
    const ShortText padding = RepeatChar(static_cast<std::uint8_t>(width - result.size()), fill);
    return fillRight ? result + padding : padding + result;
}

}  // namespace fb
