// TJpgButton behaviour: creation, sizes and caption lines, image writes,
// state changes and the click rules with the order of their events, hover
// with the cursor seam and the 50 ms timer, enabling, visibility, image
// source and scale change. Mouse input arrives as real Qt events.
#include <gtest/gtest.h>

#include <QApplication>
#include <memory>

#include "ButtonTestSupport.h"
#include "JpgButton.h"
#include "WidgetTestSupport.h"

namespace fb {
namespace {

using test::EventLog;
using test::LetHoverTimerTick;
using test::MakeSkin;
using test::Mouse;
using test::PaintCounter;
using test::TestWindow;
using Events = std::vector<std::string>;

// The tests hand these enumerators around by name and print some as plain numbers in their traces.
// Pinning the values here turns a reordered enum into a compile error instead of a puzzling test
// result.
static_assert(bsDikdortgen == 0 && bsYuvarlakdortgen == 1 && bsYuvarlak == 2);
static_assert(drYukarida == 0 && drAsagida == 1);
static_assert(btButon == 0 && btCiftDurumlu == 1 && btEtkilesimli == 2 &&
              btEtkilesimliSerbest == 3);
static_assert(taLeftJustify == 0 && taRightJustify == 1 && taCenter == 2);

// The window is the first member and so is destroyed last, after the mouse and the log. Buttons
// parented to it through AddButton go with it, which is why the tests do not delete them.
class JpgButtonTest : public ::testing::Test {
  protected:
    // Returns a 40 x 20 button owned by its parent, so the local point (5, 5) used by many tests
    // lies inside and (-20, 5) outside. A button added before window.show() appears with the
    // window; one added later needs its own show(). Tests that place several buttons give spots
    // that do not overlap, because the click must land on one button.
    TJpgButton* AddButton(QWidget* parent, TButonTarzi tarzi = btButon, QPoint at = {10, 10}) {
        auto* button = new TJpgButton(parent);
        button->SetBounds(at.x(), at.y(), 40, 20);
        button->SetButonTarzi(tarzi);
        return button;
    }

