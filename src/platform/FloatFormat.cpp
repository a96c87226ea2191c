// Decimal digits come from printf's exponent form at the asked precision, so
// the value is rounded once to its significant digits and once more to its
// decimals, as the original's formatting does.
#include "FloatFormat.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace fb {
namespace {

struct Decimal {
    bool negative = false;
    std::string digits;  // significant digits, no leading zero unless the value is 0
    int exponent = 0;    // decimal exponent of the first digit
};

// The value to `precision` significant digits: digits d1 d2 ... and the
// decimal exponent of d1.
Decimal ToDecimal(long double value, int precision) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*Le", precision - 1, value);
    Decimal result;
    const std::string text(buffer);
    std::size_t at = 0;
    if (text[at] == '-') {
        result.negative = true;
        ++at;
    }
    for (; at < text.size() && text[at] != 'e'; ++at) {
        if (text[at] >= '0' && text[at] <= '9') {
            result.digits += text[at];
        }
    }
    if (at < text.size()) {
        result.exponent = std::atoi(text.c_str() + at + 1);
    }
    return result;
}

QString Grouped(const std::string& integer, const QLocale& locale) {
    QString out;
    const int count = static_cast<int>(integer.size());
    for (int i = 0; i < count; ++i) {
        if (i > 0 && (count - i) % 3 == 0) {
            out += locale.groupSeparator();
        }
        out += QChar(integer[static_cast<std::size_t>(i)]);
    }
    return out;
}

QString ExponentForm(const Decimal& decimal, const QLocale& locale) {
    std::string digits = decimal.digits;
    while (digits.size() > 1 && digits.back() == '0') {
        digits.pop_back();
    }
    QString out = decimal.negative ? locale.negativeSign() : QString();
    out += QChar(digits[0]);
    if (digits.size() > 1) {
        out += locale.decimalPoint();
        out += QString::fromLatin1(digits.substr(1));
    }
    out += QStringLiteral("E") + QString::number(decimal.exponent);
    return out;
}

}  // namespace

QString FormatFloatNumber(long double value, int precision, int digits, const QLocale& locale) {
    if (std::isnan(value)) {
        return QStringLiteral("NAN");
    }
    if (std::isinf(value)) {
        return value < 0 ? QStringLiteral("-INF") : QStringLiteral("INF");
    }
    precision = std::clamp(precision, 1, 18);
    digits = std::clamp(digits, 0, 18);
    const Decimal decimal = ToDecimal(value, precision);
    if (decimal.exponent >= precision) {
        return ExponentForm(decimal, locale);
    }

    // Every digit at its place: `places` digits in all, the first `integers`
    // of them before the point, then `digits` decimals and one more to round
    // on.
    const int integers = std::max(decimal.exponent + 1, 1);
    const int places = integers + digits + 1;
    std::string all(static_cast<std::size_t>(places), '0');
    // Position of the first significant digit in `all`.
    const int first = integers - 1 - decimal.exponent;
    for (int i = 0; i < static_cast<int>(decimal.digits.size()); ++i) {
        const int at = first + i;
        if (at >= 0 && at < places) {
            all[static_cast<std::size_t>(at)] = decimal.digits[static_cast<std::size_t>(i)];
        }
    }
    // Whether anything beyond the rounding digit is non-zero does not
    // matter: half away from zero looks at the rounding digit only.
    const bool roundUp = all.back() >= '5';
    all.pop_back();
    if (roundUp) {
        int at = static_cast<int>(all.size()) - 1;
        while (at >= 0 && all[static_cast<std::size_t>(at)] == '9') {
            all[static_cast<std::size_t>(at)] = '0';
            --at;
        }
        if (at >= 0) {
            ++all[static_cast<std::size_t>(at)];
        } else {
            all.insert(all.begin(), '1');
        }
    }
    const std::size_t integerCount = all.size() - static_cast<std::size_t>(digits);
    const std::string integer = all.substr(0, integerCount);
    const std::string fraction = all.substr(integerCount);
    const bool zero = all.find_first_not_of('0') == std::string::npos;

    QString out = decimal.negative && !zero ? locale.negativeSign() : QString();
    out += Grouped(integer, locale);
    if (digits > 0) {
        out += locale.decimalPoint();
        out += QString::fromLatin1(fraction);
    }
    return out;
}

}  // namespace fb
