// TJpgButton painting, checked on the pixels the button leaves on the
// screen: the skin image of each visual state (plain-colour images, so a
// pixel tells which one is drawn), centred and stretched drawing, the
// see-through look of a button without images, caption placement and the
// pressed shifts, the fonts of each state, the inverting focus mark and the
// window shapes.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <functional>
#include <memory>
#include <optional>

#include "ButtonTestSupport.h"
#include "JpgButton.h"
#include "Region.h"
#include "WidgetTestSupport.h"

namespace fb {
namespace {

using test::LetHoverTimerTick;
using test::MakeSkin;
using test::Mouse;
using test::Near;
using test::Screenshot;
using test::TestWindow;

// Any two of these five colours differ by at least 170 in some channel, so a comparison with a
// tolerance still tells them apart. A colour added here must keep a similar distance, from the
// background as well.
const QColor kBackground(0, 0, 255);
const QColor kNormal(220, 30, 30);
const QColor kHover(30, 200, 30);
const QColor kPressed(230, 230, 20);
const QColor kDisabled(200, 30, 200);

// Each call takes a new screenshot, so the result is the button's look at that moment. Tests that
// read many pixels of one state take a single shot and index it instead.
QColor Pixel(TJpgButton& button, QPoint at) {
    return QColor(Screenshot(button).pixel(at));
}
QColor Middle(TJpgButton& button) {
    return Pixel(button, QPoint(button.width() / 2, button.height() / 2));
}

::testing::AssertionResult Shows(TJpgButton& button, QColor expected) {
    // The pixel is read once, so the failure message names the same colour that was compared.
    const QColor actual = Middle(button);
    if (Near(actual, expected)) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "shows " << actual.name().toStdString() << ", expected "
                                         << expected.name().toStdString();
}

// Neighbouring channels may differ by 3, which leaves room for rounding: (90, 93, 96) still counts
// as grey, although its red and blue are 6 apart.
bool IsGrey(QColor colour) {
    return std::abs(colour.red() - colour.green()) <= 3 &&
           std::abs(colour.green() - colour.blue()) <= 3;
}

// Rows and columns that hold caption ink (pixels far from the background).
struct Ink {
    // All four edges stay at -1 when no ink is found, so check any() before using them.
    // middleRow() divides by 2.0 to keep half rows: ink on rows 10 to 15 gives 12.5.
    int top = -1;
    int bottom = -1;  // last row with ink
    int left = -1;
    int right = -1;  // last column with ink
    bool any() const { return top >= 0; }
    double middleRow() const { return (top + bottom) / 2.0; }
};

// Scans the columns from fromX up to but not including toX; a negative toX stands for the full
// width. The wide tolerance of 60 leaves out faint smoothed pixels at the edges of the letters, so
// the box encloses clearly visible ink.
Ink FindInk(const QImage& shot, QColor ground, int fromX = 0, int toX = -1) {
    Ink ink;
    if (toX < 0) {
        toX = shot.width();
    }
    for (int y = 0; y < shot.height(); ++y) {
        for (int x = fromX; x < toX; ++x) {
            if (!Near(QColor(shot.pixel(x, y)), ground, 60)) {
                // Rows are visited downwards, so the first hit fixes the top, while each later hit
                // overwrites the bottom.
                if (ink.top < 0) {
                    ink.top = y;
                }
                ink.bottom = y;
                // The left edge needs the test for -1, because std::min would keep -1 for good.
                // The right edge does not, as -1 is below every column.
                ink.left = ink.left < 0 ? x : std::min(ink.left, x);
                ink.right = std::max(ink.right, x);
            }
        }
    }
    return ink;
}

// Each test gets its own window and mouse. The window is declared first and so destroyed last; it
// deletes the buttons that are still its children, after the mouse and the test's local objects
// are gone.
class JpgButtonPaintTest : public ::testing::Test {
  protected:
    JpgButtonPaintTest() : window(kBackground) {}

