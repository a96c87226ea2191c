/*
 * Both fills share one loop that works out a colour for each line, sets the pen and then calls
 * back to draw, so they differ only in axis and line count. The callback places the pen before
 * drawing, because lineTo starts wherever the pen was left.
 */
#include "Gradient.h"

#include <array>
#include <cmath>

namespace fb {
namespace {

using Channels = std::array<int, 3>;  // red, green, blue

Channels channelsOf(RgbColour colour) {
    return {static_cast<int>(colour & 0xFF), static_cast<int>((colour >> 8) & 0xFF),
            static_cast<int>((colour >> 16) & 0xFF)};
}

// Line i of n runs from `from` to `to`; lines are columns or rows.
template <typename DrawLine>
void ramp(LineCanvas& canvas, std::int32_t n, RgbColour first, RgbColour second, DrawLine draw) {
    // An empty or inverted rectangle draws nothing, and the division by n below never meets zero.
    if (n <= 0) {
        return;
    }
    const Channels c1 = channelsOf(first);
    const Channels c2 = channelsOf(second);
    std::array<long double, 3> step{};
    for (std::size_t k = 0; k < 3; ++k) {
        step[k] = static_cast<long double>(c2[k] - c1[k]) / static_cast<long double>(n);
    }
    for (std::int32_t i = 0; i < n; ++i) {
        RgbColour colour = 0;
        for (std::size_t k = 0; k < 3; ++k) {
            // The ceiling of the product rounded to extended precision.
            const long double product = static_cast<long double>(i) * step[k];
            // Since i stays below n, the value stays between the two channel values and cannot
            // spill into the next byte. From 255 to 0 over 2 lines, i = 1 gives 255 + ceil(-127.5)
            // = 128.
            const auto value = c1[k] + static_cast<int>(std::ceil(product));
            colour |= static_cast<RgbColour>(value) << (8 * k);
        }
        canvas.setPenColour(colour);
        draw(i);
    }
}

}  // namespace

void GradientHorizontal(LineCanvas& canvas, const LineRect& rect, RgbColour first,
                        RgbColour second) {
    ramp(canvas, rect.right - rect.left, first, second, [&](std::int32_t i) {
        canvas.moveTo(rect.left + i, rect.top);
        canvas.lineTo(rect.left + i, rect.bottom);
    });
}

void GradientVertical(LineCanvas& canvas, const LineRect& rect, RgbColour first, RgbColour second) {
    ramp(canvas, rect.bottom - rect.top, first, second, [&](std::int32_t i) {
        canvas.moveTo(rect.left, rect.top + i);
        canvas.lineTo(rect.right, rect.top + i);
    });
}

}  // namespace fb
