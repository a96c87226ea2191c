// TKontrolTasiyici behaviour: creation, which writers repaint (counted
// through OnPaint, raised at the end of every paint), the picture write and
// the panel size, the caption line across resizes, the image source with its
// fallbacks and the designer copy, the window shapes, the own enabled flag,
// the standard events and child alignment.
#include <gtest/gtest.h>

#include <QTest>
#include <memory>
#include <string>
#include <vector>

#include "KontrolTasiyici.h"
#include "Region.h"
#include "WidgetTestSupport.h"

namespace fb {
namespace {

using test::MakeSkin;
using test::TestWindow;

// Pins the numbers behind the gy and bs enumerators at compile time, so inserting or reordering an
// enumerator stops the build here instead of silently changing what a stored or compared number
// means.
static_assert(gyYok == 0 && gyAsagi == 1 && gySaga == 2 && gyYukari == 3 && gySola == 4);
static_assert(bsDikdortgen == 0 && bsYuvarlakdortgen == 1 && bsYuvarlak == 2);

// Counts the runs of the paint routine of a panel.
struct PaintCount {
    // Takes over the panel's OnPaint, replacing any handler already there. The lambda captures
    // this, so the counter must not be copied or moved while the panel can still paint. Paints
    // that ran before construction are not counted, which is why some tests finish their set-up
    // writes first and build the counter afterwards.
    explicit PaintCount(TKontrolTasiyici& panel) {
        panel.OnPaint = [this](TObject*) { ++count; };
    }
    int count = 0;
};

// The "unchanged" rows of the next test write these same initial values back, so a changed default
// has to be changed there too. The caption line starts at 60, half of the height 120, which makes
// it a centred line that follows the first resize.
TEST(KontrolTasiyiciTest, NewPanelHasTheInitialValues) {
    TKontrolTasiyici panel;
    EXPECT_EQ(panel.Width(), 80);
    EXPECT_EQ(panel.Height(), 120);
    EXPECT_EQ(panel.CaptionCizgisi(), 60);
    // A panel without another image source reports itself, not null.
    EXPECT_EQ(panel.GoruntuKaynagi(), &panel);
    EXPECT_EQ(panel.color(), clBtnFace);
    EXPECT_EQ(panel.tonlama(), clBlack);
    EXPECT_EQ(panel.GradYonu(), gyYok);
    EXPECT_EQ(panel.KontrolSekli(), bsDikdortgen);
    EXPECT_EQ(panel.KoseYuvarlama(), 0);
    EXPECT_FALSE(panel.Sctrecth());
    EXPECT_EQ(panel.Alignment(), taLeftJustify);
    EXPECT_TRUE(panel.Caption().isEmpty());
    EXPECT_EQ(panel.CaptionSolBosluk(), 0);
    EXPECT_EQ(panel.CaptionSagBosluk(), 0);
    EXPECT_TRUE(panel.Enabled());
    // Gorunum() can be dereferenced even before a picture is written; whether there is a picture
    // is asked through Empty().
    EXPECT_TRUE(panel.Gorunum()->Empty());
    EXPECT_TRUE(panel.ParentFont());
    EXPECT_FALSE(panel.TabStop());
    EXPECT_EQ(panel.Align(), alNone);
    EXPECT_EQ(panel.ConstRaints(), TSizeConstraints{});
    EXPECT_EQ(panel.BorderStyle(), bsNone);
    EXPECT_EQ(panel.BorderWidth(), 0);
    EXPECT_EQ(panel.BevelInner(), bvNone);
    EXPECT_EQ(panel.BevelOuter(), bvRaised);
    EXPECT_EQ(panel.BevelWidth(), 1);
    EXPECT_EQ(panel.Font()->Name, QStringLiteral("MS Sans Serif"));
}

// The panels are never shown and no event loop runs between a write and its check, so a count of 1
// means that the writer itself ran the paint routine before returning. Most writers compare first
// and do nothing for an equal value. The two shape writers and the image source writer do their
// full work each time, so they paint even when nothing differs.
TEST(KontrolTasiyiciTest, WhichWritersRepaint) {
    struct Row {
        const char* name;
        void (*write)(TKontrolTasiyici&);
        // The exact number of paints expected, not a lower limit: a writer that painted twice
        // would fail as well.
        int paints;
    };
    const Row rows[] = {
        {"tonlama stores only", [](TKontrolTasiyici& p) { p.Settonlama(clRed); }, 0},
        {"GradYonu stores only", [](TKontrolTasiyici& p) { p.SetGradYonu(gyAsagi); }, 0},
        {"Alignment changed", [](TKontrolTasiyici& p) { p.SetAlignment(taCenter); }, 1},
        {"Alignment unchanged", [](TKontrolTasiyici& p) { p.SetAlignment(taLeftJustify); }, 0},
        {"Sctrecth changed", [](TKontrolTasiyici& p) { p.SetSctrecth(true); }, 1},
        {"Sctrecth unchanged", [](TKontrolTasiyici& p) { p.SetSctrecth(false); }, 0},
        {"Enabled changed", [](TKontrolTasiyici& p) { p.SetEnabled(false); }, 1},
        {"Enabled unchanged", [](TKontrolTasiyici& p) { p.SetEnabled(true); }, 0},
        {"Caption changed", [](TKontrolTasiyici& p) { p.SetCaption(QStringLiteral("A")); }, 1},
        {"Caption unchanged", [](TKontrolTasiyici& p) { p.SetCaption(QString()); }, 0},
        {"CaptionCizgisi changed", [](TKontrolTasiyici& p) { p.SetCaptionCizgisi(7); }, 1},
        {"CaptionCizgisi unchanged", [](TKontrolTasiyici& p) { p.SetCaptionCizgisi(60); }, 0},
        {"CaptionSolBosluk changed", [](TKontrolTasiyici& p) { p.SetCaptionSolBosluk(3); }, 1},
        {"CaptionSagBosluk changed", [](TKontrolTasiyici& p) { p.SetCaptionSagBosluk(3); }, 1},
        {"KoseYuvarlama unchanged still reshapes",
         [](TKontrolTasiyici& p) { p.SetKoseYuvarlama(0); }, 1},
        {"KontrolSekli unchanged still reshapes",
         [](TKontrolTasiyici& p) { p.SetKontrolSekli(bsDikdortgen); }, 1},
        {"GoruntuKaynagi the same", [](TKontrolTasiyici& p) { p.SetGoruntuKaynagi(&p); }, 1},
        {"GoruntuKaynagi none", [](TKontrolTasiyici& p) { p.SetGoruntuKaynagi(nullptr); }, 1},
    };
    // Each row gets a fresh panel, so a write in one row cannot turn an "unchanged" row into a
    // changed one. The trace puts the row's name into a failure message.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TKontrolTasiyici panel;
        PaintCount paints(panel);
        row.write(panel);
        EXPECT_EQ(paints.count, row.paints);
    }
}

TEST(KontrolTasiyiciTest, PictureWriteSizesThePanel) {
    TKontrolTasiyici panel;
    PaintCount paints(panel);
    // Both sizes differ from the initial 80 by 120, so the width and the height each change, and
    // these two steps account for the two paints expected below.
    const TJPEGImage picture = MakeSkin(64, 24, QColor(200, 40, 40));
    panel.SetGorunum(&picture);
    EXPECT_EQ(panel.Width(), 64);
    EXPECT_EQ(panel.Height(), 24);
    EXPECT_FALSE(panel.Gorunum()->Empty());
    EXPECT_NE(panel.Gorunum(), &picture) << "the panel keeps a copy";
    // The picture shows through the resizes (each reshapes and repaints).
    EXPECT_EQ(paints.count, 2);

    // An empty picture and a null pointer end the same way: the panel holds an empty picture and
    // becomes 50 by 50.
    const TJPEGImage empty;
    panel.SetGorunum(&empty);
    EXPECT_EQ(panel.Width(), 50);
    EXPECT_EQ(panel.Height(), 50);
    // The real picture goes in again first, so null has something to clear and the size has to
    // come back from 64 by 24; otherwise the 50 by 50 could be left over from the previous write.
    panel.SetGorunum(&picture);
    panel.SetGorunum(nullptr);
    EXPECT_TRUE(panel.Gorunum()->Empty());
    EXPECT_EQ(panel.Width(), 50);
    EXPECT_EQ(panel.Height(), 50);
}

// The line counts as centred when it equals half of the height before the resize, in integer
// division. Here 60 is 120 / 2, so height 77 moves it to 38; 38 is 77 / 2, so height 258 moves it
// to 129.
TEST(KontrolTasiyiciTest, CaptionLineFollowsTheHeightOnlyWhileInTheMiddle) {
    TKontrolTasiyici panel;
    panel.SetHeight(77);
    EXPECT_EQ(panel.CaptionCizgisi(), 38);
    panel.SetHeight(258);
    EXPECT_EQ(panel.CaptionCizgisi(), 129);

    // With a height of 258 the middle is 129, so 20 is off centre and the change to 100 leaves it
    // alone.
    panel.SetCaptionCizgisi(20);
    panel.SetHeight(100);
    EXPECT_EQ(panel.CaptionCizgisi(), 20) << "a line moved elsewhere stays";
    // Once the height has moved on, a line put back in the old middle is
    // no longer in the middle of the remembered height.
    panel.SetHeight(41);
    // 41 / 2 is 20, so the line is now in the middle of the current height, and the next resize
    // takes it to 10 / 2 = 5.
    panel.SetCaptionCizgisi(20);
    panel.SetHeight(10);
    EXPECT_EQ(panel.CaptionCizgisi(), 5);
}

// The region is built one pixel larger than the panel each way: 80 by 120 gives 81 and 121, and 60
// by 30 gives 61 and 31. A resize has to rebuild it, or the window would keep the outline of its
// old size. The paint count is a lower limit here, since width and height both change.
TEST(KontrolTasiyiciTest, ResizeReshapesAndRepaints) {
    TKontrolTasiyici panel;
    panel.SetKontrolSekli(bsYuvarlak);
    EXPECT_EQ(panel.WindowRgn(), CreateEllipticRgn(0, 0, 81, 121));
    PaintCount paints(panel);
    panel.SetBounds(0, 0, 60, 30);
    EXPECT_EQ(panel.WindowRgn(), CreateEllipticRgn(0, 0, 61, 31));
    EXPECT_GE(paints.count, 1);

    // The rounding is written before the shape, so the region built by the shape write already
    // uses it; 12 serves as both the width and the height of the corner ellipse. The plain
    // rectangle below ignores it.
    panel.SetKoseYuvarlama(12);
    panel.SetKontrolSekli(bsYuvarlakdortgen);
    EXPECT_EQ(panel.WindowRgn(), CreateRoundRectRgn(0, 0, 61, 31, 12, 12));
    panel.SetKontrolSekli(bsDikdortgen);
    EXPECT_EQ(panel.WindowRgn(), CreateRectRgn(0, 0, 61, 31));
}

TEST(KontrolTasiyiciTest, ImageSourceFallsBackToThePanelItself) {
    TKontrolTasiyici panel;
    // Held by a unique_ptr so the test can destroy the source while the panel still refers to it.
    // The panel has to notice the destruction, or GoruntuKaynagi() would return a dangling
    // pointer.
    auto source = std::make_unique<TKontrolTasiyici>();
    panel.SetGoruntuKaynagi(source.get());
    EXPECT_EQ(panel.GoruntuKaynagi(), source.get());

    // Attached after the source was written, because that write paints by itself and would spoil
    // the expected 0.
    PaintCount paints(panel);
    source.reset();
    EXPECT_EQ(panel.GoruntuKaynagi(), &panel);
    EXPECT_EQ(paints.count, 0) << "the removal does not repaint";
}

TEST(KontrolTasiyiciTest, ClearingTheSourceRecentresAMiddleLineOnTheCurrentHeight) {
    TKontrolTasiyici other;
    // The remembered height is 120 and the line 60; a resize of a hidden
    // window that Qt holds back is the way the two part here.
    TKontrolTasiyici panel;
    // Calls Qt's resize directly. Qt holds back the resize event of a hidden widget, so the height
    // becomes 40 while the panel still remembers 120 and keeps its line at 60. Clearing the source
    // then finds 60 = 120 / 2, a centred line, and moves it to 40 / 2 = 20.
    panel.resize(80, 40);
    panel.SetGoruntuKaynagi(&other);
    panel.SetGoruntuKaynagi(nullptr);
    EXPECT_EQ(panel.GoruntuKaynagi(), &panel);
    EXPECT_EQ(panel.CaptionCizgisi(), 20);

    // With the panel as its own source nothing is recentred.
    panel.SetCaptionCizgisi(60);
    panel.SetGoruntuKaynagi(nullptr);
    EXPECT_EQ(panel.CaptionCizgisi(), 60);
}

// The settings written to the source differ from the initial values, so a setting left out of the
// copy shows up as a failed check.
TEST(KontrolTasiyiciTest, DesignerCopiesTheSourceSettings) {
    TKontrolTasiyici source;
    source.SetBounds(0, 0, 140, 30);
    source.SetAlignment(taRightJustify);
    source.SetKoseYuvarlama(6);
    // A centred line would be 15 at a height of 30, so 11 shows that the line itself is copied and
    // not worked out again from the height.
    source.SetCaptionCizgisi(11);
    source.SetCaptionSolBosluk(4);
    source.SetCaptionSagBosluk(5);
    TFont font;
    font.Height = -17;
    source.SetFont(&font);
    source.SetSctrecth(true);

    TKontrolTasiyici running;
    running.SetGoruntuKaynagi(&source);
    EXPECT_EQ(running.Width(), 80) << "nothing is copied at run time";

    TKontrolTasiyici designed;
    // The designing flag must be set before the source, because the copy happens inside
    // SetGoruntuKaynagi. The copied font counts as a written one and therefore turns ParentFont
    // off.
    designed.SetDesigning(true);
    designed.SetGoruntuKaynagi(&source);
    EXPECT_EQ(designed.Alignment(), taRightJustify);
    EXPECT_EQ(designed.Width(), 140);
    EXPECT_EQ(designed.Height(), 30);
    EXPECT_EQ(designed.KoseYuvarlama(), 6);
    EXPECT_EQ(designed.CaptionCizgisi(), 11);
    EXPECT_EQ(designed.CaptionSolBosluk(), 4);
    EXPECT_EQ(designed.CaptionSagBosluk(), 5);
    EXPECT_EQ(designed.Font()->Height, -17);
    EXPECT_FALSE(designed.ParentFont());
    EXPECT_TRUE(designed.Sctrecth());

    TKontrolTasiyici loading;
    loading.SetDesigning(true);
    // Loading takes precedence over designing, so assigning the source in that state does not
    // overwrite the panel's own settings.
    loading.SetLoading(true);
    loading.SetGoruntuKaynagi(&source);
    EXPECT_EQ(loading.Width(), 80) << "nothing is copied while loading";
}

TEST(KontrolTasiyiciTest, OwnEnabledFlagGreysThePictureAndKeepsInput) {
    TestWindow window;
    auto* panel = new TKontrolTasiyici(window.get());
    const TJPEGImage picture = MakeSkin(40, 30, QColor(200, 40, 40));
    panel->SetGorunum(&picture);
    std::vector<std::string> events;
    panel->OnClick = [&](TObject*) { events.push_back("Click"); };
    panel->OnDblclick = [&](TObject*) { events.push_back("DblClick"); };
    // Logs the button number, whether ssDouble is set, and the position: "Down 0 1 5,6" is a left
    // press that belongs to a double click.
    panel->OnMouseDown = [&](TObject*, TMouseButton button, TShiftState shift, int x, int y) {
        events.push_back("Down " + std::to_string(button) + " " +
                         std::to_string((shift & ssDouble) != 0) + " " + std::to_string(x) + "," +
                         std::to_string(y));
    };
    panel->OnMouseUp = [&](TObject*, TMouseButton button, TShiftState, int, int) {
        events.push_back("Up " + std::to_string(button));
    };
    window.show();

    // This flag belongs to the panel and is separate from Qt's. Qt delivers no mouse events to a
    // disabled widget, so passing the flag on to Qt would silence the events expected below.
    panel->SetEnabled(false);
    EXPECT_TRUE(panel->Gorunum()->Grayscale());
    EXPECT_TRUE(panel->isEnabled()) << "the window itself stays enabled";
    // A left click raises OnClick between the press and the release events, while a right click
    // raises no OnClick at all.
    QTest::mouseClick(panel, Qt::LeftButton, Qt::NoModifier, QPoint(5, 6));
    QTest::mouseClick(panel, Qt::RightButton, Qt::NoModifier, QPoint(5, 6));
    EXPECT_EQ(events,
              (std::vector<std::string>{"Down 0 0 5,6", "Click", "Up 0", "Down 1 0 5,6", "Up 1"}));

    events.clear();
    // OnDblclick comes before the OnMouseDown of the same press. The release is sent separately,
    // to show that it ends the double click without raising OnClick.
    QTest::mouseDClick(panel, Qt::LeftButton, Qt::NoModifier, QPoint(5, 6));
    QTest::mouseRelease(panel, Qt::LeftButton, Qt::NoModifier, QPoint(5, 6));
    EXPECT_EQ(events, (std::vector<std::string>{"DblClick", "Down 0 1 5,6", "Up 0"}))
        << "the release after a double click is no click";

    panel->SetEnabled(true);
    EXPECT_FALSE(panel->Gorunum()->Grayscale());
}

// The single border takes two pixels on each side, so the press at 5,6 is reported as 3,4. The
// point 39,29 is the last pixel of the 40 by 30 panel and lies on that frame, so the second press
// is logged without a click.
TEST(KontrolTasiyiciTest, MousePositionsAreInsideTheSingleBorder) {
    TestWindow window;
    auto* panel = new TKontrolTasiyici(window.get());
    panel->SetBounds(10, 10, 40, 30);
    panel->SetBorderStyle(bsSingle);
    std::vector<std::string> events;
    panel->OnMouseDown = [&](TObject*, TMouseButton, TShiftState, int x, int y) {
        events.push_back(std::to_string(x) + "," + std::to_string(y));
    };
    panel->OnClick = [&](TObject*) { events.push_back("Click"); };
    window.show();
    QTest::mouseClick(panel, Qt::LeftButton, Qt::NoModifier, QPoint(5, 6));
    // A release on the frame is outside the client area: no click.
    QTest::mousePress(panel, Qt::LeftButton, Qt::NoModifier, QPoint(5, 6));
    QTest::mouseRelease(panel, Qt::LeftButton, Qt::NoModifier, QPoint(39, 29));
    EXPECT_EQ(events, (std::vector<std::string>{"3,4", "Click", "3,4"}));
}

// The caption and line writes would each paint once on a panel with an area, so the 0 comes from
// the missing width or height alone.
TEST(KontrolTasiyiciTest, ZeroSizedPanelPaintsNothing) {
    TKontrolTasiyici panel;
    PaintCount paints(panel);
    panel.SetBounds(0, 0, 0, 20);
    panel.SetCaption(QStringLiteral("A"));
    // Both sizes change in one call; writing them separately could pass through 20 by 20, a size
    // that does paint.
    panel.SetBounds(0, 0, 20, 0);
    panel.SetCaptionCizgisi(3);
    EXPECT_EQ(paints.count, 0);
}

TEST(KontrolTasiyiciTest, AlignedPanelsLineUpInsideTheBevel) {
    // The main window's two panels: the banner aligned to the top inside the
    // raised bevel of the upper area, which is aligned to the top of the
    // window.
    TestWindow window(QColor(0, 0, 255), QSize(700, 400));
    // Top alignment stretches the panel to the 700 pixels of the window and keeps its height of
    // 258. The banner loses one bevel pixel on each side, giving 698, and its own left and top of
    // 10 and 50 are given up.
    auto* upper = new TKontrolTasiyici(window.get());
    upper->SetBounds(0, 0, 629, 258);
    upper->SetAlign(alTop);
    auto* banner = new TKontrolTasiyici(upper);
    banner->SetBevelOuter(bvNone);
    banner->SetBounds(10, 50, 300, 77);
    banner->SetAlign(alTop);
    window.show();
    EXPECT_EQ(upper->geometry(), QRect(0, 0, 700, 258));
    EXPECT_EQ(banner->geometry(), QRect(1, 1, 698, 77));

    window.get()->resize(629, 400);
    EXPECT_EQ(upper->geometry(), QRect(0, 0, 629, 258));
    EXPECT_EQ(banner->geometry(), QRect(1, 1, 627, 77));

    // The client panel takes what the others leave: it starts at 1 + 77 = 78 and is 258 - 78 - 1 =
    // 179 high. The right panel is added later but still gets its 30 pixels first, so the filler
    // shrinks from 627 to 597.
    auto* filler = new TKontrolTasiyici(upper);
    filler->SetAlign(alClient);
    EXPECT_EQ(filler->geometry(), QRect(1, 78, 627, 258 - 78 - 1));
    auto* right = new TKontrolTasiyici(upper);
    right->SetBounds(0, 0, 30, 10);
    right->SetAlign(alRight);
    EXPECT_EQ(right->geometry(), QRect(629 - 1 - 30, 78, 30, 258 - 78 - 1));
    EXPECT_EQ(filler->geometry(), QRect(1, 78, 627 - 30, 258 - 78 - 1));
}

// A font written to the parent reaches a child while the child's ParentFont is on. Writing the
// child's own font turns the flag off and cuts that link; turning it on again takes over the
// parent's font at once, without waiting for another write.
TEST(KontrolTasiyiciTest, ParentFontFollowsTheParentPanelUntilAFontIsWritten) {
    TKontrolTasiyici upper;
    auto* inner = new TKontrolTasiyici(&upper);
    TFont big;
    big.Height = -19;
    upper.SetFont(&big);
    EXPECT_FALSE(upper.ParentFont());
    EXPECT_TRUE(inner->ParentFont());
    EXPECT_EQ(inner->Font()->Height, -19);

    TFont own;
    own.Height = -9;
    inner->SetFont(&own);
    EXPECT_FALSE(inner->ParentFont());
    upper.SetFont(&big);
    EXPECT_EQ(inner->Font()->Height, -9);
    inner->SetParentFont(true);
    EXPECT_EQ(inner->Font()->Height, -19);
}

// The handler still sees 60, the line for the old height, and the line moves to 40 / 2 = 20 after
// it returns. A handler that places something by the caption line therefore works with the old
// value.
TEST(KontrolTasiyiciTest, ResizeRaisesOnResizeBeforeTheCaptionLineMoves) {
    TKontrolTasiyici panel;
    std::vector<int> linesSeen;
    panel.OnResize = [&](TObject*) { linesSeen.push_back(panel.CaptionCizgisi()); };
    panel.SetHeight(40);
    EXPECT_EQ(linesSeen, std::vector<int>{60});
    EXPECT_EQ(panel.CaptionCizgisi(), 20);
}

TEST(KontrolTasiyiciTest, ConstraintsLimitTheSize) {
    TKontrolTasiyici panel;
    // The third value limits the width and the fourth the height, as 300 by 300 becomes 100 by 60.
    // The first two are the lower limits, both 10 here.
    panel.SetConstRaints(TSizeConstraints{10, 10, 100, 60});
    panel.SetBounds(0, 0, 300, 300);
    EXPECT_EQ(panel.Width(), 100);
    EXPECT_EQ(panel.Height(), 60);
    panel.SetBounds(0, 0, 2, 2);
    EXPECT_EQ(panel.Width(), 10);
    EXPECT_EQ(panel.Height(), 10);
}

}  // namespace
}  // namespace fb
