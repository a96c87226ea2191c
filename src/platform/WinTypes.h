// The small vocabulary of Windows and VCL types that the skinned controls are
// written in: rectangles, colours, text-drawing flags, mouse-message flags,
// shift states and the event signatures.
#pragma once

#include <QObject>
#include <QRect>
#include <cstdint>
#include <functional>

namespace fb {

using TObject = QObject;

// A rectangle whose right and bottom edges lie just outside it.
struct TRect {
    int Left = 0;
    int Top = 0;
    int Right = 0;
    int Bottom = 0;

    [[nodiscard]] int Width() const { return Right - Left; }
    [[nodiscard]] int Height() const { return Bottom - Top; }
    [[nodiscard]] QRect ToQRect() const { return QRect(Left, Top, Right - Left, Bottom - Top); }
    friend bool operator==(const TRect&, const TRect&) = default;
};

[[nodiscard]] constexpr TRect Rect(int left, int top, int right, int bottom) {
    return TRect{left, top, right, bottom};
}

// Text alignment of a caption, with the original's ordinals.
enum TAlignment : std::uint8_t { taLeftJustify = 0, taRightJustify = 1, taCenter = 2 };

enum TMouseButton : std::uint8_t { mbLeft = 0, mbRight = 1, mbMiddle = 2 };

// Bit flags of a shift state, in the order of the original's set.
using TShiftState = std::uint8_t;
inline constexpr TShiftState ssShift = 1U << 0;
inline constexpr TShiftState ssAlt = 1U << 1;
inline constexpr TShiftState ssCtrl = 1U << 2;
inline constexpr TShiftState ssLeft = 1U << 3;
inline constexpr TShiftState ssRight = 1U << 4;
inline constexpr TShiftState ssMiddle = 1U << 5;
inline constexpr TShiftState ssDouble = 1U << 6;

// Key flags of a mouse message.
inline constexpr std::uint32_t MK_LBUTTON = 0x0001;
inline constexpr std::uint32_t MK_RBUTTON = 0x0002;
inline constexpr std::uint32_t MK_SHIFT = 0x0004;
inline constexpr std::uint32_t MK_CONTROL = 0x0008;
inline constexpr std::uint32_t MK_MBUTTON = 0x0010;

// A mouse message: key flags and the position as the two 16-bit halves of
// the message's parameter, so a position left of or above the window reads
// as a large unsigned value, as it does on Windows.
struct TWMMouse {
    std::uint32_t Keys = 0;
    std::uint16_t XPos = 0;
    std::uint16_t YPos = 0;
};

struct TWMSize {
    int Width = 0;
    int Height = 0;
};

// Shift state from a mouse message's key flags; Alt is never among them.
[[nodiscard]] TShiftState KeysToShiftState(std::uint32_t keys);

// DrawTextA format flags.
inline constexpr unsigned DT_TOP = 0x0000;
inline constexpr unsigned DT_LEFT = 0x0000;
inline constexpr unsigned DT_CENTER = 0x0001;
inline constexpr unsigned DT_RIGHT = 0x0002;
inline constexpr unsigned DT_VCENTER = 0x0004;
inline constexpr unsigned DT_BOTTOM = 0x0008;
inline constexpr unsigned DT_WORDBREAK = 0x0010;
inline constexpr unsigned DT_SINGLELINE = 0x0020;
inline constexpr unsigned DT_CALCRECT = 0x0400;

// Background modes of SetBkMode.
inline constexpr int TRANSPARENT = 1;
inline constexpr int OPAQUE = 2;

// Extended window styles.
inline constexpr std::uint32_t WS_EX_TRANSPARENT = 0x00000020;

enum class TOperation : std::uint8_t { opInsert, opRemove };

using TNotifyEvent = std::function<void(TObject* Sender)>;
using TMouseEvent =
    std::function<void(TObject* Sender, TMouseButton Button, TShiftState Shift, int X, int Y)>;
using TKeyEvent = std::function<void(TObject* Sender, std::uint16_t& Key, TShiftState Shift)>;
using TKeyPressEvent = std::function<void(TObject* Sender, QChar& Key)>;

// a * b / c with a 64-bit intermediate, rounded to the nearest integer (half
// away from zero); -1 when c is 0, as Windows' MulDiv gives.
[[nodiscard]] int MulDiv(int a, int b, int c);

}  // namespace fb
