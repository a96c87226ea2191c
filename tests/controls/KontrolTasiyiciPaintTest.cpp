// TKontrolTasiyici painting, checked on the pixels the panel leaves on the
// screen: the ramp row by row and column by column in each direction, the
// bevel kept out of the clipped face, the picture (own, of the source,
// centred, stretched, clipped), the caption placed by each mark, wrapped,
// cut and negotiated through OnCaptionTasti.
#include <gtest/gtest.h>

#include <QImage>
#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "KontrolTasiyici.h"
#include "WidgetTestSupport.h"

namespace fb {
namespace {

using test::MakeSkin;
using test::Near;
using test::Screenshot;
using test::TestWindow;

// Two strong colours that differ clearly from each other, from the panel face and from the blue
// window. JPEG does not keep colours exactly, so they are compared through Near.
const QColor kPicture(30, 200, 30);
const QColor kOther(220, 30, 200);

// Rows and columns that hold caption ink (pixels far from the face).
struct Ink {
    // Edges are inclusive, and -1 means that no ink was found. Check any() before using them,
    // because differences of unset edges look like real sizes.
    int top = -1;
    int bottom = -1;  // last row with ink
    int left = -1;
    int right = -1;  // last column with ink
    bool any() const { return top >= 0; }
};

// Ink inside `area` (the whole shot when it is empty), so that a bevel
// does not count.
Ink FindInk(const QImage& shot, QColor ground, QRect area = QRect()) {
    // A default QRect is empty and selects the whole shot. QRect::right() and bottom() name the
    // last column and row, which is why the loops run up to and including them.
    if (area.isEmpty()) {
        area = shot.rect();
    }
    Ink ink;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            // The tolerance of 60 drops the faint shades at the rim of smoothed glyphs, so
            // measured edges may lie a pixel or so inside the true outline.
            if (!Near(QColor(shot.pixel(x, y)), ground, 60)) {
                if (ink.top < 0) {
                    ink.top = y;
                }
                ink.bottom = y;
                // The left edge needs a test for -1, since the minimum with -1 would stay -1. The
                // right edge does not, because a column number is larger. Rows come in rising
                // order, so top is set once and bottom is simply overwritten.
                ink.left = ink.left < 0 ? x : std::min(ink.left, x);
                ink.right = std::max(ink.right, x);
            }
        }
    }
    return ink;
}

// A colour as the screen holds it (palette colours carry 16 bits a
// channel).
QRgb Rgb(TColor colour) {
    return ColorToQColor(colour).rgb();
}

QColor Pixel(TKontrolTasiyici& panel, int x, int y) {
    // Takes a new screenshot per call and so shows the panel as it is now. Tests that read many
    // pixels keep one shot instead.
    return QColor(Screenshot(panel).pixel(x, y));
}

TFont CaptionFont() {
    TFont font;
    // A negative height asks for a character height of 20 pixels without internal leading. Fixing
    // it here keeps the measurements apart from the panel's initial font, and black on white gives
    // FindInk full contrast.
    font.Height = -20;
    font.Color = clBlack;
    return font;
}

// Height DrawTextA gives one line of `text` in the caption font.
int LineHeight(const QString& text) {
    TCanvas canvas;
    canvas.Font = CaptionFont();
    TRect r = Rect(0, 0, 400, 400);
    // DT_CALCRECT measures without drawing, and DT_SINGLELINE holds the text to one line despite
    // DT_WORDBREAK. The result includes the space above and below the glyphs, so ink of one line
    // is lower than this value.
    return canvas.DrawTextA(text, r, DT_CALCRECT | DT_WORDBREAK | DT_SINGLELINE);
}

class KontrolTasiyiciPaintTest : public ::testing::Test {
  protected:
    // The blue ground tells a spot the panel left open from a painted one. The width of 700 leaves
    // room for the widest panel, 627 pixels starting at x = 10.
    KontrolTasiyiciPaintTest() : window(QColor(0, 0, 255), QSize(700, 300)) {}

