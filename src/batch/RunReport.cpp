/*
 * Gathers a record for each photo and renders them as CSV or as one JSON object a line, and sums
 * up a run in a closing line. Both formats draw on the same list of fields, so their names and
 * order agree. RunReport::add also links an earlier row to the photo that replaced its output,
 * which needs the records to come in the order the photos were handled. RunTotals keeps separate
 * sums, which totalsLine puts into words.
 */
#include "RunReport.h"

#include <cstdio>

#include "Messages.h"
#include "NamingRule.h"

namespace fb {
namespace {

// The length of the valid UTF-8 sequence at the start of `bytes`, 0 when
// its first byte starts none (a stray continuation byte, an overlong form, a
// surrogate, a code point above U+10FFFF or a sequence cut short).
std::size_t utf8SequenceAt(std::string_view bytes) {
    // Needs at least one byte in `bytes`. The cast matters because char may be signed, which would
    // break the range comparisons.
    auto at = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    const unsigned char lead = at(0);
    if (lead < 0x80) {
        return 1;
    }
    std::size_t length = 0;
    unsigned char low = 0x80;  // the range of the second byte
    unsigned char high = 0xBF;
    // 0xC0 and 0xC1 are left out because they could start only overlong forms.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        // The second byte's range is narrowed here: after 0xE0 a byte below 0xA0 would be
        // overlong, and after 0xED one above 0x9F would be a surrogate.
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        // Likewise, below 0x90 after 0xF0 is overlong, and above 0x8F after 0xF4 lies past
        // U+10FFFF.
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    // The size is tested first, so at(1) and the loop below stay inside the view.
    if (bytes.size() < length || at(1) < low || at(1) > high) {
        return 0;
    }
    for (std::size_t i = 2; i < length; ++i) {
        if (at(i) < 0x80 || at(i) > 0xBF) {
            return 0;
        }
    }
    return length;
}

// Quotes a value only when it holds a comma, a quote or a line break, and doubles the quotes
// inside: a,"b" becomes "a,""b""".
std::string csvField(std::string_view value) {
    if (value.find_first_of(",\"\r\n") == std::string_view::npos) {
        return std::string(value);
    }
    std::string quoted = "\"";
    for (char c : value) {
        if (c == '"') {
            quoted += '"';
        }
        quoted += c;
    }
    return quoted + "\"";
}

const char* actionName(PhotoAction action) {
    switch (action) {
        case PhotoAction::Written:
            return "written";
        case PhotoAction::Copied:
            return "copied";
        case PhotoAction::Skipped:
            return "skipped";
        case PhotoAction::Failed:
            return "failed";
    }
    return "failed";
}

const char* dateSourceName(DateSource source) {
    switch (source) {
        case DateSource::Exif:
            return "exif";
        case DateSource::Xmp:
            return "xmp";
        case DateSource::File:
            return "file";
    }
    // An empty name makes fieldsOf treat the date source as not known.
    return "";
}

// One row's fields, in the columns' order; a value that is not known is
// empty (CSV) or null (JSON).
struct Field {
    const char* name;
    enum Kind { Text, Number, Flag } kind;
    std::string value;  // Text: the bytes; Number: digits; Flag: "yes"/"no"
    bool known;
};

// The one place that sets the columns and their order. Each kind of value has its own mark for
// unknown: an empty text, a width, height or quality of 0, a negative byte count, an unset
// withinLimit. A byte count of 0 is therefore a known value.
std::vector<Field> fieldsOf(const PhotoRecord& r, const std::string& replacedBy) {
    auto text = [](const char* name, const std::string& value) {
        return Field{name, Field::Text, value, !value.empty()};
    };
    auto number = [](const char* name, std::int64_t value, bool known) {
        return Field{name, Field::Number, std::to_string(value), known};
    };
    return {
        text("source", r.sourcePath),
        text("output", r.outputPath),
        text("action", actionName(r.action)),
        text("replaced_earlier", r.replacedSource),
        text("replaced_by", replacedBy),
        number("source_width", r.sourceWidth, r.sourceWidth > 0),
        number("source_height", r.sourceHeight, r.sourceHeight > 0),
        number("output_width", r.outputWidth, r.outputWidth > 0),
        number("output_height", r.outputHeight, r.outputHeight > 0),
        number("source_bytes", r.sourceBytes, r.sourceBytes >= 0),
        number("output_bytes", r.outputBytes, r.outputBytes >= 0),
        number("quality", r.quality, r.quality > 0),
        Field{"within_limit", Field::Flag, r.withinLimit.value_or(false) ? "yes" : "no",
              r.withinLimit.has_value()},
        text("failure", r.failure),
        text("date_source", r.date ? dateSourceName(r.date->source) : ""),
        text("date_taken", r.date ? isoText(r.date->date) : ""),
    };
}

std::string csvRow(const std::vector<Field>& fields, bool header) {
    std::string line;
    for (const Field& field : fields) {
        if (&field != &fields.front()) {
            line += ',';
        }
        // An unknown value leaves its cell empty but keeps its comma, so the columns stay aligned.
        line += header ? field.name : (field.known ? csvField(field.value) : "");
    }
    return line + "\r\n";
}

std::string jsonObject(const std::vector<Field>& fields) {
    std::string object = "{";
    std::string exact;  // base64 of the text fields that are not UTF-8
    for (const Field& field : fields) {
        // More than the opening brace means a field is already there, so a comma is due.
        if (object.size() > 1) {
            object += ',';
        }
        object += '"';
        object += field.name;
        object += "\":";
        if (!field.known) {
            object += "null";
        } else if (field.kind == Field::Number) {
            object += field.value;
        } else if (field.kind == Field::Flag) {
            object += field.value == "yes" ? "true" : "false";
        } else {
            bool valid = true;
            object += jsonString(field.value, &valid);
            // jsonString has put U+FFFD in place of the bad bytes, so the exact bytes go along in
            // an extra name_base64 member, placed after the regular fields.
            if (!valid) {
                exact +=
                    ",\"" + std::string(field.name) + "_base64\":\"" + base64(field.value) + "\"";
            }
        }
    }
    return object + exact + "}\n";
}

// A byte count as K or MB of 1024, with one decimal after a comma.
std::string roundedSize(std::int64_t bytes) {
    // The unit is chosen before rounding: 1048576 bytes give "1,0 MB", but 1048575 give "1024,0
    // K".
    const bool mega = bytes >= 1024 * 1024;
    char text[64];
    std::snprintf(text, sizeof text, "%.1f %s",
                  static_cast<double>(bytes) / (mega ? 1024.0 * 1024.0 : 1024.0),
                  mega ? "MB" : "K");
    std::string rounded = text;
    // snprintf follows the locale's decimal sign; where that is already a comma, no dot is found
    // and the text stays.
    if (auto dot = rounded.find('.'); dot != std::string::npos) {
        rounded[dot] = ',';
    }
    return rounded;
}

}  // namespace

ReportFormat reportFormatFor(std::string_view path) {
    return asciiUpper(path).ends_with(".CSV") ? ReportFormat::Csv : ReportFormat::JsonLines;
}

// If A, B and C are written to one path in turn, A's row names B as its replacement and B's row
// names C.
void RunReport::add(const PhotoRecord& record) {
    if (!record.replacedSource.empty()) {
        // This lookup must come before writtenAt_ is updated below; afterwards it would find this
        // record's own index, which is not yet in rows_.
        if (auto earlier = writtenAt_.find(record.outputPath); earlier != writtenAt_.end()) {
            rows_[earlier->second].replacedBy = record.sourcePath;
        }
    }
    // Skipped and failed photos wrote nothing, so they do not take over the path from the photo
    // that did.
    if (record.action == PhotoAction::Written || record.action == PhotoAction::Copied) {
        writtenAt_[record.outputPath] = rows_.size();
    }
    rows_.push_back({record, {}});
}

std::string RunReport::text(ReportFormat format) const {
    std::string text;
    if (format == ReportFormat::Csv) {
        // The header needs just the field names, which do not depend on the record, so an empty
        // one serves. A report without rows still has this line in CSV.
        text = csvRow(fieldsOf(PhotoRecord{}, {}), true);
    }
    for (const Row& row : rows_) {
        std::vector<Field> fields = fieldsOf(row.record, row.replacedBy);
        text += format == ReportFormat::Csv ? csvRow(fields, false) : jsonObject(fields);
    }
    return text;
}

void RunTotals::add(const PhotoRecord& record) {
    // Set before the early return, so a run that skipped every photo still reports its limit.
    limitBytes = record.limitBytes;
    if (record.action != PhotoAction::Written && record.action != PhotoAction::Copied) {
        return;
    }
    ++photos;
    // An unknown size is negative and adds 0, though the photo itself is counted.
    sourceBytes += std::max<std::int64_t>(0, record.sourceBytes);
    outputBytes += std::max<std::int64_t>(0, record.outputBytes);
    // An unset withinLimit does not equal false, so a photo without a verdict is not counted as
    // over.
    if (record.withinLimit == false) {
        ++overLimit;
    }
}

// A sum of 1536000 bytes reads "1.536.000 bayt (1,5 MB)", and a limit of 512000 reads "500K".
std::string totalsLine(const RunTotals& totals) {
    std::string line = std::string(msg::kTotalsBefore) + groupedNumber(totals.sourceBytes) +
                       std::string(msg::kBytes) + " (" + roundedSize(totals.sourceBytes) + ")" +
                       std::string(msg::kTotalsAfter) + groupedNumber(totals.outputBytes) +
                       std::string(msg::kBytes) + " (" + roundedSize(totals.outputBytes) + "); ";
    if (totals.limitBytes <= 0) {
        return line + std::string(msg::kNoLimit);
    }
    return line + std::to_string(totals.limitBytes / 1024) + std::string(msg::kOverLimitAfter) +
           std::to_string(totals.overLimit);
}

std::string groupedNumber(std::int64_t value) {
    std::string digits = std::to_string(value < 0 ? -value : value);
    // Goes from the right so that earlier insertions do not shift later positions: 1234567 becomes
    // 1234.567, then 1.234.567. The counter is signed because it may pass below 0, and the sign is
    // added last so that it is not grouped as a digit.
    for (auto at = static_cast<std::ptrdiff_t>(digits.size()) - 3; at > 0; at -= 3) {
        digits.insert(static_cast<std::size_t>(at), ".");
    }
    return value < 0 ? "-" + digits : digits;
}

// Works one UTF-8 sequence at a time and reports through `valid`, which may be null, whether each
// byte was kept.
std::string jsonString(std::string_view bytes, bool* valid) {
    static const char kHex[] = "0123456789abcdef";
    std::string out = "\"";
    bool allValid = true;
    for (std::size_t i = 0; i < bytes.size();) {
        const std::size_t length = utf8SequenceAt(bytes.substr(i));
        if (length == 0) {
            out += "\xEF\xBF\xBD";  // U+FFFD
            allValid = false;
            // Moves on by a single byte, so a good character right after a bad one survives: 0xC3
            // followed by "A" gives U+FFFD and "A".
            ++i;
            continue;
        }
        const std::string_view sequence = bytes.substr(i, length);
        i += length;
        // The first byte is enough for the tests below, since a longer sequence starts at 0xC2 or
        // above and matches none of the ASCII cases.
        const auto c = static_cast<unsigned char>(sequence[0]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20) {
            out += "\\u00";
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        } else if (sequence == "\xE2\x80\xA8") {
            // Some readers take U+2028 and U+2029 for line ends, which would split an object that
            // has to stay on one line.
            out += "\\u2028";
        } else if (sequence == "\xE2\x80\xA9") {
            out += "\\u2029";
        } else {
            out += sequence;
        }
    }
    if (valid != nullptr) {
        *valid = allValid;
    }
    return out + "\"";
}

std::string base64(std::string_view bytes) {
    static const char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    auto byte = [&](std::size_t at) { return static_cast<unsigned char>(bytes[at]); };
    for (; i + 3 <= bytes.size(); i += 3) {
        // Three bytes make 24 bits, cut into four groups of six: "Man" becomes "TWFu". The top
        // group needs no mask, as nothing lies above it.
        const unsigned v = (byte(i) << 16) | (byte(i + 1) << 8) | byte(i + 2);
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    // One or two bytes left over are filled up with zero bits and "=": "M" gives "TQ==" and "Ma"
    // gives "TWE=".
    if (const std::size_t left = bytes.size() - i; left > 0) {
        const unsigned v = (byte(i) << 16) | (left == 2 ? byte(i + 1) << 8 : 0);
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += left == 2 ? kAlphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

}  // namespace fb
