// The mouse cursor's position on the screen, behind a seam: tests put the
// cursor where they need it without moving the real one.
#pragma once

#include <QPoint>
#include <optional>

namespace fb {

[[nodiscard]] QPoint GetCursorPos();

// While one exists, GetCursorPos answers with the position it holds.
class ScopedCursorPos {
  public:
    explicit ScopedCursorPos(QPoint position);
    ~ScopedCursorPos();
    ScopedCursorPos(const ScopedCursorPos&) = delete;
    ScopedCursorPos& operator=(const ScopedCursorPos&) = delete;

    void Set(QPoint position);

  private:
    std::optional<QPoint> previous_;
};

}  // namespace fb