    // A button with the given skin images (colour or none), shown.
    TJpgButton* AddSkinned(QSize size, std::optional<QColor> normal, std::optional<QColor> hover,
                           std::optional<QColor> pressed, std::optional<QColor> disabled) {
        // The window is the parent and owns the button. A caller may still hold it in a unique_ptr
        // and delete it earlier, since a Qt child removes itself from its parent when it is
        // destroyed.
        auto* button = new TJpgButton(window.get());
        button->move(20, 20);
        // Taking the setter as a member pointer lets one body serve all four images. For an empty
        // colour the setter is not called at all, so that image stays unset.
        auto set = [&](std::optional<QColor> colour, void (TJpgButton::*write)(const TJPEGImage*)) {
            if (colour) {
                // This image lives only until the end of the block, while the button is painted
                // later.
                const TJPEGImage image = MakeSkin(size.width(), size.height(), *colour);
                (button->*write)(&image);
            }
        };
        set(normal, &TJpgButton::SetGorunum);
        set(hover, &TJpgButton::SetDonusum);
        set(pressed, &TJpgButton::SetKlik);
        set(disabled, &TJpgButton::SetDisabled);
        // The bounds come after the images, so the requested size is the last one applied.
        button->SetBounds(20, 20, size.width(), size.height());
        return button;
    }

