/*
 * Checks colour ramps drawn line by line, without a screen: the gradient functions draw on a
 * canvas that records its calls, and the tests compare the recorded lines. The canvas keeps a pen
 * colour and a current position, so a line gets its colour and start from the calls made before
 * lineTo. Colours hold red in the low byte, then green, then blue. The right and bottom edges are
 * exclusive along the ramp, so a rectangle 10 wide gives 10 vertical lines.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Gradient.h"

namespace fb {
namespace {

// Records each line as "colour: from -> to" in the order drawn.
class RecordingCanvas final : public LineCanvas {
  public:
    void setPenColour(RgbColour colour) override { pen = colour; }
    void moveTo(std::int32_t x, std::int32_t y) override {
        atX = x;
        atY = y;
    }
    // The end of a line becomes the current position, so a further lineTo would continue from
    // there.
    void lineTo(std::int32_t x, std::int32_t y) override {
        lines.push_back({pen, atX, atY, x, y});
        atX = x;
        atY = y;
    }

    struct Line {
        RgbColour colour;
        std::int32_t x0, y0, x1, y1;
        bool operator==(const Line&) const = default;
    };
    // No test draws with this colour, so finding it afterwards proves that the pen was never set.
    RgbColour pen = 0xABCDEF;
    std::int32_t atX = 0, atY = 0;
    std::vector<Line> lines;
};

std::vector<int> redsOf(const RecordingCanvas& canvas) {
    std::vector<int> reds;
    for (const auto& line : canvas.lines) {
        reds.push_back(static_cast<int>(line.colour & 0xFF));
    }
    return reds;
}

TEST(Gradient, RampsStopOneStepShortOfTheSecondColour) {
    struct Row {
        RgbColour first, second;
        // The step is 255 / 10 = 25.5 and halves go up: 25.5 gives 26 rising, and 255 - 25.5 =
        // 229.5 gives 230 falling.
        std::vector<int> reds;
    } rows[] = {
        {0x000000, 0x0000FF, {0, 26, 51, 77, 102, 128, 153, 179, 204, 230}},
        {0x0000FF, 0x000000, {255, 230, 204, 179, 153, 128, 102, 77, 51, 26}},
        {0x000064, 0x000064, std::vector<int>(10, 100)},
    };
    for (const Row& row : rows) {
        RecordingCanvas horizontal, vertical;
        // The two rectangles differ in their other dimension, 5 and 7, so ten lines can only come
        // from the side the ramp runs along.
        GradientHorizontal(horizontal, {0, 0, 10, 5}, row.first, row.second);
        GradientVertical(vertical, {0, 0, 7, 10}, row.first, row.second);
        EXPECT_EQ(redsOf(horizontal), row.reds);
        EXPECT_EQ(redsOf(vertical), row.reds);
    }
}

TEST(Gradient, ChannelsRampApartAndLinesCoverTheRectangle) {
    RecordingCanvas canvas;
    // Red 0 -> 100 (steps of 25), green 255 -> 0 (steps of -63.75, whose
    // ceilings -63, -127, -191 round toward positive infinity), blue fixed,
    // over 4 columns starting at x 3.
    GradientHorizontal(canvas, {3, 2, 7, 9}, 0x800000 | 0xFF00, 0x800000 | 0x64);
    using L = RecordingCanvas::Line;
    // In the second column red is 25 (0x19) and green 255 - 63 = 192 (0xC0), hence 0x80C019.
    EXPECT_EQ(canvas.lines, (std::vector<L>{{0x80FF00, 3, 2, 3, 9},
                                            {0x80C019, 4, 2, 4, 9},
                                            {0x808032, 5, 2, 5, 9},
                                            {0x80404B, 6, 2, 6, 9}}));
}

TEST(Gradient, VerticalRowsAndOffsetRectangles) {
    RecordingCanvas atZero, moved;
    GradientVertical(atZero, {0, 0, 20, 6}, 0x000000, 0xFFFFFF);
    GradientVertical(moved, {-5, 40, 15, 46}, 0x000000, 0xFFFFFF);
    // The loop indexes both lists, so a wrong count has to stop the test here.
    ASSERT_EQ(atZero.lines.size(), 6u);
    ASSERT_EQ(moved.lines.size(), 6u);
    for (std::size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(atZero.lines[i].colour, moved.lines[i].colour);
        // The colour is taken from the line itself; this comparison checks the coordinates only.
        EXPECT_EQ(moved.lines[i],
                  (RecordingCanvas::Line{moved.lines[i].colour, -5, 40 + static_cast<int>(i), 15,
                                         40 + static_cast<int>(i)}));
    }
}

TEST(Gradient, EmptyRectanglesDrawNothingAndSingleLinesTakeTheFirstColour) {
    // The first rectangle has no width, the second has its right edge left of its left edge.
    for (LineRect rect : {LineRect{5, 0, 5, 10}, LineRect{6, 0, 5, 10}}) {
        RecordingCanvas canvas;
        GradientHorizontal(canvas, rect, 0x112233, 0x445566);
        EXPECT_TRUE(canvas.lines.empty());
        EXPECT_EQ(canvas.pen, 0xABCDEFu);
    }
    RecordingCanvas flat;
    GradientVertical(flat, {0, 3, 10, 3}, 0x112233, 0x445566);
    EXPECT_TRUE(flat.lines.empty());
    EXPECT_EQ(flat.pen, 0xABCDEFu);

    RecordingCanvas one;
    GradientHorizontal(one, {0, 0, 1, 4}, 0x112233, 0x445566);
    ASSERT_EQ(one.lines.size(), 1u);
    EXPECT_EQ(one.lines[0].colour, 0x112233u);
    EXPECT_EQ(one.pen, 0x112233u);  // the pen keeps the last line's colour
}

}  // namespace
}  // namespace fb
