// Code page 1254 (Turkish Windows) <-> UTF-8. Texts the user sees and file
// names are UTF-8; the short-text functions run on 1254 bytes.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "ShortText.h"

namespace fb {

// Every byte maps to a character; the seven bytes 1254 leaves undefined
// (0x81, 0x8D, 0x8E, 0x8F, 0x90, 0x9D, 0x9E) map to the C1 controls of the
// same value, as Windows' own conversion does, so the trip is lossless.
// (0x9F is defined: U+0178, the capital Y with diaeresis.)
std::string cp1254ToUtf8(std::string_view cp1254);

// nullopt when the text is not valid UTF-8 or holds a character 1254 lacks.
// Neither conversion cuts: a whole file converts as one text.
std::optional<ShortText> utf8ToCp1254(std::string_view utf8);

// As above, with '?' for every character 1254 lacks (and every invalid byte).
ShortText utf8ToCp1254Lossy(std::string_view utf8);

// Number of characters (code points) of a UTF-8 text; an invalid byte counts
// as one character.
std::size_t utf8Length(std::string_view utf8);

// The first `count` characters of a UTF-8 text, never splitting one.
std::string utf8Left(std::string_view utf8, std::size_t count);

}  // namespace fb
