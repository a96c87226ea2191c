// The little a colour ramp needs of a drawing surface: a pen colour and
// lines that leave their end point out. The platform canvas implements it;
// tests record the lines.
#pragma once

#include <cstdint>

namespace fb {

// 0x00BBGGRR: red in the lowest byte; the top byte is ignored.
using RgbColour = std::uint32_t;

struct LineRect {
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::int32_t right = 0;   // just outside the area
    std::int32_t bottom = 0;  // just outside the area
};

class LineCanvas {
  public:
    virtual ~LineCanvas() = default;
    virtual void setPenColour(RgbColour colour) = 0;
    virtual void moveTo(std::int32_t x, std::int32_t y) = 0;
    // Colours every pixel from the pen's position up to, not including,
    // (x, y) and leaves the pen there.
    virtual void lineTo(std::int32_t x, std::int32_t y) = 0;
};

}  // namespace fb
