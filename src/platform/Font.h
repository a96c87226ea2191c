// A control font as the original keeps it: name, height in pixels (negative
// for the character height), colour, character set and style. Qt draws it
// as a QFont; the colour stays beside it.
#pragma once

#include <QFont>
#include <QString>
#include <cstdint>

#include "Colour.h"

namespace fb {

// Bit flags of a font style.
using TFontStyles = std::uint8_t;
inline constexpr TFontStyles fsBold = 1U << 0;
inline constexpr TFontStyles fsItalic = 1U << 1;
inline constexpr TFontStyles fsUnderline = 1U << 2;
inline constexpr TFontStyles fsStrikeOut = 1U << 3;

inline constexpr std::uint8_t DEFAULT_CHARSET = 1;
inline constexpr std::uint8_t TURKISH_CHARSET = 162;

class TFont {
  public:
    // The platform's default control font: "MS Sans Serif", height -11,
    // window-text colour, default character set, no style.
    TFont() = default;

    QString Name = QStringLiteral("MS Sans Serif");
    int Height = -11;
    TColor Color = clWindowText;
    std::uint8_t Charset = DEFAULT_CHARSET;
    TFontStyles Style = 0;

    // Size in points at 96 pixels per inch, derived from Height as the
    // original does: Size = -Height * 72 / 96, rounded.
    [[nodiscard]] int Size() const;
    void SetSize(int points);

    void Assign(const TFont& other) { *this = other; }

    // "MS Sans Serif" becomes the desktop's sans-serif font at the same
    // pixel height.
    [[nodiscard]] QFont ToQFont() const;

    friend bool operator==(const TFont&, const TFont&) = default;
};

}  // namespace fb
