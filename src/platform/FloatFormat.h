// Real numbers written for the user in the number format of their locale:
// thousands separators and a fixed count of decimals, as the platform's
// float formatting in its number format does.
#pragma once

#include <QLocale>
#include <QString>

namespace fb {

// `value` rounded to `precision` significant digits (1 to 18), then written
// with `digits` decimals (0 to 18, rounded half away from zero) and the
// locale's group separator, decimal point and minus sign: 1234.5 with
// precision 18 and 2 digits is "1,234.50" in English and "1.234,50" in
// Turkish. A value with more integer digits than `precision` is written in
// exponent form instead ("1.1E4932"); not-a-number and the infinities as
// "NAN", "INF" and "-INF". A value that rounds to zero has no minus sign.
[[nodiscard]] QString FormatFloatNumber(long double value, int precision, int digits,
                                        const QLocale& locale = QLocale());

}  // namespace fb
