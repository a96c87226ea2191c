// Turkish letter case on code-page-1254 bytes. The C library's toupper and
// tolower are not used: they follow the process locale, and no locale maps
// i to İ and ı to I the way the Turkish pairs below do.
#include "TextCase.h"

#include <cstddef>
#include <string>

namespace fb {

namespace {

// The Turkish letters in code page 1254.
constexpr unsigned char kCapitalCCedilla = 0xC7;  // Ç
constexpr unsigned char kCapitalGBreve = 0xD0;    // Ğ
constexpr unsigned char kCapitalIDot = 0xDD;      // İ
constexpr unsigned char kCapitalODiaeresis = 0xD6;
constexpr unsigned char kCapitalSCedilla = 0xDE;
constexpr unsigned char kCapitalUDiaeresis = 0xDC;
constexpr unsigned char kSmallCCedilla = 0xE7;  // ç
constexpr unsigned char kSmallGBreve = 0xF0;    // ğ
constexpr unsigned char kSmallDotlessI = 0xFD;  // ı
constexpr unsigned char kSmallODiaeresis = 0xF6;
constexpr unsigned char kSmallSCedilla = 0xFE;
constexpr unsigned char kSmallUDiaeresis = 0xFC;

// A Turkish letter other than i/İ/ı/I: its two 1254 forms and the plain
// Latin capital it becomes when the Turkish letters are not kept.
struct TurkishPair {
    unsigned char capital;
    unsigned char small;
    char plainCapital;
};

constexpr TurkishPair kPairs[] = {
    {kCapitalCCedilla, kSmallCCedilla, 'C'},     {kCapitalGBreve, kSmallGBreve, 'G'},
    {kCapitalODiaeresis, kSmallODiaeresis, 'O'}, {kCapitalSCedilla, kSmallSCedilla, 'S'},
    {kCapitalUDiaeresis, kSmallUDiaeresis, 'U'},
};

constexpr char kCaseOffset = 'a' - 'A';

char toChar(unsigned char byte) {
    return static_cast<char>(byte);
}

bool isBlank(char c) {
    return c == ' ';
}

// Runs of blanks become one, blanks at the end go, and then one blank at the
// start (the only one left there) goes too.
ShortText trimBlanks(std::string_view text) {
    ShortText trimmed;
    trimmed.reserve(text.size());
    for (const char c : text) {
        if (!(isBlank(c) && !trimmed.empty() && isBlank(trimmed.back()))) {
            trimmed += c;
        }
    }
    if (!trimmed.empty() && isBlank(trimmed.back())) {
        trimmed.pop_back();
    }
    if (!trimmed.empty() && isBlank(trimmed.front())) {
        trimmed.erase(0, 1);
    }
    return trimmed;
}

}  // namespace

char TurkishUpper(char character, bool keepTurkish) {
    const auto byte = static_cast<unsigned char>(character);
    if (character == 'i') {
        return keepTurkish ? toChar(kCapitalIDot) : 'I';
    }
    if (character >= 'a' && character <= 'z') {
        return static_cast<char>(character - kCaseOffset);
    }
    if (byte == kSmallDotlessI) {
        return 'I';
    }
    if (byte == kCapitalIDot) {
        return keepTurkish ? character : 'I';
    }
    for (const TurkishPair& pair : kPairs) {
        if (byte == pair.small || byte == pair.capital) {
            return keepTurkish ? toChar(pair.capital) : pair.plainCapital;
        }
    }
    return character;
}

char TurkishLower(char character, bool keepTurkish) {
    const auto byte = static_cast<unsigned char>(character);
    if (character == 'I') {
        return keepTurkish ? toChar(kSmallDotlessI) : 'i';
    }
    if (character >= 'A' && character <= 'Z') {
        return static_cast<char>(character + kCaseOffset);
    }
    if (byte == kCapitalIDot) {
        return 'i';
    }
    if (byte == kSmallDotlessI) {
        return keepTurkish ? character : 'i';
    }
    for (const TurkishPair& pair : kPairs) {
        if (byte == pair.small || byte == pair.capital) {
            return keepTurkish ? toChar(pair.small)
                               : static_cast<char>(pair.plainCapital + kCaseOffset);
        }
    }
    return character;
}

ShortText TurkishUpper(std::string_view text, bool keepTurkish) {
    ShortText result = cutShort(text);
    for (char& c : result) {
        c = TurkishUpper(c, keepTurkish);
    }
    return result;
}

ShortText TurkishLower(std::string_view text, bool keepTurkish) {
    ShortText result = cutShort(text);
    for (char& c : result) {
        c = TurkishLower(c, keepTurkish);
    }
    return result;
}

ShortText NormalizeCase(std::string_view text, std::uint8_t mode, bool keepTurkish) {
    ShortText result = trimBlanks(cutShort(text));
    if (mode == kCaseAllLower) {
        return TurkishLower(result, keepTurkish);
    }

    const bool hasBlank = result.find(' ') != ShortText::npos;
    bool capitals = !(mode == kCaseCapitalised || (mode == kCaseLastWordUpper && !hasBlank));

    // Back to front: in mode 0 the last word is met first, while capitals is
    // still on, and the first blank met turns it off for the words before.
    for (std::size_t i = result.size(); i-- > 0;) {
        const char c = result[i];
        if ((isBlank(c) || c == '.') && i + 1 < result.size()) {
            result[i + 1] = TurkishUpper(result[i + 1], keepTurkish);
        }
        if (isBlank(c) && mode == kCaseLastWordUpper) {
            capitals = false;
        }
        result[i] = capitals ? TurkishUpper(c, keepTurkish) : TurkishLower(c, keepTurkish);
    }
    if (!result.empty()) {
        result.front() = TurkishUpper(result.front(), keepTurkish);
    }
    return result;
}

}  // namespace fb
