// Linear colour ramps drawn one line of pixels at a time: columns from left
// to right, or rows from top to bottom. The ramp starts at the first colour
// and stops one step short of the second.
#pragma once

#include "LineCanvas.h"

namespace fb {

void GradientHorizontal(LineCanvas& canvas, const LineRect& rect, RgbColour first,
                        RgbColour second);
void GradientVertical(LineCanvas& canvas, const LineRect& rect, RgbColour first, RgbColour second);

}  // namespace fb
