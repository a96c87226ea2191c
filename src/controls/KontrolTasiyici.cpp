// TKontrolTasiyici: properties, shape, size handling and the paint routine
// (standard panel, ramp, picture, caption, OnPaint), all clipped to the
// panel's inner rectangle. Writers that repaint run the paint routine at
// once.
#include "KontrolTasiyici.h"

#include "Gradient.h"
#include "Region.h"

namespace fb {
namespace {

// Draws a container panel whose picture may belong to another panel and whose caption text can
// steer its own layout. Setters store a value and repaint, and a resize keeps a centred caption
// line centred before it cuts the window shape. Painting works inward from the border and bevel
// widths, and every layer after the standard panel shares one clip. A leading mark in the caption
// chooses wrapping or the vertical place, and a handler can shorten a caption that is too wide.
// The image source is the panel itself or another one, never null, which painting relies on.
constexpr int kCreationWidth = 80;
constexpr int kCreationHeight = 120;
constexpr int kEmptyImageSize = 50;
// The client edge of a single border takes two pixels on every side.
constexpr int kSingleBorderLoss = 4;

// Decides between one line and several: DT_SINGLELINE ignores line feeds, so it may be set just
// for a text that has none.
bool HasLineFeed(const QString& text) {
    return text.contains(QChar(10));
}

}  // namespace

TKontrolTasiyici::TKontrolTasiyici(QWidget* AOwner) : TCustomPanel(AOwner) {
    // The creation size is no resize: nothing is reshaped yet.
    resize(kCreationWidth, kCreationHeight);
    // Drops the resize Qt would otherwise deliver on the first show, so WMSize does not run for
    // the creation size.
    setAttribute(Qt::WA_PendingResizeEvent, false);
}

TKontrolTasiyici::~TKontrolTasiyici() = default;

// ---- properties ----

void TKontrolTasiyici::SetGoruntuKaynagi(TKontrolTasiyici* Value) {
    // Null is stored as this, meaning the panel's own picture.
    if (Value == nullptr) {
        if (FGoruntuKaynagi != this) {
            RemoveFreeNotification(FGoruntuKaynagi);
            FGoruntuKaynagi = this;
            // A line that stood in the middle at the last known height is put in the middle of the
            // present one; a line placed elsewhere stays.
            if (FRememberedHeight / 2 == FCaptionCizgisi) {
                FCaptionCizgisi = Height() / 2;
            }
        }
    } else if (Value != FGoruntuKaynagi) {
        if (FGoruntuKaynagi != this) {
            RemoveFreeNotification(FGoruntuKaynagi);
        }
        FGoruntuKaynagi = Value;
        FreeNotification(Value);
        // The look is copied once, in the designer. The size comes before the caption line,
        // because a resize can move a centred line and the copied value has to win.
        if (Designing() && !Loading()) {
            SetAlignment(Value->Alignment());
            SetWidth(Value->Width());
            SetHeight(Value->Height());
            SetKoseYuvarlama(Value->KoseYuvarlama());
            SetCaptionCizgisi(Value->CaptionCizgisi());
            SetCaptionSolBosluk(Value->CaptionSolBosluk());
            SetCaptionSagBosluk(Value->CaptionSagBosluk());
            SetFont(Value->Font());
            SetParentFont(Value->ParentFont());
            SetSctrecth(Value->Sctrecth());
        }
    }
    Repaint();
}

void TKontrolTasiyici::SetAlignment(TAlignment Value) {
    if (Value != FAlignment) {
        FAlignment = Value;
        Repaint();
    }
}

// Unlike most setters here this one does not compare first; the window shape is cut anew on each
// call.
void TKontrolTasiyici::SetKoseYuvarlama(std::uint16_t Value) {
    FKoseYuvarlama = Value;
    ApplyShape();
}

void TKontrolTasiyici::SetKontrolSekli(TSekiller Value) {
    FKontrolSekli = Value;
    ApplyShape();
}

void TKontrolTasiyici::SetGorunum(const TJPEGImage* Value) {
    FGorunum.Assign(Value);
    // The picture shows with the repaint the resize brings.
    SetWidth(FGorunum.Width() != 0 ? FGorunum.Width() : kEmptyImageSize);
    // A picture without a height gives 50, not the creation height.
    SetHeight(FGorunum.Height() != 0 ? FGorunum.Height() : kEmptyImageSize);
}

void TKontrolTasiyici::SetSctrecth(bool Value) {
    if (Value != FSctrecth) {
        FSctrecth = Value;
        Repaint();
    }
}

void TKontrolTasiyici::SetEnabled(bool Value) {
    if (Value != FEnabled) {
        FEnabled = Value;
        // The grey belongs to this panel's own picture, so panels that use it as their source draw
        // it grey as well.
        FGorunum.SetGrayscale(!Value);
        Repaint();
    }
}

void TKontrolTasiyici::SetCaption(const QString& Value) {
    if (Value != FCaption) {
        FCaption = Value;
        Repaint();
    }
}

void TKontrolTasiyici::SetCaptionCizgisi(int Value) {
    if (Value != FCaptionCizgisi) {
        FCaptionCizgisi = Value;
        Repaint();
    }
}

void TKontrolTasiyici::SetCaptionSolBosluk(int Value) {
    if (Value != FCaptionSolBosluk) {
        FCaptionSolBosluk = Value;
        Repaint();
    }
}

void TKontrolTasiyici::SetCaptionSagBosluk(int Value) {
    if (Value != FCaptionSagBosluk) {
        FCaptionSagBosluk = Value;
        Repaint();
    }
}

// ---- platform calls ----

void TKontrolTasiyici::ApplyShape() {
    const int W = Width();
    const int H = Height();
    QRegion Region;
    switch (FKontrolSekli) {
        case bsDikdortgen:
            // One pixel more than the size, 81 for a width of 80, so an edge the region leaves out
            // does not cost the last column or row.
            Region = CreateRectRgn(0, 0, W + 1, H + 1);
            break;
        case bsYuvarlakdortgen:
            Region = CreateRoundRectRgn(0, 0, W + 1, H + 1, FKoseYuvarlama, FKoseYuvarlama);
            break;
        case bsYuvarlak:
            Region = CreateEllipticRgn(0, 0, W + 1, H + 1);
            break;
    }
    SetWindowRgn(Region, true);
    Repaint();
}

void TKontrolTasiyici::WMSize(TWMSize& Message) {
    TCustomPanel::WMSize(Message);
    // A caption line in the middle stays in the middle.
    if (FRememberedHeight / 2 == FCaptionCizgisi) {
        FCaptionCizgisi = Message.Height / 2;
    }
    // Stored after the test above, which needs the old height, and before ApplyShape, which paints
    // with the new line.
    FRememberedHeight = Message.Height;
    ApplyShape();
}

void TKontrolTasiyici::Notification(QObject* AComponent, TOperation Operation) {
    TCustomPanel::Notification(AComponent, Operation);
    if (Operation == TOperation::opRemove && FGoruntuKaynagi != this &&
        AComponent == static_cast<QObject*>(FGoruntuKaynagi)) {
        // The source is being destroyed, so the panel returns to its own picture instead of
        // keeping a dangling pointer.
        FGoruntuKaynagi = this;
    }
}

void TKontrolTasiyici::CaptionTasti(int AWidth, bool& ReTry, QString& ACaption) {
    // The handler starts from the full caption, marks included, not from the text stripped while
    // measuring. It can replace that text through ACaption without changing FCaption.
    ACaption = FCaption;
    if (OnCaptionTasti) {
        OnCaptionTasti(this, ACaption, AWidth, ReTry);
    }
}

// ---- painting ----

int TKontrolTasiyici::Inset() const {
    // Each visible bevel adds its width: a border of 2 and two bevels of 1 give 4.
    int b = BorderWidth();
    if (BevelOuter() != bvNone) {
        b += BevelWidth();
    }
    if (BevelInner() != bvNone) {
        b += BevelWidth();
    }
    return b;
}

void TKontrolTasiyici::Paint() {
    const int W = Width();
    const int H = Height();
    if (W <= 0 || H <= 0) {
        return;
    }
    const int b = Inset();
    const int e = BorderStyle() == bsSingle ? kSingleBorderLoss : 0;
    TCanvas& C = Canvas();

    // The standard panel is painted before the clip is set, because its bevels lie outside the
    // inner rectangle.
    TCustomPanel::Paint();

    // This clip stays in force for the ramp, the picture, the caption and OnPaint. With W 100, b 1
    // and a single border it spans columns 1 to 95.
    C.SelectClipRgn(CreateRectRgn(b, b, W - b - e, H - b - e));

    const TColor First = Color();
    // The ramp needs two plain RGB values. A negative colour is not one, so the ramp is left out
    // and the standard panel shows.
    if (FGradYonu != gyYok && First >= 0 && Ftonlama >= 0) {
        // The ramp is laid over the whole client area and then clipped, so its outermost shades
        // fall under the bevels.
        const LineRect Client{0, 0, W - e, H - e};
        const auto Own = static_cast<RgbColour>(First);
        const auto Shade = static_cast<RgbColour>(Ftonlama);
        // Upward and leftward ramps are the downward and rightward ones with the two colours
        // exchanged.
        switch (FGradYonu) {
            case gyAsagi:
                GradientVertical(C, Client, Own, Shade);
                break;
            case gyYukari:
                GradientVertical(C, Client, Shade, Own);
                break;
            case gySaga:
                GradientHorizontal(C, Client, Own, Shade);
                break;
            case gySola:
                GradientHorizontal(C, Client, Shade, Own);
                break;
            case gyYok:
                break;
        }
    }

    const TJPEGImage& J = FGoruntuKaynagi->FGorunum;
    if (!J.Empty()) {
        if (FSctrecth) {
            C.StretchDraw(Rect(b, b, W - b - e, H - b - e), J);
        } else {
            C.Draw((W - J.Width()) / 2, (H - J.Height()) / 2, J);
        }
    }

    if (!FCaption.isEmpty()) {
        PaintCaption(b, e);
    }

    // Runs last, so what the handler draws lies on top.
    if (OnPaint) {
        OnPaint(this);
    }
}

void TKontrolTasiyici::PaintCaption(int b, int e) {
    const int W = Width();
    const int H = Height();
    // The right limit for the text: W 100, b 1, e 4 and a right gap of 5 give 90.
    const int L = W - b - e - FCaptionSagBosluk;
    TCanvas& C = Canvas();
    C.Font.Assign(*Font());

    QString s = FCaption;
    TRect R = Rect(b + FCaptionSolBosluk, b, L, H - b - e);
    bool HashRemoved = false;
    int Retries = 0;
    for (;;) {
        unsigned Flags = DT_CALCRECT | DT_WORDBREAK;
        // Reset in each round, since the handler may have supplied a text with or without the
        // mark.
        HashRemoved = false;
        // A leading "#" asks for word wrapping and is not drawn. Without it, a text that has no
        // line feed is measured as one line and can exceed the limit.
        if (s.startsWith(QLatin1Char('#'))) {
            s.remove(0, 1);
            HashRemoved = true;
        } else if (!HasLineFeed(s)) {
            Flags |= DT_SINGLELINE;
        }
        (void)C.DrawTextA(s, R, Flags);
        // Measuring moves R.Right to the width the text needs. A text that fits is taken as it is,
        // and so is a wide one when there is no handler to ask.
        if (R.Right <= L || !OnCaptionTasti) {
            break;
        }
        bool ReTry = false;
        // The handler gets the usable width: 100 - 2 - 4 - 5 - 5 = 84 for the numbers above and a
        // left gap of 5.
        CaptionTasti(W - 2 * b - e - FCaptionSolBosluk - FCaptionSagBosluk, ReTry, s);
        // A handler that keeps asking without ever fitting would hold the
        // program in this paint for good; its last text is taken instead.
        if (ReTry && ++Retries < kMaxCaptionRetries) {
            continue;
        }
        // The handler may have changed the text, so its height is measured again before it is
        // placed.
        Flags = DT_CALCRECT | DT_WORDBREAK;
        if (!HasLineFeed(s)) {
            Flags |= DT_SINGLELINE;
        }
        (void)C.DrawTextA(s, R, Flags);
        break;
    }

    // Measuring changed the right edge to the text's own width; the full width is restored so that
    // right and centre alignment have room to work in.
    R.Left = b + FCaptionSolBosluk;
    R.Right = L;
    const int h = (R.Bottom - R.Top) / 2;
    // Tested before the single "{", which would match this text too. It centres on the panel and
    // ignores the caption line: H 120 and h 8 give 52 to 68.
    if (s.startsWith(QStringLiteral("{}"))) {
        s.remove(0, 2);
        R.Top = H / 2 - h;
        R.Bottom = H / 2 + h;
    } else if (s.startsWith(QLatin1Char('}'))) {
        s.remove(0, 1);
        R.Top += FCaptionCizgisi;
        R.Bottom += FCaptionCizgisi;
    } else if (s.startsWith(QLatin1Char('{'))) {
        s.remove(0, 1);
        const int Height = R.Bottom - R.Top;
        R.Bottom = FCaptionCizgisi;
        R.Top = FCaptionCizgisi - Height;
    } else {
        R.Top = FCaptionCizgisi - h;
        R.Bottom = FCaptionCizgisi + h;
    }
    // Nothing is left to draw of a caption that was marks only.
    if (s.isEmpty()) {
        return;
    }

    unsigned Flags = DT_WORDBREAK;
    // A text that lost its "#" was measured with wrapping and must be drawn with it, or it would
    // run on in one line in a rectangle meant for several.
    if (!HashRemoved && !s.startsWith(QLatin1Char('#')) && !HasLineFeed(s)) {
        Flags |= DT_SINGLELINE;
    }
    if (FAlignment == taRightJustify) {
        Flags |= DT_RIGHT;
    } else if (FAlignment == taCenter) {
        Flags |= DT_CENTER;
    }
    // The background stays untouched, so ramp and picture show between the letters.
    C.SetBkMode(TRANSPARENT);
    (void)C.DrawTextA(s, R, Flags);
}

}  // namespace fb
