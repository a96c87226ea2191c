// A message timer: ticks arrive as events on the user-interface thread while
// it is enabled. Changing the interval of a running timer starts the period
// afresh.
#pragma once

#include <QTimer>

#include "WinTypes.h"

namespace fb {

class TTimer {
  public:
    TTimer();
    TTimer(const TTimer&) = delete;
    TTimer& operator=(const TTimer&) = delete;

    [[nodiscard]] bool Enabled() const { return enabled_; }
    void SetEnabled(bool enabled);
    [[nodiscard]] int Interval() const { return timer_.interval(); }
    void SetInterval(int milliseconds);

    std::function<void()> OnTimer;

  private:
    void Update();

    QTimer timer_;
    bool enabled_ = false;
};

}  // namespace fb