    TestWindow window;
    Mouse mouse;
};

TEST_F(JpgButtonPaintTest, ImageOfEachVisualState) {
    // Each row is a short script run on a new button with all four images, followed by the colour
    // its middle must show. The images are plain, so the mouse position inside the button does not
    // affect the pixel that is read.
    struct Row {
        const char* name;
        TButonTarzi tarzi;
        std::function<void(TJpgButton&, Mouse&)> act;
        QColor expected;
    };
    const Row rows[] = {
        {"idle", btButon, [](TJpgButton&, Mouse&) {}, kNormal},
        {"hover", btButon,
         [](TJpgButton& b, Mouse& m) {
             m.moveTo(&b, {4, 4});
         },
         kHover},
        {"hover and press", btButon,
         [](TJpgButton& b, Mouse& m) {
             m.moveTo(&b, {4, 4});
             m.press(&b, {4, 4});
         },
         kPressed},
        {"hover ended by the timer", btButon,
         [](TJpgButton& b, Mouse& m) {
             m.moveTo(&b, {4, 4});
             // leave() sends no message, so the button can learn that the cursor has gone only
             // when its timer ticks. Without the wait the hover image would still be expected.
             m.leave();
             LetHoverTimerTick();
         },
         kNormal},
        {"down without the mouse", btCiftDurumlu,
         [](TJpgButton& b, Mouse&) { b.SetDurum(drAsagida); }, kPressed},
        {"disabled", btButon, [](TJpgButton& b, Mouse&) { b.SetEnabled(false); }, kDisabled},
        {"disabled while down", btCiftDurumlu,
         [](TJpgButton& b, Mouse&) {
             // With images, disabled wins over down. The caption fonts follow the opposite order,
             // as FontOfEachState checks.
             b.SetDurum(drAsagida);
             b.SetEnabled(false);
         },
         kDisabled},
        {"disabled under the mouse", btButon,
         [](TJpgButton& b, Mouse& m) {
             // The button is disabled before the mouse arrives, so neither the move nor the press
             // may bring up the hover or pressed image.
             b.SetEnabled(false);
             m.moveTo(&b, {4, 4});
             m.press(&b, {4, 4});
         },
         kDisabled},
        {"enabled again", btButon,
         [](TJpgButton& b, Mouse&) {
             b.SetEnabled(false);
             b.SetEnabled(true);
         },
         kNormal},
    };
    window.show();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The button is deleted at the end of each pass, so the next one at the same place starts
        // with no state left over and nothing covering it.
        std::unique_ptr<TJpgButton> button(
            AddSkinned({40, 20}, kNormal, kHover, kPressed, kDisabled));
        button->SetButonTarzi(row.tarzi);
        // The window is already visible here, and Qt does not show a child added to a visible
        // parent by itself.
        button->show();
        test::Pump(5);
        row.act(*button, mouse);
        EXPECT_TRUE(Shows(*button, row.expected));
        // The release runs for every row, pressed or not, because it also clears the held button
        // in the shared Mouse; otherwise the next row's move would report the left button as down.
        // The point lies outside the button.
        mouse.release(button.get(), {-50, -50});
        // The cursor must be parked away as well, or the next button would appear underneath it.
        mouse.leave();
        LetHoverTimerTick();
    }
}

TEST_F(JpgButtonPaintTest, MissingImagesFallBackInOrder) {
    window.show();
    // Active without a pressed image: the hover image; without that too:
    // the normal image.
    std::unique_ptr<TJpgButton> noPressed(AddSkinned({40, 20}, kNormal, kHover, {}, {}));
    noPressed->show();
    mouse.moveTo(noPressed.get(), {4, 4});
    mouse.press(noPressed.get(), {4, 4});
    EXPECT_TRUE(Shows(*noPressed, kHover));
    mouse.release(noPressed.get(), {4, 4});
    mouse.leave();
    LetHoverTimerTick();

    // The first button still exists at the same place. The new one is created later, so Qt stacks
    // it on top of its sibling.
    std::unique_ptr<TJpgButton> normalOnly(AddSkinned({40, 20}, kNormal, {}, {}, {}));
    normalOnly->show();
    mouse.moveTo(normalOnly.get(), {4, 4});
    mouse.press(normalOnly.get(), {4, 4});
    EXPECT_TRUE(Shows(*normalOnly, kNormal));
    mouse.release(normalOnly.get(), {4, 4});
}

TEST_F(JpgButtonPaintTest, IconButtonPressedAndLeftWhileHeld) {
    // A button added before window.show() becomes visible together with the window, so it needs no
    // show() of its own.
    TJpgButton* button = AddSkinned({16, 16}, kNormal, {}, kPressed, {});
    window.show();
    mouse.moveTo(button, {8, 8});
    EXPECT_TRUE(Shows(*button, kNormal));
    mouse.press(button, {8, 8});
    EXPECT_TRUE(Shows(*button, kPressed));
    // The left button stays held from here on. The pressed image must survive until the timer
    // ticks and then give way to the normal one, even though no release was sent.
    mouse.leave();
    EXPECT_TRUE(Shows(*button, kPressed)) << "the timer has not looked yet";
    LetHoverTimerTick();
    EXPECT_TRUE(Shows(*button, kNormal));
}

TEST_F(JpgButtonPaintTest, DisabledWithoutDisabledImageShowsTheNormalImageInGrey) {
    TJpgButton* button = AddSkinned({40, 20}, kNormal, {}, {}, {});
    window.show();
    button->SetEnabled(false);
    // The flag is read from the normal image itself, so the grey look is a state of that image.
    // The last check makes sure that enabling the button brings the colour back.
    EXPECT_TRUE(button->Gorunum()->Grayscale());
    const QColor grey = Middle(*button);
    EXPECT_TRUE(IsGrey(grey)) << grey.name().toStdString();
    EXPECT_FALSE(Near(grey, kBackground));
    button->SetEnabled(true);
    EXPECT_TRUE(Shows(*button, kNormal));
}

TEST_F(JpgButtonPaintTest, ButtonDrawsTheImagesOfItsSource) {
    // The source's normal image uses the hover colour, so a green pixel can come only from the
    // source and a red one only from the button itself.
    TJpgButton* source = AddSkinned({40, 20}, kHover, {}, {}, {});
    // Moved clear of the other button, which covers (20, 20) to (59, 39); otherwise one would hide
    // the other.
    source->move(100, 60);
    TJpgButton* button = AddSkinned({40, 20}, kNormal, {}, {}, {});
    window.show();
    button->SetGoruntuKaynagi(source);
    EXPECT_TRUE(Shows(*button, kHover));
    // Disabled, with an enabled source that has no disabled image: the
    // source's normal image, in colour.
    button->SetEnabled(false);
    EXPECT_TRUE(Shows(*button, kHover));
    button->SetEnabled(true);

    // The button still refers to the source at this point. After the deletion it has to fall back
    // to its own image, and the explicit repaint makes the check independent of whether the
    // deletion itself causes one.
    delete source;
    button->Repaint();
    EXPECT_TRUE(Shows(*button, kNormal));
}

TEST_F(JpgButtonPaintTest, WideButtonWithANarrowImage) {
    struct Row {
        bool stretch;
        int firstImageColumn;
        int lastImageColumn;
    };
    window.show();
    // The centred image starts at (109 - 60) div 2 = 24 and ends at 24 + 60 - 1 = 83. The odd
    // column goes to the right: 24 free columns on the left, 25 on the right.
    for (const Row row : {Row{true, 0, 108}, Row{false, 24, 83}}) {
        SCOPED_TRACE(row.stretch ? "stretched" : "centred");
        std::unique_ptr<TJpgButton> button(AddSkinned({60, 18}, kNormal, {}, {}, {}));
        // Widening the button after AddSkinned leaves the image at 60 columns, which is what makes
        // stretching and centring differ.
        button->SetWidth(109);
        button->SetSctrecth(row.stretch);
        button->show();
        test::Pump(5);
        const QImage shot = Screenshot(*button);
        // A wrong size ends the test here, before the loops read pixels outside the shot.
        ASSERT_EQ(shot.size(), QSize(109, 18));
        for (int y : {0, 9, 17}) {
            for (int x = 0; x < 109; ++x) {
                const bool image = x >= row.firstImageColumn && x <= row.lastImageColumn;
                EXPECT_TRUE(Near(QColor(shot.pixel(x, y)), image ? kNormal : kBackground))
                    << "x " << x << " y " << y;
            }
        }
    }
}

TEST_F(JpgButtonPaintTest, LargerImageIsCutEvenlyOnBothSides) {
    // A 20-wide image with a 10-wide left half in one colour is drawn at
    // (12 - 20) div 2 = -4 on a 12-wide button.
    TJPEGImage image;
    QImage picture(20, 10, QImage::Format_RGB32);
    picture.fill(kHover);
    for (int y = 0; y < 10; ++y) {
        for (int x = 0; x < 10; ++x) {
            picture.setPixel(x, y, kNormal.rgb());
        }
    }
    QByteArray bytes;
    {
        // The inner block closes the buffer before the bytes are read back.
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        ASSERT_TRUE(picture.save(&buffer, "JPEG", 100));
    }
    ASSERT_TRUE(image.LoadFromBytes(bytes).ok);
    auto* button = new TJpgButton(window.get());
    button->SetGorunum(&image);
    button->SetBounds(20, 20, 12, 10);
    window.show();
    const QImage shot = Screenshot(*button);
    // Button column x shows image column x + 4, so column 4 shows 8 in the left half and column 7
    // shows 11 in the right half. Drawn from 0, column 7 would still lie in the left half and the
    // test would fail. The tolerance is 30 because JPEG blurs colours near the edge between the
    // halves.
    EXPECT_TRUE(Near(QColor(shot.pixel(4, 5)), kNormal, 30));
    EXPECT_TRUE(Near(QColor(shot.pixel(7, 5)), kHover, 30));
}

TEST_F(JpgButtonPaintTest, ButtonWithoutImagesShowsItsParentAndCaption) {
    auto* button = new TJpgButton(window.get());
    button->SetBounds(20, 20, 100, 30);
    button->SetCaption(QStringLiteral("Hedef Seç"));
    button->Font1()->Color = clWhite;
    window.show();
    test::Pump(30);  // every queued paint request has run
    const QImage shot = Screenshot(*button);
    // (95, 2) lies near the top right corner, away from the centred caption, so it tells whether
    // the parent shows through.
    EXPECT_TRUE(Near(QColor(shot.pixel(95, 2)), kBackground));
    EXPECT_TRUE(FindInk(shot, kBackground).any()) << "the caption stays on the screen";
    EXPECT_EQ(button->ExStyle(), WS_EX_TRANSPARENT);

    // Active without images: only the captions, in the hover font.
    button->Font2()->Color = clLime;
    mouse.moveTo(button, {95, 2});
    test::Pump(30);
    const QImage hovered = Screenshot(*button);
    const Ink ink = FindInk(hovered, kBackground);
    ASSERT_TRUE(ink.any());
    EXPECT_TRUE(Near(QColor(hovered.pixel(95, 2)), kBackground));
    // One lime pixel on the middle row of the ink is enough, since that row also crosses the gaps
    // between the letters.
    bool lime = false;
    for (int x = ink.left; x <= ink.right; ++x) {
        lime = lime ||
               Near(QColor(hovered.pixel(x, (ink.top + ink.bottom) / 2)), QColor(0, 255, 0), 60);
    }
    EXPECT_TRUE(lime);
    mouse.leave();
    LetHoverTimerTick();
    EXPECT_TRUE(FindInk(Screenshot(*button), kBackground).any());

    // Hidden and shown again, it shows its caption again at once.
    button->SetVisible(false);
    // The caption changes while the button is hidden. It is then checked twice, straight after
    // showing and again once queued paints have run, so a late paint that wipes the text is caught
    // too.
    button->SetCaption(QStringLiteral("Hedef"));
    button->SetVisible(true);
    EXPECT_TRUE(FindInk(Screenshot(*button), kBackground).any());
    test::Pump(30);
    EXPECT_TRUE(FindInk(Screenshot(*button), kBackground).any());

    // The style is never taken back.
    const TJPEGImage normal = MakeSkin(100, 30, kNormal);
    button->SetGorunum(&normal);
    EXPECT_EQ(button->ExStyle(), WS_EX_TRANSPARENT);
    EXPECT_TRUE(Near(Pixel(*button, QPoint(95, 2)), kNormal));

    // A button being loaded sets no style.
    auto* loading = new TJpgButton(window.get());
    loading->SetLoading(true);
    loading->show();
    loading->Repaint();
    EXPECT_EQ(loading->ExStyle(), 0U);
}

TEST_F(JpgButtonPaintTest, CaptionIsCentredOnItsLine) {
    window.show();
    std::optional<double> previous;
    for (int line : {9, 14, 19}) {
        SCOPED_TRACE(line);
        std::unique_ptr<TJpgButton> button(new TJpgButton(window.get()));
        button->SetBounds(20, 20, 109, 30);
        // Capital H has no descender and fills its height evenly, so the middle of the ink is the
        // middle of the letters.
        button->SetCaption(QStringLiteral("HHHH"));
        button->Font1()->Color = clWhite;
        button->SetCaptionCizgisi(line);
        button->show();
        test::Pump(5);
        const Ink ink = FindInk(Screenshot(*button), kBackground);
        ASSERT_TRUE(ink.any());
        EXPECT_NEAR(ink.middleRow(), line, 1.5);
        if (previous) {
            // The position itself may be off by 1.5 rows because of the font, but that offset is
            // the same for each line. The distance between two passes must therefore match the
            // step of 5 much more closely.
            EXPECT_NEAR(ink.middleRow() - *previous, 5.0, 0.6);
        }
        previous = ink.middleRow();
    }
}

TEST_F(JpgButtonPaintTest, CaptionAlignmentAndPressedShift) {
    struct Row {
        TAlignment alignment;
        int keyWidth;
    };
    window.show();
    for (const Row row : {Row{taLeftJustify, 0}, Row{taLeftJustify, 30}, Row{taRightJustify, 0},
                          Row{taCenter, 0}}) {
        SCOPED_TRACE(static_cast<int>(row.alignment));
        std::unique_ptr<TJpgButton> button(new TJpgButton(window.get()));
        button->SetBounds(20, 20, 109, 30);
        // This style is used wherever a test puts the button down through SetDurum instead of the
        // mouse.
        button->SetButonTarzi(btCiftDurumlu);
        button->SetCaption(QStringLiteral("HHH"));
        button->SetKeyWidth(row.keyWidth);
        button->SetAlignment(row.alignment);
        button->SetCaptionCizgisi(15);
        // The two shifts differ, so mixing up the axes would fail the checks below.
        button->SetCapYatayKayma(3);
        button->SetCapDikeyKayma(2);
        // The raised look uses Font1 and the pressed look Font3. Both must stand out from the
        // background for FindInk to see the caption in either state.
        for (TFont* font : {button->Font1(), button->Font3()}) {
            font->Color = clWhite;
        }
        button->show();
        test::Pump(5);
        const Ink up = FindInk(Screenshot(*button), kBackground);
        button->SetDurum(drAsagida);
        const Ink down = FindInk(Screenshot(*button), kBackground);
        ASSERT_TRUE(up.any());
        ASSERT_TRUE(down.any());
        EXPECT_EQ(down.left - up.left, 3);
        EXPECT_EQ(down.top - up.top, 2);
        switch (row.alignment) {
            case taLeftJustify:
                // The text starts right after the key strip with at most 2 empty columns: for a
                // strip of 30, the ink begins in columns 30 to 32.
                EXPECT_LE(up.left - row.keyWidth, 2);
                EXPECT_GE(up.left, row.keyWidth);
                break;
            case taRightJustify:
                // The last column is 108, so at most 3 columns may stay empty on the right.
                EXPECT_GE(up.right, 105);
                break;
            case taCenter:
                EXPECT_NEAR((up.left + up.right) / 2.0, 54.5, 2.0);
                break;
        }
    }
}

TEST_F(JpgButtonPaintTest, FontOfEachState) {
    // Each font has its own colour; the caption's ink tells which is used.
    const TColor normal = clWhite;  // Font1
    const TColor hover = clLime;    // Font2
    // TColor holds red in its lowest byte, so this value is full red plus full green.
    const TColor down = 0x00FFFF;   // Font3, yellow
    const TColor off = clRed;       // Font4
    struct Row {
        const char* name;
        std::function<void(TJpgButton&, Mouse&)> act;
        TColor expected;
    };
    const Row rows[] = {
        {"normal", [](TJpgButton&, Mouse&) {}, normal},
        {"hover",
         [](TJpgButton& b, Mouse& m) {
             m.moveTo(&b, {2, 2});
         },
         hover},
        {"pressed",
         [](TJpgButton& b, Mouse& m) {
             m.moveTo(&b, {2, 2});
             m.press(&b, {2, 2});
         },
         down},
        {"disabled", [](TJpgButton& b, Mouse&) { b.SetEnabled(false); }, off},
        {"disabled and hovered",
         [](TJpgButton& b, Mouse& m) {
             b.SetEnabled(false);
             m.moveTo(&b, {2, 2});
         },
         off},
        {"down", [](TJpgButton& b, Mouse&) { b.SetDurum(drAsagida); }, down},
        {"down and disabled",
         [](TJpgButton& b, Mouse&) {
             // For fonts, down wins over disabled, so the caption keeps Font3 here.
             b.SetDurum(drAsagida);
             b.SetEnabled(false);
         },
         down},
    };
    window.show();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::unique_ptr<TJpgButton> button(new TJpgButton(window.get()));
        button->SetBounds(20, 20, 109, 30);
        button->SetButonTarzi(btCiftDurumlu);
        // Solid blocks make the centre of the ink full text colour; with letters it could fall
        // into a gap or on a smoothed edge.
        button->SetCaption(QStringLiteral("█████"));
        button->SetCaptionCizgisi(15);
        button->Font1()->Color = normal;
        button->Font2()->Color = hover;
        button->Font3()->Color = down;
        button->Font4()->Color = off;
        button->show();
        test::Pump(5);
        row.act(*button, mouse);
        const QImage shot = Screenshot(*button);
        const Ink ink = FindInk(shot, kBackground);
        ASSERT_TRUE(ink.any());
        const QPoint centre((ink.left + ink.right) / 2, (ink.top + ink.bottom) / 2);
        EXPECT_TRUE(Near(QColor(shot.pixel(centre)), ColorToQColor(row.expected), 40))
            << QColor(shot.pixel(centre)).name().toStdString();
        mouse.release(button.get(), {-50, -50});
        mouse.leave();
        LetHoverTimerTick();
    }
}

