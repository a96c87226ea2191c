// Thousands separators for the number texts the edit box shows while the user
// types. A pure function on code-page-1254 short texts; it never fails.
#pragma once

#include <cstddef>
#include <string_view>

#include "ShortText.h"

namespace fb {

// The grouped integer part (everything before the first ".") is held in a
// field of this many characters; a longer one keeps its leading characters.
inline constexpr std::size_t kGroupedIntegerMax = 80;

// Old commas removed, then a "," before every third character of the integer
// part counted from its end; "%", "-" and "." restart the count and every
// other character counts as a digit. The fraction is never grouped.
// "1234567" -> "1,234,567", "1234.5678" -> "1,234.5678", "1,2,3,4" -> "1,234".
// Grouping its own result changes nothing. The argument is cut to a short
// text first; the result is cut to 255 characters.
[[nodiscard]] ShortText GroupThousands(std::string_view text);

}  // namespace fb
