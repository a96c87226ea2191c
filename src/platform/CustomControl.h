// The custom-drawn windowed control base that the skinned controls derive
// from, over QWidget: bounds, parent and child order, canvas, focus and tab
// stop, the component states "being loaded" and "edited in a form
// designer", window services (extended style, region, capture, showing) and
// the window messages a control handles, delivered to handlers named after
// the message. The paint routine runs inside Qt's paint event; Repaint()
// runs it at once.
#pragma once

#include <QMetaObject>
#include <QPoint>
#include <QRegion>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "Canvas.h"
#include "WinTypes.h"

namespace fb {

using TAnchors = std::uint8_t;
inline constexpr TAnchors akLeft = 1U << 0;
inline constexpr TAnchors akTop = 1U << 1;
inline constexpr TAnchors akRight = 1U << 2;
inline constexpr TAnchors akBottom = 1U << 3;

class TCustomControl : public QWidget {
  public:
    explicit TCustomControl(QWidget* parent = nullptr);
    ~TCustomControl() override;
    TCustomControl(const TCustomControl&) = delete;
    TCustomControl& operator=(const TCustomControl&) = delete;

    // Bounds. A change of size reaches WMSize at once, shown or not.
    [[nodiscard]] int Left() const { return x(); }
    [[nodiscard]] int Top() const { return y(); }
    [[nodiscard]] int Width() const { return width(); }
    [[nodiscard]] int Height() const { return height(); }
    void SetLeft(int left) { SetBounds(left, Top(), Width(), Height()); }
    void SetTop(int top) { SetBounds(Left(), top, Width(), Height()); }
    void SetWidth(int width) { SetBounds(Left(), Top(), width, Height()); }
    void SetHeight(int height) { SetBounds(Left(), Top(), Width(), height); }
    void SetBounds(int left, int top, int width, int height);

    [[nodiscard]] QWidget* Parent() const { return parentWidget(); }
    // The child widgets of `parent` in its order (creation order, changed by
    // raising and lowering).
    [[nodiscard]] static std::vector<QWidget*> ControlsOf(const QWidget* parent);

    [[nodiscard]] TCanvas& Canvas() { return canvas_; }

    // True when this control's window holds the keyboard focus.
    [[nodiscard]] bool Focused() const;
    // Takes the keyboard focus, whether or not the control is a tab stop.
    void SetFocus();
    [[nodiscard]] bool TabStop() const { return tabStop_; }
    void SetTabStop(bool tabStop);
    [[nodiscard]] int TabOrder() const { return tabOrder_; }
    void SetTabOrder(int tabOrder) { tabOrder_ = tabOrder; }

    // Component states. Neither is ever true at run time of the program; a
    // loader of stored descriptions and tests set them.
    [[nodiscard]] bool Loading() const { return loading_; }
    void SetLoading(bool loading) { loading_ = loading; }
    [[nodiscard]] bool Designing() const { return designing_; }
    void SetDesigning(bool designing) { designing_ = designing; }

    // Inherited published properties the controls carry along.
    [[nodiscard]] int Tag() const { return tag_; }
    void SetTag(int tag) { tag_ = tag; }
    [[nodiscard]] QString Hint() const { return hint_; }
    void SetHint(const QString& hint);
    [[nodiscard]] bool ShowHint() const { return showHint_; }
    void SetShowHint(bool showHint);
    // Mouse cursor over the control, by the original's numbers (crDefault
    // 0, crArrow -2, crCross -3, crIBeam -4, crHourGlass -11, crNo -18,
    // crHandPoint -21); others show the arrow.
    [[nodiscard]] int Cursor() const { return cursor_; }
    void SetCursor(int cursor);
    [[nodiscard]] int HelpContext() const { return helpContext_; }
    void SetHelpContext(int helpContext) { helpContext_ = helpContext; }
    [[nodiscard]] bool ParentFont() const { return parentFont_; }
    void SetParentFont(bool parentFont) { parentFont_ = parentFont; }
    // Kept edges: on a resize of the parent a control anchored right (and
    // not left) keeps its distance to the right edge; anchored on both sides
    // it stretches. Likewise top and bottom.
    [[nodiscard]] TAnchors Anchors() const { return anchors_; }
    void SetAnchors(TAnchors anchors) { anchors_ = anchors; }