TEST_F(JpgButtonPaintTest, KeyCaptionStaysInTheKeyStrip) {
    window.show();
    auto* button = new TJpgButton(window.get());
    button->SetBounds(20, 20, 109, 30);
    button->SetKeyCaption(QStringLiteral("F5"));
    button->KeyFont1()->Color = clWhite;
    button->SetKeyCaptionCizgisi(15);
    button->show();
    test::Pump(5);
    EXPECT_FALSE(FindInk(Screenshot(*button), kBackground).any()) << "KeyWidth 0: no strip";

    // Only the strip's width changes between the two shots, so the ink that appears depends on it.
    // It must end by column 39, the last one of the strip.
    button->SetKeyWidth(40);
    const Ink ink = FindInk(Screenshot(*button), kBackground);
    ASSERT_TRUE(ink.any());
    EXPECT_LT(ink.right, 40);
    EXPECT_NEAR(ink.middleRow(), 15, 1.5);

    // The key caption's own shifts (1 and 1 by default) in the pressed look.
    button->SetButonTarzi(btCiftDurumlu);
    // The pressed look draws the key caption with KeyFont3, which needs a visible colour before
    // the button goes down.
    button->KeyFont3()->Color = clWhite;
    button->SetDurum(drAsagida);
    const Ink down = FindInk(Screenshot(*button), kBackground);
    EXPECT_EQ(down.left - ink.left, 1);
    EXPECT_EQ(down.top - ink.top, 1);
}

