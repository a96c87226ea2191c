// QWidget events become the window messages of the control. Handlers run
// inside Qt's event delivery, where an escaping exception would end the
// program, so they are fenced.
#include "CustomControl.h"

#include <QApplication>
#include <QEvent>
#include <QFocusEvent>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QResizeEvent>
#include <exception>

#include "Fenced.h"
#include "KeyCodes.h"

namespace fb {
namespace {

// buttons() gives the buttons still down after the event, so on a release of the left button
// MK_LBUTTON is already absent from the result. Shift and Ctrl held with a left drag give
// MK_LBUTTON, MK_SHIFT and MK_CONTROL together.
std::uint32_t KeysOf(const QMouseEvent& event) {
    std::uint32_t keys = 0;
    const Qt::MouseButtons buttons = event.buttons();
    if ((buttons & Qt::LeftButton) != 0) {
        keys |= MK_LBUTTON;
    }
    if ((buttons & Qt::RightButton) != 0) {
        keys |= MK_RBUTTON;
    }
    if ((buttons & Qt::MiddleButton) != 0) {
        keys |= MK_MBUTTON;
    }
    const Qt::KeyboardModifiers modifiers = event.modifiers();
    if ((modifiers & Qt::ShiftModifier) != 0) {
        keys |= MK_SHIFT;
    }
    if ((modifiers & Qt::ControlModifier) != 0) {
        keys |= MK_CONTROL;
    }
    return keys;
}

// The position is rounded to whole pixels, and each coordinate is cut to its low 16 bits as in a
// packed mouse message: x = -3, left of the control during a capture, becomes 65533.
TWMMouse MouseMessage(const QMouseEvent& event) {
    const QPoint position = event.position().toPoint();
    TWMMouse message;
    message.Keys = KeysOf(event);
    message.XPos = static_cast<std::uint16_t>(position.x());
    message.YPos = static_cast<std::uint16_t>(position.y());
    return message;
}

}  // namespace

TCustomControl::TCustomControl(QWidget* parent) : QWidget(parent) {
    // Mouse moves arrive without a button held, as WM_MOUSEMOVE does.
    setMouseTracking(true);
    setFocusPolicy(Qt::NoFocus);
    // The event() override is not yet in effect while QWidget's constructor runs, so the first
    // parent has to be watched from here.
    WatchParent(parent);
}

// Connections are cut here because QWidget's destructor deletes the child widgets after this
// class's members are gone. A watched child dying then would otherwise run the lambda on a
// destroyed map.
TCustomControl::~TCustomControl() {
    for (auto& [component, connection] : freeNotifications_) {
        QObject::disconnect(connection);
    }
    if (HasCapture()) {
        releaseMouse();
    }
}

void TCustomControl::SetBounds(int left, int top, int width, int height) {
    const QSize old = size();
    // Negative sizes, which scaling or anchoring can produce, are taken as 0.
    setGeometry(left, top, width < 0 ? 0 : width, height < 0 ? 0 : height);
    // Qt holds back the resize event of a hidden widget until it is shown;
    // WM_SIZE comes at once.
    if (testAttribute(Qt::WA_PendingResizeEvent) && size() != old) {
        // Clearing the attribute first keeps Qt from sending the same resize again when the widget
        // is shown. The test compares size() and not the arguments, since minimum and maximum
        // sizes may have limited the change.
        setAttribute(Qt::WA_PendingResizeEvent, false);
        QResizeEvent event(size(), old);
        QCoreApplication::sendEvent(this, &event);
    }
}

// children() also holds layouts, timers and other plain objects; the widget test leaves them out
// and makes the static_cast valid. The result is a copy, so a caller may add or remove controls
// while walking it.
std::vector<QWidget*> TCustomControl::ControlsOf(const QWidget* parent) {
    std::vector<QWidget*> controls;
    if (parent == nullptr) {
        return controls;
    }
    for (QObject* child : parent->children()) {
        if (child->isWidgetType()) {
            controls.push_back(static_cast<QWidget*>(child));
        }
    }
    return controls;
}

bool TCustomControl::Focused() const {
    if (window()->focusWidget() != this) {
        return false;
    }
    // Another window of the program holding the focus takes it from here.
    const QWidget* active = QApplication::activeWindow();
    // With no active window in the program, the control its window would give the keys to still
    // counts as focused.
    return active == nullptr || active == window();
}

void TCustomControl::SetFocus() {
    setFocus(Qt::OtherFocusReason);
}

void TCustomControl::SetTabStop(bool tabStop) {
    tabStop_ = tabStop;
    // The control never takes the focus on a click by itself.
    setFocusPolicy(tabStop ? Qt::TabFocus : Qt::NoFocus);
}

// The text is kept even while hints are off, so that SetShowHint can put it back later.
void TCustomControl::SetHint(const QString& hint) {
    hint_ = hint;
    setToolTip(showHint_ ? hint_ : QString());
}

void TCustomControl::SetShowHint(bool showHint) {
    showHint_ = showHint;
    setToolTip(showHint_ ? hint_ : QString());
}

void TCustomControl::SetCursor(int cursor) {
    cursor_ = cursor;
    switch (cursor) {
        case -3:
            setCursor(Qt::CrossCursor);
            break;
        case -4:
            setCursor(Qt::IBeamCursor);
            break;
        case -11:
            setCursor(Qt::WaitCursor);
            break;
        case -18:
            setCursor(Qt::ForbiddenCursor);
            break;
        case -21:
            setCursor(Qt::PointingHandCursor);
            break;
        // 0, -2 and unlisted numbers end here; cursor_ still reports the number that was set.
        default:
            unsetCursor();
            break;
    }
}

void TCustomControl::ChangeScale(int multiplier, int divisor) {
    if (multiplier == divisor) {
        return;
    }
    // All four values are worked out from the old bounds before SetBounds changes any of them. At
    // 3 / 2, a left of 10 and a width of 80 become 15 and 120.
    SetBounds(MulDiv(Left(), multiplier, divisor), MulDiv(Top(), multiplier, divisor),
              MulDiv(Width(), multiplier, divisor), MulDiv(Height(), multiplier, divisor));
}

// Takes one of four ways: nested in a running paint, through Qt's paint event, on a throwaway
// image when the control is not visible or updates are off, or with no painter when a side is 0,
// since an image without area cannot be painted on.
void TCustomControl::Repaint() {
    if (painting_) {
        // Asked again from inside the paint routine (a handler or a
        // property write): run it on the same painter.
        Fenced("paint", [this] { Paint(); });
        // The outer RunPaint still owns painting_ and the canvas binding, so the nested run leaves
        // both alone.
        return;
    }
    if (isVisible() && updatesEnabled() && width() > 0 && height() > 0) {
        repaint();
        return;
    }
    if (width() > 0 && height() > 0) {
        QImage scratch(size(), QImage::Format_ARGB32_Premultiplied);
        QPainter painter(&scratch);
        RunPaint(&painter);
    } else {
        RunPaint(nullptr);
    }
}

// The canvas is unbound before the caller's painter goes out of scope. painting_ must be false
// before FinishPaintShowing, which may start another RunPaint.
void TCustomControl::RunPaint(QPainter* painter) {
    painting_ = true;
    canvas_.SetPainter(painter);
    Fenced("paint", [this] { Paint(); });
    canvas_.SetPainter(nullptr);
    painting_ = false;
    FinishPaintShowing();
}

void TCustomControl::FinishPaintShowing() {
    if (!showDuringPaint_) {
        return;
    }
    const bool show = *showDuringPaint_;
    const bool reshown = reshownDuringPaint_;
    // Both requests are copied and cleared before acting on them, because DeliverShowPaint runs
    // the paint routine again and comes back through here.
    showDuringPaint_.reset();
    reshownDuringPaint_ = false;
    // True when the wanted state differs from the present one: show = true with isHidden() = true
    // is a change, show = true on a shown widget is not.
    if (show == isHidden()) {
        // A real change of visibility waits until Qt has finished painting.
        QMetaObject::invokeMethod(
            this, [this, show] { SetWindowVisible(show); }, Qt::QueuedConnection);
    }
    if (reshown) {
        DeliverShowPaint();
    }
}

void TCustomControl::DeliverShowPaint() {
    // A request that arrives while one is being delivered waits for it and
    // is delivered next; two in a row at most, so a control that shows
    // itself from every paint (as in a designer) cannot keep this going.
    if (deliveringShowPaint_) {
        showPaintPending_ = true;
        return;
    }
    deliveringShowPaint_ = true;
    int rounds = 0;
    do {
        showPaintPending_ = false;
        // Each run may hide and show the control again, and FinishPaintShowing then calls back
        // into this method and sets showPaintPending_. With a request from every run, rounds goes
        // to 1, a second run follows, then 2 ends the loop and the leftover request is dropped.
        RunPaint(nullptr);
    } while (showPaintPending_ && ++rounds < 2);
    showPaintPending_ = false;
    deliveringShowPaint_ = false;
}

void TCustomControl::SetWindowRgn(const QRegion& region, bool redraw) {
    setMask(region);
    if (redraw) {
        update();
    }
}

void TCustomControl::SetCapture() {
    grabMouse();
}

void TCustomControl::ReleaseCapture() {
    if (HasCapture()) {
        releaseMouse();
    }
}

bool TCustomControl::HasCapture() const {
    return QWidget::mouseGrabber() == this;
}

void TCustomControl::ShowWindow(bool show) {
    if (painting_) {
        // An empty optional does not equal false, so this holds only after an earlier hide in the
        // same paint. The last call decides the final visibility.
        if (show && showDuringPaint_ == false) {
            reshownDuringPaint_ = true;
        }
        showDuringPaint_ = show;
        return;
    }
    // The paint follows only a real change from hidden to shown; showing a shown control does
    // nothing.
    if (SetWindowVisible(show) && show) {
        DeliverShowPaint();
    }
}

bool TCustomControl::SetWindowVisible(bool show) {
    // isHidden() is the control's own state. A control inside a parent not yet shown is invisible
    // without being hidden, and counts as shown here.
    if (show != isHidden()) {
        return false;
    }
    // Focus and grab are read before setVisible, which can change both.
    const bool hadFocus = window()->focusWidget() == this;
    const bool hadCapture = HasCapture();
    setVisible(show);
    if (show) {
        if (hadCapture && !HasCapture()) {
            grabMouse();
        }
        if (hadFocus && window()->focusWidget() != this) {
            setFocus(Qt::OtherFocusReason);
        }
    }
    return true;
}

void TCustomControl::Notification(QObject* /*component*/, TOperation /*operation*/) {}

void TCustomControl::FreeNotification(QObject* component) {
    // Null, the control itself and a component already watched are ignored, so one removal brings
    // one notification.
    if (component == nullptr || component == this || freeNotifications_.count(component) != 0) {
        return;
    }
    freeNotifications_[component] =
        QObject::connect(component, &QObject::destroyed, this, [this](QObject* gone) {
            // The entry goes first, so the handler finds no stale one. destroyed comes from
            // QObject's destructor, when the derived parts are gone: the pointer serves to
            // identify the component, not to call into it.
            freeNotifications_.erase(gone);
            Fenced("notification", [this, gone] { Notification(gone, TOperation::opRemove); });
        });
}

void TCustomControl::RemoveFreeNotification(QObject* component) {
    auto found = freeNotifications_.find(component);
    if (found != freeNotifications_.end()) {
        QObject::disconnect(found->second);
        freeNotifications_.erase(found);
    }
}

void TCustomControl::WMLButtonDown(TWMMouse& /*message*/) {}
void TCustomControl::WMLButtonUp(TWMMouse& /*message*/) {}
void TCustomControl::WMMouseMove(TWMMouse& /*message*/) {}
void TCustomControl::WMSize(TWMSize& /*message*/) {}

void TCustomControl::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    RunPaint(&painter);
}

