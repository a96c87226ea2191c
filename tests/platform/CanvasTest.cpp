// The canvas over QPainter: lines without their end point, the dotted and
// inverting pen, rectangles, text with the DrawTextA flags, JPEG images, and
// colour ramps drawn through the line-drawing interface.
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include "Canvas.h"
#include "Gradient.h"
#include "WidgetTestSupport.h"

namespace fb {
namespace {

using test::Near;

// Fixture that paints on a small image in memory. A test draws through canvas, calls finish() to
// detach it and end the painter, and then reads pixels back with at(). Whatever was not drawn on
// keeps the ground colour, so comparing with ground shows that a pixel was left alone.
class CanvasTest : public ::testing::Test {
  protected:
    CanvasTest() : image(40, 30, QImage::Format_RGB32) {
        image.fill(QColor(10, 20, 30));
        painter.begin(&image);
        canvas.SetPainter(&painter);
    }
    ~CanvasTest() override { finish(); }

    // May be called more than once: the isActive() check makes the destructor's call do nothing
    // after a test has already finished. The canvas lets go of the painter before the painter
    // ends, so it never holds one that is no longer painting.
    void finish() {
        if (painter.isActive()) {
            canvas.SetPainter(nullptr);
            painter.end();
        }
    }
    QColor at(int x, int y) const { return QColor(image.pixel(x, y)); }