    // A panel without bevel at (10, 10), shown.
    TKontrolTasiyici* AddPanel(int width, int height, TBevelCut bevel = bvNone) {
        // The window owns the panel through Qt's parent link. Tests that put a second panel at the
        // same spot delete the first one before that, which Qt allows for a child.
        auto* panel = new TKontrolTasiyici(window.get());
        panel->SetBevelOuter(bevel);
        panel->SetBounds(10, 10, width, height);
        panel->show();
        return panel;
    }

    // A white captioned panel with the caption font.
    TKontrolTasiyici* AddCaptioned(int width, int height) {
        TKontrolTasiyici* panel = AddPanel(width, height);
        panel->Setcolor(clWhite);
        const TFont font = CaptionFont();
        panel->SetFont(&font);
        return panel;
    }

    // The window is shown before the test body runs, so panels join a visible parent and need the
    // show() in AddPanel.
    void SetUp() override { window.show(); }

    TestWindow window;
};

TEST_F(KontrolTasiyiciPaintTest, RampRunsFromColorTowardTonlamaInEachDirection) {
    // Red 255 to 0 over 10 lines stops one step short of black.
    const int kDown[] = {255, 230, 204, 179, 153, 128, 102, 77, 51, 26};
    // Not the mirror image of kDown. The ramp starts exactly at tonlama on the first line and
    // stops one step short of the panel colour, so it ends at 230, whereas kDown starts at 255 and
    // ends at 26. One step is 25.5, and halves round up: 25.5 gives 26.
    const int kUp[] = {0, 26, 51, 77, 102, 128, 153, 179, 204, 230};
    struct Row {
        TGradYonu yon;
        bool vertical;
        const int* values;
    };
    const Row rows[] = {
        {gyAsagi, true, kDown},
        {gyYukari, true, kUp},
        {gySaga, false, kDown},
        {gySola, false, kUp},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(static_cast<int>(row.yon));
        // Deleted at the end of the pass, so the next panel does not lie on top of this one. The
        // size is 10 along the ramp and 14 across it, which makes one table fit the four
        // directions.
        std::unique_ptr<TKontrolTasiyici> panel(
            AddPanel(row.vertical ? 14 : 10, row.vertical ? 10 : 14));
        panel->Setcolor(clRed);
        panel->Settonlama(clBlack);
        panel->SetGradYonu(row.yon);
        // Needed because the ramp settings do not repaint by themselves.
        panel->Repaint();
        const QImage shot = Screenshot(*panel);
        for (int i = 0; i < 10; ++i) {
            // First, middle and last pixel across the ramp, to show that a line has one colour
            // over its full length.
            for (int j : {0, 7, 13}) {
                const QColor pixel(row.vertical ? shot.pixel(j, i) : shot.pixel(i, j));
                EXPECT_EQ(pixel, QColor(row.values[i], 0, 0)) << "line " << i << " at " << j;
            }
        }
    }
}

// Two cases leave the face flat: a panel colour that is still clBtnFace, and a tonlama that is a
// system colour. The last row is the one to check, since a ramp would be farthest from its
// starting colour there.
TEST_F(KontrolTasiyiciPaintTest, RampNeedsTwoExplicitColours) {
    TKontrolTasiyici* panel = AddPanel(20, 20);
    panel->SetGradYonu(gyAsagi);
    panel->Repaint();
    EXPECT_EQ(Pixel(*panel, 5, 0).rgb(), Rgb(clBtnFace));
    EXPECT_EQ(Pixel(*panel, 5, 19).rgb(), Rgb(clBtnFace)) << "clBtnFace leaves the standard fill";

    panel->Setcolor(clRed);
    panel->Settonlama(clWindowText);
    panel->Repaint();
    EXPECT_EQ(Pixel(*panel, 5, 19), QColor(255, 0, 0)) << "a system tonlama skips it too";
}

