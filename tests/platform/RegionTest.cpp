// Window regions: the rectangle, and rounded shapes that leave out their
// right column and bottom row.
#include <gtest/gtest.h>

#include "Region.h"

namespace fb {
namespace {

// The pixel rows of a region as [first, last] column pairs.
std::vector<std::pair<int, int>> Rows(const QRegion& region, int height) {
    std::vector<std::pair<int, int>> rows;
    for (int y = 0; y < height; ++y) {
        int first = -1;
        int last = -1;
        for (int x = -2; x < 200; ++x) {
            if (region.contains(QPoint(x, y))) {
                if (first < 0) {
                    first = x;
                }
                last = x;
            }
        }
        rows.emplace_back(first, last);
    }
    return rows;
}

TEST(Region, RectangleCoversRightMinusOne) {
    const QRegion region = CreateRectRgn(0, 0, 110, 19);
    EXPECT_EQ(region.boundingRect(), QRect(0, 0, 110, 19));
    EXPECT_EQ(CreateRectRgn(5, 5, 5, 9), QRegion());
    EXPECT_EQ(CreateRectRgn(10, 8, 2, 1), CreateRectRgn(2, 1, 10, 8));
}

TEST(Region, RoundedRectangleFitsTheWindowOnePixelInside) {
    const QRegion region = CreateRoundRectRgn(0, 0, 110, 19, 10, 10);
    EXPECT_EQ(region.boundingRect(), QRect(0, 0, 109, 18));
    const auto rows = Rows(region, 18);
    // Symmetric top to bottom and left to right; corners cut, middle full.
    for (int y = 0; y < 18; ++y) {
        EXPECT_EQ(rows[y], rows[17 - y]) << "row " << y;
        EXPECT_EQ(rows[y].first, 108 - rows[y].second) << "row " << y;
    }
    EXPECT_GT(rows[0].first, 2);
    EXPECT_LT(rows[0].first, 6);
    for (int y = 5; y <= 12; ++y) {
        EXPECT_EQ(rows[y], std::make_pair(0, 108)) << "row " << y;
    }
    // Rows widen towards the middle.
    for (int y = 1; y < 9; ++y) {
        EXPECT_LE(rows[y].first, rows[y - 1].first);
    }
}

TEST(Region, SmallCornersGiveARectangle) {
    EXPECT_EQ(CreateRoundRectRgn(0, 0, 110, 19, 1, 1), CreateRectRgn(0, 0, 109, 18));
    EXPECT_EQ(CreateRoundRectRgn(0, 0, 110, 19, 0, 0), CreateRectRgn(0, 0, 109, 18));
}

TEST(Region, EllipseInscribedInTheBounds) {
    const QRegion region = CreateEllipticRgn(0, 0, 17, 17);
    EXPECT_EQ(region.boundingRect(), QRect(0, 0, 16, 16));
    EXPECT_FALSE(region.contains(QPoint(0, 0)));
    EXPECT_FALSE(region.contains(QPoint(15, 15)));
    EXPECT_TRUE(region.contains(QPoint(8, 8)));
    EXPECT_TRUE(region.contains(QPoint(0, 8)));
    EXPECT_TRUE(region.contains(QPoint(15, 8)));
    EXPECT_TRUE(region.contains(QPoint(8, 0)));
    EXPECT_TRUE(region.contains(QPoint(8, 15)));
}

}  // namespace
}  // namespace fb
