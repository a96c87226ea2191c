// The standard panel: painting as the original platform draws a panel (bevel
// lines that leave their end points out, so the bottom-right colour takes
// the corners it shares), child alignment and the standard events.
#include "CustomPanel.h"

#include <QEvent>
#include <QFocusEvent>
#include <QMouseEvent>
#include <QResizeEvent>
#include <QVariant>
#include <algorithm>
#include <vector>

#include "KeyCodes.h"

namespace fb {
namespace {

// Qt's own default maximum, so setting it lifts a limit that was set before.
constexpr int kMaxSize = QWIDGETSIZE_MAX;
// Set on a parent while its children are being lined up, so that a resize
// this brings about does not start another round.
constexpr const char* kAligningProperty = "fbAligning";

TShiftState ShiftOf(const QMouseEvent& event) {
    TShiftState shift = 0;
    // On a release, buttons() no longer holds the button that went up; adding button() makes the
    // shift state name it as the press did.
    const Qt::MouseButtons buttons = event.buttons() | event.button();
    if ((buttons & Qt::LeftButton) != 0) {
        shift |= ssLeft;
    }
    if ((buttons & Qt::RightButton) != 0) {
        shift |= ssRight;
    }
    if ((buttons & Qt::MiddleButton) != 0) {
        shift |= ssMiddle;
    }
    return shift | ShiftStateOf(event.modifiers());
}

// False means a button outside the three, and `button` is then left as it was; the callers return
// at once, so such a button raises no event.
bool ButtonOf(const QMouseEvent& event, TMouseButton& button) {
    switch (event.button()) {
        case Qt::LeftButton:
            button = mbLeft;
            return true;
        case Qt::RightButton:
            button = mbRight;
            return true;
        case Qt::MiddleButton:
            button = mbMiddle;
            return true;
        default:
            return false;
    }
}

}  // namespace

TCustomPanel::TCustomPanel(QWidget* AOwner) : TCustomControl(AOwner) {
    // The creation size is no resize.
    resize(185, 41);
    // Resizing a widget that is not shown yet marks a resize event as pending, and Qt would
    // deliver it at the first show.
    setAttribute(Qt::WA_PendingResizeEvent, false);
}

// A bevel that is not bvNone takes FBevelWidth off each side of the children's area, so they are
// lined up again before the repaint.
void TCustomPanel::SetBevelOuter(TBevelCut Value) {
    FBevelOuter = Value;
    AlignControls(this, AdjustedClientRect());
    update();
}

void TCustomPanel::SetBevelInner(TBevelCut Value) {
    FBevelInner = Value;
    AlignControls(this, AdjustedClientRect());
    update();
}

// Both bevels share this width: with both present, going from 1 to 2 moves the aligned children in
// by two pixels on each side, not one.
void TCustomPanel::SetBevelWidth(int Value) {
    FBevelWidth = Value;
    AlignControls(this, AdjustedClientRect());
    update();
}

void TCustomPanel::SetBorderWidth(int Value) {
    FBorderWidth = Value;
    AlignControls(this, AdjustedClientRect());
    update();
}

// The frame shifts the client origin as well as shrinking the area, so the children move although
// the panel keeps its size; OnResize is not raised for it.
void TCustomPanel::SetBorderStyle(TBorderStyle Value) {
    FBorderStyle = Value;
    AlignControls(this, AdjustedClientRect());
    update();
}

void TCustomPanel::SetColor(TColor Value) {
    FColor = Value;
    update();
}

// A null font leaves the current one in place but still ends the following of the parent's font.
void TCustomPanel::SetFont(const TFont* Value) {
    if (Value != nullptr) {
        FFont.Assign(*Value);
    }
    TCustomControl::SetParentFont(false);
    FontChanged();
}

// False only drops the link and keeps the font last copied. True under a parent that is no panel
// sets the flag but copies nothing.
void TCustomPanel::SetParentFont(bool Value) {
    TCustomControl::SetParentFont(Value);
    if (auto* parent = dynamic_cast<TCustomPanel*>(Parent()); Value && parent != nullptr) {
        FFont.Assign(parent->FFont);
        FontChanged();
    }
}

// Hands the font down the tree of panels. The descent stops at a child with a font of its own, and
// at a child that is no panel, so panels below either are not reached.
void TCustomPanel::FontChanged() {
    for (QWidget* child : ControlsOf(this)) {
        if (auto* panel = dynamic_cast<TCustomPanel*>(child);
            panel != nullptr && panel->ParentFont()) {
            panel->FFont.Assign(FFont);
            panel->FontChanged();
        }
    }
    update();
}

// The panel's place depends on its siblings, so the parent's whole layout is redone. With alNone
// the panel stays where it is and the others close up over its room.
void TCustomPanel::SetAlign(TAlign Value) {
    FAlign = Value;
    RealignParent();
}

void TCustomPanel::SetConstraints(const TSizeConstraints& Value) {
    FConstraints = Value;
    setMinimumSize(std::max(0, Value.MinWidth), std::max(0, Value.MinHeight));
    // QWidget has no "0 is no limit" for a maximum: a plain 0 would shrink the panel to nothing,
    // hence the replacement.
    setMaximumSize(Value.MaxWidth > 0 ? Value.MaxWidth : kMaxSize,
                   Value.MaxHeight > 0 ? Value.MaxHeight : kMaxSize);
}

// Starts at 0,0 even with a frame, because painting moves the canvas origin inside it. A 185 by 41
// panel with bsSingle gives 181 by 37.
TRect TCustomPanel::ClientRect() const {
    const int frame = 2 * FrameSize();
    return Rect(0, 0, std::max(0, Width() - frame), std::max(0, Height() - frame));
}

// For a 185 by 41 panel with bsSingle, one bevel of width 1 and no border, the client area
// 0,0,181,37 becomes 1,1,180,36 after the inset and 3,3,182,38 in window coordinates. On a very
// small panel the right edge can fall left of the left one; AlignControls treats such a width as
// 0.
TRect TCustomPanel::AdjustedClientRect() const {
    TRect area = ClientRect();
    int inset = FBorderWidth;
    if (FBevelOuter != bvNone) {
        inset += FBevelWidth;
    }
    if (FBevelInner != bvNone) {
        inset += FBevelWidth;
    }
    area.Left += inset;
    area.Top += inset;
    area.Right -= inset;
    area.Bottom -= inset;
    // Children are placed in window coordinates.
    const int frame = FrameSize();
    area.Left += frame;
    area.Top += frame;
    area.Right += frame;
    area.Bottom += frame;
    return area;
}

void TCustomPanel::RealignParent() {
    QWidget* parent = Parent();
    if (parent == nullptr) {
        return;
    }
    if (auto* panel = dynamic_cast<TCustomPanel*>(parent); panel != nullptr) {
        AlignControls(panel, panel->AdjustedClientRect());
    } else {
        // A parent that is no panel has no bevels or border known here, so its full size is used.
        AlignControls(parent, Rect(0, 0, parent->width(), parent->height()));
    }
}

void TCustomPanel::AlignControls(QWidget* parent, TRect area) {
    // The mark is a dynamic property because the parent may be any widget. A call that arrives
    // during a pass is dropped, not queued; an unset property reads as false.
    if (parent == nullptr || parent->property(kAligningProperty).toBool()) {
        return;
    }
    parent->setProperty(kAligningProperty, true);
    std::vector<TCustomPanel*> panels;
    for (QWidget* child : ControlsOf(parent)) {
        auto* panel = dynamic_cast<TCustomPanel*>(child);
        // A panel hidden on purpose takes no room; one that was never shown
        // is visible as far as its parent is concerned.
        const bool hidden = panel != nullptr && panel->isHidden() &&
                            panel->testAttribute(Qt::WA_WState_ExplicitShowHide);
        if (panel != nullptr && panel->FAlign != alNone && !hidden) {
            panels.push_back(panel);
        }
    }
    // Each panel takes its strip off `area`, so this order decides who gets the corners. In 200 by
    // 100, a top panel 20 high takes the full width, a left one 50 wide then gets the 80 below it,
    // and a client one gets 150 by 80 at 50,20.
    for (TAlign align : {alTop, alBottom, alLeft, alRight, alClient}) {
        std::vector<TCustomPanel*> row;
        for (TCustomPanel* panel : panels) {
            if (panel->FAlign == align) {
                row.push_back(panel);
            }
        }
        // Ties keep the parent's order.
        std::stable_sort(row.begin(), row.end(), [align](TCustomPanel* a, TCustomPanel* b) {
            switch (align) {
                case alTop:
                    return a->Top() < b->Top();
                case alBottom:
                    // Bottom and right panels are compared by their far edge, largest first, so
                    // the one nearest the parent's edge is placed first and keeps that place.
                    return a->Top() + a->Height() > b->Top() + b->Height();
                case alLeft:
                    return a->Left() < b->Left();
                case alRight:
                    return a->Left() + a->Width() > b->Left() + b->Width();
                default:
                    return false;
            }
        });
        for (TCustomPanel* panel : row) {
            // Measured anew for each panel, as the one before has shrunk the area; once the area
            // is used up the size is 0 rather than negative.
            const int width = std::max(0, area.Width());
            const int height = std::max(0, area.Height());
            switch (align) {
                case alTop:
                    panel->SetBounds(area.Left, area.Top, width, panel->Height());
                    // Read after SetBounds, so the strip taken off is the height the panel really
                    // ended up with.
                    area.Top += panel->Height();
                    break;
                case alBottom:
                    panel->SetBounds(area.Left, area.Bottom - panel->Height(), width,
                                     panel->Height());
                    area.Bottom -= panel->Height();
                    break;
                case alLeft:
                    panel->SetBounds(area.Left, area.Top, panel->Width(), height);
                    area.Left += panel->Width();
                    break;
                case alRight:
                    panel->SetBounds(area.Right - panel->Width(), area.Top, panel->Width(), height);
                    area.Right -= panel->Width();
                    break;
                default:
                    // The area is not reduced here, so several client panels all get the same
                    // rectangle and lie over one another.
                    panel->SetBounds(area.Left, area.Top, width, height);
                    break;
            }
        }
    }
    parent->setProperty(kAligningProperty, false);
}

// Draws Width nested one-pixel rings and leaves Rect as the area inside them, ready for the next
// call. With 0,0,10,10 and Width 1 the ring runs over pixels 0 to 9 and Rect comes back as
// 1,1,9,9. A Width of 0 draws nothing and leaves Rect unchanged.
void TCustomPanel::Frame3D(TRect& Rect, TColor TopColor, TColor BottomColor, int Width) {
    TCanvas& C = Canvas();
    C.Pen.Style = TPenStyle::psSolid;
    C.Pen.Mode = TPenMode::pmCopy;
    // Right and bottom lie one past the last pixel; they are made inclusive for the lines and put
    // back after the loop.
    --Rect.Bottom;
    --Rect.Right;
    for (; Width > 0; --Width) {
        C.Pen.Color = TopColor;
        C.MoveTo(Rect.Left, Rect.Bottom);
        C.LineTo(Rect.Left, Rect.Top);
        C.LineTo(Rect.Right, Rect.Top);
        C.Pen.Color = BottomColor;
        C.LineTo(Rect.Right, Rect.Bottom);
        // The end point is not drawn, so the line must aim one pixel further to cover the
        // bottom-left corner.
        C.LineTo(Rect.Left - 1, Rect.Bottom);
        ++Rect.Left;
        ++Rect.Top;
        --Rect.Right;
        --Rect.Bottom;
    }
    ++Rect.Bottom;
    ++Rect.Right;
}

void TCustomPanel::Paint() {
    TCanvas& C = Canvas();
    const int frame = FrameSize();
    if (frame > 0) {
        // The sunken window edge, outside the client area.
        C.SetOrigin(QPoint(0, 0));
        TRect edge = Rect(0, 0, Width(), Height());
        // `edge` comes back one pixel smaller, so the second ring lies inside the first; together
        // they fill the two pixels of FrameSize.
        Frame3D(edge, clBtnShadow, clBtnHighlight, 1);
        Frame3D(edge, cl3DDkShadow, cl3DLight, 1);
        C.SetOrigin(QPoint(frame, frame));
    }
    TRect R = ClientRect();
    auto colours = [](TBevelCut cut, TColor& top, TColor& bottom) {
        // Only bvLowered swaps the colours; bvSpace is drawn like bvRaised.
        top = cut == bvLowered ? clBtnShadow : clBtnHighlight;
        bottom = cut == bvLowered ? clBtnHighlight : clBtnShadow;
    };
    TColor top = clBtnHighlight;
    TColor bottom = clBtnShadow;
    if (FBevelOuter != bvNone) {
        colours(FBevelOuter, top, bottom);
        Frame3D(R, top, bottom, FBevelWidth);
    }
    // The border is rings in the panel's own colour, which also moves R in to where the inner
    // bevel begins.
    Frame3D(R, FColor, FColor, FBorderWidth);
    if (FBevelInner != bvNone) {
        colours(FBevelInner, top, bottom);
        Frame3D(R, top, bottom, FBevelWidth);
    }
    C.Brush.Color = FColor;
    C.Brush.Style = TBrushStyle::bsSolid;
    C.FillRect(R);
}

// The children are in their new places before OnResize runs, so a handler sees the finished
// layout.
void TCustomPanel::WMSize(TWMSize& Message) {
    TCustomControl::WMSize(Message);
    AlignControls(this, AdjustedClientRect());
    if (OnResize) {
        OnResize(this);
    }
}

// Window position 2,2 is client 0,0 when there is a frame; a point on the frame's left or top
// comes out negative.
QPoint TCustomPanel::ClientPos(const QMouseEvent& event) const {
    const int frame = FrameSize();
    return event.position().toPoint() - QPoint(frame, frame);
}

void TCustomPanel::mousePressEvent(QMouseEvent* event) {
    TCustomControl::mousePressEvent(event);
    TMouseButton button = mbLeft;
    if (!ButtonOf(*event, button)) {
        return;
    }
    if (button == mbLeft) {
        FClicked = true;
    }
    if (OnMouseDown) {
        const QPoint at = ClientPos(*event);
        OnMouseDown(this, button, ShiftOf(*event), at.x(), at.y());
    }
}

void TCustomPanel::mouseReleaseEvent(QMouseEvent* event) {
    TCustomControl::mouseReleaseEvent(event);
    TMouseButton button = mbLeft;
    if (!ButtonOf(*event, button)) {
        return;
    }
    const QPoint at = ClientPos(*event);
    // A click is a left press and release both on the panel.
    if (button == mbLeft && FClicked) {
        // Cleared wherever the release happens, so a press dragged off the panel cannot turn a
        // later release into a click. OnClick comes before OnMouseUp.
        FClicked = false;
        if (ClientRect().ToQRect().contains(at) && OnClick) {
            OnClick(this);
        }
    }
    if (OnMouseUp) {
        OnMouseUp(this, button, ShiftOf(*event), at.x(), at.y());
    }
}

void TCustomPanel::mouseMoveEvent(QMouseEvent* event) {
    TCustomControl::mouseMoveEvent(event);
    if (OnMouseMove) {
        const QPoint at = ClientPos(*event);
        // A move has no button of its own, so mbLeft is only a filler; the buttons held are in the
        // shift state.
        OnMouseMove(this, mbLeft, ShiftOf(*event), at.x(), at.y());
    }
}

void TCustomPanel::mouseDoubleClickEvent(QMouseEvent* event) {
    event->accept();
    TMouseButton button = mbLeft;
    if (!ButtonOf(*event, button)) {
        return;
    }
    // Qt sends a double click in place of the second press, so for the other buttons it is handled
    // as the ordinary press it replaces.
    if (button != mbLeft) {
        mousePressEvent(event);
        return;
    }
    // The release that ends a double click is no click of its own.
    FClicked = false;
    if (OnDblClick) {
        OnDblClick(this);
    }
    if (OnMouseDown) {
        const QPoint at = ClientPos(*event);
        OnMouseDown(this, button, static_cast<TShiftState>(ShiftOf(*event) | ssDouble), at.x(),
                    at.y());
    }
}

// The focus reason is not looked at, so a return from another window raises OnEnter too.
void TCustomPanel::focusInEvent(QFocusEvent* event) {
    TCustomControl::focusInEvent(event);
    if (OnEnter) {
        OnEnter(this);
    }
}

void TCustomPanel::focusOutEvent(QFocusEvent* event) {
    TCustomControl::focusOutEvent(event);
    if (OnExit) {
        OnExit(this);
    }
}

bool TCustomPanel::eventFilter(QObject* watched, QEvent* event) {
    const bool result = TCustomControl::eventFilter(watched, event);
    // A parent that is no panel has no alignment of its own: its aligned
    // panels line themselves up when it is resized.
    if (watched == Parent() && event->type() == QEvent::Resize && FAlign != alNone &&
        dynamic_cast<TCustomPanel*>(Parent()) == nullptr) {
        // A parent panel does this in its own WMSize. Each aligned panel under a plain parent
        // starts a pass, and the repeats arrive at the same layout.
        RealignParent();
    }
    return result;
}

}  // namespace fb
