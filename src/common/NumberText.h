// Number texts: numbers to short texts and back, and padding a text to a
// width. Pure functions; they never fail, a text that does not read as a
// number gives 0.
#pragma once

#include <cstdint>
#include <string_view>

#include "ShortText.h"

namespace fb {

// Number texts hold at most 20 characters.
inline constexpr std::size_t kNumberTextMax = 20;

// Fixed point with four decimals in a 13-character field, cut to 20
// characters, trailing zeros and leading blanks/zeros trimmed down to `width`.
ShortText FormatNumber(std::uint8_t width, long double value);

// FormatNumber with width 0: 85 -> "85", 2.5 -> "2.5", -0.00001 -> "-0".
ShortText NumberToText(long double value);

// Tolerant whole-number reader: "1,250" -> 1250, "75%" -> 75, "3.9" -> 3,
// "12a" -> 0. The result always lies in the signed 32-bit range.
std::int64_t TextToInteger(std::string_view text);

// Tolerant real reader: "1,234.5" -> 1234.5, "1,5" -> 15, "1e5" -> 0.
double TextToFloat(std::string_view text);

ShortText RepeatChar(std::uint8_t count, char character);

// `text` filled with `fill` up to `width` characters, on the right when
// `fillRight` is set, else on the left; never cut.
ShortText PadText(std::string_view text, bool fillRight, char fill, std::uint8_t width);

}  // namespace fb
