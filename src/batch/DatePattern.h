// The pattern of names by date: strftime-style fields of the date a photo
// was taken, with text between them ("%Y%m%d_%H%M%S" gives 20240512_143000).
// Only date and time fields are taken, all numeric and of fixed width, and
// nothing that could make a name into a path or a name of its own: no "/",
// no control character, at least one field (so a name is never "." or "..")
// and a name well within the 255 bytes a file name may have.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "TakenDate.h"

namespace fb {

inline constexpr std::string_view kDefaultDatePattern = "%Y%m%d_%H%M%S";

// The fields a pattern may hold, as the help lists them.
inline constexpr std::string_view kDatePatternFields = "%Y %y %m %d %j %H %M %S %F %%";

// The longest name a pattern may make before its burst number and extension.
inline constexpr std::size_t kMaxDateNameBytes = 200;

struct DatePatternParse;

class DatePattern {
  public:
    // The date in the pattern's form.
    [[nodiscard]] std::string format(const TakenDate& date) const;
    [[nodiscard]] const std::string& text() const { return text_; }
    bool operator==(const DatePattern&) const = default;

  private:
    friend DatePatternParse parseDatePattern(std::string_view text);
    struct Piece {
        char field = 0;    // 0: literal text
        std::string text;  // for literal text
        bool operator==(const Piece&) const = default;
    };
    std::vector<Piece> pieces_;
    std::string text_;
};

// Why a pattern is refused.
enum class DatePatternError {
    None,
    UnknownField,  // "%" followed by something not in kDatePatternFields
    LonePercent,   // a "%" at the end
    Slash,         // a "/": the name would be a path
    ControlCharacter,
    NoField,  // no date or time field at all
    TooLong,  // names longer than kMaxDateNameBytes
};

struct DatePatternParse {
    std::optional<DatePattern> pattern;
    DatePatternError error = DatePatternError::None;
    std::string field;  // the unknown field, "%" and what follows it
};

[[nodiscard]] DatePatternParse parseDatePattern(std::string_view text);

}  // namespace fb
