// Helpers for the button tests: real Qt mouse events, the cursor seam, an
// event log fed by the button's events and a paint counter.
#pragma once

#include <QApplication>
#include <QMouseEvent>
#include <QObject>
#include <QTest>
#include <memory>
#include <string>
#include <vector>

#include "CursorPos.h"
#include "JpgButton.h"
#include "WidgetTestSupport.h"

namespace fb::test {

// Counts the paint events a widget receives.
class PaintCounter : public QObject {
  public:
    explicit PaintCounter(QWidget* widget) : widget_(widget) { widget_->installEventFilter(this); }
    ~PaintCounter() override { widget_->removeEventFilter(this); }
    int count() const { return count_; }
    void reset() { count_ = 0; }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == widget_ && event->type() == QEvent::Paint) {
            ++count_;
        }
        return false;
    }

  private:
    QWidget* widget_;
    int count_ = 0;
};

// Records the button events in the order they fire, as "name.Event".
class EventLog {
  public:
    void watch(TJpgButton* button, const std::string& name) {
        button->OnClick = [this, name](TObject*) { events.push_back(name + ".Click"); };
        button->OnAsagida = [this, name](TObject*) { events.push_back(name + ".Asagida"); };
        button->OnYukarida = [this, name](TObject*) { events.push_back(name + ".Yukarida"); };
        button->OnMouseDown = [this, name](TObject*, TMouseButton, TShiftState, int, int) {
            events.push_back(name + ".MouseDown");
        };
        button->OnMouseUp = [this, name](TObject*, TMouseButton, TShiftState, int, int) {
            events.push_back(name + ".MouseUp");
        };
    }
    std::vector<std::string> events;
};

// The cursor, held by the seam, and the mouse messages a person's hand
// would send.
class Mouse {
  public:
    Mouse() : cursor_(QPoint(-10000, -10000)) {}

    // Puts the cursor over `widget` at `local` and sends the move there.
    void moveTo(QWidget* widget, QPoint local) {
        cursor_.Set(widget->mapToGlobal(local));
        QMouseEvent event(QEvent::MouseMove, QPointF(local), QPointF(widget->mapToGlobal(local)),
                          Qt::NoButton, held_, Qt::NoModifier);
        QApplication::sendEvent(widget, &event);
    }
    // Moves the cursor away from every window; no message is sent.
    void leave() { cursor_.Set(QPoint(-10000, -10000)); }

    void press(QWidget* widget, QPoint local, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        held_ = Qt::LeftButton;
        QTest::mousePress(widget, Qt::LeftButton, modifiers, local);
    }
    void release(QWidget* widget, QPoint local, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        held_ = Qt::NoButton;
        QTest::mouseRelease(widget, Qt::LeftButton, modifiers, local);
    }
    // Hover, press and release in the middle of the button.
    void click(QWidget* widget) {
        const QPoint middle(widget->width() / 2, widget->height() / 2);
        moveTo(widget, middle);
        press(widget, middle);
        release(widget, middle);
    }

  private:
    ScopedCursorPos cursor_;
    Qt::MouseButtons held_ = Qt::NoButton;
};

// Lets the 50 ms hover timer tick at least once.
inline void LetHoverTimerTick() {
    Pump(120);
}

}  // namespace fb::test