void TCustomControl::mousePressEvent(QMouseEvent* event) {
    // Accepted before the button test, so that other buttons do not pass on to the parent. Qt's
    // default double-click handling calls this method too, so the second press also arrives as
    // WMLButtonDown.
    event->accept();
    if (event->button() != Qt::LeftButton) {
        return;
    }
    TWMMouse message = MouseMessage(*event);
    Fenced("mouse press", [this, &message] { WMLButtonDown(message); });
}

void TCustomControl::mouseReleaseEvent(QMouseEvent* event) {
    event->accept();
    if (event->button() != Qt::LeftButton) {
        return;
    }
    TWMMouse message = MouseMessage(*event);
    Fenced("mouse release", [this, &message] { WMLButtonUp(message); });
}

void TCustomControl::mouseMoveEvent(QMouseEvent* event) {
    event->accept();
    TWMMouse message = MouseMessage(*event);
    Fenced("mouse move", [this, &message] { WMMouseMove(message); });
}

// Reached both from Qt and from the event SetBounds sends for a hidden control.
void TCustomControl::resizeEvent(QResizeEvent* event) {
    TWMSize message{event->size().width(), event->size().height()};
    Fenced("size", [this, &message] { WMSize(message); });
}

void TCustomControl::focusInEvent(QFocusEvent* event) {
    // QWidget's own handler would call update(), so it is not called.
    event->accept();
}

