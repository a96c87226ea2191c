// Recognises an embedded ICC profile that describes sRGB, so that only
// photos in another colour space pay for a colour transform.
#pragma once

#include <span>

namespace fb {

// True for an RGB matrix/curve profile whose primaries are sRGB's and whose
// tone curves are sRGB-like. Anything else (other primaries, a linear or
// other gamma, a table-based or malformed profile) is false, so that a
// photo is transformed whenever there is doubt.
[[nodiscard]] bool isSrgbProfile(std::span<const unsigned char> profile);

}  // namespace fb
