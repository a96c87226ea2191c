// Colours as the controls store them: 0 or more is an RGB value with red in
// the lowest byte, a negative value names one of the system colours, which
// here come from the application's palette.
#pragma once

#include <QColor>
#include <cstdint>

namespace fb {

using TColor = std::int32_t;

inline constexpr TColor clBlack = 0x000000;
inline constexpr TColor clGray = 0x808080;
inline constexpr TColor clSilver = 0xC0C0C0;
inline constexpr TColor clWhite = 0xFFFFFF;
inline constexpr TColor clRed = 0x0000FF;
inline constexpr TColor clLime = 0x00FF00;
inline constexpr TColor clBlue = 0xFF0000;

// System colours: the top bit set, the Windows colour index in the low byte.
inline constexpr TColor SystemColour(int index) {
    return static_cast<TColor>(0x80000000U | static_cast<std::uint32_t>(index));
}
inline constexpr TColor clScrollBar = SystemColour(0);
inline constexpr TColor clBackground = SystemColour(1);
inline constexpr TColor clActiveCaption = SystemColour(2);
inline constexpr TColor clWindow = SystemColour(5);
inline constexpr TColor clWindowText = SystemColour(8);
inline constexpr TColor clHighlight = SystemColour(13);
inline constexpr TColor clHighlightText = SystemColour(14);
inline constexpr TColor clBtnFace = SystemColour(15);
inline constexpr TColor clBtnShadow = SystemColour(16);
inline constexpr TColor clGrayText = SystemColour(17);
inline constexpr TColor clBtnText = SystemColour(18);
inline constexpr TColor clBtnHighlight = SystemColour(20);
inline constexpr TColor cl3DDkShadow = SystemColour(21);
inline constexpr TColor cl3DLight = SystemColour(22);
inline constexpr TColor clInfoText = SystemColour(23);
inline constexpr TColor clInfoBk = SystemColour(24);

// The colour to paint with: explicit colours as they are, system colours
// from the application's palette (the active group).
[[nodiscard]] QColor ColorToQColor(TColor colour);

}  // namespace fb