void TCustomControl::focusOutEvent(QFocusEvent* event) {
    event->accept();
}

// The key-down handler runs before the key-press one, and only the first character of the text is
// passed on. key and character are local copies: QWidget gets the original event whatever a
// handler does to them.
void TCustomControl::keyPressEvent(QKeyEvent* event) {
    std::uint16_t key = VirtualKeyOf(event->key());
    const TShiftState shift = ShiftStateOf(event->modifiers());
    if (OnKeyDown && key != 0) {
        Fenced("key down", [this, &key, shift] { OnKeyDown(this, key, shift); });
    }
    const QString text = event->text();
    if (OnKeypress && !text.isEmpty()) {
        QChar character = text.front();
        Fenced("key press", [this, &character] { OnKeypress(this, character); });
    }
    QWidget::keyPressEvent(event);
}

void TCustomControl::keyReleaseEvent(QKeyEvent* event) {
    std::uint16_t key = VirtualKeyOf(event->key());
    const TShiftState shift = ShiftStateOf(event->modifiers());
    if (OnKeyUp && key != 0) {
        Fenced("key up", [this, &key, shift] { OnKeyUp(this, key, shift); });
    }
    QWidget::keyReleaseEvent(event);
}

bool TCustomControl::event(QEvent* event) {
    if (event->type() == QEvent::ParentChange) {
        // Qt sends ParentChange after the move, so parentWidget() is already the new parent.
        WatchParent(parentWidget());
    }
    return QWidget::event(event);
}

