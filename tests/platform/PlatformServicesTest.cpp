// The smaller platform services: MulDiv, shift states, colours, fonts,
// message boxes, the timer, the cursor seam and the custom-control base
// (size messages, mouse messages, anchors, showing, notifications).
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <memory>
#include <vector>

#include "Colour.h"
#include "CursorPos.h"
#include "CustomControl.h"
#include "Font.h"
#include "MessageBox.h"
#include "Timer.h"
#include "WidgetTestSupport.h"
#include "WinTypes.h"

namespace fb {
namespace {

using test::TestWindow;

// Drives the platform services with fixed inputs and compares what comes back. Message boxes are
// tested twice: through a ScopedMessageBoxHandler that answers in their place, and as real boxes
// whose buttons a timer clicks from inside the modal loop. RecordingControl overrides the message
// hooks of TCustomControl and stores what arrives, so the control tests can count messages and
// paints. Those that need focus, mouse input or painting first show a TestWindow that owns the
// control.
TEST(MulDivTest, RoundsToNearestAwayFromZero) {
    struct Row {
        int a, b, c, expected;
    };
    // Halves go away from zero: 9 * 3 / 2 = 13.5 gives 14, and -13.5 gives -14. Other fractions go
    // to the nearest: 8 * 96 / 72 = 10.67 gives 11, and -11 * 72 / 96 = -8.25 gives -8.
    const Row rows[] = {
        {9, 3, 2, 14},     {-9, 3, 2, -14},
        {9, -3, 2, -14},   {7, 1, 2, 4},
        {5, 1, 3, 2},      {8, 96, 72, 11},
        {-11, 72, 96, -8}, {2000000000, 3, 2, -1},          // does not fit: -1, as Windows gives
        {1, 1, 0, -1},     {2000000000, 2, 4, 1000000000},  // 64-bit intermediate
    };
    for (const Row& row : rows) {
        EXPECT_EQ(MulDiv(row.a, row.b, row.c), row.expected)
            << row.a << " * " << row.b << " / " << row.c;
    }
}

TEST(ShiftStateTest, FromMouseKeyFlags) {
    EXPECT_EQ(KeysToShiftState(0), 0);
    EXPECT_EQ(KeysToShiftState(MK_SHIFT | MK_CONTROL), ssShift | ssCtrl);
    EXPECT_EQ(KeysToShiftState(MK_LBUTTON | MK_RBUTTON | MK_MBUTTON), ssLeft | ssRight | ssMiddle);
}

TEST(ColourTest, ExplicitAndSystemColours) {
    EXPECT_EQ(ColorToQColor(0x0000FF), QColor(255, 0, 0));
    // Red sits in the lowest byte and blue in the highest, the reverse of QColor's argument order:
    // 0x123456 has red 0x56, green 0x34 and blue 0x12.
    EXPECT_EQ(ColorToQColor(0x123456), QColor(0x56, 0x34, 0x12));
    EXPECT_EQ(ColorToQColor(clGray), QColor(128, 128, 128));
    // Explicit colours run from 0 to 0xFFFFFF, so a negative value can mark a system colour, which
    // is looked up in the application palette.
    EXPECT_LT(clWindowText, 0);
    EXPECT_EQ(ColorToQColor(clWindowText), QGuiApplication::palette().color(QPalette::WindowText));
    EXPECT_EQ(ColorToQColor(clBtnFace), QGuiApplication::palette().color(QPalette::Button));
}

TEST(FontTest, SizeAndQtFont) {
    TFont font;
    EXPECT_EQ(font.Size(), 8);
    font.SetSize(12);
    // Points become pixels at 96 per inch: 12 * 96 / 72 = 16. The negative sign comes with a
    // height derived from a size, and ToQFont below turns -11 into 11 pixels.
    EXPECT_EQ(font.Height, -16);
    font.Height = -11;
    font.Style = fsBold | fsItalic;
    const QFont qt = font.ToQFont();
    EXPECT_EQ(qt.pixelSize(), 11);
    EXPECT_TRUE(qt.bold());
    EXPECT_TRUE(qt.italic());
    EXPECT_FALSE(qt.underline());
    EXPECT_EQ(qt.styleHint(), QFont::SansSerif);
    font.Name = QStringLiteral("DejaVu Serif");
    EXPECT_EQ(font.ToQFont().family(), QStringLiteral("DejaVu Serif"));
}

TEST(MessageBoxTest, ApplicationTitleFromTheProgramFile) {
    struct Row {
        const char* path;
        const char* title;
    };
    // The title is the file name up to its first dot, with the first letter kept as it is and the
    // rest in lower case: "FotoBatch.App.bin" gives "Fotobatch", while "fotobatch" keeps its small
    // f. A name that begins with a dot leaves nothing.
    const Row rows[] = {
        {"/usr/bin/fotobatch", "fotobatch"},
        {"/opt/FotoBatch.App.bin", "Fotobatch"},
        {"C:/x/PROJECT1.EXE", "Project1"},
        {"/a/.hidden", ""},
        {"/a/x", "x"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(ApplicationTitleFor(QString::fromUtf8(row.path)), QString::fromUtf8(row.title))
            << row.path;
    }
}

TEST(MessageBoxTest, KindsCaptionsAndAnswersThroughTheSeam) {
    std::vector<MessageRequest> seen;
    MessageAnswer answer = MessageAnswer::No;
    // The lambda holds `answer` by reference, so assigning to it later changes the reply to the
    // next box while the same handler stays in place.
    ScopedMessageBoxHandler handler([&](const MessageRequest& request) {
        seen.push_back(request);
        return answer;
    });
    QWidget owner;
    ShowOkMessage(QStringLiteral("Bitti"));
    EXPECT_EQ(AskQuestion(&owner, QStringLiteral("Emin misiniz?")), MessageAnswer::No);
    answer = MessageAnswer::Ok;  // anything but No lets the action go on
    EXPECT_EQ(AskQuestion(&owner, QStringLiteral("Emin misiniz?")), MessageAnswer::Yes);
    ShowWarning(&owner, QStringLiteral("Hatalı değer"));
    ASSERT_EQ(seen.size(), 4U);
    EXPECT_EQ(seen[0].kind, MessageKind::Ok);
    EXPECT_EQ(seen[0].caption, ApplicationTitle());
    EXPECT_EQ(seen[0].text, QStringLiteral("Bitti"));
    EXPECT_EQ(seen[1].kind, MessageKind::Question);
    EXPECT_EQ(seen[1].caption, QStringLiteral("Uyarı"));
    EXPECT_EQ(seen[1].owner, &owner);
    EXPECT_EQ(seen[3].kind, MessageKind::Warning);
    EXPECT_EQ(seen[3].caption, QStringLiteral("Uyarı"));
}

// Clicks the button with `text` on the message box that is open, once it is.
void AnswerOnScreen(const QString& text, QStringList* buttonTexts, QString* title,
                    QMessageBox::Icon* icon) {
    // The box call blocks its caller, so the click has to come from a timer that fires in the
    // box's own event loop. The lambda copies the text and the pointers because this function has
    // returned by then; the pointed-to variables must outlive the box.
    QTimer::singleShot(20, [=] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr) {
            AnswerOnScreen(text, buttonTexts, title, icon);
            return;
        }
        *title = box->windowTitle();
        *icon = box->icon();
        QPushButton* target = nullptr;
        for (QAbstractButton* button : box->buttons()) {
            buttonTexts->append(button->text());
            if (button->text() == text) {
                target = qobject_cast<QPushButton*>(button);
            }
        }
        if (target != nullptr) {
            target->click();
        } else {
            // Without the wanted button the box is still closed, so the blocked call returns and
            // the test can fail on its expectations instead of hanging.
            box->reject();
        }
    });
}

TEST(MessageBoxTest, BoxesOnTheScreenHaveTurkishButtons) {
    QStringList texts;
    QString title;
    QMessageBox::Icon icon = QMessageBox::Information;
    // The click must be scheduled before the question is asked, since AskQuestion does not return
    // until the box is answered.
    AnswerOnScreen(QStringLiteral("Hayır"), &texts, &title, &icon);
    EXPECT_EQ(AskQuestion(nullptr, QStringLiteral("Liste temizlensin mi?")), MessageAnswer::No);
    EXPECT_EQ(title, QStringLiteral("Uyarı"));
    EXPECT_EQ(icon, QMessageBox::NoIcon);
    EXPECT_TRUE(texts.contains(QStringLiteral("Evet")));
    EXPECT_TRUE(texts.contains(QStringLiteral("Hayır")));

    // AnswerOnScreen appends to the list, so the buttons of the previous box have to go first.
    texts.clear();
    AnswerOnScreen(QStringLiteral("Evet"), &texts, &title, &icon);
    EXPECT_EQ(AskQuestion(nullptr, QStringLiteral("Liste temizlensin mi?")), MessageAnswer::Yes);

    texts.clear();
    AnswerOnScreen(QStringLiteral("Tamam"), &texts, &title, &icon);
    ShowWarning(nullptr, QStringLiteral("Hatalı değer"));
    // Comparing the whole list also proves that Tamam is the only button.
    EXPECT_EQ(texts, QStringList{QStringLiteral("Tamam")});
    EXPECT_EQ(icon, QMessageBox::Warning);

    texts.clear();
    AnswerOnScreen(QStringLiteral("Tamam"), &texts, &title, &icon);
    ShowOkMessage(QStringLiteral("Bitti"));
    EXPECT_EQ(title, ApplicationTitle());
    EXPECT_EQ(icon, QMessageBox::NoIcon);
}

TEST(TimerTest, TicksWhileEnabled) {
    TTimer timer;
    int ticks = 0;
    timer.OnTimer = [&] { ++ticks; };
    timer.SetInterval(10);
    test::Pump(40);
    EXPECT_EQ(ticks, 0) << "a new timer is stopped";
    timer.SetEnabled(true);
    // Two ticks show that the timer repeats and is not single-shot. The wait ends as soon as they
    // have come; 2000 ms is only the upper limit for a slow machine.
    EXPECT_TRUE(QTest::qWaitFor([&] { return ticks >= 2; }, 2000));
    timer.SetEnabled(false);
    const int stopped = ticks;
    test::Pump(40);
    EXPECT_EQ(ticks, stopped);
    timer.SetInterval(0);
    timer.SetEnabled(true);
    test::Pump(30);
    EXPECT_EQ(ticks, stopped) << "interval 0 never ticks";
}

TEST(CursorPosTest, SeamHoldsThePositionWhileItLives) {
    const QPoint real = GetCursorPos();
    {
        ScopedCursorPos held(QPoint(123, 45));
        EXPECT_EQ(GetCursorPos(), QPoint(123, 45));
        {
            ScopedCursorPos inner(QPoint(1, 2));
            EXPECT_EQ(GetCursorPos(), QPoint(1, 2));
        }
        // When the inner override ends, the outer position returns, not the real one, so overrides
        // nest.
        EXPECT_EQ(GetCursorPos(), QPoint(123, 45));
        held.Set(QPoint(7, 8));
        EXPECT_EQ(GetCursorPos(), QPoint(7, 8));
    }
    EXPECT_EQ(GetCursorPos(), real);
}

// A control that records the messages it is sent.
class RecordingControl : public TCustomControl {
  public:
    using TCustomControl::TCustomControl;
    // The tests compare these lists whole or by size, so order and number of the messages count as
    // well as their contents.
    std::vector<QSize> sizes;
    std::vector<TWMMouse> downs;
    std::vector<TWMMouse> ups;
    int moves = 0;
    std::vector<QObject*> removed;
    int paints = 0;
    using TCustomControl::FreeNotification;

