// System colours map to the palette roles that play the same part in Qt.
#include "Colour.h"

#include <QGuiApplication>
#include <QPalette>

namespace fb {
namespace {

QPalette::ColorRole RoleFor(int index, QPalette::ColorGroup& group) {
    group = QPalette::Active;
    switch (index) {
        case 0:  // scroll bar
            return QPalette::Mid;
        case 2:   // active caption
        case 13:  // highlight
            return QPalette::Highlight;
        case 5:  // window (the inside of edit boxes and lists)
            return QPalette::Base;
        case 6:   // window frame
        case 21:  // 3-D dark shadow
            return QPalette::Shadow;
        case 7:  // menu text
        case 8:  // window text
            return QPalette::WindowText;
        case 14:  // highlighted text
            return QPalette::HighlightedText;
        case 15:  // button face
            return QPalette::Button;
        case 16:  // button shadow
            return QPalette::Dark;
        case 17:  // grey text
            group = QPalette::Disabled;
            return QPalette::Text;
        case 18:  // button text
            return QPalette::ButtonText;
        case 20:  // button highlight
            return QPalette::Light;
        case 22:  // 3-D light
            return QPalette::Midlight;
        case 23:  // tooltip text
            return QPalette::ToolTipText;
        case 24:  // tooltip background
            return QPalette::ToolTipBase;
        default:  // desktop, menus, captions and the rest
            return QPalette::Window;
    }
}

}  // namespace

QColor ColorToQColor(TColor colour) {
    if (colour >= 0) {
        const auto value = static_cast<std::uint32_t>(colour);
        return QColor(static_cast<int>(value & 0xFFU), static_cast<int>((value >> 8) & 0xFFU),
                      static_cast<int>((value >> 16) & 0xFFU));
    }
    QPalette::ColorGroup group = QPalette::Active;
    const QPalette::ColorRole role =
        RoleFor(static_cast<int>(static_cast<std::uint32_t>(colour) & 0xFFU), group);
    const QPalette palette = qGuiApp != nullptr ? QGuiApplication::palette() : QPalette();
    return palette.color(group, role);
}

}  // namespace fb