TEST_F(JpgButtonPaintTest, FocusMarkInvertsADottedFrame) {
    TJpgButton* button = AddSkinned({40, 20}, kNormal, {}, {}, {});
    window.show();
    button->SetTabStop(true);
    button->SetFocus();
    // Gaining focus does not repaint the button, so the mark appears only with this call.
    button->Repaint();
    const QImage shot = Screenshot(*button);
    const QColor inverted(255 - kNormal.red(), 255 - kNormal.green(), 255 - kNormal.blue());
    // Top edge from (2, 2) to (36, 2): three pixels inverted, three left.
    for (int x = 2; x < 37; ++x) {
        // The pattern repeats every 6 pixels: 2 to 4 are inverted, 5 to 7 are not, 8 to 10 are
        // inverted again.
        const bool on = (x - 2) % 6 < 3;
        EXPECT_TRUE(Near(QColor(shot.pixel(x, 2)), on ? inverted : kNormal)) << "x " << x;
    }
    // The frame's other edges are dotted too; inside and outside it the
    // image is untouched.
    int invertedOnRight = 0;
    // Column 37 is 2 pixels in from the last column, 39. Where the dots fall on this edge is left
    // open: of its 16 rows, at least 6 must be inverted.
    for (int y = 2; y <= 17; ++y) {
        invertedOnRight += Near(QColor(shot.pixel(37, y)), inverted) ? 1 : 0;
    }
    EXPECT_GE(invertedOnRight, 6);
    EXPECT_TRUE(Near(QColor(shot.pixel(1, 1)), kNormal));
    EXPECT_TRUE(Near(QColor(shot.pixel(20, 10)), kNormal));

    // A change of focus alone leaves the mark until the next repaint.
    TJpgButton* other = AddSkinned({10, 10}, kHover, {}, {}, {});
    other->move(100, 60);
    // The new button's own showing may cause paints. They are run off before the counter starts,
    // so that it sees only what the change of focus causes.
    test::Pump(20);
    button->Repaint();
    test::PaintCounter paints(button);
    other->SetFocus();
    test::Pump(20);
    EXPECT_EQ(paints.count(), 0);
    EXPECT_TRUE(Near(QColor(Screenshot(*button).pixel(2, 2)), inverted));
    button->Repaint();
    EXPECT_TRUE(Near(QColor(Screenshot(*button).pixel(2, 2)), kNormal));

    // Not a tab stop: no mark, focus or not.
    button->SetFocus();
    button->SetTabStop(false);
    button->Repaint();
    EXPECT_TRUE(Near(QColor(Screenshot(*button).pixel(2, 2)), kNormal));
}

