// Turkish letter case and digit grouping against their rules, on any bytes:
// GroupThousands and NormalizeCase as the rules describe them, written here
// step by step, must agree with the library; letter case must keep lengths
// and, with the Turkish letters not kept, leave none of them.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <string>

#include "DigitGrouping.h"
#include "FuzzCheck.h"
#include "TextCase.h"

namespace {

using fb::fuzz::escaped;

constexpr std::size_t kShort = 255;

// The minimum keeps resize from padding a shorter text with zero bytes.
std::string cut(std::string text) {
    text.resize(std::min(text.size(), kShort));
    return text;
}

// GroupThousands by the rules: commas out, the integer part grouped from its
// last character into a field of 80 that drops its last character whenever
// one is put in front of a full field, the fraction appended.
std::string groupByTheRules(const std::string& input) {
    // "1234567.89" splits into "1234567" and ".89". From the right, 7, 6 and 5 count to three, 4
    // is the fourth and gets a comma behind it, and so does 1, which gives "1,234,567.89".
    std::string text = cut(input);
    std::erase(text, ',');
    const auto point = text.find('.');
    // Without a point `point` is npos, and substr then returns the whole text.
    const std::string whole = text.substr(0, point);
    const std::string fraction = point == std::string::npos ? "" : text.substr(point);
    std::string built;
    // What falls out of a full field is its right end, so the leading characters of a very long
    // number are the ones that stay.
    auto putInFront = [&](char c) {
        built.insert(built.begin(), c);
        if (built.size() > 80) {
            built.pop_back();
        }
    };
    int counter = 0;
    for (auto it = whole.rbegin(); it != whole.rend(); ++it) {
        // A sign restarts the count and takes no place in a group: "-123" stays as it is, where
        // counting the minus as a fourth character would give "-,123".
        if (*it == '%' || *it == '-' || *it == '.') {
            counter = 0;
        } else if (++counter == 4) {
            // The comma goes in before the current character, which then is the first of the next
            // group, hence the count of 1.
            putInFront(',');
            counter = 1;
        }
        putInFront(*it);
    }
    // Cut a second time because the commas and the fraction can push the result past the limit
    // again.
    return cut(built + fraction);
}

// NormalizeCase by the rules.
std::string normalizeByTheRules(const std::string& input, std::uint8_t mode, bool keep) {
    std::string text = cut(input);
    while (!text.empty() && text.back() == ' ') {
        text.pop_back();
    }
    std::string single;
    for (char c : text) {
        if (!(c == ' ' && !single.empty() && single.back() == ' ')) {
            single += c;
        }
    }
    // Runs of blanks are already down to one, so removing a single character clears the front.
    if (!single.empty() && single.front() == ' ') {
        single.erase(0, 1);
    }
    if (mode == 3) {
        return fb::TurkishLower(single, keep);
    }
    const bool hasBlank = single.find(' ') != std::string::npos;
    // Says whether the walk from the end starts in capitals. Mode 0 with a blank does, and drops
    // to small letters at the first blank it meets: "ada kaya" becomes "Ada KAYA". Mode 2 gives
    // "Ada Kaya", mode 1 "ADA KAYA".
    bool capitals = !(mode == 2 || (mode == 0 && !hasBlank));
    for (std::size_t i = single.size(); i-- > 0;) {
        const char c = single[i];
        // Walking backwards means the character after a blank or point has already had its case
        // set, so this capital is not overwritten later. A point at the very end has nothing after
        // it.
        if ((c == ' ' || c == '.') && i + 1 < single.size()) {
            single[i + 1] = fb::TurkishUpper(single[i + 1], keep);
        }
        if (c == ' ' && mode == 0) {
            capitals = false;
        }
        single[i] = capitals ? fb::TurkishUpper(c, keep) : fb::TurkishLower(c, keep);
    }
    // The first character has no blank before it, so the loop gives it no capital of its own.
    if (!single.empty()) {
        single.front() = fb::TurkishUpper(single.front(), keep);
    }
    return single;
}

bool holdsTurkishLetter(const std::string& text) {
    constexpr std::string_view letters = "\xC7\xD0\xDD\xD6\xDE\xDC\xE7\xF0\xFD\xF6\xFE\xFC";
    return text.find_first_of(letters) != std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    FuzzedDataProvider data(bytes, size);
    // The mode takes any byte, so values above 3 reach the library as well.
    const auto mode = data.ConsumeIntegral<std::uint8_t>();
    const bool keep = data.ConsumeBool();
    const std::string text = data.ConsumeRemainingBytesAsString();

    const fb::ShortText grouped = fb::GroupThousands(text);
    FB_CHECK(grouped == groupByTheRules(text), "GroupThousands follows the rules",
             escaped(text) + " -> " + escaped(grouped) + ", rules give " +
                 escaped(groupByTheRules(text)));
    // A result that fills either limit may have lost characters, and grouping it again could then
    // move the commas; only results below both limits are compared.
    if (grouped.size() < kShort && grouped.substr(0, grouped.find('.')).size() < 80) {
        FB_CHECK(fb::GroupThousands(grouped) == grouped,
                 "grouping a grouped text changes nothing (when nothing was cut)", escaped(text));
    }

    // The library gets the uncut text, so the length check also shows that it cuts at the same
    // place. The loop below relies on that check when it indexes `upper` and `lower`.
    const std::string shortText = cut(text);
    const fb::ShortText upper = fb::TurkishUpper(text, keep);
    const fb::ShortText lower = fb::TurkishLower(text, keep);
    FB_CHECK(upper.size() == shortText.size() && lower.size() == shortText.size(),
             "letter case keeps the length of a short text", "");
    for (std::size_t i = 0; i < shortText.size(); ++i) {
        FB_CHECK(upper[i] == fb::TurkishUpper(shortText[i], keep) &&
                     lower[i] == fb::TurkishLower(shortText[i], keep),
                 "a text's case is its characters' case", escaped(text));
    }
    FB_CHECK(fb::TurkishUpper(upper, keep) == upper && fb::TurkishLower(lower, keep) == lower,
             "case applied twice changes nothing", escaped(text));
    if (!keep) {
        FB_CHECK(!holdsTurkishLetter(upper) && !holdsTurkishLetter(lower),
                 "with the Turkish letters not kept, none is left", escaped(text));
    }

    // The rules treat a mode above 3 as mode 1, while the library is handed the raw value and has
    // to reach the same result by itself.
    const std::uint8_t normalMode = mode > 3 ? 1 : mode;
    const fb::ShortText normal = fb::NormalizeCase(text, mode, keep);
    FB_CHECK(normal == normalizeByTheRules(text, normalMode, keep),
             "NormalizeCase follows the rules",
             escaped(text) + " mode " + std::to_string(mode) + " -> " + escaped(normal) +
                 ", rules give " + escaped(normalizeByTheRules(text, normalMode, keep)));
    FB_CHECK(normal.find("  ") == std::string::npos &&
                 (normal.empty() || (normal.front() != ' ' && normal.back() != ' ')),
             "NormalizeCase leaves no blank at the ends and no two in a row", escaped(normal));
    // Lowering both sides without the Turkish letters removes the differences of case, so what is
    // left to compare is the letters and their spacing.
    FB_CHECK(fb::TurkishLower(normal, false) ==
                 fb::TurkishLower(normalizeByTheRules(text, 3, false), false),
             "NormalizeCase changes only the letters' case", escaped(text));
    return 0;
}