TEST_F(KontrolTasiyiciPaintTest, RampSettingsShowOnlyAtTheNextRepaint) {
    TKontrolTasiyici* panel = AddPanel(20, 10);
    panel->Setcolor(clRed);
    // Gives a pending paint time to arrive. The panel colour does show after it, while the two
    // ramp settings below get the same wait and still change nothing.
    test::Pump(20);
    EXPECT_EQ(Pixel(*panel, 5, 9), QColor(255, 0, 0));
    panel->Settonlama(clBlack);
    panel->SetGradYonu(gyAsagi);
    test::Pump(20);
    EXPECT_EQ(Pixel(*panel, 5, 9), QColor(255, 0, 0));
    panel->Repaint();
    // Row 9 of 10 is 255 - 9 * 25.5 = 25.5, rounded up to 26, which proves that the repaint picked
    // up both settings.
    EXPECT_EQ(Pixel(*panel, 5, 9), QColor(26, 0, 0));
}

TEST_F(KontrolTasiyiciPaintTest, RampCoversTheClientAreaClippedInsideTheBevel) {
    TKontrolTasiyici* panel = AddPanel(12, 12, bvRaised);
    panel->Setcolor(clRed);
    // No tonlama is set here; the initial one already lets the ramp run from red to black.
    panel->SetGradYonu(gyAsagi);
    panel->Repaint();
    const QImage shot = Screenshot(*panel);
    // The ramp runs over all 12 rows; the bevel stays on the outer ring.
    for (int y = 1; y <= 10; ++y) {
        // One step is 255 / 12 = 21.25. The ceiling of the negative offset rounds towards zero, so
        // row 1 is 255 - 21 = 234 and row 10 is 255 - 212 = 43. A ramp laid over just the 10 inner
        // rows would start row 1 at 255.
        const int red =
            255 + static_cast<int>(std::ceil(static_cast<long double>(y) * (-255.0L / 12.0L)));
        EXPECT_EQ(QColor(shot.pixel(5, y)), QColor(red, 0, 0)) << "row " << y;
    }
    EXPECT_EQ(shot.pixel(5, 0), Rgb(clBtnHighlight));
    EXPECT_EQ(shot.pixel(0, 5), Rgb(clBtnHighlight));
    EXPECT_EQ(shot.pixel(11, 5), Rgb(clBtnShadow));
    EXPECT_EQ(shot.pixel(5, 11), Rgb(clBtnShadow));
    // The bottom-right colour takes the corners it shares.
    EXPECT_EQ(shot.pixel(11, 0), Rgb(clBtnShadow));
    EXPECT_EQ(shot.pixel(0, 11), Rgb(clBtnShadow));
}

TEST_F(KontrolTasiyiciPaintTest, SingleBorderFramesTheClientArea) {
    // The sunken frame takes two pixels on each side; the ramp runs over the
    // client area inside it.
    TKontrolTasiyici* panel = AddPanel(24, 14);
    // Two pixels per side turn 24 x 14 into a client area of 20 x 10. The ramp thus has 10 rows
    // again and gives the same values as in the first test, shifted down by 2.
    panel->SetBorderStyle(bsSingle);
    panel->Setcolor(clRed);
    panel->SetGradYonu(gyAsagi);
    panel->Repaint();
    const QImage shot = Screenshot(*panel);
    // The frame is two rings with the dark colours at the top left and the light ones at the
    // bottom right, which makes the panel look sunken.
    EXPECT_EQ(shot.pixel(0, 0), Rgb(clBtnShadow));
    EXPECT_EQ(shot.pixel(1, 1), Rgb(cl3DDkShadow));
    EXPECT_EQ(shot.pixel(23, 13), Rgb(clBtnHighlight));
    EXPECT_EQ(shot.pixel(22, 12), Rgb(cl3DLight));
    const int kDown[] = {255, 230, 204, 179, 153, 128, 102, 77, 51, 26};
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(QColor(shot.pixel(12, 2 + i)), QColor(kDown[i], 0, 0)) << "row " << i;
    }
}

