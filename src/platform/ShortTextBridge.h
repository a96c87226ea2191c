// Unicode texts of the widgets meet the code-page-1254 short-text functions
// of the shared utilities here.
#pragma once

#include <QString>
#include <functional>
#include <string_view>

#include "ShortText.h"

namespace fb {

// True when code page 1254 has the character (a surrogate half never is).
[[nodiscard]] bool InCp1254(QChar character);

// The text in code page 1254, with "?" for each character 1254 lacks.
[[nodiscard]] ShortText ToShortTextLossy(const QString& text);
[[nodiscard]] QString FromShortText(std::string_view text);

// Runs a short-text function on a Unicode text. A character 1254 lacks
// passes through it as one stand-in byte the function leaves alone (not a
// blank, letter, digit or punctuation it acts on) and comes back as itself,
// so such characters are neither lost nor turned into "?".
[[nodiscard]] QString ThroughShortText(const QString& text,
                                       const std::function<ShortText(std::string_view)>& convert);

}  // namespace fb
