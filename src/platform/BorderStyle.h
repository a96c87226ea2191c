// The border style of a standard control: none, or the single sunken frame.
// One type for every control base that has a border.
#pragma once

#include <cstdint>

namespace fb {

enum TBorderStyle : std::uint8_t { bsNone = 0, bsSingle = 1 };

}  // namespace fb