TEST_F(KontrolTasiyiciPaintTest, BannerPictureCentredAtItsOwnSize) {
    // The main window's banner: a 625 x 77 picture in a 627 x 77 panel
    // without bevel is drawn at (1, 0).
    TKontrolTasiyici* panel = AddPanel(100, 100);
    const TJPEGImage picture = MakeSkin(625, 77, kPicture);
    panel->SetGorunum(&picture);
    // Writing the picture sizes the panel to it, so the wanted bounds have to be set afterwards.
    EXPECT_EQ(panel->Width(), 625);
    panel->SetBounds(10, 10, 627, 77);
    const QImage shot = Screenshot(*panel);
    // The spare 627 - 625 = 2 pixels are split evenly. The picture covers columns 1 to 625, and
    // columns 0 and 626 show the face. Height 77 fits exactly, so the first and last rows are
    // covered too.
    for (int y : {0, 38, 76}) {
        EXPECT_EQ(shot.pixel(0, y), Rgb(clBtnFace)) << y;
        EXPECT_TRUE(Near(QColor(shot.pixel(1, y)), kPicture)) << y;
        EXPECT_TRUE(Near(QColor(shot.pixel(625, y)), kPicture)) << y;
        EXPECT_EQ(shot.pixel(626, y), Rgb(clBtnFace)) << y;
    }
}

TEST_F(KontrolTasiyiciPaintTest, PictureIsClippedToTheInnerRectangle) {
    TKontrolTasiyici* panel = AddPanel(60, 50, bvRaised);
    const TJPEGImage picture = MakeSkin(60, 50, kPicture);
    panel->SetGorunum(&picture);
    // The picture is now larger than the panel and hangs over on each side. The bevel ring must
    // stay intact, so the picture may fill just columns 1 to 38 and rows 1 to 28.
    panel->SetBounds(10, 10, 40, 30);
    const QImage shot = Screenshot(*panel);
    EXPECT_EQ(shot.pixel(0, 10), Rgb(clBtnHighlight));
    EXPECT_EQ(shot.pixel(39, 10), Rgb(clBtnShadow));
    EXPECT_TRUE(Near(QColor(shot.pixel(1, 1)), kPicture));
    EXPECT_TRUE(Near(QColor(shot.pixel(38, 28)), kPicture));

    // Stretched, a small picture fills the inner rectangle.
    const TJPEGImage small = MakeSkin(8, 8, kOther);
    panel->SetGorunum(&small);
    // Set again because writing the small picture resized the panel. Unstretched, 8 x 8 pixels in
    // the middle of 40 x 30 would not reach the corners checked below.
    panel->SetBounds(10, 10, 40, 30);
    panel->SetSctrecth(true);
    const QImage stretched = Screenshot(*panel);
    EXPECT_TRUE(Near(QColor(stretched.pixel(1, 1)), kOther));
    EXPECT_TRUE(Near(QColor(stretched.pixel(38, 28)), kOther));
    EXPECT_EQ(stretched.pixel(0, 10), Rgb(clBtnHighlight));
}

