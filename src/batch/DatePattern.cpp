// Parsing and applying the pattern of names by date.
#include "DatePattern.h"

#include <algorithm>
#include <cstdio>

namespace fb {
namespace {

// How many characters a field gives; 0 for no field of ours.
std::size_t fieldWidth(char field) {
    // These widths have to agree with what format writes for each field, since parseDatePattern
    // adds them up to hold names to kMaxDateNameBytes. F is 10 for a four-digit year, two dashes
    // and two fields of two digits.
    switch (field) {
        case 'Y':
            return 4;
        case 'j':
            return 3;
        case 'F':
            return 10;
        case 'y':
        case 'm':
        case 'd':
        case 'H':
        case 'M':
        case 'S':
            return 2;
        default:
            return 0;
    }
}

// A year that 4 divides is a leap year unless it ends a century that 400 does not divide: 2000 and
// 2024 are, 1900 is not.
bool isLeapYear(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// Adds the days before the month, the day, and the leap day once February is past: 1 March gives
// 59 + 1 + 1 = 61 in 2024 and 60 in 2023. The month indexes the table, so it must be 1 to 12.
int dayOfYear(const TakenDate& date) {
    static constexpr int kBefore[] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
    return kBefore[date.month - 1] + date.day + (date.month > 2 && isLeapYear(date.year) ? 1 : 0);
}

// Pads with zeros on the left, so 7 at width 2 gives "07". The width is a minimum: names keep
// their counted length only while values have no more digits than that.
void append(std::string& out, int value, int width) {
    char text[16];
    std::snprintf(text, sizeof text, "%0*d", width, value);
    out += text;
}

// The bytes of the UTF-8 sequence that starts at `at` (1 for a stray byte).
std::size_t sequenceLength(std::string_view text, std::size_t at) {
    const auto lead = static_cast<unsigned char>(text[at]);
    const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    // A sequence cut off by the end of the text counts only the bytes that are left.
    return std::min(length, text.size() - at);
}

}  // namespace

// Joins the pieces in the order they were parsed. The parser stores only fields that fieldWidth
// knows, so a new field needs a case here too, or it would add nothing to the name.
std::string DatePattern::format(const TakenDate& date) const {
    std::string name;
    for (const Piece& piece : pieces_) {
        switch (piece.field) {
            case 0:
                name += piece.text;
                break;
            case 'Y':
                append(name, date.year, 4);
                break;
            case 'y':
                append(name, date.year % 100, 2);
                break;
            case 'm':
                append(name, date.month, 2);
                break;
            case 'd':
                append(name, date.day, 2);
                break;
            case 'j':
                append(name, dayOfYear(date), 3);
                break;
            case 'H':
                append(name, date.hour, 2);
                break;
            case 'M':
                append(name, date.minute, 2);
                break;
            case 'S':
                append(name, date.second, 2);
                break;
            case 'F':
                append(name, date.year, 4);
                name += '-';
                append(name, date.month, 2);
                name += '-';
                append(name, date.day, 2);
                break;
            default:
                break;
        }
    }
    return name;
}

// Reads the text once and stops at the first character it must refuse; the checks on the whole
// pattern wait until the end. The pattern is set only when all of them pass. "%Y-%m" gives the
// pieces Y, "-" and m, with a length of 4 + 1 + 2 = 7.
DatePatternParse parseDatePattern(std::string_view text) {
    DatePatternParse result;
    DatePattern pattern;
    pattern.text_ = std::string(text);
    std::size_t length = 0;
    bool anyField = false;
    auto literal = [&](std::string_view piece) {
        // Neighbouring literal characters share one piece, so "a%%b" is held as the single text
        // "a%b".
        if (pattern.pieces_.empty() || pattern.pieces_.back().field != 0) {
            pattern.pieces_.push_back({});
        }
        pattern.pieces_.back().text += piece;
        length += piece.size();
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Unsigned, because where char is signed the bytes of a UTF-8 character would be negative
        // and be refused as control characters.
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '/') {
            result.error = DatePatternError::Slash;
            return result;
        }
        if (c < 0x20 || c == 0x7F) {
            result.error = DatePatternError::ControlCharacter;
            return result;
        }
        if (c != '%') {
            literal(text.substr(i, 1));
            continue;
        }
        if (i + 1 == text.size()) {
            result.error = DatePatternError::LonePercent;
            return result;
        }
        const char field = text[i + 1];
        if (field == '%') {
            literal("%");
        } else if (const std::size_t width = fieldWidth(field); width > 0) {
            pattern.pieces_.push_back({field, {}});
            length += width;
            anyField = true;
        } else {
            result.error = DatePatternError::UnknownField;
            // Takes the whole character after the percent sign, so that a message showing the
            // field does not cut a UTF-8 sequence in half.
            result.field = "%" + std::string(text.substr(i + 1, sequenceLength(text, i + 1)));
            return result;
        }
        // Passes the character after the percent sign; the loop itself passes only one.
        ++i;
    }
    if (!anyField) {
        result.error = DatePatternError::NoField;
    } else if (length > kMaxDateNameBytes) {
        result.error = DatePatternError::TooLong;
    } else {
        result.pattern = std::move(pattern);
    }
    return result;
}

}  // namespace fb
