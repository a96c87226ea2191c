// Reading dates from EXIF and XMP. A TIFF structure is walked through a
// ByteSource, a few bytes at a time, so that a whole TIFF file is never read
// for its dates; every offset and count is checked before use, and a field
// that does not read is passed over for the next source.
#include "TakenDate.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "Metadata.h"

namespace fb {
namespace {

// Finds when a photo was taken, from a TIFF structure or an XMP packet, and writes such a date as
// ISO text. For EXIF, TiffWalk reads the byte order and then whole directories, DateFields
// collects the date texts of one directory, and parseExifDate turns them into a TakenDate; the
// EXIF directory is tried before the first one. For XMP, readXmpDates supplies the values and
// parseXmpDate reads them. Malformed digits become -1 along the way and are refused by the range
// checks, so a date is returned only when its parts are possible.
constexpr std::uint16_t kTagExifPointer = 0x8769;
constexpr std::uint16_t kTagDateTimeOriginal = 0x9003;
constexpr std::uint16_t kTagCreateDate = 0x9004;
constexpr std::uint16_t kTagOffsetTimeOriginal = 0x9011;
constexpr std::uint16_t kTagOffsetTimeDigitized = 0x9012;
constexpr std::uint16_t kTagSubSecTimeOriginal = 0x9291;
constexpr std::uint16_t kTagSubSecTimeDigitized = 0x9292;

// A directory of more entries than this is damaged; only so many are read.
constexpr std::uint32_t kMaxEntries = 1024;
// A date, an offset or a sub-second field is a few bytes; a larger count is
// read only this far.
constexpr std::size_t kMaxTextBytes = 64;

// A plain comparison, so the answer depends neither on the locale nor on the sign of char.
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// The number in text[at, at + width), all digits; -1 otherwise.
int digitsAt(std::string_view text, std::size_t at, std::size_t width) {
    // The first test must come first: with `at` past the end, the unsigned subtraction would wrap
    // to a huge number and let the read through.
    if (at > text.size() || text.size() - at < width) {
        return -1;
    }
    int value = 0;
    for (std::size_t i = at; i < at + width; ++i) {
        if (!isDigit(text[i])) {
            return -1;
        }
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

// ASCII fields in TIFF end in a NUL and may be padded, so both NULs and spaces come off the end,
// but only spaces off the front.
std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.back() == '\0' || text.back() == ' ')) {
        text.remove_suffix(1);
    }
    while (!text.empty() && text.front() == ' ') {
        text.remove_prefix(1);
    }
    return text;
}

// 2000 is a leap year by the last test, 1900 is not, and 2024 is by the first.
bool isLeapYear(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// The month must already be 1 to 12, as it indexes the table; inRange tests it before calling.
int daysIn(int year, int month) {
    static constexpr std::array<int, 12> kDays = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && isLeapYear(year) ? 29 : kDays[static_cast<std::size_t>(month - 1)];
}

// This is also where a failed digitsAt is caught, since -1 is below every lower bound. The order
// matters: the month is checked before daysIn uses it. Second 60 is allowed for leap seconds.
bool inRange(const TakenDate& d) {
    return d.year >= 1 && d.year <= 9999 && d.month >= 1 && d.month <= 12 && d.day >= 1 &&
           d.day <= daysIn(d.year, d.month) && d.hour >= 0 && d.hour <= 23 && d.minute >= 0 &&
           d.minute <= 59 && d.second >= 0 && d.second <= 60;
}

// Digits of a fraction of a second: at most nine are kept.
std::optional<int> fractionOf(std::string_view digits) {
    if (digits.empty()) {
        return std::nullopt;
    }
    int nanoseconds = 0;
    // Always runs nine places, filling missing digits with zeros, so the result is in nanoseconds:
    // "25" gives 25 and then seven zeros, 250000000. The largest result, 999999999, fits an int.
    for (std::size_t i = 0; i < 9; ++i) {
        if (i < digits.size() && !isDigit(digits[i])) {
            return std::nullopt;
        }
        nanoseconds = nanoseconds * 10 + (i < digits.size() ? digits[i] - '0' : 0);
    }
    // Digits past the ninth are cut off, not rounded, but must still be digits. The minimum keeps
    // substr from throwing on a shorter text.
    for (char c : digits.substr(std::min<std::size_t>(9, digits.size()))) {
        if (!isDigit(c)) {
            return std::nullopt;
        }
    }
    return nanoseconds;
}

// "+03:00", "-0530", "+03" (XMP also "Z"): minutes east of UTC.
std::optional<int> offsetOf(std::string_view text, bool zulu) {
    if (zulu && text == "Z") {
        return 0;
    }
    if (text.size() < 3 || (text[0] != '+' && text[0] != '-')) {
        return std::nullopt;
    }
    const int hours = digitsAt(text, 1, 2);
    int minutes = 0;
    // The length picks the form, so trailing characters are refused. In "-0530" the hours are 5
    // and the minutes 30, which makes 330 and then -330.
    if (text.size() == 6 && text[3] == ':') {
        minutes = digitsAt(text, 4, 2);
    } else if (text.size() == 5) {
        minutes = digitsAt(text, 3, 2);
    } else if (text.size() != 3) {
        return std::nullopt;
    }
    // Catches the -1 of non-digits as well as values too large.
    if (hours < 0 || hours > 23 || minutes < 0 || minutes > 59) {
        return std::nullopt;
    }
    const int offset = hours * 60 + minutes;
    // The sign is applied to the whole sum, so "-00:30" gives -30 even though its hours are zero.
    return text[0] == '-' ? -offset : offset;
}

// A TIFF structure's numbers in its byte order.
class TiffWalk {
  public:
    explicit TiffWalk(ByteSource& source) : source_(source) {}

    // Must succeed before any other method is used: it sets the byte order that u16 and u32 depend
    // on, and the first directory's offset. The order has to be known before the 42 can be
    // checked.
    bool start() {
        std::array<unsigned char, 8> header{};
        if (source_.readAt(0, header) != header.size()) {
            return false;
        }
        if (header[0] == 'I' && header[1] == 'I') {
            little_ = true;
        } else if (!(header[0] == 'M' && header[1] == 'M')) {
            return false;
        }
        if (u16(header.data() + 2) != 42) {
            return false;
        }
        firstDirectory_ = u32(header.data() + 4);
        return true;
    }
    std::uint32_t firstDirectory() const { return firstDirectory_; }

    struct Entry {
        std::uint16_t tag = 0;
        std::uint16_t type = 0;
        std::uint32_t count = 0;
        // Kept as raw bytes because only the type and count tell whether they are text, a number
        // or an offset.
        std::array<unsigned char, 4> value{};  // the value, or its offset
    };

    // The entries of the directory at `offset` that lie within the bytes.
    std::vector<Entry> directory(std::uint32_t offset) {
        std::array<unsigned char, 2> countBytes{};
        if (source_.readAt(offset, countBytes) != countBytes.size()) {
            return {};
        }
        const std::uint32_t count = std::min<std::uint32_t>(u16(countBytes.data()), kMaxEntries);
        // The sum is made in 64 bits so that an offset near the top of the 32-bit range cannot
        // wrap to the start. With the capped count, at most 1024 * 12 = 12288 bytes are asked for.
        const std::vector<unsigned char> raw =
            source_.bytesAt(std::uint64_t{offset} + 2, std::size_t{count} * 12);
        std::vector<Entry> entries;
        // Takes only whole 12-byte entries, so if fewer bytes come back than the count promised, a
        // partial last entry is dropped.
        for (std::size_t at = 0; at + 12 <= raw.size(); at += 12) {
            Entry entry;
            entry.tag = static_cast<std::uint16_t>(u16(raw.data() + at));
            entry.type = static_cast<std::uint16_t>(u16(raw.data() + at + 2));
            entry.count = u32(raw.data() + at + 4);
            std::copy_n(raw.data() + at + 8, 4, entry.value.begin());
            entries.push_back(entry);
        }
        return entries;
    }

    // An ASCII (or BYTE, UNDEFINED) field's bytes, at most kMaxTextBytes.
    std::string text(const Entry& entry) {
        if (entry.type != 1 && entry.type != 2 && entry.type != 7) {
            return {};
        }
        const std::size_t size = std::min<std::size_t>(entry.count, kMaxTextBytes);
        // TIFF stores a value of up to four bytes in the entry itself, from its first byte on; a
        // longer one is replaced by its offset. A sub-second text "25" with its NUL has count 3
        // and is read in place.
        if (entry.count <= 4) {
            return std::string(entry.value.begin(), entry.value.begin() + size);
        }
        const std::vector<unsigned char> bytes = source_.bytesAt(u32(entry.value.data()), size);
        return std::string(bytes.begin(), bytes.end());
    }

    // A pointer to another directory (LONG or IFD, one value).
    std::optional<std::uint32_t> pointer(const Entry& entry) const {
        if ((entry.type != 4 && entry.type != 13) || entry.count != 1) {
            return std::nullopt;
        }
        return u32(entry.value.data());
    }

  private:
    std::uint32_t u16(const unsigned char* p) const {
        return little_ ? p[0] | (p[1] << 8) : (p[0] << 8) | p[1];
    }
    std::uint32_t u32(const unsigned char* p) const {
        return little_ ? p[0] | (p[1] << 8) | (p[2] << 16) | (std::uint32_t{p[3]} << 24)
                       : (std::uint32_t{p[0]} << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
    }

    // Held by reference, so the source must outlive the walk.
    ByteSource& source_;
    bool little_ = false;
    std::uint32_t firstDirectory_ = 0;
};

// The date fields of one directory, as their texts.
struct DateFields {
    std::string original, originalSubSeconds, originalOffset;
    std::string created, createdSubSeconds, createdOffset;

    // A field of another type gives an empty text, which leaves its slot free for a later entry
    // with the same tag.
    void take(TiffWalk& tiff, const std::vector<TiffWalk::Entry>& entries) {
        for (const TiffWalk::Entry& entry : entries) {
            std::string* into = nullptr;
            switch (entry.tag) {
                case kTagDateTimeOriginal:
                    into = &original;
                    break;
                case kTagSubSecTimeOriginal:
                    into = &originalSubSeconds;
                    break;
                case kTagOffsetTimeOriginal:
                    into = &originalOffset;
                    break;
                case kTagCreateDate:
                    into = &created;
                    break;
                case kTagSubSecTimeDigitized:
                    into = &createdSubSeconds;
                    break;
                case kTagOffsetTimeDigitized:
                    into = &createdOffset;
                    break;
                default:
                    break;
            }
            // The first of equal tags counts, as in a reader that sorts them.
            if (into != nullptr && into->empty()) {
                *into = tiff.text(entry);
            }
        }
    }

    // Each date goes with its own sub-seconds and offset, so the parts of the two are not mixed.
    // The second is used when the first is missing or does not parse.
    std::optional<TakenDate> date() const {
        if (auto taken = parseExifDate(original, originalSubSeconds, originalOffset)) {
            return taken;
        }
        return parseExifDate(created, createdSubSeconds, createdOffset);
    }
};

// 0..99 as two digits.
std::string twoDigits(int value) {
    // The braces list two characters, making a two-character string; 7 gives "07".
    return {static_cast<char>('0' + value / 10 % 10), static_cast<char>('0' + value % 10)};
}

}  // namespace

std::optional<TakenDate> parseExifDate(std::string_view dateTime, std::string_view subSeconds,
                                       std::string_view offset) {
    const std::string_view text = trimmed(dateTime);
    // The length is tested first, which makes the fixed positions valid to index. Both date
    // separators must be the same, either ':' or '-'.
    if (text.size() != 19 || text[10] != ' ' || text[13] != ':' || text[16] != ':' ||
        text[4] != text[7] || (text[4] != ':' && text[4] != '-')) {
        return std::nullopt;
    }
    TakenDate date;
    date.year = digitsAt(text, 0, 4);
    date.month = digitsAt(text, 5, 2);
    date.day = digitsAt(text, 8, 2);
    date.hour = digitsAt(text, 11, 2);
    date.minute = digitsAt(text, 14, 2);
    date.second = digitsAt(text, 17, 2);
    if (!inRange(date)) {
        return std::nullopt;
    }
    // Unlike in parseXmpDate, a bad fraction or offset does not cost the date: the fraction
    // becomes 0 and the offset stays unset.
    date.nanosecond = fractionOf(trimmed(subSeconds)).value_or(0);
    date.offsetMinutes = offsetOf(trimmed(offset), false);
    return date;
}

std::optional<TakenDate> parseXmpDate(std::string_view text) {
    text = trimmed(text);
    if (text.size() < 10 || text[4] != '-' || text[7] != '-') {
        return std::nullopt;
    }
    TakenDate date;
    date.year = digitsAt(text, 0, 4);
    date.month = digitsAt(text, 5, 2);
    date.day = digitsAt(text, 8, 2);
    std::string_view rest = text.substr(10);
    // A date alone is accepted, its time fields keeping TakenDate's defaults. For
    // "T07:08:09.25+02:00", six characters give 07:08, the next three the second 9, ".25" the
    // fraction 250000000, and "+02:00" is left as the offset, 120.
    if (!rest.empty()) {
        if (rest[0] != 'T' && rest[0] != ' ') {
            return std::nullopt;
        }
        date.hour = digitsAt(rest, 1, 2);
        // Hours without minutes are refused, as the -1 fails inRange.
        date.minute = rest.size() >= 6 && rest[3] == ':' ? digitsAt(rest, 4, 2) : -1;
        rest = rest.substr(std::min<std::size_t>(6, rest.size()));
        if (rest.size() >= 3 && rest[0] == ':') {
            date.second = digitsAt(rest, 1, 2);
            rest = rest.substr(3);
            if (!rest.empty() && rest[0] == '.') {
                std::size_t end = 1;
                while (end < rest.size() && isDigit(rest[end])) {
                    ++end;
                }
                const auto fraction = fractionOf(rest.substr(1, end - 1));
                if (!fraction) {
                    return std::nullopt;
                }
                date.nanosecond = *fraction;
                rest = rest.substr(end);
            }
        }
        if (!rest.empty()) {
            // Whatever remains must be a complete offset, so stray characters after the time
            // refuse the whole date.
            date.offsetMinutes = offsetOf(rest, true);
            if (!date.offsetMinutes) {
                return std::nullopt;
            }
        }
    }
    if (!inRange(date)) {
        return std::nullopt;
    }
    return date;
}

std::optional<TakenDate> exifDateTaken(ByteSource& source) {
    TiffWalk tiff(source);
    if (!tiff.start()) {
        return std::nullopt;
    }
    const std::vector<TiffWalk::Entry> first = tiff.directory(tiff.firstDirectory());
    DateFields inFirst;
    inFirst.take(tiff, first);
    for (const TiffWalk::Entry& entry : first) {
        if (entry.tag != kTagExifPointer) {
            continue;
        }
        // A pointer back to the first directory is skipped, as its dates are already in inFirst.
        // Pointers inside the EXIF directory are not followed, so a file cannot send the walk in
        // circles.
        if (const auto at = tiff.pointer(entry); at && *at != tiff.firstDirectory()) {
            DateFields inExif;
            inExif.take(tiff, tiff.directory(*at));
            if (auto date = inExif.date()) {
                return date;
            }
        }
        // Only the first EXIF pointer counts, even if it led to no date.
        break;
    }
    return inFirst.date();
}

std::optional<TakenDate> xmpDateTaken(std::span<const unsigned char> packet) {
    const std::vector<XmpValue> values = readXmpDates(packet);
    // The outer loop sets the preference: DateCreated wins wherever it stands in the packet, and
    // CreateDate is tried once no DateCreated has parsed.
    for (XmpProperty property : {XmpProperty::DateCreated, XmpProperty::CreateDate}) {
        for (const XmpValue& value : values) {
            if (value.property == property && !value.items.empty()) {
                if (auto date = parseXmpDate(value.items.front().text)) {
                    return date;
                }
            }
        }
    }
    return std::nullopt;
}

std::string isoText(const TakenDate& date) {
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", date.year, date.month,
                  date.day, date.hour, date.minute, date.second);
    std::string iso = text;
    if (date.nanosecond > 0) {
        std::snprintf(text, sizeof text, ".%09d", date.nanosecond);
        std::string fraction = text;
        // Ends before the point because a fraction above zero has a digit other than 0:
        // ".250000000" becomes ".25".
        while (fraction.back() == '0') {
            fraction.pop_back();
        }
        iso += fraction;
    }
    // An unknown offset adds nothing, while a known zero is written as "+00:00".
    if (date.offsetMinutes) {
        const int offset = *date.offsetMinutes;
        // The sign is written apart from the digits, which come from the absolute value: -330
        // gives '-', 330 / 60 = 5 and 330 % 60 = 30, so "-05:30". Dividing -30 directly would give
        // zero hours and lose the sign.
        iso += offset < 0 ? '-' : '+';
        iso += twoDigits((offset < 0 ? -offset : offset) / 60) + ":" +
               twoDigits((offset < 0 ? -offset : offset) % 60);
    }
    return iso;
}

}  // namespace fb