TEST_F(KontrolTasiyiciPaintTest, PictureOfTheSourceInColourWhenTheOwnIsGreyed) {
    TKontrolTasiyici* source = AddPanel(40, 30);
    const TJPEGImage colour = MakeSkin(40, 30, kOther);
    source->SetGorunum(&colour);
    // Moved clear of the other panel, which also starts at (10, 10), so that neither covers the
    // other.
    source->move(200, 100);
    TKontrolTasiyici* panel = AddPanel(40, 30);
    const TJPEGImage own = MakeSkin(40, 30, kPicture);
    panel->SetGorunum(&own);

    panel->SetEnabled(false);
    // The picture is strongly green, so nearly equal channels show that it was drawn greyed. The
    // margin of 3 allows for rounding in the picture and the conversion.
    const QColor grey = Pixel(*panel, 20, 15);
    EXPECT_LE(std::abs(grey.red() - grey.green()), 3) << grey.name().toStdString();
    EXPECT_LE(std::abs(grey.green() - grey.blue()), 3) << grey.name().toStdString();

    // The greying applies to the panel's own picture. With a source set, the disabled panel draws
    // the source's picture in full colour.
    panel->SetGoruntuKaynagi(source);
    EXPECT_TRUE(Near(Pixel(*panel, 20, 15), kOther));
    // The panel must let go of the deleted source and name itself again. It is still disabled, so
    // its own picture comes back greyed until it is enabled.
    delete source;
    panel->Repaint();
    EXPECT_EQ(panel->GoruntuKaynagi(), panel);
    const QColor back = Pixel(*panel, 20, 15);
    EXPECT_LE(std::abs(back.red() - back.green()), 3);
    panel->SetEnabled(true);
    EXPECT_TRUE(Near(Pixel(*panel, 20, 15), kPicture));
}

TEST_F(KontrolTasiyiciPaintTest, EllipseShapeCutsTheCorners) {
    TKontrolTasiyici* panel = AddPanel(60, 40);
    panel->Setcolor(clRed);
    panel->SetKontrolSekli(bsYuvarlak);
    test::Pump(20);
    const QImage shot = Screenshot(*panel);
    // The corner pixels lie outside the ellipse and must show the window behind the panel, not the
    // panel's red.
    EXPECT_EQ(QColor(shot.pixel(0, 0)), window.background());
    EXPECT_EQ(QColor(shot.pixel(59, 39)), window.background());
    EXPECT_EQ(QColor(shot.pixel(30, 20)), QColor(255, 0, 0));
}

// The mark decides how the text box of height th relates to the caption line at 30. Without a mark
// the box is centred on the line, "}" puts its top on the line, "{" puts its bottom there, and
// "{}" ignores the line and centres the box in the panel.
TEST_F(KontrolTasiyiciPaintTest, EachMarkPlacesTheCaptionAndIsNotDrawn) {
    const int W = 200;
    const int H = 100;
    const int Line = 30;
    const int th = LineHeight(QStringLiteral("Kutu"));
    struct Row {
        const char* caption;
        int boxTop;  // without bevel; "}" hangs from the inset as well
        bool fromInset;
    };
    const Row rows[] = {
        {"Kutu", Line - th / 2, false},
        {"{}Kutu", H / 2 - th / 2, false},
        {"}Kutu", Line, true},
        {"{Kutu", Line - th, false},
    };
    for (TBevelCut bevel : {bvNone, bvRaised}) {
        const int b = bevel == bvNone ? 0 : 1;
        // Collected per bevel setting. The first row, the caption without a mark, becomes the
        // reference for the other three.
        std::vector<Ink> inks;
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(row.caption) + (b != 0 ? " with bevel" : ""));
            std::unique_ptr<TKontrolTasiyici> panel(AddCaptioned(W, H));
            panel->SetBevelOuter(bevel);
            panel->SetCaptionCizgisi(Line);
            panel->SetCaption(QString::fromUtf8(row.caption));
            // Leaves out two pixels on each side, so the bevel lines are not taken for ink.
            const Ink ink = FindInk(Screenshot(*panel), Qt::white, QRect(2, 2, W - 4, H - 4));
            ASSERT_TRUE(ink.any());
            // Where the glyphs start inside their box depends on the font, so no fixed number is
            // expected. The distance from box top to ink is compared with the first row instead,
            // and the bevel shifts just the "}" box, by one pixel.
            const int boxTop = row.boxTop + (row.fromInset ? b : 0);
            if (!inks.empty()) {
                // The same glyphs at the same distance from the top of their
                // box.
                EXPECT_EQ(ink.top - boxTop, inks.front().top - rows[0].boxTop);
                EXPECT_EQ(ink.bottom - ink.top, inks.front().bottom - inks.front().top);
                EXPECT_EQ(ink.left, inks.front().left) << "no mark drawn before the text";
                EXPECT_EQ(ink.right, inks.front().right);
            }
            EXPECT_LT(ink.bottom - ink.top, th) << "one line";
            inks.push_back(ink);
        }
    }
}

