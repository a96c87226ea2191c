// Letter case that knows the Turkish letters, the dotted and the dotless i
// among them, and the name-style case the edit box applies while the user
// types. Pure functions on code-page-1254 short texts; they never fail.
#pragma once

#include <cstdint>
#include <string_view>

#include "ShortText.h"

namespace fb {

// Modes of NormalizeCase. A mode above 3 acts as kCaseAllUpper.
inline constexpr std::uint8_t kCaseLastWordUpper = 0;  // "Ali YILMAZ"; one word: "Ali"
inline constexpr std::uint8_t kCaseAllUpper = 1;       // "ALİ YILMAZ"
inline constexpr std::uint8_t kCaseCapitalised = 2;    // "Ali Yılmaz"
inline constexpr std::uint8_t kCaseAllLower = 3;       // "ali yılmaz"

// With keepTurkish set, i <-> İ and ı <-> I and the pairs Ç, Ğ, Ö, Ş, Ü keep
// their Turkish letters, and a letter already in the asked case is left as it
// is. With it clear, every Turkish letter becomes its plain Latin letter in
// the asked case (ı and İ both become I or i), so the result holds none.
// Bytes other than A-Z, a-z and the fourteen Turkish letters are unchanged,
// the other accented letters of the code page included.
[[nodiscard]] char TurkishUpper(char character, bool keepTurkish);
[[nodiscard]] char TurkishLower(char character, bool keepTurkish);
[[nodiscard]] ShortText TurkishUpper(std::string_view text, bool keepTurkish);
[[nodiscard]] ShortText TurkishLower(std::string_view text, bool keepTurkish);

// Trailing blanks removed, runs of blanks reduced to one and a leading blank
// dropped, then the case of `mode` applied. Capitalised means the first
// letter and every letter after a blank or a "." in capitals, the rest small.
// An empty or all-blank text gives the empty text.
[[nodiscard]] ShortText NormalizeCase(std::string_view text, std::uint8_t mode, bool keepTurkish);

}  // namespace fb