TEST_F(JpgButtonPaintTest, RoundedButtonRegion) {
    TJpgButton* button = AddSkinned({60, 18}, kNormal, {}, {}, {});
    button->SetWidth(109);
    button->SetButonSekli(bsYuvarlakdortgen);
    window.show();
    // The far corner is passed as width + 1 and height + 1, here 110 and 19. The checks below show
    // that column 108 and row 17 still belong to the mask and that nothing lies beyond them.
    EXPECT_EQ(button->WindowRgn(), CreateRoundRectRgn(0, 0, 110, 19, 10, 10));
    const QRegion mask = button->WindowRgn();
    EXPECT_FALSE(mask.contains(QPoint(0, 0)));
    EXPECT_FALSE(mask.contains(QPoint(108, 17)));
    EXPECT_TRUE(mask.contains(QPoint(54, 0)));
    EXPECT_TRUE(mask.contains(QPoint(0, 9)));
    EXPECT_TRUE(mask.contains(QPoint(108, 9)));
    EXPECT_TRUE(mask.contains(QPoint(54, 17)));
    EXPECT_TRUE(QRect(0, 0, 109, 18).contains(mask.boundingRect()));

    // The corner shows the parent, the middle the image.
    button->SetSctrecth(true);
    const QImage shot = Screenshot(*button);
    EXPECT_TRUE(Near(QColor(shot.pixel(0, 0)), kBackground));
    EXPECT_TRUE(Near(QColor(shot.pixel(54, 9)), kNormal));

    // A new height, corner rounding or shape must each rebuild the region at once, without a
    // repaint in between.
    button->SetHeight(30);
    EXPECT_EQ(button->WindowRgn(), CreateRoundRectRgn(0, 0, 110, 31, 10, 10));
    button->SetKoseYuvarlama(4);
    EXPECT_EQ(button->WindowRgn(), CreateRoundRectRgn(0, 0, 110, 31, 4, 4));
    button->SetButonSekli(bsYuvarlak);
    EXPECT_EQ(button->WindowRgn(), CreateEllipticRgn(0, 0, 110, 31));
    button->SetButonSekli(bsDikdortgen);
    EXPECT_EQ(button->WindowRgn(), CreateRectRgn(0, 0, 110, 31));
}