TEST_F(KontrolTasiyiciPaintTest, GapsAndAlignmentPlaceTheCaptionAcross) {
    TKontrolTasiyici* panel = AddCaptioned(200, 60);
    panel->SetCaptionSolBosluk(15);
    panel->SetCaptionSagBosluk(20);
    panel->SetCaption(QStringLiteral("Kutu"));
    const Ink left = FindInk(Screenshot(*panel), Qt::white);
    // The text starts at the gap of 15. The two extra pixels allow for the blank space a glyph may
    // have at its left side.
    EXPECT_GE(left.left, 15);
    EXPECT_LE(left.left, 17);
    panel->SetAlignment(taRightJustify);
    const Ink right = FindInk(Screenshot(*panel), Qt::white);
    // The right gap takes columns 180 to 199, so column 179 is the last one that may hold ink.
    EXPECT_LE(right.right, 179);
    EXPECT_GE(right.right, 176);
    panel->SetAlignment(taCenter);
    const Ink centre = FindInk(Screenshot(*panel), Qt::white);
    // The caption is centred between the gaps, at (15 + 180) / 2 = 97.5, and not in the middle of
    // the panel at 100.
    EXPECT_NEAR((centre.left + centre.right) / 2.0, (15 + 180) / 2.0, 2.0);
}

TEST_F(KontrolTasiyiciPaintTest, HashAndLineFeedWrapOverSeveralLines) {
    const int th = LineHeight(QStringLiteral("bir"));
    TKontrolTasiyici* single = AddCaptioned(120, 200);
    single->SetCaptionSolBosluk(10);
    single->SetCaption(QStringLiteral("bir"));
    // The reference for a first line: where "bir" starts and how high its ink is. The panel is
    // deleted afterwards, as the next one takes its place.
    const Ink first = FindInk(Screenshot(*single), Qt::white);
    delete single;

    TKontrolTasiyici* panel = AddCaptioned(120, 200);
    panel->SetCaptionSolBosluk(10);
    panel->SetCaptionSagBosluk(10);
    panel->SetCaption(QStringLiteral("#bir iki üç dört beş altı yedi sekiz"));
    const QImage shot = Screenshot(*panel);
    const Ink wrapped = FindInk(shot, Qt::white);
    EXPECT_GT(wrapped.bottom - wrapped.top, 2 * th) << "three lines or more";
    // Gaps of 10 on both sides leave columns 10 to 109 for the text.
    EXPECT_LT(wrapped.right, 110);
    const Ink firstLine =
        FindInk(shot, Qt::white, QRect(0, wrapped.top, 120, first.bottom - first.top + 1));
    // The search covers one line's height of ink from the top, so later lines cannot affect the
    // left edge. A drawn # would push "bir" to the right or start the ink elsewhere.
    EXPECT_EQ(firstLine.left, first.left) << "the # is not drawn";

    // A line feed is enough to get several lines; this caption has no #.
    panel->SetCaption(QStringLiteral("bir\niki"));
    const QImage fedShot = Screenshot(*panel);
    const Ink fed = FindInk(fedShot, Qt::white);
    EXPECT_GT(fed.bottom - fed.top, th);
    const Ink fedFirst =
        FindInk(fedShot, Qt::white, QRect(0, fed.top, 120, first.bottom - first.top + 1));
    EXPECT_EQ(fedFirst.left, first.left);
}