    QImage image;
    QPainter painter;
    TCanvas canvas;
    // Must stay the same colour as the fill in the constructor, as the tests compare untouched
    // pixels with it.
    const QColor ground{10, 20, 30};
};

TEST_F(CanvasTest, LinesLeaveTheirEndPointOut) {
    canvas.Pen.Color = clWhite;
    canvas.MoveTo(2, 20);
    canvas.LineTo(10, 20);  // horizontal
    canvas.MoveTo(20, 2);
    canvas.LineTo(20, 8);  // vertical
    canvas.MoveTo(30, 10);
    canvas.LineTo(25, 15);  // diagonal, up to the left
    finish();
    // Scans the whole row, so a pixel too many at either end fails as well as a gap: columns 2 to
    // 9 are white and column 10, the end point, is not.
    for (int x = 0; x < 40; ++x) {
        EXPECT_EQ(at(x, 20) == Qt::white, x >= 2 && x < 10) << "x " << x;
    }
    for (int y = 0; y < 30; ++y) {
        EXPECT_EQ(at(20, y) == Qt::white, y >= 2 && y < 8) << "y " << y;
    }
    // The diagonal moves one pixel left and one down at each step, from (30, 10) to (26, 14). The
    // end point (25, 15) keeps the ground, yet becomes the pen position from which a next line
    // would start.
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(at(30 - i, 10 + i), Qt::white) << i;
    }
    EXPECT_EQ(at(25, 15), ground);
    EXPECT_EQ(canvas.PenPos(), QPoint(25, 15));
}

TEST_F(CanvasTest, DottedInvertingPenRunsItsPatternAlongAChain) {
    canvas.Pen.Color = clGray;  // plays no part when inverting
    canvas.Pen.Style = TPenStyle::psDot;
    canvas.Pen.Mode = TPenMode::pmNot;
    canvas.MoveTo(0, 3);
    canvas.LineTo(8, 3);
    canvas.LineTo(8, 9);  // the pattern goes on from where it stopped
    finish();
    const QColor inverted(255 - 10, 255 - 20, 255 - 30);
    // The pattern has a period of 6 pixels, three inverted and three left: columns 0 to 2 are
    // inverted, 3 to 5 keep the ground, 6 and 7 are inverted again.
    for (int x = 0; x < 8; ++x) {
        EXPECT_EQ(at(x, 3), x % 6 < 3 ? inverted : ground) << "x " << x;
    }
    // The first line used up 8 steps, so this one starts at step 8: y 3 gives 8 % 6 = 2 and is
    // inverted, y 4 to 6 give 3 to 5 and are left, y 7 and 8 are inverted. The corner (8, 3)
    // belongs to this line only, since the first left its end point out; inverted by both, it
    // would show the ground again.
    for (int y = 3; y < 9; ++y) {
        EXPECT_EQ(at(8, y), (8 + y - 3) % 6 < 3 ? inverted : ground) << "y " << y;
    }
}

TEST_F(CanvasTest, InvertingTwiceGivesThePictureBack) {
    canvas.Pen.Mode = TPenMode::pmNot;
    // Both passes must touch exactly the same pixels, as one inverted only once would stay
    // changed: red goes 10, 245, 10. Column 39 is the end point and is not drawn at all.
    for (int pass = 0; pass < 2; ++pass) {
        canvas.MoveTo(0, 0);
        canvas.LineTo(39, 0);
    }
    finish();
    for (int x = 0; x < 40; ++x) {
        EXPECT_EQ(at(x, 0), ground);
    }
}

TEST_F(CanvasTest, FillAndFrameUseTheBrush) {
    canvas.Brush.Color = clRed;
    canvas.FillRect(Rect(2, 2, 6, 5));
    canvas.Brush.Color = clLime;
    canvas.FrameRect(Rect(10, 10, 15, 14));
    canvas.Brush.Style = TBrushStyle::bsClear;
    canvas.FillRect(Rect(20, 20, 30, 30));  // a clear brush fills nothing
    finish();
    // Right and bottom are exclusive: Rect(2, 2, 6, 5) fills columns 2 to 5 and rows 2 to 4. The
    // frame follows the same rule, with its last corner at (14, 13), and is one pixel thick, so
    // (12, 12) just above its bottom edge stays ground.
    EXPECT_EQ(at(2, 2), QColor(255, 0, 0));
    EXPECT_EQ(at(5, 4), QColor(255, 0, 0));
    EXPECT_EQ(at(6, 4), ground);
    EXPECT_EQ(at(5, 5), ground);
    EXPECT_EQ(at(10, 10), QColor(0, 255, 0));
    EXPECT_EQ(at(14, 13), QColor(0, 255, 0));
    EXPECT_EQ(at(12, 12), ground);
    EXPECT_EQ(at(15, 12), ground);
    EXPECT_EQ(at(25, 25), ground);
}

TEST_F(CanvasTest, RectangleCoversLeftToRightMinusOne) {
    canvas.Pen.Color = clBlack;
    canvas.Brush.Color = clWhite;
    canvas.Rectangle(2, 2, 8, 6);
    finish();
    // The pen draws the outline inside the exclusive bounds, on columns 2 and 7 and rows 2 and 5,
    // and the brush fills what lies between.
    EXPECT_EQ(at(2, 2), QColor(0, 0, 0));
    EXPECT_EQ(at(7, 5), QColor(0, 0, 0));
    EXPECT_EQ(at(4, 3), QColor(255, 255, 255));
    EXPECT_EQ(at(8, 3), ground);
    EXPECT_EQ(at(4, 6), ground);
}

TEST_F(CanvasTest, ColourRampThroughTheLineInterface) {
    // Calls through the base interface, so the ramp reaches the image by way of the canvas's
    // overrides.
    LineCanvas& lines = canvas;
    GradientHorizontal(lines, LineRect{0, 0, 40, 30}, 0x000000, 0x0000FF);  // black to red
    finish();
    EXPECT_TRUE(Near(at(0, 15), QColor(0, 0, 0), 8));
    EXPECT_GT(at(39, 15).red(), 230);
    EXPECT_LT(at(20, 15).red(), at(30, 15).red());
    EXPECT_EQ(at(30, 15).blue(), 0) << "red sits in the lowest byte";
}

TEST_F(CanvasTest, NothingIsDrawnOutsidePainting) {
    canvas.SetPainter(nullptr);
    canvas.Brush.Color = clRed;
    canvas.FillRect(Rect(0, 0, 40, 30));
    canvas.MoveTo(0, 0);
    canvas.LineTo(10, 0);
    // Without a painter LineTo draws nothing but still moves the pen position, so a chain of lines
    // keeps its place.
    EXPECT_EQ(canvas.PenPos(), QPoint(10, 0));
    painter.end();
    EXPECT_EQ(at(0, 0), ground);
}

// Without a flag for the other edges the text goes to the top left, as the row with DT_SINGLELINE
// alone shows.
TEST(DrawTextFlags, MapToQtAlignment) {
    struct Row {
        unsigned flags;
        int qt;
    };
    const Row rows[] = {
        {DT_SINGLELINE | DT_VCENTER | DT_LEFT,
         Qt::TextSingleLine | Qt::AlignVCenter | Qt::AlignLeft},
        {DT_SINGLELINE | DT_VCENTER | DT_RIGHT,
         Qt::TextSingleLine | Qt::AlignVCenter | Qt::AlignRight},
        {DT_SINGLELINE | DT_VCENTER | DT_CENTER,
         Qt::TextSingleLine | Qt::AlignVCenter | Qt::AlignHCenter},
        {DT_SINGLELINE, Qt::TextSingleLine | Qt::AlignTop | Qt::AlignLeft},
        // DT_VCENTER means nothing without DT_SINGLELINE.
        {DT_VCENTER | DT_WORDBREAK, Qt::AlignTop | Qt::AlignLeft | Qt::TextWordWrap},
        {DT_CENTER | DT_WORDBREAK, Qt::AlignTop | Qt::AlignHCenter | Qt::TextWordWrap},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(DrawTextFlagsToQt(row.flags), row.qt) << std::hex << row.flags;
    }
}

class DrawTextTest : public CanvasTest {
  protected:
    // The base constructor has already begun painting on the small image, so that painting must
    // end before the image is replaced by a larger one. The painter and canvas are then attached
    // again, and the base destructor finishes them.
    DrawTextTest() {
        finish();
        image = QImage(200, 60, QImage::Format_RGB32);
        image.fill(ground);
        painter.begin(&image);
        canvas.SetPainter(&painter);
        canvas.Font.Color = clWhite;
        canvas.SetBkMode(TRANSPARENT);
    }

