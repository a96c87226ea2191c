// TJpgButton: properties, mouse handling, state changes and painting. Every
// change of the visual state runs the paint routine at once.
#include "JpgButton.h"

#include <QPointer>
#include <vector>

#include "CursorPos.h"
#include "Region.h"

namespace fb {
namespace {
// Mouse messages and property setters feed a small set of state fields, and the paint routine
// derives the picture and the caption fonts from them alone. A click passes through the
// button-down handler, which marks the press, and the button-up handler, which latches the state
// through SetDurum and then raises the events. Hover is begun by a mouse move and ended by the
// timer. A resize first moves untouched caption lines and then cuts the window shape. Pictures are
// read through the image source, while size, state and captions are the button's own.
constexpr int kHoverPollMs = 50;
constexpr int kCreationSize = 50;
}  // namespace

TJpgButton::TJpgButton(QWidget* AOwner) : TCustomControl(AOwner) {
    // The creation size is no resize: nothing is recentred or reshaped yet.
    resize(kCreationSize, kCreationSize);
    // Qt notes a resize of a hidden widget and delivers it on the first show. Clearing the
    // attribute drops that delivery, so WMSize does not run for the creation size.
    setAttribute(Qt::WA_PendingResizeEvent, false);
    HoverTimer.SetInterval(kHoverPollMs);
    HoverTimer.OnTimer = [this] { CheckMouseLeave(); };
}

TJpgButton::~TJpgButton() {
    // The timer callback holds this, so the timer is stopped before the members begin to be
    // destroyed.
    HoverTimer.SetEnabled(false);
}

// ---- properties ----

void TJpgButton::SetGoruntuKaynagi(TJpgButton* Value) {
    // Null means "use my own pictures" and is stored as this, so FGoruntuKaynagi is never null and
    // Paint can follow it without a test.
    if (Value == nullptr) {
        if (FGoruntuKaynagi != this) {
            RemoveFreeNotification(FGoruntuKaynagi);
            FGoruntuKaynagi = this;
            // The size comes from the first picture present, in the order normal, hover, pressed.
            // With none of the three the button keeps the size it has.
            if (!FGorunum.Empty()) {
                TakeImageSize(FGorunum);
            } else if (!FDonusum.Empty()) {
                TakeImageSize(FDonusum);
            } else if (!FKlik.Empty()) {
                TakeImageSize(FKlik);
            }
            RecentreCaptionLines();
        }
        Repaint();
        return;
    }
    if (Value == FGoruntuKaynagi) {
        Repaint();
        return;
    }
    // The old source is unregistered before the pointer is replaced, since afterwards there is no
    // way to reach it.
    if (FGoruntuKaynagi != this) {
        RemoveFreeNotification(FGoruntuKaynagi);
    }
    FGoruntuKaynagi = Value;
    FreeNotification(Value);
    // In the designer the look of the source is copied once, at the moment it is chosen; later
    // changes to the source do not follow. At run time nothing is copied and just the pictures are
    // shared. While loading, the copy would overwrite values being read in.
    if (Designing() && !Loading() && Value != this) {
        SetAlignment(Value->Alignment());
        SetKeyAlignment(Value->KeyAlignment());
        SetWidth(Value->Width());
        SetHeight(Value->Height());
        SetButonSekli(Value->ButonSekli());
        SetKoseYuvarlama(Value->KoseYuvarlama());
        // The line is copied after the size, because a resize can move a line that still stands at
        // 25 and the source's value has to be the last one written.
        SetCaptionCizgisi(Value->CaptionCizgisi());
        SetFont1(Value->Font1());
        SetFont2(Value->Font2());
        SetFont3(Value->Font3());
        SetParentFont(Value->ParentFont());
        SetKeyCaptionCizgisi(Value->KeyCaptionCizgisi());
        SetKeyWidth(Value->KeyWidth());
        SetKeyFont1(Value->KeyFont1());
        SetKeyFont2(Value->KeyFont2());
        SetKeyFont3(Value->KeyFont3());
        SetSctrecth(Value->Sctrecth());
        SetButonTarzi(Value->ButonTarzi());
    }
    Repaint();
}

void TJpgButton::SetButonTarzi(TButonTarzi Value) {
    FButonTarzi = Value;
    // A plain push button has no latched state, so a button that was down is raised here. The
    // field is written directly and OnYukarida is not raised.
    if (Value == btButon) {
        FDurum = drYukarida;
    }
    Repaint();
}

void TJpgButton::SetDurum(TDurum Value) {
    // Setting the state already held does nothing: no repaint and no event.
    if (Value == FDurum) {
        return;
    }
    switch (FButonTarzi) {
        case btCiftDurumlu:
            FDurum = Value;
            break;
        case btEtkilesimli:
        case btEtkilesimliSerbest:
            // Value differs from FDurum here, so being up means the button is going down. Going up
            // needs no walk, which also keeps the nested SetDurum calls below from walking the
            // group again.
            if (FDurum == drYukarida) {
                // Going down: every other down member of the group goes up
                // first, in the parent's order. Handlers may change the
                // parent's children, so the walk holds guarded pointers.
                std::vector<QPointer<QWidget>> siblings;
                for (QWidget* control : ControlsOf(Parent())) {
                    siblings.emplace_back(control);
                }
                // A pointer whose control was deleted by a handler reads as null and fails the
                // cast, and the parent is compared again in case a handler moved the control. This
                // button is in the list too, but it is still up and so is passed over.
                for (const QPointer<QWidget>& sibling : siblings) {
                    auto* member = dynamic_cast<TJpgButton*>(sibling.data());
                    if (member != nullptr && member->Parent() == Parent() &&
                        (member->FButonTarzi == btEtkilesimli ||
                         member->FButonTarzi == btEtkilesimliSerbest) &&
                        member->FDurum == drAsagida) {
                        member->SetDurum(drYukarida);
                    }
                }
            }
            // The new state is stored after the walk. If A is down and B is set down, A goes up
            // and raises its OnYukarida first, and during that handler both are up.
            FDurum = Value;
            break;
        // A plain push button ignores the value and stays up.
        case btButon:
            break;
    }
    Repaint();
    if (FDurum == drAsagida) {
        if (OnAsagida) {
            OnAsagida(this);
        }
    } else if (OnYukarida) {
        OnYukarida(this);
    }
}

void TJpgButton::SetKeyCaption(const QString& Value) {
    FKeyCaption = Value;
    Repaint();
}

void TJpgButton::SetKeyCaptionCizgisi(int Value) {
    FKeyCaptionCizgisi = Value;
    Repaint();
}

void TJpgButton::SetKeyAlignment(TAlignment Value) {
    FKeyAlignment = Value;
    Repaint();
}

void TJpgButton::SetKeyFont1(const TFont* Value) {
    // A null font leaves the current one in place; the other font setters do the same.
    if (Value != nullptr) {
        FKeyFont1.Assign(*Value);
    }
    Repaint();
}

// No repaint here: the hover, pressed and disabled fonts are picked up by the next paint, unlike
// the normal font.
void TJpgButton::SetKeyFont2(const TFont* Value) {
    if (Value != nullptr) {
        FKeyFont2.Assign(*Value);
    }
}

void TJpgButton::SetKeyFont3(const TFont* Value) {
    if (Value != nullptr) {
        FKeyFont3.Assign(*Value);
    }
}

void TJpgButton::SetKeyFont4(const TFont* Value) {
    if (Value != nullptr) {
        FKeyFont4.Assign(*Value);
    }
}

void TJpgButton::SetFont1(const TFont* Value) {
    if (Value != nullptr) {
        FFont1.Assign(*Value);
    }
    Repaint();
}

void TJpgButton::SetFont2(const TFont* Value) {
    if (Value != nullptr) {
        FFont2.Assign(*Value);
    }
}

void TJpgButton::SetFont3(const TFont* Value) {
    if (Value != nullptr) {
        FFont3.Assign(*Value);
    }
}

void TJpgButton::SetFont4(const TFont* Value) {
    if (Value != nullptr) {
        FFont4.Assign(*Value);
    }
}

void TJpgButton::SetAlignment(TAlignment Value) {
    FAlignment = Value;
    Repaint();
}

void TJpgButton::SetKoseYuvarlama(std::uint16_t Value) {
    FKoseYuvarlama = Value;
    ApplyShape();
}

void TJpgButton::SetButonSekli(TSekiller Value) {
    FButonSekli = Value;
    ApplyShape();
}

void TJpgButton::TakeImageSize(const TJPEGImage& Image) {
    SetWidth(Image.Width());
    SetHeight(Image.Height());
}

void TJpgButton::SetGorunum(const TJPEGImage* Value) {
    FGorunum.Assign(Value);
    // A picture without a width or height gives the creation size of 50 in that direction, so the
    // button cannot shrink to nothing.
    SetWidth(FGorunum.Width() != 0 ? FGorunum.Width() : kCreationSize);
    SetHeight(FGorunum.Height() != 0 ? FGorunum.Height() : kCreationSize);
    RecentreCaptionLines();
    // A new picture may show the window again, but not that of a button whose Visible is off.
    if (FVisible) {
        ShowWindow(true);
    }
    Repaint();
}

void TJpgButton::SetDonusum(const TJPEGImage* Value) {
    FDonusum.Assign(Value);
    // The hover picture decides the size just as long as there is no normal picture; the pressed
    // picture ranks behind both.
    if (Value != nullptr && FGorunum.Empty()) {
        TakeImageSize(FDonusum);
        RecentreCaptionLines();
    }
}

void TJpgButton::SetKlik(const TJPEGImage* Value) {
    FKlik.Assign(Value);
    if (Value != nullptr && FGorunum.Empty() && FDonusum.Empty()) {
        TakeImageSize(FKlik);
        RecentreCaptionLines();
    }
}

void TJpgButton::SetDisabled(const TJPEGImage* Value) {
    FDisabled.Assign(Value);
}

void TJpgButton::SetSctrecth(bool Value) {
    FSctrecth = Value;
    Repaint();
}

void TJpgButton::SetEnabled(bool Value) {
    FEnabled = Value;
    // Disabling in the middle of a press ends the press and gives the mouse back, so other windows
    // receive their mouse messages again.
    if (!Value && Pressed) {
        Pressed = false;
        ReleaseCapture();
    }
    // The normal picture turns grey just when no disabled picture is there to take its place.
    // Enabling restores its colours.
    FGorunum.SetGrayscale(!Value && FDisabled.Empty());
    Repaint();
}

void TJpgButton::SetVisible(bool Value) {
    FVisible = Value;
    if (!Value && Pressed) {
        Pressed = false;
        ReleaseCapture();
    }
    // In the designer the window stays as it is, so a button with Visible off can still be
    // selected; the value is kept in FVisible.
    if (!Designing()) {
        ShowWindow(Value);
    }
    Repaint();
}

void TJpgButton::SetCaption(const QString& Value) {
    FCaption = Value;
    Repaint();
}

void TJpgButton::SetCaptionCizgisi(int Value) {
    FCaptionCizgisi = Value;
    Repaint();
}

void TJpgButton::SetKeyWidth(int Value) {
    FKeyWidth = Value;
    Repaint();
}

// ---- platform calls ----

void TJpgButton::ChangeScale(int M, int D) {
    // The caption lines are scaled from their values before the resize: a
    // line still at 25 follows the new height during the resize, and
    // scaling that again would put the caption M / D times too low.
    const int CaptionLine = FCaptionCizgisi;
    const int KeyCaptionLine = FKeyCaptionCizgisi;
    TCustomControl::ChangeScale(M, D);
    // Equal factors are a scale of one, so fonts, shifts and lines keep their values.
    if (M == D) {
        return;
    }
    for (TFont* font :
         {&FFont1, &FFont2, &FFont3, &FFont4, &FKeyFont1, &FKeyFont2, &FKeyFont3, &FKeyFont4}) {
        font->SetSize(MulDiv(font->Size(), M, D));
    }
    FCapDikeyKayma = MulDiv(FCapDikeyKayma, M, D);
    FCapYatayKayma = MulDiv(FCapYatayKayma, M, D);
    // With M 2 and D 1, a line at 25 in a 50 high button becomes 50. Scaling the line the resize
    // had already moved to 50 would give 100.
    FCaptionCizgisi = MulDiv(CaptionLine, M, D);
    FKeyCapDikeyKayma = MulDiv(FKeyCapDikeyKayma, M, D);
    FKeyCapYatayKayma = MulDiv(FKeyCapYatayKayma, M, D);
    FKeyCaptionCizgisi = MulDiv(KeyCaptionLine, M, D);
    FKeyWidth = MulDiv(FKeyWidth, M, D);
    Repaint();
}

void TJpgButton::Notification(QObject* AComponent, TOperation Operation) {
    TCustomControl::Notification(AComponent, Operation);
    // When the source is destroyed the button falls back to its own pictures, otherwise Paint
    // would follow a dangling pointer.
    if (Operation == TOperation::opRemove && FGoruntuKaynagi != this &&
        AComponent == static_cast<QObject*>(FGoruntuKaynagi)) {
        FGoruntuKaynagi = this;
    }
}

// The cursor is read at the moment of the call and tested against the client rectangle, not the
// window shape. The far edges are excluded: a width of 50 accepts x from 0 to 49.
bool TJpgButton::CursorInside() const {
    const QPoint p = ScreenToClient(GetCursorPos());
    return p.x() >= 0 && p.x() < Width() && p.y() >= 0 && p.y() < Height();
}

void TJpgButton::WMMouseMove(TWMMouse& Message) {
    TCustomControl::WMMouseMove(Message);
    if (MouseInside) {
        return;
    }
    // While the mouse is captured, moves also arrive from outside the button, so the position is
    // tested before hover begins. From then on the timer watches for the end.
    if (CursorInside()) {
        HoverTimer.SetEnabled(true);
        MouseInside = true;
        Repaint();
    }
}

void TJpgButton::CheckMouseLeave() {
    if (CursorInside()) {
        return;
    }
    // The timer runs just while the mouse is inside. Leaving is noticed at the next tick, so the
    // hover look can last about 50 ms longer.
    HoverTimer.SetEnabled(false);
    MouseInside = false;
    Repaint();
}

void TJpgButton::WMLButtonDown(TWMMouse& Message) {
    // The capture brings the release here even if the mouse has left the button by then. A
    // disabled button takes it too, but is not marked as pressed.
    SetCapture();
    if (FEnabled) {
        Pressed = true;
    }
    Repaint();
    if (OnMouseDown) {
        OnMouseDown(this, mbLeft, KeysToShiftState(Message.Keys), Message.XPos, Message.YPos);
    }
}

void TJpgButton::WMLButtonUp(TWMMouse& Message) {
    // The press and the capture end before the early return below, so a button hidden or disabled
    // meanwhile does not keep the mouse.
    Pressed = false;
    ReleaseCapture();
    if (!FVisible || !FEnabled) {
        return;
    }
    SetFocus();
    if (OnMouseUp) {
        OnMouseUp(this, mbLeft, KeysToShiftState(Message.Keys), Message.XPos, Message.YPos);
    }
    // A release outside is no click. Inside, the order is OnMouseUp, the latch with its own event,
    // then OnClick, so an OnClick handler already sees the new Durum.
    if (MouseInside) {
        switch (FButonTarzi) {
            case btCiftDurumlu:
            case btEtkilesimliSerbest:
                SetDurum(FDurum == drYukarida ? drAsagida : drYukarida);
                break;
            // A click cannot raise this kind of group member; it goes up when another member goes
            // down or when code sets it.
            case btEtkilesimli:
                if (FDurum == drYukarida) {
                    SetDurum(drAsagida);
                }
                break;
            case btButon:
                break;
        }
        if (OnClick) {
            OnClick(this);
        }
    }
    Repaint();
}

void TJpgButton::WMSize(TWMSize& Message) {
    TCustomControl::WMSize(Message);
    // Lines are moved before the shape is applied, because ApplyShape repaints and would otherwise
    // show the old lines.
    RecentreCaptionLines();
    ApplyShape();
}

void TJpgButton::RecentreCaptionLines() {
    // 25 is the initial value, half the creation height of 50, and marks a line not yet placed. At
    // a height of 80 it becomes 40 and no longer follows later resizes; a line set to 25 on
    // purpose is treated as unplaced.
    if (FCaptionCizgisi == 25) {
        FCaptionCizgisi = Height() / 2;
    }
    if (FKeyCaptionCizgisi == 25) {
        FKeyCaptionCizgisi = Height() / 2;
    }
}

// ---- painting ----

void TJpgButton::ApplyShape() {
    const int W = Width();
    const int Hgt = Height();
    QRegion Region;
    switch (FButonSekli) {
        case bsDikdortgen:
            // The shapes reach one pixel past the size, 51 for a width of 50, so an edge the
            // region leaves out does not cost the last column or row.
            Region = CreateRectRgn(0, 0, W + 1, Hgt + 1);
            break;
        case bsYuvarlakdortgen:
            Region = CreateRoundRectRgn(0, 0, W + 1, Hgt + 1, FKoseYuvarlama, FKoseYuvarlama);
            break;
        case bsYuvarlak:
            Region = CreateEllipticRgn(0, 0, W + 1, Hgt + 1);
            break;
    }
    SetWindowRgn(Region, true);
    Repaint();
}

void TJpgButton::Paint() {
    const int W = Width();
    const int Hgt = Height();
    if (W <= 0 || Hgt <= 0) {
        return;
    }
    // The see-through branch below hides and shows the window, which brings another paint. That
    // one is passed over once, or each paint would cause the next.
    if (SkipNextPaint && !Designing()) {
        SkipNextPaint = false;
        return;
    }
    TJpgButton* Src = Source();
    TCanvas& C = Canvas();

    // Without a normal picture the window is made transparent, once, and not before loading is
    // done, since the picture may still arrive.
    if (!TransparentStyleSet && !Designing() && Src->FGorunum.Empty() && !Loading()) {
        SetExStyle(WS_EX_TRANSPARENT);
        TransparentStyleSet = true;
    }

    // In the designer a button without a picture would be invisible, so its shape is filled in
    // white.
    if (Designing() && Src->FGorunum.Empty()) {
        C.Brush.Color = clWhite;
        C.Brush.Style = TBrushStyle::bsSolid;
        switch (FButonSekli) {
            case bsDikdortgen:
                C.FillRect(Rect(0, 0, W, Hgt));
                // FrameRect draws with the brush, so the brush turns black for the frame and white
                // again afterwards.
                C.Brush.Color = clBlack;
                C.FrameRect(Rect(0, 0, W, Hgt));
                C.Brush.Color = clWhite;
                break;
            case bsYuvarlakdortgen:
                C.RoundRect(0, 0, W, Hgt, FKoseYuvarlama, FKoseYuvarlama);
                break;
            case bsYuvarlak:
                C.Ellipse(0, 0, W, Hgt);
                break;
        }
    }

    const bool E = FEnabled;
    const bool H = MouseInside;
    const bool P = Pressed;
    const bool D = FDurum == drAsagida;
    // Both hover and the latched state count as active, but not on a disabled button. A press
    // dragged outside leaves P set with H false, so an unlatched button shows its resting picture.
    const bool Active = E && (H || D);

    const TJPEGImage* Image = nullptr;
    bool SeeThrough = false;
    if (Active) {
        // Each missing picture falls back to the next: pressed, hover, normal.
        if ((P || D) && !Src->FKlik.Empty()) {
            Image = &Src->FKlik;
        } else if (!Src->FDonusum.Empty()) {
            Image = &Src->FDonusum;
        } else if (!Src->FGorunum.Empty()) {
            Image = &Src->FGorunum;
        }
    } else if (!E && !Src->FDisabled.Empty()) {
        Image = &Src->FDisabled;
    } else if (!Src->FGorunum.Empty()) {
        Image = &Src->FGorunum;
    } else {
        SeeThrough = true;
    }

    if (Image != nullptr) {
        if (FSctrecth) {
            C.StretchDraw(Rect(0, 0, W, Hgt), *Image);
        } else {
            // Centred in its own size: a 60 wide picture in 100 starts at 20, and one of 140
            // starts at -20 and loses 20 on each side.
            C.Draw((W - Image->Width()) / 2, (Hgt - Image->Height()) / 2, *Image);
        }
    } else if (SeeThrough) {
        ShowWindow(false);
        // The flag is set before the window is shown again, as showing it can paint at once.
        SkipNextPaint = true;
        if (FVisible) {
            ShowWindow(true);
        }
    }

    if (!FCaption.isEmpty()) {
        // The key caption owns the columns from 0 to FKeyWidth and the main caption the rest; a
        // key width of 0 leaves the main caption the full width.
        DrawCaption(FCaption, FKeyWidth, W, FCaptionCizgisi, FAlignment, FFont1, FFont2, FFont3,
                    FFont4, FCapYatayKayma, FCapDikeyKayma);
    }
    if (!FKeyCaption.isEmpty()) {
        DrawCaption(FKeyCaption, 0, FKeyWidth, FKeyCaptionCizgisi, FKeyAlignment, FKeyFont1,
                    FKeyFont2, FKeyFont3, FKeyFont4, FKeyCapYatayKayma, FKeyCapDikeyKayma);
    }
    if (Focused() && TabStop()) {
        DrawFocusMark();
    }
}

void TJpgButton::DrawCaption(const QString& Text, int Left, int Right, int Line, TAlignment Align,
                             TFont& Normal, TFont& Hover, TFont& Down, TFont& Off, int ShiftX,
                             int ShiftY) {
    const int Hgt = Height();
    const bool E = FEnabled;
    const bool H = MouseInside;
    const bool P = Pressed;
    const bool D = FDurum == drAsagida;
    TCanvas& C = Canvas();

    TRect R = Rect(Left, Line - Hgt / 2, Right, 0);
    R.Bottom = R.Top + Hgt;
    C.SetBkMode(TRANSPARENT);
    TFont* Font = (H && E) ? &Hover : (E ? &Normal : &Off);
    unsigned Format = DT_SINGLELINE | DT_VCENTER;
    switch (Align) {
        case taLeftJustify:
            Format |= DT_LEFT;
            break;
        case taRightJustify:
            Format |= DT_RIGHT;
            break;
        case taCenter:
            Format |= DT_CENTER;
            break;
    }
    // A latched button uses the pressed font and shift without hover, and this choice overrides
    // the one made above.
    if ((H && E && P) || D) {
        Font = &Down;
        switch (Align) {
            case taLeftJustify:
                R.Left += ShiftX;
                break;
            case taRightJustify:
                R.Right += ShiftX;
                break;
            case taCenter:
                // Moving one edge of centred text moves its middle by half as much, hence the
                // factor 2: a shift of 1 takes 0 to 50 to 2 to 50, and the middle from 25 to 26.
                // The top edge works the same way.
                R.Left += 2 * ShiftX;
                break;
        }
        R.Top += 2 * ShiftY;
    }
    C.Font.Assign(*Font);
    (void)C.DrawTextA(Text, R, Format);
}

void TJpgButton::DrawFocusMark() {
    const int W = Width();
    const int Hgt = Height();
    TCanvas& C = Canvas();
    C.Pen.Color = clGray;
    C.Pen.Style = TPenStyle::psDot;
    // pmNot inverts the pixels beneath, so the mark stands out on light and dark pictures alike.
    C.Pen.Mode = TPenMode::pmNot;
    C.MoveTo(2, 2);
    C.LineTo(W - 3, 2);
    C.LineTo(W - 3, Hgt - 3);
    C.LineTo(2, Hgt - 3);
    C.LineTo(2, 2);
}

}  // namespace fb
