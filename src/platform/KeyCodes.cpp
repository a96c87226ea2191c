// Qt keys mapped to the codes the original's handlers were written against.
#include "KeyCodes.h"

namespace fb {

std::uint16_t VirtualKeyOf(int key) {
    // Qt gives these keys their ASCII values, which are also the Windows codes, so the number
    // passes through unchanged: Key_A is 0x41 in both.
    if ((key >= Qt::Key_0 && key <= Qt::Key_9) || (key >= Qt::Key_A && key <= Qt::Key_Z)) {
        return static_cast<std::uint16_t>(key);
    }
    switch (key) {
        case Qt::Key_Backspace:
            return 0x08;
        case Qt::Key_Tab:
        // Qt reports Shift+Tab as a key of its own. Both map to Tab, and the Shift is left to
        // ShiftStateOf.
        case Qt::Key_Backtab:
            return 0x09;
        case Qt::Key_Return:
        // Key_Enter is the one on the numeric keypad; Windows uses a single code for both.
        case Qt::Key_Enter:
            return 0x0D;
        case Qt::Key_Shift:
            return 0x10;
        case Qt::Key_Control:
            return 0x11;
        case Qt::Key_Alt:
            return 0x12;
        case Qt::Key_Escape:
            return 0x1B;
        case Qt::Key_Space:
            return 0x20;
        case Qt::Key_PageUp:
            return 0x21;
        case Qt::Key_PageDown:
            return 0x22;
        case Qt::Key_End:
            return 0x23;
        case Qt::Key_Home:
            return 0x24;
        case Qt::Key_Left:
            return 0x25;
        case Qt::Key_Up:
            return 0x26;
        case Qt::Key_Right:
            return 0x27;
        case Qt::Key_Down:
            return 0x28;
        case Qt::Key_Insert:
            return 0x2D;
        case Qt::Key_Delete:
            return 0x2E;
        default:
            // Both sets number the function keys consecutively, so an offset is enough: F5 is 0x70
            // + 4 = 0x74.
            if (key >= Qt::Key_F1 && key <= Qt::Key_F24) {
                return static_cast<std::uint16_t>(0x70 + (key - Qt::Key_F1));
            }
            return 0;
    }
}

// The bits are independent and add up, so Ctrl+Shift gives ssCtrl | ssShift. Other modifiers, such
// as Meta or the keypad flag, leave no trace.
TShiftState ShiftStateOf(Qt::KeyboardModifiers modifiers) {
    TShiftState shift = 0;
    if ((modifiers & Qt::ShiftModifier) != 0) {
        shift |= ssShift;
    }
    if ((modifiers & Qt::AltModifier) != 0) {
        shift |= ssAlt;
    }
    if ((modifiers & Qt::ControlModifier) != 0) {
        shift |= ssCtrl;
    }
    return shift;
}

QString TypedCharacters(const QKeyEvent& event) {
    const int key = event.key();
    // These keys are settled before the modifiers are looked at, so Ctrl+Backspace still gives
    // 0x08 and Ctrl+Tab still gives nothing.
    switch (key) {
        case Qt::Key_Backspace:
            return QString(QChar(0x08));
        case Qt::Key_Return:
        case Qt::Key_Enter:
            return QString(QChar(0x0D));
        case Qt::Key_Escape:
            return QString(QChar(0x1B));
        case Qt::Key_Delete:
        case Qt::Key_Tab:
        case Qt::Key_Backtab:
            return {};
        default:
            break;
    }
    const Qt::KeyboardModifiers modifiers = event.modifiers();
    // Ctrl with Alt is AltGr on many layouts: it types the layout's
    // character, not a control code.
    if ((modifiers & Qt::ControlModifier) != 0 && (modifiers & Qt::AltModifier) == 0) {
        if (key >= Qt::Key_A && key <= Qt::Key_Z) {
            // Ctrl+A gives 1 and Ctrl+C gives 3. The code is computed from the key, so it does not
            // depend on what text the event carries.
            return QString(QChar(static_cast<char16_t>(key - Qt::Key_A + 1)));
        }
        // Ctrl with a digit, a sign or an arrow types nothing.
        return {};
    }
    QString text = event.text();
    QString typed;
    for (const QChar character : text) {
        // Drops control codes and 0x7F but keeps the space. The test is per UTF-16 unit; both
        // halves of a surrogate pair are above the limits, so characters outside the basic plane
        // survive whole.
        if (character.unicode() >= 0x20 && character.unicode() != 0x7F) {
            typed += character;
        }
    }
    return typed;
}

}  // namespace fb
