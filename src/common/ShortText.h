// Short texts: counted texts of at most 255 single-byte characters in code
// page 1254, the unit every conversion of the shared utilities works on.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace fb {

// Bytes in code page 1254. The type is std::string; the alias says which
// encoding a value is in.
using ShortText = std::string;

inline constexpr std::size_t kShortTextMax = 255;

// The text cut to the 255 characters a short text holds.
inline ShortText cutShort(std::string_view text) {
    return ShortText(text.substr(0, kShortTextMax));
}

}  // namespace fb
