// The rounded shapes are built a row at a time with the midpoint ellipse
// algorithm (K. Porter's integer form), walking the corner ellipse from its
// top down and mirroring each row at the bottom, so the pixel sets are the
// ones Windows gives.
#include "Region.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

namespace fb {

QRegion CreateRectRgn(int left, int top, int right, int bottom) {
    if (left > right) {
        std::swap(left, right);
    }
    if (top > bottom) {
        std::swap(top, bottom);
    }
    if (left == right || top == bottom) {
        return QRegion();
    }
    return QRegion(left, top, right - left, bottom - top);
}

QRegion CreateRoundRectRgn(int left, int top, int right, int bottom, int ellipseWidth,
                           int ellipseHeight) {
    if (left > right) {
        std::swap(left, right);
    }
    if (top > bottom) {
        std::swap(top, bottom);
    }
    // The right column and bottom row are not part of the shape.
    --right;
    --bottom;
    ellipseWidth = std::min(right - left, std::abs(ellipseWidth));
    ellipseHeight = std::min(bottom - top, std::abs(ellipseHeight));
    if (ellipseWidth < 2 || ellipseHeight < 2) {
        return CreateRectRgn(left, top, right, bottom);
    }

    QRegion region;
    auto addRow = [&region](int rowLeft, int rowRight, int row) {
        if (rowRight > rowLeft) {
            region += QRegion(rowLeft, row, rowRight - rowLeft, 1);
        }
    };

    const long long a = ellipseWidth;
    const long long b = ellipseHeight;
    const long long asq = a * a / 4;
    const long long bsq = b * b / 4;
    long long d = bsq - asq * b / 2 + asq / 4;
    long long xd = 0;
    long long yd = asq * b;
    int rowLeft = left + ellipseWidth / 2;
    int rowRight = right - ellipseWidth / 2;

    // Upper part of the quadrant: x advances every step, y only sometimes.
    while (xd < yd) {
        if (d > 0) {
            addRow(rowLeft, rowRight, top++);
            addRow(rowLeft, rowRight, --bottom);
            yd -= 2 * asq;
            d -= yd;
        }
        --rowLeft;
        ++rowRight;
        xd += 2 * bsq;
        d += bsq + xd;
    }
    // Lower part: y advances every step.
    d += (3 * (asq - bsq) / 2 - (xd + yd)) / 2;
    while (yd >= 0) {
        addRow(rowLeft, rowRight, top++);
        addRow(rowLeft, rowRight, --bottom);
        if (d < 0) {
            --rowLeft;
            ++rowRight;
            xd += 2 * bsq;
            d += xd;
        }
        yd -= 2 * asq;
        d += asq - yd;
    }
    if (top <= bottom) {
        region += QRegion(left, top, right - left, bottom - top);
    }
    return region;
}

QRegion CreateEllipticRgn(int left, int top, int right, int bottom) {
    return CreateRoundRectRgn(left, top, right, bottom, right - left, bottom - top);
}

}  // namespace fb