    TestWindow window;
    Mouse mouse;
    EventLog log;
};

TEST_F(JpgButtonTest, NewButtonHasTheInitialValues) {
    TJpgButton button;
    EXPECT_EQ(button.Width(), 50);
    EXPECT_EQ(button.Height(), 50);
    // Both lines start at half of the initial height of 50. The value 25 also serves as the sign
    // that a line has not been touched, which the next test relies on.
    EXPECT_EQ(button.CaptionCizgisi(), 25);
    EXPECT_EQ(button.KeyCaptionCizgisi(), 25);
    // A button without a foreign source names itself, not null, so callers can follow the pointer
    // without a check.
    EXPECT_EQ(button.GoruntuKaynagi(), &button);
    EXPECT_EQ(button.ButonTarzi(), btButon);
    EXPECT_EQ(button.Durum(), drYukarida);
    EXPECT_EQ(button.KeyCapYatayKayma(), 1);
    EXPECT_EQ(button.KeyCapDikeyKayma(), 1);
    EXPECT_EQ(button.CapYatayKayma(), 0);
    EXPECT_EQ(button.CapDikeyKayma(), 0);
    EXPECT_EQ(button.KeyAlignment(), taLeftJustify);
    EXPECT_EQ(button.Alignment(), taLeftJustify);
    EXPECT_EQ(button.KoseYuvarlama(), 10);
    EXPECT_EQ(button.ButonSekli(), bsDikdortgen);
    EXPECT_FALSE(button.Sctrecth());
    EXPECT_TRUE(button.Enabled());
    EXPECT_TRUE(button.Visible());
    EXPECT_FALSE(button.TabStop());
    EXPECT_EQ(button.KeyWidth(), 0);
    EXPECT_TRUE(button.Caption().isEmpty());
    EXPECT_TRUE(button.KeyCaption().isEmpty());
    // The four image objects exist from the start and are merely empty. The getters therefore give
    // usable pointers before any image has been written.
    for (TJPEGImage* image :
         {button.Gorunum(), button.Donusum(), button.Klik(), button.Disabled()}) {
        EXPECT_TRUE(image->Empty());
    }
    // A default-constructed font is the yardstick for the eight fonts. Its own name, height and
    // colour are pinned afterwards, so a changed default cannot slip through by matching itself.
    const TFont platformDefault;
    for (TFont* font :
         {button.Font1(), button.Font2(), button.Font3(), button.Font4(), button.KeyFont1(),
          button.KeyFont2(), button.KeyFont3(), button.KeyFont4()}) {
        EXPECT_EQ(*font, platformDefault);
    }
    EXPECT_EQ(platformDefault.Name, QStringLiteral("MS Sans Serif"));
    EXPECT_EQ(platformDefault.Height, -11);
    EXPECT_EQ(platformDefault.Color, clWindowText);
}

// A height write moves a line to half the new height, but just while that line still holds 25.
// Height 18 gives 9, and from then on the line is no longer 25, so height 30 leaves it at 9 rather
// than moving it to 15.
TEST_F(JpgButtonTest, CaptionLinesFollowTheHeightWhileTheyHold25) {
    TJpgButton button;
    button.SetHeight(18);
    EXPECT_EQ(button.CaptionCizgisi(), 9);
    EXPECT_EQ(button.KeyCaptionCizgisi(), 9);
    button.SetHeight(30);
    EXPECT_EQ(button.CaptionCizgisi(), 9);
    EXPECT_EQ(button.KeyCaptionCizgisi(), 9);

    // A line set to 25 by hand counts as untouched again; one set to
    // another value stays.
    button.SetCaptionCizgisi(25);
    button.SetKeyCaptionCizgisi(7);
    // 41 / 2 is cut to 20, not rounded up to 21. The key line holds 7, so the same height write
    // leaves it where it is: the two lines are judged separately.
    button.SetHeight(41);
    EXPECT_EQ(button.CaptionCizgisi(), 20);
    EXPECT_EQ(button.KeyCaptionCizgisi(), 7);
}

TEST_F(JpgButtonTest, WritingTheNormalImageSizesTheButton) {
    TJpgButton button;
    // A size other than 50 x 50 is set before each write, since otherwise a fall back to the
    // initial size could not be told from no resize.
    button.SetBounds(0, 0, 70, 30);
    button.SetGorunum(nullptr);
    EXPECT_EQ(button.size(), QSize(50, 50));

    button.SetBounds(0, 0, 70, 30);
    const TJPEGImage empty;
    // An image object without a picture counts the same as null: both send the button back to 50 x
    // 50.
    button.SetGorunum(&empty);
    EXPECT_EQ(button.size(), QSize(50, 50));

    // A new button is needed for the line checks. The one above had its lines moved to 15 by the
    // height of 30, so they would no longer follow the image height; here they still hold 25 and
    // become 18 / 2 = 9.
    TJpgButton fresh;
    const TJPEGImage bar = MakeSkin(60, 18, Qt::lightGray);
    fresh.SetGorunum(&bar);
    EXPECT_EQ(fresh.size(), QSize(60, 18));
    EXPECT_EQ(fresh.CaptionCizgisi(), 9);
    EXPECT_EQ(fresh.KeyCaptionCizgisi(), 9);
    EXPECT_FALSE(fresh.Gorunum()->Empty());
    EXPECT_NE(fresh.Gorunum(), &bar) << "the button keeps its own copy";
}

// The images rank Gorunum, Donusum, Klik. Writing one sizes the button as long as those ranked
// before it are empty, and the ones after it do not matter. The three test images differ in size,
// so the result shows which write took effect.
TEST_F(JpgButtonTest, OtherImagesSizeTheButtonOnlyWhileTheEarlierOnesAreEmpty) {
    const TJPEGImage small = MakeSkin(16, 16, Qt::red);
    const TJPEGImage wide = MakeSkin(40, 12, Qt::green);
    const TJPEGImage tall = MakeSkin(12, 40, Qt::blue);

    TJpgButton withNormal;
    withNormal.SetGorunum(&small);
    withNormal.SetDonusum(&wide);
    withNormal.SetKlik(&tall);
    withNormal.SetDisabled(&wide);
    EXPECT_EQ(withNormal.size(), QSize(16, 16));

    TJpgButton hoverFirst;
    // With Gorunum empty the hover image decides: 40 x 12, and the caption line goes to 12 / 2 =
    // 6. The later Klik write finds Donusum filled and changes no size.
    hoverFirst.SetDonusum(&wide);
    EXPECT_EQ(hoverFirst.size(), QSize(40, 12));
    EXPECT_EQ(hoverFirst.CaptionCizgisi(), 6);
    hoverFirst.SetKlik(&tall);
    EXPECT_EQ(hoverFirst.size(), QSize(40, 12));

    TJpgButton pressedFirst;
    pressedFirst.SetKlik(&tall);
    EXPECT_EQ(pressedFirst.size(), QSize(12, 40));
    pressedFirst.SetDonusum(nullptr);  // no image written: size stays
    EXPECT_EQ(pressedFirst.size(), QSize(12, 40));

    TJpgButton disabledOnly;
    // The disabled image has no part in sizing, even when the other three are empty.
    disabledOnly.SetDisabled(&wide);
    EXPECT_EQ(disabledOnly.size(), QSize(50, 50));
}

TEST_F(JpgButtonTest, WritingDurumWithItsValueDoesNothing) {
    auto* button = AddButton(window.get(), btCiftDurumlu);
    window.show();
    log.watch(button, "A");
    // Created after the show, so that painting already done by then is not counted against the
    // write under test.
    PaintCounter paints(button);
    button->SetDurum(drYukarida);
    EXPECT_EQ(paints.count(), 0);
    EXPECT_TRUE(log.events.empty());

    // The counter and the log still stand at zero here, so the single paint and the single event
    // belong to this one write.
    button->SetDurum(drAsagida);
    EXPECT_EQ(paints.count(), 1);
    EXPECT_EQ(log.events, Events{"A.Asagida"});
}

// The written value differs from the current one, so the write is not dropped as a repeat. A plain
// button then settles on up again, yet it still goes through the repaint and reports the state it
// ended in, not the one asked for.
TEST_F(JpgButtonTest, PlainButtonStaysUpButRepaintsAndReportsUp) {
    auto* button = AddButton(window.get(), btButon);
    window.show();
    log.watch(button, "A");
    PaintCounter paints(button);
    button->SetDurum(drAsagida);
    EXPECT_EQ(button->Durum(), drYukarida);
    EXPECT_EQ(paints.count(), 1);
    EXPECT_EQ(log.events, Events{"A.Yukarida"});
}

// A plain button cannot rest in the down state, so the change of behaviour has to lift it.
// Watching starts after the button was pressed down, which leaves the log to show that this lift
// is silent.
TEST_F(JpgButtonTest, ChoosingPlainBehaviourRaisesWithoutAnEvent) {
    auto* button = AddButton(window.get(), btCiftDurumlu);
    button->SetDurum(drAsagida);
    log.watch(button, "A");
    button->SetButonTarzi(btButon);
    EXPECT_EQ(button->Durum(), drYukarida);
    EXPECT_TRUE(log.events.empty());
}

// The two group behaviours belong to one group, so a click on B also raises A. The state changes
// on the release, after MouseUp: first the old member goes up, then the clicked one goes down, and
// Click comes last. A handler for Click therefore sees the group in its final state. C was up
// already and reports nothing.
TEST_F(JpgButtonTest, ClickOnAnUpGroupButtonRaisesTheDownMemberFirst) {
    auto* a = AddButton(window.get(), btEtkilesimliSerbest, {10, 10});
    auto* b = AddButton(window.get(), btEtkilesimli, {60, 10});
    auto* c = AddButton(window.get(), btEtkilesimli, {110, 10});
    window.show();
    // Set before the logs are attached, so the preparation does not show up among the events of
    // the click.
    a->SetDurum(drAsagida);
    log.watch(a, "A");
    log.watch(b, "B");
    log.watch(c, "C");

    mouse.click(b);
    EXPECT_EQ(log.events,
              (Events{"B.MouseDown", "B.MouseUp", "A.Yukarida", "B.Asagida", "B.Click"}));
    EXPECT_EQ(a->Durum(), drYukarida);
    EXPECT_EQ(b->Durum(), drAsagida);
    EXPECT_EQ(c->Durum(), drYukarida);
}

TEST_F(JpgButtonTest, DownMembersGoUpInTheParentsOrder) {
    // Two members down at once can only come from writes made while they
    // were not yet group buttons; the raise then walks the parent's order.
    auto* first = AddButton(window.get(), btCiftDurumlu, {10, 10});
    auto* second = AddButton(window.get(), btCiftDurumlu, {60, 10});
    auto* clicked = AddButton(window.get(), btEtkilesimli, {110, 10});
    // Toggles do not affect each other, which lets both stay down. Switching them to group
    // behaviour afterwards keeps them down; it raises neither the button itself nor its
    // neighbours.
    first->SetDurum(drAsagida);
    second->SetDurum(drAsagida);
    first->SetButonTarzi(btEtkilesimliSerbest);
    second->SetButonTarzi(btEtkilesimli);
    second->raise();  // now after `clicked` in the parent's order
    log.watch(first, "First");
    log.watch(second, "Second");
    // A direct write runs the same group rule as a click. The order is now first, clicked, second,
    // so the walk has to go on past the clicked button to reach the last member. The clicked
    // button is not watched, hence no event of its own in the list.
    clicked->SetDurum(drAsagida);
    EXPECT_EQ(log.events, (Events{"First.Yukarida", "Second.Yukarida"}));
}

// The click order stays the same for the three behaviours, and what differs is whether a down
// button may be lifted by clicking it. btEtkilesimli holds its state and so skips the state event,
// but it still sends Click.
TEST_F(JpgButtonTest, ClickOnADownGroupButton) {
    struct Row {
        TButonTarzi tarzi;
        TDurum after;
        Events events;
    };
    const Row rows[] = {
        {btEtkilesimli, drAsagida, {"A.MouseDown", "A.MouseUp", "A.Click"}},
        {btEtkilesimliSerbest, drYukarida, {"A.MouseDown", "A.MouseUp", "A.Yukarida", "A.Click"}},
        {btCiftDurumlu, drYukarida, {"A.MouseDown", "A.MouseUp", "A.Yukarida", "A.Click"}},
    };
    window.show();
    for (const Row& row : rows) {
        SCOPED_TRACE(static_cast<int>(row.tarzi));
        // A fresh button per row keeps the state of one behaviour out of the next. It is deleted
        // at the end of the pass, ahead of the window, and Qt then takes it off the parent's list.
        auto button = std::make_unique<TJpgButton>(window.get());
        button->SetBounds(10, 10, 40, 20);
        // The window is visible already, and Qt leaves a child added to a visible parent hidden
        // until it is shown.
        button->show();
        button->SetButonTarzi(row.tarzi);
        button->SetDurum(drAsagida);
        EventLog events;
        events.watch(button.get(), "A");
        mouse.click(button.get());
        EXPECT_EQ(button->Durum(), row.after);
        EXPECT_EQ(events.events, row.events);
        // The hover ends at a timer tick and not at the leave itself. Waiting for one keeps this
        // row's hover from reaching into the next, whose button sits at the same spot.
        mouse.leave();
        LetHoverTimerTick();
    }
}

TEST_F(JpgButtonTest, GroupIsTheGroupButtonsOfOneParent) {
    // The second parent is itself a child of the window. Buttons in it are thus descendants of the
    // window but not siblings of the clicked button, and the group is limited to siblings.
    QWidget* otherParent = new QWidget(window.get());
    otherParent->setGeometry(0, 60, 200, 50);
    auto* elsewhere = AddButton(otherParent, btEtkilesimli, {10, 10});
    auto* toggle = AddButton(window.get(), btCiftDurumlu, {10, 10});
    auto* clicked = AddButton(window.get(), btEtkilesimli, {60, 10});
    elsewhere->SetDurum(drAsagida);
    // The toggle shares the parent of the clicked button, so it can stay down just because its
    // behaviour keeps it out of the group.
    toggle->SetDurum(drAsagida);
    window.show();
    mouse.click(clicked);
    EXPECT_EQ(clicked->Durum(), drAsagida);
    EXPECT_EQ(elsewhere->Durum(), drAsagida);
    EXPECT_EQ(toggle->Durum(), drAsagida);
}

TEST_F(JpgButtonTest, ToggleFlipsOnEachClick) {
    auto* button = AddButton(window.get(), btCiftDurumlu);
    window.show();
    log.watch(button, "A");
    mouse.click(button);
    EXPECT_EQ(button->Durum(), drAsagida);
    mouse.click(button);
    EXPECT_EQ(button->Durum(), drYukarida);
    // The state event comes between MouseUp and Click on both clicks, so a Click handler that
    // reads Durum gets the new state.
    EXPECT_EQ(log.events, (Events{"A.MouseDown", "A.MouseUp", "A.Asagida", "A.Click", "A.MouseDown",
                                  "A.MouseUp", "A.Yukarida", "A.Click"}));
}

// Being disabled does not stop the press from capturing the mouse and reporting MouseDown. The
// release gives the capture back but sends no MouseUp, changes no state and does not paint.
TEST_F(JpgButtonTest, DisabledButtonCapturesOnPressAndIgnoresTheRelease) {
    auto* button = AddButton(window.get(), btCiftDurumlu);
    window.show();
    button->SetEnabled(false);
    log.watch(button, "A");
    mouse.moveTo(button, {5, 5});
    mouse.press(button, {5, 5});
    EXPECT_TRUE(button->HasCapture());
    EXPECT_EQ(log.events, Events{"A.MouseDown"});

    // Counting starts after the press, so the zero speaks for the release alone.
    PaintCounter paints(button);
    mouse.release(button, {5, 5});
    EXPECT_FALSE(button->HasCapture());
    EXPECT_EQ(paints.count(), 0);
    EXPECT_EQ(log.events, Events{"A.MouseDown"});
    EXPECT_EQ(button->Durum(), drYukarida);
}

TEST_F(JpgButtonTest, PressCapturesAndReleaseTakesTheFocus) {
    auto* other = AddButton(window.get(), btButon, {100, 10});
    auto* button = AddButton(window.get(), btButon);
    window.show();
    // Focus is parked on another button first, so that the later checks show the focus moving on
    // the release and not sitting there from the start.
    other->SetFocus();
    mouse.moveTo(button, {5, 5});
    mouse.press(button, {5, 5});
    EXPECT_TRUE(button->HasCapture());
    EXPECT_FALSE(button->Focused()) << "a press does not take the focus";
    mouse.release(button, {5, 5});
    EXPECT_FALSE(button->HasCapture());
    EXPECT_TRUE(button->Focused());
}

// What makes a release a click is the hover state, not an earlier press. The move starts the
// hover, and the release alone then flips the toggle.
TEST_F(JpgButtonTest, ReleaseWithoutAPressIsAClick) {
    auto* button = AddButton(window.get(), btCiftDurumlu);
    window.show();
    log.watch(button, "A");
    mouse.moveTo(button, {5, 5});
    mouse.release(button, {5, 5});
    EXPECT_EQ(log.events, (Events{"A.MouseUp", "A.Asagida", "A.Click"}));
}

// Leaving the button does not end the hover at once; the timer does when it next looks at the
// cursor. A release at (-20, 5) before that tick still clicks, while the same release after it
// gives just MouseUp.
TEST_F(JpgButtonTest, ReleaseAfterLeavingClicksUntilTheTimerNotices) {
    auto* button = AddButton(window.get(), btButon);
    window.show();
    log.watch(button, "A");

    mouse.moveTo(button, {5, 5});
    mouse.press(button, {5, 5});
    mouse.leave();
    mouse.release(button, {-20, 5});  // before the next tick
    EXPECT_EQ(log.events, (Events{"A.MouseDown", "A.MouseUp", "A.Click"}));

    log.events.clear();
    // Lets the hover left over from the first half run out, so that the second half starts from a
    // button without hover.
    LetHoverTimerTick();
    mouse.moveTo(button, {5, 5});
    mouse.press(button, {5, 5});
    mouse.leave();
    LetHoverTimerTick();
    mouse.release(button, {-20, 5});
    EXPECT_EQ(log.events, (Events{"A.MouseDown", "A.MouseUp"}));
}

TEST_F(JpgButtonTest, HoverStartsOnlyWithTheCursorInsideTheBounds) {
    auto* button = AddButton(window.get(), btButon);
    button->SetButonSekli(bsYuvarlak);
    window.show();
    log.watch(button, "A");
    // The move arrives but the cursor is already elsewhere: no hover.
    mouse.leave();
    // Built by hand because the event must claim a position inside the button while the cursor
    // stays where leave() put it. The hover check has to go by the cursor and not by the position
    // in the event.
    QMouseEvent stray(QEvent::MouseMove, QPointF(5, 5), QPointF(button->mapToGlobal(QPoint(5, 5))),
                      Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(button, &stray);
    mouse.release(button, {5, 5});
    EXPECT_EQ(log.events, Events{"A.MouseUp"});

    // The bounding rectangle counts, whatever the shape: the corner of an
    // elliptic button is inside.
    log.events.clear();
    // The point (0, 0) lies outside the ellipse but inside the 40 x 20 rectangle, so this move
    // does start a hover and the release counts as a click.
    mouse.moveTo(button, {0, 0});
    mouse.release(button, {1, 1});
    EXPECT_EQ(log.events, (Events{"A.MouseUp", "A.Click"}));
}

TEST_F(JpgButtonTest, MouseEventsCarryShiftStateAndUnsignedPosition) {
    auto* button = AddButton(window.get(), btButon);
    window.show();
    TShiftState downShift = 0;
    TShiftState upShift = 0;
    int upX = 0;
    int upY = 0;
    // Starts as the wrong button on purpose, so the later check for mbLeft proves that the handler
    // ran and wrote it.
    TMouseButton upButton = mbRight;
    button->OnMouseDown = [&](TObject* sender, TMouseButton, TShiftState shift, int, int) {
        EXPECT_EQ(sender, button);
        downShift = shift;
    };
    button->OnMouseUp = [&](TObject*, TMouseButton which, TShiftState shift, int x, int y) {
        upButton = which;
        upShift = shift;
        upX = x;
        upY = y;
    };
    mouse.moveTo(button, {5, 5});
    mouse.press(button, {5, 5}, Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier);
    // The coordinates pass through 16 unsigned bits: -3 arrives as 65536 - 3 = 65533, while 7 is
    // unchanged. Handlers that test for a negative position will not see one.
    mouse.release(button, {-3, 7}, Qt::ShiftModifier);
    // Alt is held as well but has no flag in the expected set. ssLeft comes from the pressed
    // button itself, not from the modifiers passed in.
    EXPECT_EQ(downShift, ssShift | ssCtrl | ssLeft);
    EXPECT_EQ(upShift, ssShift) << "the left button is no longer down on release";
    EXPECT_EQ(upButton, mbLeft);
    EXPECT_EQ(upX, 65533);
    EXPECT_EQ(upY, 7);
}

TEST_F(JpgButtonTest, DisablingOrHidingWhilePressedEndsThePress) {
    auto* button = AddButton(window.get(), btButon);
    window.show();
    mouse.moveTo(button, {5, 5});
    mouse.press(button, {5, 5});
    // The capture must go at once and not wait for the release, or the disabled button would go on
    // receiving the mouse.
    button->SetEnabled(false);
    EXPECT_FALSE(button->HasCapture());

    button->SetEnabled(true);
    mouse.press(button, {5, 5});
    button->SetVisible(false);
    EXPECT_FALSE(button->HasCapture());
    EXPECT_FALSE(button->isVisible());
    // Attached after the hide, so an empty log means that not even MouseUp is reported for the
    // late release.
    log.watch(button, "A");
    mouse.release(button, {5, 5});
    EXPECT_TRUE(log.events.empty()) << "a hidden button's release is ignored";
    button->SetVisible(true);
    EXPECT_TRUE(button->isVisible());
}

TEST_F(JpgButtonTest, ClearingTheSourceTakesTheSizeOfTheFirstOwnImage) {
    TJpgButton source;
    TJpgButton button;
    const TJPEGImage hover = MakeSkin(30, 14, Qt::green);
    const TJPEGImage pressed = MakeSkin(20, 20, Qt::yellow);
    // Klik sizes the button to 20 x 20, and Donusum then resizes it to 30 x 14, because it ranks
    // before Klik and Gorunum is empty.
    button.SetKlik(&pressed);
    button.SetDonusum(&hover);  // no resize: Klik came first but Donusum
    EXPECT_EQ(button.size(), QSize(30, 14));
    // Same width as the image, so only the height write moves the line.
    button.SetBounds(0, 0, 30, 40);
    button.SetCaptionCizgisi(25);
    button.SetGoruntuKaynagi(&source);
    EXPECT_EQ(button.GoruntuKaynagi(), &source);
    EXPECT_EQ(button.size(), QSize(30, 40)) << "outside a designer nothing is copied";
    // Null stands for the button itself. The size is taken again from the first filled image in
    // rank order, here Donusum with 30 x 14 and not Klik with 20 x 20. The line was put back to 25
    // above, so it follows to 14 / 2 = 7.
    button.SetGoruntuKaynagi(nullptr);
    EXPECT_EQ(button.GoruntuKaynagi(), &button);
    EXPECT_EQ(button.size(), QSize(30, 14));
    EXPECT_EQ(button.CaptionCizgisi(), 7);

    // Without an image of its own there is no size to take, so the bounds set by hand survive the
    // change of source and back.
    TJpgButton bare;
    bare.SetBounds(0, 0, 33, 22);
    bare.SetGoruntuKaynagi(&source);
    bare.SetGoruntuKaynagi(nullptr);
    EXPECT_EQ(bare.size(), QSize(33, 22));
}

TEST_F(JpgButtonTest, InADesignerTheSourceLendsItsSettings) {
    TJpgButton source;
    // The values given to the source differ from a new button's, so a match later on can only come
    // from copying.
    source.SetBounds(0, 0, 77, 21);
    source.SetAlignment(taCenter);
    source.SetButonSekli(bsYuvarlakdortgen);
    source.SetKoseYuvarlama(6);
    source.SetButonTarzi(btCiftDurumlu);
    source.SetSctrecth(true);
    source.Font4()->Color = clRed;
    source.SetCaption(QStringLiteral("Kaynak"));
    TJpgButton button;
    // Must be set before the source is assigned, since the copying happens within that assignment.
    button.SetDesigning(true);
    button.SetGoruntuKaynagi(&source);
    EXPECT_EQ(button.size(), QSize(77, 21));
    EXPECT_EQ(button.Alignment(), taCenter);
    EXPECT_EQ(button.ButonSekli(), bsYuvarlakdortgen);
    EXPECT_EQ(button.KoseYuvarlama(), 6);
    EXPECT_EQ(button.ButonTarzi(), btCiftDurumlu);
    EXPECT_TRUE(button.Sctrecth());
    EXPECT_EQ(button.Font4()->Color, clWindowText) << "Font4 is not copied";
    EXPECT_TRUE(button.Caption().isEmpty());

    TJpgButton loading;
    loading.SetDesigning(true);
    // While loading, the copy is held back even in a designer, and the button stays at its initial
    // 50 x 50.
    loading.SetLoading(true);
    loading.SetGoruntuKaynagi(&source);
    EXPECT_EQ(loading.size(), QSize(50, 50));
}

// The button does not own its source, so it has to notice when the source is destroyed and fall
// back to itself. Otherwise GoruntuKaynagi would hand out a dangling pointer.
TEST_F(JpgButtonTest, DestroyingTheSourceMakesTheButtonItsOwnSource) {
    TJpgButton button;
    auto source = std::make_unique<TJpgButton>();
    button.SetGoruntuKaynagi(source.get());
    button.SetBounds(0, 0, 70, 30);
    source.reset();
    EXPECT_EQ(button.GoruntuKaynagi(), &button);
    EXPECT_EQ(button.size(), QSize(70, 30)) << "no resizing on removal";
}

TEST_F(JpgButtonTest, ScaleChange) {
    auto* button = AddButton(window.get(), btButon);
    window.show();
    // Moves the line off 25, so it no longer follows the height. Scaling must then bring it to 14;
    // half the new height of 30 would be 15.
    button->SetCaptionCizgisi(9);
    button->SetKeyWidth(10);
    button->SetCapYatayKayma(3);
    button->SetKeyCapDikeyKayma(2);
    TFont large;
    large.SetSize(12);
    button->SetFont2(&large);
    // Read from the button instead of written as a number, because the initial font is defined by
    // its height and its size follows from that.
    const int normalSize = button->Font1()->Size();

    PaintCounter paints(button);
    // Equal numerator and denominator mean no change, so the call must not even repaint.
    button->ChangeScale(96, 96);
    EXPECT_EQ(paints.count(), 0);
    EXPECT_EQ(button->CaptionCizgisi(), 9);
    EXPECT_EQ(button->Font1()->Size(), normalSize);

    // Values become v * 3 / 2, with halves rounded away from zero: 9 gives 14, 3 gives 5 and 1
    // gives 2. The corner rounding is left out and stays at 10.
    button->ChangeScale(3, 2);
    EXPECT_GE(paints.count(), 1);
    EXPECT_EQ(button->size(), QSize(60, 30));
    EXPECT_EQ(button->CaptionCizgisi(), 14);  // 13.5 rounds away from zero
    EXPECT_EQ(button->KeyWidth(), 15);
    EXPECT_EQ(button->CapYatayKayma(), 5);  // 4.5
    EXPECT_EQ(button->KeyCapDikeyKayma(), 3);
    EXPECT_EQ(button->KeyCapYatayKayma(), 2);  // 1.5
    EXPECT_EQ(button->Font1()->Size(), MulDiv(normalSize, 3, 2));
    EXPECT_EQ(button->Font2()->Size(), 18);
    EXPECT_EQ(button->KoseYuvarlama(), 10);
}

// The new height of 100 moves an untouched line to 50 by itself. Multiplying that result by 2
// again would give 100, so the factor may be applied just once. The key line was set by hand and
// simply scales from 10 to 20.
TEST_F(JpgButtonTest, ScaleChangeKeepsAnUntouchedCaptionLineInTheMiddle) {
    TJpgButton button;  // 50 x 50, both lines at 25
    button.SetKeyCaptionCizgisi(10);
    button.ChangeScale(2, 1);
    EXPECT_EQ(button.Height(), 100);
    EXPECT_EQ(button.CaptionCizgisi(), 50) << "not 100, the bottom edge";
    EXPECT_EQ(button.KeyCaptionCizgisi(), 20);
}

// The handler runs inside Qt's event delivery, which is not made to have exceptions pass through
// it. The widget must stop the exception there, and the mouse capture must be gone although the
// handler failed.
TEST_F(JpgButtonTest, HandlersThatThrowDoNotEscapeTheWidget) {
    auto* button = AddButton(window.get(), btButon);
    window.show();
    button->OnClick = [](TObject*) { throw std::runtime_error("handler failed"); };
    mouse.click(button);
    EXPECT_FALSE(button->HasCapture());
}

}  // namespace
}  // namespace fb