TEST_F(KontrolTasiyiciPaintTest, OverflowWithoutHandlerIsCutAtTheGap) {
    TKontrolTasiyici* panel = AddCaptioned(100, 60);
    panel->SetCaptionSagBosluk(20);
    panel->SetCaption(QStringLiteral("abcdefghijklmnopqrstuvwxyz abcdefghijklmnopqrstuvwxyz"));
    const Ink ink = FindInk(Screenshot(*panel), Qt::white);
    // 100 - 20 leaves columns 0 to 79. The space between the two words does not cause a break,
    // because the caption has neither # nor a line feed.
    EXPECT_LE(ink.right, 79);
    EXPECT_GE(ink.right, 70) << "drawn up to the gap";
    EXPECT_LT(ink.bottom - ink.top, LineHeight(QStringLiteral("abc"))) << "one line";
}

TEST_F(KontrolTasiyiciPaintTest, HandlerGetsTheFullCaptionUntilItsTextFits) {
    const QString full = QStringLiteral("abcdefghijklmnopqrstuvwxyzabcdefghij");
    TKontrolTasiyici* panel = AddCaptioned(100, 60);
    panel->SetBevelOuter(bvRaised);
    panel->SetCaptionSolBosluk(3);
    panel->SetCaptionSagBosluk(4);
    std::vector<QString> received;
    std::vector<int> widths;
    panel->OnCaptionTasti = [&](TObject* sender, QString& caption, int width, bool& retry) {
        EXPECT_EQ(sender, panel);
        received.push_back(caption);
        widths.push_back(width);
        // The count already includes the current call, so the 36 letters are cut to 32, then 28,
        // then 24. The caption must start from the full text at each retry; if the shortened one
        // were passed on, the cuts would add up and the check on received would fail.
        caption = caption.left(caption.size() - 4 * static_cast<int>(received.size()));
        retry = true;
    };
    panel->SetCaption(full);
    ASSERT_GE(received.size(), 2U);
    for (const QString& caption : received) {
        EXPECT_EQ(caption, full);
    }
    for (int width : widths) {
        // The width offered is what remains for text: 100 less 2 for the bevel and the gaps of 3
        // and 4, which is 91.
        EXPECT_EQ(width, 100 - 2 - 3 - 4);
    }
    const Ink ink = FindInk(Screenshot(*panel), Qt::white, QRect(1, 1, 98, 58));
    ASSERT_TRUE(ink.any());
    // Column 99 is bevel and 95 to 98 are the gap, so 94 is the last column for ink.
    EXPECT_LE(ink.right, 100 - 1 - 4 - 1);

    // A handler that leaves ReTry alone is called once per paint.
    received.clear();
    panel->OnCaptionTasti = [&](TObject*, QString& caption, int, bool&) {
        received.push_back(caption);
        caption = QStringLiteral("}abc");
    };
    // The retry flag arrives as false, so a handler that does not touch it gets no second call
    // even though it changed the caption.
    panel->Repaint();
    EXPECT_EQ(received.size(), 1U);
}

TEST_F(KontrolTasiyiciPaintTest, HandlerThatNeverFitsCannotHoldThePaint) {
    TKontrolTasiyici* panel = AddCaptioned(60, 40);
    panel->SetBorderStyle(bsSingle);
    int calls = 0;
    int lastWidth = 0;
    panel->OnCaptionTasti = [&](TObject*, QString&, int width, bool& retry) {
        ++calls;
        lastWidth = width;
        retry = true;
    };
    panel->SetCaption(QStringLiteral("abcdefghijklmnopqrstuvwxyz"));
    // The handler asks for a retry without shortening anything, which would loop forever without a
    // limit. The exact count also shows that SetCaption led to a single paint, since a second one
    // would call the handler again.
    EXPECT_EQ(calls, TKontrolTasiyici::kMaxCaptionRetries);
    // The frame takes two pixels per side, and without bevel or gaps 60 - 4 = 56 is left.
    EXPECT_EQ(lastWidth, 60 - 4) << "a single border takes four pixels";
}

}  // namespace
}  // namespace fb