    TKeyEvent OnKeyDown;
    TKeyEvent OnKeyUp;
    TKeyPressEvent OnKeypress;

    // Scales the bounds by multiplier / divisor (nothing when they are
    // equal); controls extend it for their own settings.
    virtual void ChangeScale(int multiplier, int divisor);

    // Runs the paint routine now, on the window when it is shown; on a
    // hidden window the routine runs with nothing to show for it, as it does
    // on a hidden Windows window.
    void Repaint();

    // Window services.
    [[nodiscard]] std::uint32_t ExStyle() const { return exStyle_; }
    // Replaces the whole extended style (SetWindowLongA with GWL_EXSTYLE). A
    // child widget that does not paint its background already shows its
    // parent, so WS_EX_TRANSPARENT needs nothing more here.
    void SetExStyle(std::uint32_t style) { exStyle_ = style; }
    // SetWindowRgn: the window is cut to the region (its mask).
    void SetWindowRgn(const QRegion& region, bool redraw);
    [[nodiscard]] QRegion WindowRgn() const { return mask(); }
    void SetCapture();
    void ReleaseCapture();
    [[nodiscard]] bool HasCapture() const;
    // ShowWindow with SW_SHOW or SW_HIDE. Showing a hidden window is followed
    // by the paint request that showing brings, delivered to the paint
    // routine at once with nothing to draw on: on Windows that request finds
    // the window as it was left, while a Qt paint event starts from the
    // parent's background. Called from inside the paint routine, the change
    // takes effect after it (a hide undone by a show is no change at all,
    // but still brings its paint request). Showing again gives back the
    // focus and the mouse capture the window had.
    void ShowWindow(bool show);
    [[nodiscard]] QPoint ScreenToClient(QPoint screen) const { return mapFromGlobal(screen); }

  protected:
    // The paint routine, run with Canvas() bound to the window.
    virtual void Paint() {}
    // A component this control asked to be told about is going away.
    virtual void Notification(QObject* component, TOperation operation);
    void FreeNotification(QObject* component);
    void RemoveFreeNotification(QObject* component);

    // Window messages; the base handling does nothing.
    virtual void WMLButtonDown(TWMMouse& message);
    virtual void WMLButtonUp(TWMMouse& message);
    virtual void WMMouseMove(TWMMouse& message);
    virtual void WMSize(TWMSize& message);

    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    // A change of focus alone does not repaint a control.
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool event(QEvent* event) override;

  private:
    void RunPaint(QPainter* painter);
    void FinishPaintShowing();
    // The paint request that showing a window brings, run at once with
    // nothing to draw on.
    void DeliverShowPaint();
    // Shows or hides the Qt widget; false when it already was so.
    bool SetWindowVisible(bool show);
    void WatchParent(QWidget* parent);

    TCanvas canvas_;
    bool tabStop_ = false;
    int tabOrder_ = -1;
    bool loading_ = false;
    bool designing_ = false;
    int tag_ = 0;
    QString hint_;
    bool showHint_ = false;
    int helpContext_ = 0;
    int cursor_ = 0;
    bool parentFont_ = true;
    TAnchors anchors_ = akLeft | akTop;
    std::uint32_t exStyle_ = 0;
    bool painting_ = false;
    // Visibility asked for from inside the paint routine, and whether a hide
    // was undone by a show there.
    std::optional<bool> showDuringPaint_;
    bool reshownDuringPaint_ = false;
    bool deliveringShowPaint_ = false;
    bool showPaintPending_ = false;
    QWidget* watchedParent_ = nullptr;
    std::map<QObject*, QMetaObject::Connection> freeNotifications_;
};

}  // namespace fb
