// Thousands separators for number texts, built from the last character of
// the integer part to its first so that the groups count from the units.
#include "DigitGrouping.h"

#include <algorithm>
#include <string>

namespace fb {

namespace {

bool restartsCount(char c) {
    return c == '%' || c == '-' || c == '.';
}

}  // namespace

ShortText GroupThousands(std::string_view text) {
    ShortText plain = cutShort(text);
    std::erase(plain, ',');

    const auto point = plain.find('.');
    const std::string_view whole = std::string_view(plain).substr(0, point);
    const std::string_view fraction = point == std::string_view::npos
                                          ? std::string_view{}
                                          : std::string_view(plain).substr(point);

    // Built back to front and reversed at the end. A full field drops its
    // last character whenever one is put in front, so what survives the cap
    // is the leading part of the whole grouping.
    std::string grouped;
    grouped.reserve(whole.size() + whole.size() / 3);
    int counter = 0;
    for (auto it = whole.rbegin(); it != whole.rend(); ++it) {
        const char c = *it;
        if (restartsCount(c)) {
            counter = 0;
        } else if (++counter == 4) {
            grouped += ',';
            counter = 1;
        }
        grouped += c;
    }
    std::reverse(grouped.begin(), grouped.end());
    grouped.resize(std::min(grouped.size(), kGroupedIntegerMax));

    return cutShort(grouped + std::string(fraction));
}

}  // namespace fb
