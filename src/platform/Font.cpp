// Font size and mapping to Qt.
#include "Font.h"

#include "WinTypes.h"

namespace fb {
namespace {
constexpr int kPixelsPerInch = 96;
}

int TFont::Size() const {
    return -MulDiv(Height, 72, kPixelsPerInch);
}

void TFont::SetSize(int points) {
    Height = -MulDiv(points, kPixelsPerInch, 72);
}

QFont TFont::ToQFont() const {
    QFont font;
    if (Name.compare(QLatin1String("MS Sans Serif"), Qt::CaseInsensitive) == 0) {
        // Liberation Sans has Arial's widths, close to those the layouts were
        // made with; the desktop's own sans-serif (often the wide DejaVu
        // Sans) stands in where it is not installed.
        font.setFamilies({QStringLiteral("Liberation Sans"), QStringLiteral("Sans Serif")});
        font.setStyleHint(QFont::SansSerif);
    } else {
        font.setFamily(Name);
    }
    // A negative height is the character height, which is what a pixel size
    // means in Qt; a positive one is the cell height, taken as it is.
    const int pixels = Height < 0 ? -Height : Height;
    if (pixels > 0) {
        font.setPixelSize(pixels);
    }
    font.setBold((Style & fsBold) != 0);
    font.setItalic((Style & fsItalic) != 0);
    font.setUnderline((Style & fsUnderline) != 0);
    font.setStrikeOut((Style & fsStrikeOut) != 0);
    return font;
}

}  // namespace fb
