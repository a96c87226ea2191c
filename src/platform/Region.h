// Window regions as Windows builds them, as pixel sets in a QRegion. The
// rectangle covers left..right-1 and top..bottom-1; the rounded rectangle and
// the ellipse leave out their right column and bottom row as well, so a
// region made one pixel past a window's edges fits the window exactly.
#pragma once

#include <QRegion>

namespace fb {

[[nodiscard]] QRegion CreateRectRgn(int left, int top, int right, int bottom);
[[nodiscard]] QRegion CreateRoundRectRgn(int left, int top, int right, int bottom, int ellipseWidth,
                                         int ellipseHeight);
[[nodiscard]] QRegion CreateEllipticRgn(int left, int top, int right, int bottom);

}  // namespace fb
