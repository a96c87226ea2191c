// Cursor position from Qt unless a test holds it.
#include "CursorPos.h"

#include <QCursor>

namespace fb {
namespace {
std::optional<QPoint> g_heldPosition;
}

QPoint GetCursorPos() {
    return g_heldPosition ? *g_heldPosition : QCursor::pos();
}

ScopedCursorPos::ScopedCursorPos(QPoint position) : previous_(g_heldPosition) {
    g_heldPosition = position;
}

ScopedCursorPos::~ScopedCursorPos() {
    g_heldPosition = previous_;
}

void ScopedCursorPos::Set(QPoint position) {
    g_heldPosition = position;
}

}  // namespace fb