  protected:
    // None of these overrides calls the base class, so the tests see the bare messages without the
    // base's own handling of them.
    void WMSize(TWMSize& message) override { sizes.emplace_back(message.Width, message.Height); }
    void WMLButtonDown(TWMMouse& message) override { downs.push_back(message); }
    void WMLButtonUp(TWMMouse& message) override { ups.push_back(message); }
    void WMMouseMove(TWMMouse&) override { ++moves; }
    void Notification(QObject* component, TOperation operation) override {
        // Other operations are ignored, so `removed` lists only removals.
        if (operation == TOperation::opRemove) {
            removed.push_back(component);
        }
    }
    void Paint() override { ++paints; }
};

TEST(CustomControlTest, SizeMessagesArriveAtOnceShownOrNot) {
    // The control is never shown. Qt holds back resize events for hidden widgets, so the sizes
    // recorded here must come from the setters themselves.
    RecordingControl control;
    control.SetBounds(1, 2, 30, 40);
    control.SetHeight(18);
    control.SetLeft(5);  // no size change, no message
    // A negative width is cut to 0 while the height stays, which gives the last entry, 0 x 18.
    control.SetWidth(-4);
    EXPECT_EQ(control.sizes, (std::vector<QSize>{{30, 40}, {30, 18}, {0, 18}}));
    EXPECT_EQ(control.Left(), 5);
    EXPECT_EQ(control.Top(), 2);
}

TEST(CustomControlTest, LeftMouseMessagesOnly) {
    TestWindow window;
    auto* control = new RecordingControl(window.get());
    control->SetBounds(10, 10, 50, 30);
    window.show();
    QTest::mousePress(control, Qt::LeftButton, Qt::ShiftModifier, QPoint(4, 6));
    // The release lies outside the control, left of and above its corner. Coordinates are kept as
    // unsigned 16-bit values, so -2 reads as 0xFFFE and -1 as 0xFFFF.
    QTest::mouseRelease(control, Qt::LeftButton, Qt::NoModifier, QPoint(-2, -1));
    // The right button must add nothing: both lists are expected to hold one entry afterwards.
    QTest::mousePress(control, Qt::RightButton, Qt::NoModifier, QPoint(4, 6));
    QTest::mouseRelease(control, Qt::RightButton, Qt::NoModifier, QPoint(4, 6));
    ASSERT_EQ(control->downs.size(), 1U);
    ASSERT_EQ(control->ups.size(), 1U);
    EXPECT_EQ(control->downs[0].Keys, MK_LBUTTON | MK_SHIFT);
    EXPECT_EQ(control->downs[0].XPos, 4);
    EXPECT_EQ(control->downs[0].YPos, 6);
    EXPECT_EQ(control->ups[0].Keys, 0U);
    EXPECT_EQ(control->ups[0].XPos, 0xFFFE);
    EXPECT_EQ(control->ups[0].YPos, 0xFFFF);
    // Moves arrive with no button held.
    QMouseEvent move(QEvent::MouseMove, QPointF(3, 3), QPointF(control->mapToGlobal(QPoint(3, 3))),
                     Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(control, &move);
    EXPECT_EQ(control->moves, 1);
    EXPECT_TRUE(control->hasMouseTracking());
}

TEST(CustomControlTest, ChildOrderOfAParent) {
    QWidget parent;
    auto* a = new RecordingControl(&parent);
    auto* b = new QWidget(&parent);
    auto* c = new RecordingControl(&parent);
    // The list also takes in plain widgets and runs from the bottom of the stacking order to the
    // top, so raising `a` moves it to the end.
    EXPECT_EQ(TCustomControl::ControlsOf(&parent), (std::vector<QWidget*>{a, b, c}));
    a->raise();
    EXPECT_EQ(TCustomControl::ControlsOf(&parent), (std::vector<QWidget*>{b, c, a}));
    EXPECT_TRUE(TCustomControl::ControlsOf(nullptr).empty());
}

TEST(CustomControlTest, AnchoredControlsFollowTheParentsEdges) {
    QWidget parent;
    // The parent gets its size before the children are placed, because the expected results depend
    // on their gaps to the edges of this 200 x 100 area.
    parent.resize(200, 100);
    auto* topRight = new RecordingControl(&parent);
    topRight->SetBounds(170, 5, 16, 16);
    topRight->SetAnchors(akTop | akRight);
    auto* stretched = new RecordingControl(&parent);
    stretched->SetBounds(10, 10, 100, 50);
    stretched->SetAnchors(akLeft | akTop | akRight | akBottom);
    auto* plain = new RecordingControl(&parent);
    plain->SetBounds(10, 70, 20, 20);
    parent.show();
    parent.resize(260, 130);
    // The right gap stays 200 - 186 = 14, so the new left is 260 - 14 - 16 = 230. The stretched
    // control keeps gaps of 90 and 40 and grows to 160 x 80. The third sets no anchors and stays
    // where it was.
    EXPECT_EQ(topRight->geometry(), QRect(230, 5, 16, 16));
    EXPECT_EQ(stretched->geometry(), QRect(10, 10, 160, 80));
    EXPECT_EQ(plain->geometry(), QRect(10, 70, 20, 20));
}

TEST(CustomControlTest, ShowingAgainKeepsFocusAndCapture) {
    TestWindow window;
    auto* control = new RecordingControl(window.get());
    control->SetBounds(10, 10, 50, 30);
    window.show();
    control->SetFocus();
    control->SetCapture();
    ASSERT_TRUE(control->Focused());
    ASSERT_TRUE(control->HasCapture());
    // Showing the window may already have painted the control, so only the difference is checked.
    const int paintsBefore = control->paints;
    // Qt by itself takes the focus from a widget that is hidden, so the control has to see to it
    // that focus and capture are still there once it is shown again.
    control->ShowWindow(false);
    EXPECT_FALSE(control->isVisible());
    control->ShowWindow(true);
    EXPECT_TRUE(control->isVisible());
    EXPECT_TRUE(control->Focused());
    EXPECT_TRUE(control->HasCapture());
    EXPECT_EQ(control->paints, paintsBefore + 1) << "showing brings a paint request";
    control->ReleaseCapture();
    EXPECT_FALSE(control->HasCapture());
}

TEST(CustomControlTest, TabStopDecidesKeyboardFocusByTab) {
    RecordingControl control;
    EXPECT_EQ(control.focusPolicy(), Qt::NoFocus);
    control.SetTabStop(true);
    // TabFocus leaves out focus by clicking: a mouse press alone does not move the focus here.
    EXPECT_EQ(control.focusPolicy(), Qt::TabFocus);
}

TEST(CustomControlTest, RemovalNotification) {
    RecordingControl control;
    auto other = std::make_unique<QObject>();
    // The raw address is kept because `other` is null after the reset. It is only compared, never
    // dereferenced.
    QObject* address = other.get();
    control.FreeNotification(address);
    control.FreeNotification(address);  // asked twice, told once
    other.reset();
    EXPECT_EQ(control.removed, std::vector<QObject*>{address});

    // A control that goes first is not told about anything later.
    auto watcher = std::make_unique<RecordingControl>();
    QObject later;
    watcher->FreeNotification(&later);
    // The watcher goes while `later` still lives; `later` dies at the end of the test. Nothing is
    // expected explicitly: the test passes if that does not call into the deleted control.
    watcher.reset();
}

TEST(CustomControlTest, RepaintRunsThePaintRoutineShownOrNot) {
    RecordingControl hidden;
    hidden.SetBounds(0, 0, 10, 10);
    // Qt's own repaint does nothing for a hidden widget, yet the paint routine must run here.
    hidden.Repaint();
    EXPECT_EQ(hidden.paints, 1);

    TestWindow window;
    auto* shown = new RecordingControl(window.get());
    shown->SetBounds(10, 10, 20, 20);
    window.show();
    const int before = shown->paints;
    shown->Repaint();
    // Exactly one more paint, counted without waiting for events, shows that Repaint works at once
    // and does not paint twice.
    EXPECT_EQ(shown->paints, before + 1);
}

}  // namespace
}  // namespace fb