void TCustomControl::WatchParent(QWidget* parent) {
    if (watchedParent_ == parent) {
        return;
    }
    if (watchedParent_ != nullptr) {
        watchedParent_->removeEventFilter(this);
    }
    watchedParent_ = parent;
    if (watchedParent_ != nullptr) {
        watchedParent_->installEventFilter(this);
    }
}

// Turns a resize of the parent into new bounds by the difference in size. When the parent grows
// from 200 to 260, dw is 60: a control at left 50 anchored right only moves to 110, while one 80
// wide anchored on both sides becomes 140 wide.
bool TCustomControl::eventFilter(QObject* watched, QEvent* event) {
    if (watched == watchedParent_ && event->type() == QEvent::Resize) {
        const auto* resize = static_cast<QResizeEvent*>(event);
        // A first resize can carry an invalid old size, which gives no difference to apply.
        if (resize->oldSize().isValid()) {
            const int dw = resize->size().width() - resize->oldSize().width();
            const int dh = resize->size().height() - resize->oldSize().height();
            int left = Left();
            int top = Top();
            int width = Width();
            int height = Height();
            if ((anchors_ & akRight) != 0) {
                if ((anchors_ & akLeft) != 0) {
                    width += dw;
                } else {
                    left += dw;
                }
            }
            if ((anchors_ & akBottom) != 0) {
                if ((anchors_ & akTop) != 0) {
                    height += dh;
                } else {
                    top += dh;
                }
            }
            if (left != Left() || top != Top() || width != Width() || height != Height()) {
                SetBounds(left, top, width, height);
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}

}  // namespace fb
