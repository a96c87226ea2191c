// The standard panel base: a custom control with bevels, a border, a fill
// colour and a font, whose standard painting draws the bevels and the border
// and fills the interior. It lines up its aligned child panels inside its
// client area, and raises the standard mouse, click, resize and focus events.
#pragma once

#include <QPoint>
#include <QString>
#include <QWidget>
#include <cstdint>

#include "BorderStyle.h"
#include "Colour.h"
#include "CustomControl.h"
#include "Font.h"
#include "WinTypes.h"

namespace fb {

enum TBevelCut : std::uint8_t { bvNone = 0, bvLowered = 1, bvRaised = 2, bvSpace = 3 };
enum TAlign : std::uint8_t {
    alNone = 0,
    alTop = 1,
    alBottom = 2,
    alLeft = 3,
    alRight = 4,
    alClient = 5
};

// Size limits; 0 is no limit.
struct TSizeConstraints {
    int MinWidth = 0;
    int MinHeight = 0;
    int MaxWidth = 0;
    int MaxHeight = 0;
    friend bool operator==(const TSizeConstraints&, const TSizeConstraints&) = default;
};

class TCustomPanel : public TCustomControl {
  public:
    explicit TCustomPanel(QWidget* AOwner = nullptr);

    [[nodiscard]] TBevelCut BevelOuter() const { return FBevelOuter; }
    void SetBevelOuter(TBevelCut Value);
    [[nodiscard]] TBevelCut BevelInner() const { return FBevelInner; }
    void SetBevelInner(TBevelCut Value);
    [[nodiscard]] int BevelWidth() const { return FBevelWidth; }
    void SetBevelWidth(int Value);
    [[nodiscard]] int BorderWidth() const { return FBorderWidth; }
    void SetBorderWidth(int Value);
    // bsSingle puts a two-pixel sunken frame around the window; the client
    // area, and all drawing, begins inside it.
    [[nodiscard]] TBorderStyle BorderStyle() const { return FBorderStyle; }
    void SetBorderStyle(TBorderStyle Value);

    [[nodiscard]] TColor Color() const { return FColor; }
    void SetColor(TColor Value);
    [[nodiscard]] TFont* Font() { return &FFont; }
    // Copies the font; the panel then no longer follows its parent's font.
    void SetFont(const TFont* Value);
    [[nodiscard]] bool ParentFont() const { return TCustomControl::ParentFont(); }
    // True takes the font of a parent panel at once and with its changes.
    void SetParentFont(bool Value);

    [[nodiscard]] TAlign Align() const { return FAlign; }
    void SetAlign(TAlign Value);
    [[nodiscard]] TSizeConstraints Constraints() const { return FConstraints; }
    void SetConstraints(const TSizeConstraints& Value);
    [[nodiscard]] bool Visible() const { return !isHidden(); }
    void SetVisible(bool Value) { setVisible(Value); }

    // The client area in drawing coordinates: the window less the frame of
    // bsSingle.
    [[nodiscard]] TRect ClientRect() const;
    // The client area less the bevels and the border: where aligned children
    // go.
    [[nodiscard]] TRect AdjustedClientRect() const;
    // Lines the aligned child panels of `parent` up inside `area`: top ones
    // from the top down in the order of their Top, then bottom, left and
    // right ones, then the client ones fill what is left.
    static void AlignControls(QWidget* parent, TRect area);

    TMouseEvent OnMouseDown;
    TMouseEvent OnMouseMove;
    TMouseEvent OnMouseUp;
    TNotifyEvent OnClick;
    TNotifyEvent OnDblClick;
    TNotifyEvent OnResize;
    TNotifyEvent OnEnter;
    TNotifyEvent OnExit;

  protected:
    // The standard panel painting: the frame of bsSingle, the outer bevel,
    // the border, the inner bevel and the interior filled with Color.
    void Paint() override;
    // Realigns the child panels, then raises OnResize.
    void WMSize(TWMSize& Message) override;

    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    [[nodiscard]] int FrameSize() const { return FBorderStyle == bsSingle ? 2 : 0; }
    // Mouse positions are given in client coordinates, inside the frame.
    [[nodiscard]] QPoint ClientPos(const QMouseEvent& event) const;
    void Frame3D(TRect& Rect, TColor TopColor, TColor BottomColor, int Width);
    void RealignParent();
    void FontChanged();

    TBevelCut FBevelOuter = bvRaised;
    TBevelCut FBevelInner = bvNone;
    int FBevelWidth = 1;
    int FBorderWidth = 0;
    TBorderStyle FBorderStyle = bsNone;
    TColor FColor = clBtnFace;
    TFont FFont;
    TAlign FAlign = alNone;
    TSizeConstraints FConstraints;
    bool FClicked = false;
};

}  // namespace fb
