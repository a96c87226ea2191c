// Timer over QTimer.
#include "Timer.h"

namespace fb {

// Drives OnTimer from a QTimer whose interval starts at one second. SetEnabled and SetInterval
// ignore a value already set; a real change goes through Update, which starts or stops the timer
// from both settings together.
TTimer::TTimer() {
    timer_.setInterval(1000);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
        if (OnTimer) {
            OnTimer();
        }
    });
}

void TTimer::SetEnabled(bool enabled) {
    if (enabled == enabled_) {
        return;
    }
    enabled_ = enabled;
    Update();
}

void TTimer::SetInterval(int milliseconds) {
    if (milliseconds == timer_.interval()) {
        return;
    }
    timer_.setInterval(milliseconds);
    Update();
}

void TTimer::Update() {
    // An interval of 0 never ticks, as on Windows.
    if (enabled_ && timer_.interval() > 0) {
        timer_.start();
    } else {
        timer_.stop();
    }
}

}  // namespace fb