    // Rows and columns with text ink.
    QRect inked() const {
        // Grows from a null rectangle to the bounding box of the ink, so a null result means that
        // nothing was drawn. The tolerance of 60 keeps faint edge pixels from counting as ink.
        QRect box;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                if (!Near(at(x, y), ground, 60)) {
                    box |= QRect(x, y, 1, 1);
                }
            }
        }
        return box;
    }
};

TEST_F(DrawTextTest, CalcRectMeasuresWithoutDrawing) {
    // Starts one pixel wide and high, so the measured size can only come from the call. The left
    // top corner must stay, and the height must equal the returned one.
    TRect rect = Rect(10, 5, 11, 6);
    const int height =
        canvas.DrawTextA(QStringLiteral("İşlemi Başlat"), rect, DT_CALCRECT | DT_SINGLELINE);
    finish();
    EXPECT_TRUE(inked().isNull());
    EXPECT_EQ(rect.Left, 10);
    EXPECT_EQ(rect.Top, 5);
    EXPECT_GT(rect.Width(), 40);
    EXPECT_EQ(rect.Height(), height);
    EXPECT_GE(height, 11);
}

TEST_F(DrawTextTest, WordBreakWrapsIntoTheWidth) {
    TRect narrow = Rect(0, 0, 60, 0);
    const int wrapped =
        canvas.DrawTextA(QStringLiteral("bir iki üç dört beş"), narrow, DT_CALCRECT | DT_WORDBREAK);
    TRect wide = Rect(0, 0, 60, 0);
    // Without DT_WORDBREAK the same text stays on one line whatever the rectangle's width, which
    // gives the height to compare the wrapped text with.
    const int single = canvas.DrawTextA(QStringLiteral("bir iki üç dört beş"), wide, DT_CALCRECT);
    EXPECT_GT(wrapped, single);
    EXPECT_LE(narrow.Width(), 60);
}

TEST_F(DrawTextTest, VerticalCentreAndAlignment) {
    TRect left = Rect(0, 0, 200, 20);
    canvas.DrawTextA(QStringLiteral("HHH"), left, DT_SINGLELINE | DT_VCENTER | DT_LEFT);
    TRect right = Rect(0, 20, 200, 60);
    canvas.DrawTextA(QStringLiteral("HHH"), right, DT_SINGLELINE | DT_VCENTER | DT_RIGHT);
    finish();
    QRect top;
    QRect bottom;
    // Both texts are on one image, so the ink is told apart by row: above 20 it belongs to the
    // first rectangle, from 20 on to the second. Their middles are at 10 and 40, which the ink
    // must meet within 1.5 pixels.
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (!Near(at(x, y), ground, 60)) {
                (y < 20 ? top : bottom) |= QRect(x, y, 1, 1);
            }
        }
    }
    ASSERT_FALSE(top.isNull());
    ASSERT_FALSE(bottom.isNull());
    EXPECT_LE(top.left(), 2);
    EXPECT_GE(bottom.right(), 196);
    EXPECT_NEAR(top.center().y(), 10, 1.5);
    EXPECT_NEAR(bottom.center().y(), 40, 1.5);
}

TEST_F(DrawTextTest, OpaqueBackgroundFillsBehindTheText) {
    canvas.SetBkMode(OPAQUE);
    canvas.Brush.Color = clRed;
    TRect rect = Rect(0, 0, 200, 30);
    canvas.DrawTextA(QStringLiteral("x"), rect, DT_SINGLELINE | DT_VCENTER | DT_LEFT);
    finish();
    EXPECT_EQ(at(0, 15), QColor(255, 0, 0));
    // This point is inside the rectangle but beyond the text, so the opaque fill covers only the
    // text's own extent and not the whole rectangle.
    EXPECT_EQ(at(150, 15), ground);
}

TEST_F(DrawTextTest, JpegImagesAtAPointAndStretched) {
    const TJPEGImage red = test::MakeSkin(10, 10, QColor(220, 0, 0));
    canvas.Draw(-5, 2, red);
    canvas.StretchDraw(Rect(100, 10, 180, 50), red);
    finish();
    // Drawn at -5, the 10 pixel image covers columns -5 to 4, of which 0 to 4 are visible, and
    // rows 2 to 11. The stretched one fills columns 100 to 179 and rows 10 to 49. JPEG does not
    // keep colours exactly, hence Near for the red and plain equality for the ground.
    EXPECT_TRUE(Near(at(0, 2), QColor(220, 0, 0)));
    EXPECT_TRUE(Near(at(4, 11), QColor(220, 0, 0)));
    EXPECT_EQ(at(5, 5), ground);
    EXPECT_TRUE(Near(at(100, 10), QColor(220, 0, 0)));
    EXPECT_TRUE(Near(at(179, 49), QColor(220, 0, 0)));
    EXPECT_EQ(at(180, 30), ground);
    EXPECT_EQ(at(140, 50), ground);
}

}  // namespace
}  // namespace fb