TEST_F(JpgButtonPaintTest, DesignerPlaceholderForAButtonWithoutImage) {
    window.show();
    for (TSekiller shape : {bsDikdortgen, bsYuvarlakdortgen, bsYuvarlak}) {
        SCOPED_TRACE(static_cast<int>(shape));
        std::unique_ptr<TJpgButton> button(new TJpgButton(window.get()));
        button->SetDesigning(true);
        button->SetBounds(20, 20, 60, 30);
        button->SetButonSekli(shape);
        button->show();
        button->Repaint();
        const QImage shot = Screenshot(*button);
        EXPECT_TRUE(Near(QColor(shot.pixel(30, 15)), Qt::white));
        if (shape == bsDikdortgen) {
            EXPECT_TRUE(Near(QColor(shot.pixel(0, 0)), Qt::black));
            // (59, 29) is the last pixel of the 60 by 30 button, so the black outline reaches both
            // opposite corners.
            EXPECT_TRUE(Near(QColor(shot.pixel(59, 29)), Qt::black));
        } else {
            EXPECT_TRUE(Near(QColor(shot.pixel(0, 0)), kBackground)) << "outside the shape";
        }
        EXPECT_EQ(button->ExStyle(), 0U) << "no transparent style in a designer";
        // In a designer, Visible only stores the flag.
        button->SetVisible(false);
        EXPECT_TRUE(button->isVisible());
    }
}

TEST_F(JpgButtonPaintTest, EmptyButtonDrawsNothing) {
    auto* button = new TJpgButton(window.get());
    // With no width there is nothing to paint. The caption is set because a button of normal size
    // with a caption and no images does receive the transparent style.
    button->SetBounds(20, 20, 0, 18);
    button->SetCaption(QStringLiteral("x"));
    window.show();
    button->Repaint();
    EXPECT_EQ(button->ExStyle(), 0U) << "the routine stops before the style step";
}

}  // namespace
}  // namespace fb
