// Windows key vocabulary for Qt key events: the virtual-key code of a key,
// the shift state of its modifiers and the character a key types, as the
// edit base hands them to its message handlers.
#pragma once

#include <QKeyEvent>
#include <QString>
#include <cstdint>

#include "WinTypes.h"

namespace fb {

// Windows virtual-key code of a Qt key; letters and digits share their
// codes. 0 for a key without one here.
[[nodiscard]] std::uint16_t VirtualKeyOf(int key);

[[nodiscard]] TShiftState ShiftStateOf(Qt::KeyboardModifiers modifiers);

// The characters a key press types, as WM_CHAR would deliver them:
// Backspace, Enter and Escape as their control codes, Ctrl with a letter as
// codes 1 to 26, otherwise the event's printable text. Empty for a key that
// types nothing (arrows, Delete, Home, function keys).
[[nodiscard]] QString TypedCharacters(const QKeyEvent& event);

}  // namespace fb
